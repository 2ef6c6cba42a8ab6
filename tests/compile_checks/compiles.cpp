// expect: compiles
// The named forms of everything the other snippets do to temporaries: if this fails, the harness
// (compiler, flags, include path) is broken, not the library.
#include <orvane/orvane.hpp>
#include <string>
#include <string_view>

int main() {
  orvane::Dictionary tree = orvane::dictionaryWithXMLString("<db><pool>8</pool></db>");
  orvane::Value pool = tree["db"]["pool"];
  pool = "32";  // a named value may be assigned
  std::string_view text = pool.string();
  std::string owned = tree.stringValueForKeyPath("db.pool").str();
  tree["db"].dictionary().set("pool", "32");
  orvane::Dictionary attributes = tree.attributes();
  orvane::Value* found = attributes.find("id");
  orvane::Array items = tree.arrayValueForKeyPath("db.pool");
  auto span = items.values();
  for (const orvane::Value& item : tree.arrayValueForKeyPath("db.pool")) owned += item.str();
  for (const auto& [key, value] : tree.attributes()) owned += std::string(key) + value.str();
  return static_cast<int>(text.size() + owned.size() + span.size() + (found != nullptr));
}
