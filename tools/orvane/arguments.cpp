/*
 * Turns the argument list into an Invocation, with a UsageError beside it when something is
 * refused. A Parser goes through the arguments once and sends options to takeOption and the rest
 * to takeOperand. The first operand names the command, which decides what options are known from
 * there on, so those other than --help and --version have to follow it. Flags are looked up in a
 * table, while options with a value pass takesValue and then takeValue, where small parse
 * functions return nullopt for text they refuse. Limits are collected on the way and applied at
 * the end, once checkOperands has checked the combinations.
 */
#include "arguments.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace orvane::tool {
namespace {

// Pairs a spelling on the command line with the integer that parseMode returns for it.
struct NamedMode {
  std::string_view name;
  std::int64_t value;
};

// "none" picks a value outside the named ones, which the reader treats as "drop" / "record none".
constexpr NamedMode kAttributesModes[] = {
    {"underscore", 0}, {"table", 1}, {"bare", 2}, {"none", -1}};
constexpr NamedMode kNodeNameModes[] = {{"top", 0}, {"every", 1}, {"none", -1}};

// The widest indentation the writer makes; more is refused rather than cut down unasked.
constexpr std::int64_t kWidestIndent = 64;

// The whole text has to match, case included; on nullopt takeValue reports the refused text.
std::optional<UnmappedNamespaces> parseUnmapped(std::string_view text) {
  if (text == "as-written") return UnmappedNamespaces::AsWritten;
  if (text == "clark") return UnmappedNamespaces::Clark;
  if (text == "local") return UnmappedNamespaces::LocalName;
  if (text == "error") return UnmappedNamespaces::Error;
  return std::nullopt;
}

// PREFIX=URI, or =URI for the local name alone; why it is refused, or nothing when it is taken.
std::optional<std::string> addNamespace(NamespaceMap& namespaces, std::string_view text) {
  // Splitting at the first '=' leaves later ones in the URI: "a=urn:x?k=v" gives the prefix "a"
  // and the URI "urn:x?k=v".
  std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return "needs PREFIX=URI";
  std::string_view prefix = text.substr(0, equals);
  std::string_view uri = text.substr(equals + 1);
  if (uri.empty()) return "has no URI";
  // A prefix with a colon could not be told from the local name after it.
  if (prefix.find(':') != std::string_view::npos) return "has a colon in its prefix";
  if (prefix == "xmlns") return "uses the reserved prefix xmlns";
  // An empty prefix passes the checks above, so "=urn:x" is stored with the prefix "". The map
  // changes only here, which means a refusal leaves it as it was.
  namespaces.set(uri, prefix);
  return std::nullopt;
}

// Takes the whole text or nothing: "12" and "-3" pass, while "", "+3", " 3", "3x" and numbers
// beyond 64 bits give nullopt. from_chars stops at the first character it cannot use, hence the
// comparison of stop with end.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, status] = std::from_chars(text.data(), end, value);
  if (text.empty() || status != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A mode given by name or as any 64-bit integer.
std::optional<std::int64_t> parseMode(std::string_view text, std::span<const NamedMode> modes) {
  // Names are tried first, then numbers, so "table" and "1" both give 1. A number need not belong
  // to a named mode: "7" gives 7.
  for (const NamedMode& mode : modes) {
    if (text == mode.name) return mode.value;
  }
  return parseInteger(text);
}

std::optional<Shape> parseShape(std::string_view text) {
  if (text == "value") return Shape::Value;
  if (text == "array") return Shape::Array;
  if (text == "string") return Shape::String;
  if (text == "dictionary") return Shape::Dictionary;
  return std::nullopt;
}

std::optional<Command> parseCommand(std::string_view text) {
  if (text == "json") return Command::Json;
  if (text == "xml") return Command::Xml;
  if (text == "get") return Command::Get;
  return std::nullopt;
}

// A key path of keys that are not empty.
bool validKeyPath(std::string_view path) {
  // Each round checks one key, beginning at start. "a.b" finds the dot at 1, moves start to 2,
  // finds no further dot and passes. "a..b" fails because the second dot sits at start, and "" and
  // "a." fail because start has reached the end.
  for (std::size_t start = 0;;) {
    std::size_t dot = path.find('.', start);
    if (dot == start || start == path.size()) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A size or count: digits, with K, M or G for 1024, 1024^2 or 1024^3 of them ("10M").
std::optional<std::uint64_t> parseAmount(std::string_view text) {
  std::uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        scale = std::uint64_t{1} << 10;
        break;
      case 'M':
        scale = std::uint64_t{1} << 20;
        break;
      case 'G':
        scale = std::uint64_t{1} << 30;
        break;
      default:
        break;
    }
  }
  // Only the suffix letter goes, so "10M" leaves "10" and gives 10 * 1048576 = 10485760. "K" alone
  // leaves nothing and is refused below.
  if (scale != 1) text.remove_suffix(1);
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, status] = std::from_chars(text.data(), end, value);
  // Dividing the maximum by scale finds an overflow before the multiplication could wrap: with G,
  // 17179869183 is the largest number taken. A sign, a lower-case suffix or a fraction stops
  // from_chars short of end or makes it fail.
  if (text.empty() || status != std::errc() || stop != end || value > UINT64_MAX / scale) {
    return std::nullopt;
  }
  return value * scale;
}

// The options of the reader's limits, each setting one field of XMLLimits; 0 sets no limit.
struct LimitOption {
  std::string_view name;
  // A pointer to member lets applyLimits write any of these fields in one loop, without a case for
  // each option.
  std::uint64_t XMLLimits::*field;
};
constexpr LimitOption kLimitOptions[] = {
    {"--max-depth", &XMLLimits::depth},
    {"--max-document-bytes", &XMLLimits::documentBytes},
    {"--max-text-bytes", &XMLLimits::textBytes},
    {"--max-attributes", &XMLLimits::attributes},
    {"--max-name-bytes", &XMLLimits::nameBytes},
    {"--max-elements", &XMLLimits::elements},
    {"--amplification-threshold", &XMLLimits::amplificationThreshold},
};

// The result points into the constant table, so limits_ can hold on to it. Callers also use
// nullptr as the test that a name is not a limit of this kind.
const LimitOption* limitOption(std::string_view name) {
  for (const LimitOption& option : kLimitOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Json and Get share the reader's options. Command::None gives false, which is why these options
// are unknown before the command.
bool readsXML(Command command) { return command == Command::Json || command == Command::Get; }

bool anyCommand(Command) { return true; }
bool xmlCommand(Command command) { return command == Command::Xml; }

// Options without a value: their names, the commands that take them, and what they set.
struct Flag {
  std::string_view name;
  std::string_view alias;
  // Asked with the command known so far; when it says no, the option is treated as unknown.
  bool (*accepts)(Command);
  void (*set)(Invocation&);
};

// The lambdas capture nothing, so they convert to the plain function pointers of Flag. An alias of
// "" matches no argument, since a name that reaches takeFlag has at least two characters.
constexpr Flag kFlags[] = {
    {"--help", "-h", anyCommand, [](Invocation& in) { in.showHelp = true; }},
    {"--version", "-V", anyCommand, [](Invocation& in) { in.showVersion = true; }},
    {"--no-collapse-text-nodes", "", readsXML,
     [](Invocation& in) { in.reader.setCollapseTextNodes(false); }},
    {"--no-strip-empty-nodes", "", readsXML,
     [](Invocation& in) { in.reader.setStripEmptyNodes(false); }},
    {"--no-trim-white-space", "", readsXML,
     [](Invocation& in) { in.reader.setTrimWhiteSpace(false); }},
    {"--always-use-arrays", "", readsXML,
     [](Invocation& in) { in.reader.setAlwaysUseArrays(true); }},
    {"--preserve-comments", "", readsXML,
     [](Invocation& in) { in.reader.setPreserveComments(true); }},
    {"--wrap-root-node", "", readsXML, [](Invocation& in) { in.reader.setWrapRootNode(true); }},
    {"--lenient", "", readsXML, [](Invocation& in) { in.lenient = true; }},
    {"--compact", "-c", readsXML, [](Invocation& in) { in.compact = true; }},
    {"--inner", "", xmlCommand, [](Invocation& in) { in.inner = true; }},
    {"--declaration", "", xmlCommand, [](Invocation& in) { in.writeOptions.declaration = true; }},
    {"--character-references", "", xmlCommand,
     [](Invocation& in) { in.writeOptions.characterReferences = true; }},
};

// Walks the arguments once, GNU style: options may come before or after the operands, an
// option's value may follow "=" or be the next argument, and "--" ends the options.
class Parser {
 public:
  explicit Parser(std::span<const std::string_view> arguments) : arguments_(arguments) {}

  ParsedArguments run() {
    while (!failed() && at_ < arguments_.size()) {
      // at_ moves on before the argument is handled, so that takeOption can take the following one
      // as a value.
      std::string_view argument = arguments_[at_++];
      // After the first "--" all that follows is an operand, even "-x" or another "--". A lone "-"
      // is too short for an option and counts as an operand too.
      if (argument == "--" && !optionsEnded_) {
        optionsEnded_ = true;
      } else if (!optionsEnded_ && argument.size() > 1 && argument[0] == '-') {
        takeOption(argument);
      } else {
        takeOperand(argument);
      }
    }
    if (!failed()) checkOperands();
    return {invocation_, error_};
  }

 private:
  bool failed() const { return error_.has_value(); }

  // run stops at the first failure, so that is the one reported. The error carries the command
  // known at that moment.
  void fail(std::string message) { error_ = UsageError{std::move(message), invocation_.command}; }

  void takeOption(std::string_view argument) {
    std::string_view name = argument;
    std::optional<std::string_view> attached;
    // Only names with two dashes are split, and at the first '=': "--namespace=a=urn:x" gives the
    // value "a=urn:x". "-c=1" stays whole and ends as an unknown option.
    if (std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != argument.npos) {
      name = argument.substr(0, equals);
      attached = argument.substr(equals + 1);
    }
    if (takeFlag(name)) {
      if (attached) fail("option '" + std::string(name) + "' takes no value");
      return;
    }
    if (!takesValue(name)) {
      fail("unknown option '" + std::string(argument) + "'");
      return;
    }
    std::string_view value;
    if (attached) {
      value = *attached;
    } else if (at_ < arguments_.size()) {
      // The next argument is taken whatever it looks like, so "--attributes-mode -1" works without
      // "=".
      value = arguments_[at_++];
    } else {
      fail("option '" + std::string(name) + "' needs a value");
      return;
    }
    takeValue(name, value);
  }

  // Options without a value; false when name is not one of them (for this command).
  bool takeFlag(std::string_view name) {
    for (const Flag& flag : kFlags) {
      if ((name == flag.name || name == flag.alias) && flag.accepts(invocation_.command)) {
        flag.set(invocation_);
        return true;
      }
    }
    return false;
  }

  bool takesValue(std::string_view name) const {
    // A name accepted here needs its own branch in takeValue, whose last branch takes whatever is
    // left as --name.
    Command command = invocation_.command;
    if (readsXML(command) && (name == "--attributes-mode" || name == "--node-name-mode" ||
                              name == "--namespace" || name == "--unmapped-namespaces")) {
      return true;
    }
    if (readsXML(command) &&
        (name == "--limits" || name == "--max-amplification" || limitOption(name) != nullptr)) {
      return true;
    }
    // The JSON reader has limits of depth, size and string size.
    if (command == Command::Xml && (name == "--limits" || name == "--max-depth" ||
                                    name == "--max-document-bytes" || name == "--max-text-bytes")) {
      return true;
    }
    if (command == Command::Get && name == "--as") return true;
    if (command == Command::Json && (name == "--stream" || name == "--rest")) return true;
    return command == Command::Xml &&
           (name == "--name" || name == "--indent" || name == "--namespace");
  }

  // A limit given on its own holds whether it comes before or after --limits.
  void takeLimit(std::string_view name, std::string_view value) {
    if (name == "--limits") {
      // Only the choice is noted, and a later --limits replaces it; applyLimits builds the limits
      // from it.
      if (value == "untrusted" || value == "none") {
        untrusted_ = value == "untrusted";
      } else {
        fail("invalid --limits '" + std::string(value) + "' (untrusted or none)");
      }
      return;
    }
    if (name == "--max-amplification") {
      // strtod rather than from_chars, which not every standard library has for doubles; the
      // tool never changes the C locale, so the decimal point is '.'.
      std::string text(value);
      char* stop = nullptr;
      // strtod would skip leading white space, so such text never reaches it. stop then stays null
      // and the test below refuses the value, as it does for empty text.
      double factor = text.empty() || std::isspace(static_cast<unsigned char>(text[0]))
                          ? 0
                          : std::strtod(text.c_str(), &stop);
      // Written as !(factor >= 1.0) so that NaN is refused too, as every comparison with it is
      // false. "1.5" passes; "0.5", "2x" and "inf" do not.
      if (stop != text.c_str() + text.size() || !(factor >= 1.0) || !std::isfinite(factor)) {
        fail("invalid --max-amplification '" + std::string(value) + "' (a number of 1 or more)");
      } else {
        amplification_ = factor;
      }
      return;
    }
    const LimitOption* option = limitOption(name);
    if (auto amount = parseAmount(value)) {
      // Kept in the order given, so when an option is repeated its last amount wins.
      limits_.emplace_back(option, *amount);
    } else {
      fail("invalid " + std::string(name) + " '" + std::string(value) +
           "' (a count, or bytes with K, M or G)");
    }
  }

  void applyLimits() {
    // The preset has to come first, as it fills the whole struct. With "--max-depth 10 --limits
    // untrusted" the preset is laid down and depth then becomes 10.
    XMLLimits limits = untrusted_ ? XMLLimits::untrusted() : XMLLimits();
    for (const auto& [option, amount] : limits_) limits.*(option->field) = amount;
    if (amplification_) limits.amplificationFactor = *amplification_;
    invocation_.reader.setLimits(limits);
    // The JSON reader gets its three limits from the same result, so a preset or a single option
    // counts for both readers.
    invocation_.jsonLimits.maxDepth = limits.depth;
    invocation_.jsonLimits.maxDocumentBytes = limits.documentBytes;
    invocation_.jsonLimits.maxStringBytes = limits.textBytes;
  }

  void takeValue(std::string_view name, std::string_view value) {
    Invocation& in = invocation_;
    if (name == "--limits" || name == "--max-amplification" || limitOption(name) != nullptr) {
      takeLimit(name, value);
    } else if (name == "--attributes-mode") {
      if (auto mode = parseMode(value, kAttributesModes)) {
        in.reader.setAttributesMode(*mode);
      } else {
        fail("invalid --attributes-mode '" + std::string(value) +
             "' (underscore, table, bare, none or an integer)");
      }
    } else if (name == "--node-name-mode") {
      if (auto mode = parseMode(value, kNodeNameModes)) {
        in.reader.setNodeNameMode(*mode);
      } else {
        fail("invalid --node-name-mode '" + std::string(value) +
             "' (top, every, none or an integer)");
      }
    } else if (name == "--namespace") {
      // Reading, the reader's map; writing, the writer's.
      NamespaceMap read = in.reader.namespaces();
      // read is a copy, changed only when the command reads XML. For xml it goes back to the
      // reader below unchanged, while the writer's map is edited in place.
      NamespaceMap& namespaces = in.command == Command::Xml ? in.writeOptions.namespaces : read;
      if (auto refused = addNamespace(namespaces, value)) {
        fail("invalid --namespace '" + std::string(value) + "': " + *refused);
      }
      in.reader.setNamespaces(std::move(read));
    } else if (name == "--unmapped-namespaces") {
      if (auto policy = parseUnmapped(value)) {
        in.reader.setUnmappedNamespaces(*policy);
      } else {
        fail("invalid --unmapped-namespaces '" + std::string(value) +
             "' (as-written, clark, local or error)");
      }
    } else if (name == "--as") {
      if (auto shape = parseShape(value)) {
        in.shape = *shape;
      } else {
        fail("invalid --as '" + std::string(value) + "' (array, string, dictionary or value)");
      }
    } else if (name == "--stream") {
      in.streamPath = std::string(value);
    } else if (name == "--rest") {
      in.restFile = std::string(value);
    } else if (name == "--indent") {
      std::optional<std::int64_t> spaces = parseInteger(value);
      // The range is checked on the 64-bit value, before the cast to int could change it. The
      // message below spells out the bound of kWidestIndent, so the two have to change together.
      if (spaces && *spaces >= 0 && *spaces <= kWidestIndent) {
        in.writeOptions.indent = static_cast<int>(*spaces);
      } else {
        fail("invalid --indent '" + std::string(value) + "' (a number of spaces, 0 to 64)");
      }
    } else {
      // takesValue lets no other name get this far, so this is --name.
      in.elementName = std::string(value);
    }
  }

  void takeOperand(std::string_view argument) {
    // The first operand is the command even when it comes after "--"; later ones wait in operands_
    // until their number is known.
    if (invocation_.command == Command::None) {
      if (auto command = parseCommand(argument)) {
        invocation_.command = *command;
      } else {
        fail("unknown command '" + std::string(argument) + "'");
      }
      return;
    }
    operands_.emplace_back(argument);
  }

  void checkOperands() {
    Invocation& in = invocation_;
    // Help and version need no command or operands, so the checks and the limits are skipped. An
    // argument refused earlier is still an error, even next to --help.
    if (in.showHelp || in.showVersion) return;
    if (in.command == Command::None) return fail("no command given");
    if (in.elementName && in.inner) return fail("--name and --inner cannot be used together");
    if (in.restFile && !in.streamPath) return fail("--rest needs --stream");
    if (in.streamPath && !validKeyPath(*in.streamPath)) {
      return fail("invalid --stream '" + *in.streamPath + "': an empty key path, or an empty key");
    }
    applyLimits();
    // For get the first operand is the key path and the second the file: "get a.b in.xml" sets
    // keyPath to "a.b" and file to "in.xml". For json and xml the first is already the file.
    // Without one, file keeps its initial value.
    std::size_t at = 0;
    if (in.command == Command::Get) {
      if (operands_.empty()) return fail("no KEYPATH given");
      in.keyPath = operands_[at++];
    }
    if (at < operands_.size()) in.file = operands_[at++];
    if (at < operands_.size()) fail("unexpected argument '" + operands_[at] + "'");
  }

  std::span<const std::string_view> arguments_;
  // Index of the next argument not yet taken; both run and takeOption move it.
  std::size_t at_ = 0;
  bool optionsEnded_ = false;
  std::vector<std::string> operands_;
  bool untrusted_ = false;
  std::vector<std::pair<const LimitOption*, std::uint64_t>> limits_;
  // Kept apart from limits_, whose amounts are integers, and empty unless the option was given, so
  // that the preset's factor stays.
  std::optional<double> amplification_;
  Invocation invocation_;
  std::optional<UsageError> error_;
};

}  // namespace

ParsedArguments parseArguments(std::span<const std::string_view> arguments) {
  return Parser(arguments).run();
}

// The reverse of parseCommand, so a new command needs its word in both. Command::None gives an
// empty view.
std::string_view commandName(Command command) {
  switch (command) {
    case Command::Json:
      return "json";
    case Command::Xml:
      return "xml";
    case Command::Get:
      return "get";
    default:
      return "";
  }
}

}  // namespace orvane::tool
