// Reads a configuration file, falling back to defaults for whatever it leaves out.
//
//   read_config config.xml

#include <cstdio>
#include <orvane/orvane.hpp>
#include <string>

namespace {

// The text at path, or fallback when the file does not set it.
std::string setting(const orvane::Dictionary& config, std::string_view path,
                    std::string_view fallback) {
  orvane::Value value = config.stringValueForKeyPath(path);
  return std::string(value.isString() ? value.string() : fallback);
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "config.xml";
  // An unreadable or empty file gives an absent tree, and every lookup below its default.
  orvane::Dictionary config = orvane::dictionaryWithXMLFile(path);

  std::printf("name:     %s\n", setting(config, "_name", "unnamed").c_str());
  std::printf("address:  %s\n", setting(config, "listen", "127.0.0.1").c_str());
  std::printf("port:     %s\n", setting(config, "listen._port", "80").c_str());
  std::printf("database: %s\n", setting(config, "database.host", "localhost").c_str());
  std::printf("pool:     %s\n", setting(config, "database.pool", "4").c_str());
  std::printf("timeout:  %s\n", setting(config, "database.timeout", "30").c_str());
  for (const orvane::Value& feature : config.arrayValueForKeyPath("feature")) {
    std::printf("feature:  %s\n", feature.description().c_str());
  }
  return 0;
}
