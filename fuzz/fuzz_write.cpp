// Checked writes of fuzzed trees: a tree built from the input (keys that collide with the
// reserved ones, any bytes as keys and texts, nesting, arrays), written by a checked entry point
// with fuzzed options. Whatever the checked form writes must read back without error, and must
// be the text the unchecked form gives with the same options.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <orvane/orvane.hpp>
#include <string>
#include <string_view>

namespace {

using namespace orvane;

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr int kDeepest = 6;

class TreeFromBytes {
 public:
  explicit TreeFromBytes(FuzzedDataProvider& bytes) : bytes_(bytes) {}

  Dictionary node(int depth) {
    Dictionary node = Dictionary::make();
    int entries = bytes_.ConsumeIntegralInRange(0, depth < kDeepest ? 5 : 0);
    for (int i = 0; i < entries; ++i) node.set(key(), value(depth + 1));
    return node;
  }

  Value value(int depth) {
    switch (bytes_.ConsumeIntegralInRange(0, depth < kDeepest ? 6 : 3)) {
      case 0:
        return Value(bytes_.ConsumeRandomLengthString(40));
      case 1:
        return Value(bytes_.ConsumeIntegral<std::int64_t>());
      case 2:
        return bytes_.ConsumeBool() ? Value(bytes_.ConsumeBool()) : Value(0.5);
      case 3:
        return Value(longText());
      case 4:
      case 5:
        return Value(node(depth));
      default: {
        Array array = Array::make();
        int count = bytes_.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < count; ++i) array.push_back(value(depth + 1));
        return Value(array);
      }
    }
  }

 private:
  std::string key() {
    static const char* const kKeys[] = {"a",      "item",   "_id",          "_",
                                        "__text", "__name", "__attributes", "__comments",
                                        "x:y",    "1st",    "a b",          "\xC3\xA9t\xC3\xA9"};
    if (bytes_.ConsumeBool()) return kKeys[bytes_.ConsumeIntegralInRange<std::size_t>(0, 11)];
    return bytes_.ConsumeRandomLengthString(12);
  }

  // A text past the 16 bytes written at once, with a fuzzed byte somewhere in it.
  std::string longText() {
    std::string text(bytes_.ConsumeIntegralInRange(16, 200), 'x');
    text[bytes_.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1)] =
        static_cast<char>(bytes_.ConsumeIntegral<std::uint8_t>());
    return text;
  }

  FuzzedDataProvider& bytes_;
};

bool readsBack(std::string_view text) {
  XMLParser parser{text};
  return parser.parse();
}

// Content (several elements, text, comments) reads back inside an element of its own.
bool readsBackAsContent(std::string_view text, bool declaration) {
  if (declaration) {
    if (!text.starts_with(kDeclaration)) return false;
    text.remove_prefix(kDeclaration.size());
  }
  return readsBack("<w>" + std::string(text) + "</w>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider bytes(data, size);
  XMLWriteOptions options;
  options.indent = bytes.ConsumeIntegralInRange(0, 4);
  options.declaration = bytes.ConsumeBool();
  options.characterReferences = bytes.ConsumeBool();
  int entryPoint = bytes.ConsumeIntegralInRange(0, 2);
  TreeFromBytes trees(bytes);
  Dictionary tree = trees.node(0);

  XMLWriteError error;
  std::string checked, unchecked;
  bool document = false;
  switch (entryPoint) {
    case 0:
      checked = XMLString(tree, options, error);
      unchecked = XMLString(tree, options);
      document = true;
      break;
    case 1:
      checked = innerXML(tree, options, error);
      unchecked = innerXML(tree, options);
      break;
    default: {
      Value name(std::string(bytes.ConsumeBool() ? "e" : bytes.ConsumeRandomLengthString(6)));
      checked = XMLURLParser::XMLStringForNode(Value(tree), name, options, error);
      unchecked = XMLURLParser::XMLStringForNode(Value(tree), name, options);
      break;
    }
  }
  if (error) {
    if (!checked.empty() || error.message.empty()) std::abort();
    return 0;
  }
  if (checked != unchecked) std::abort();
  bool read = document ? readsBack(checked) : readsBackAsContent(checked, options.declaration);
  if (!read) std::abort();
  return 0;
}
