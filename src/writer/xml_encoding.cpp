// One pass over the text: replacing "&" first and the other four after it, as separate passes
// over the whole string would, gives the same text, because no replacement brings in a character
// that a later one replaces.

#include "writer/xml_encoding.hpp"

#include <array>
#include <orvane/writer.hpp>

namespace orvane {
namespace writer {
namespace {

// The entity for each byte that needs one; empty for every other byte.
constexpr std::array<std::string_view, 256> kEntities = [] {
  std::array<std::string_view, 256> entities{};
  entities['&'] = "&amp;";
  entities['<'] = "&lt;";
  entities['>'] = "&gt;";
  entities['"'] = "&quot;";
  entities['\''] = "&apos;";
  return entities;
}();

}  // namespace

void appendXMLEncoded(std::string& out, std::string_view text) {
  const char* run = text.data();
  const char* end = run + text.size();
  for (const char* position = run; position != end; ++position) {
    std::string_view entity = kEntities[static_cast<unsigned char>(*position)];
    if (entity.empty()) continue;
    out.append(run, position);
    out.append(entity);
    run = position + 1;
  }
  out.append(run, end);
}

}  // namespace writer

std::string XMLEncodedString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  writer::appendXMLEncoded(out, text);
  return out;
}

}  // namespace orvane
