// Reads a configuration file, falling back to defaults for whatever it leaves out, and changes a
// setting deep in the tree.
//
//   read_config config.xml

#include <cstdio>
#include <orvane/orvane.hpp>
#include <string>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "config.xml";
  // An unreadable or empty file gives an absent tree, and every lookup below its default.
  orvane::Dictionary config = orvane::dictionaryWithXMLFile(path);
  // The text at a path, or the default when the file does not set it.
  auto setting = [&](const char* keyPath, const char* fallback) {
    return config.stringValueForKeyPath(keyPath).stringOr(fallback);
  };

  std::printf("name:     %s\n", setting("_name", "unnamed").c_str());
  std::printf("address:  %s\n", setting("listen", "127.0.0.1").c_str());
  std::printf("port:     %lld\n",
              static_cast<long long>(config.stringValueForKeyPath("listen._port").toInteger(80)));
  std::printf("database: %s\n", setting("database.host", "localhost").c_str());
  // What the reader gives is text; toInteger reads a number from it, or gives the default.
  long long pool = config.stringValueForKeyPath("database.pool").toInteger(4);
  std::printf("pool:     %lld\n", pool);
  std::printf("timeout:  %s\n", setting("database.timeout", "30").c_str());
  for (const orvane::Value& feature : config.arrayValueForKeyPath("feature")) {
    std::printf("feature:  %s\n", feature.description().c_str());
  }

  // config["database"]["pool"] = "32" would not compile (it would change a copy); this does.
  config.setValueForKeyPath("database.pool", std::to_string(pool * 2));
  std::printf("doubled:  %s\n", setting("database.pool", "").c_str());
  return 0;
}
