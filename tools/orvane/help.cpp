/*
 * Builds the texts the tool shows about itself: full help, the short reminder after a usage error,
 * and the version line. The wording sits in constant blocks that several builders join, so one
 * edit to a block changes the help of each command that includes it and the help of the whole
 * tool. The public functions choose by Command, and their default branch serves a command line
 * that names none. Nothing is printed here: the caller gets a finished string that already ends in
 * a line feed.
 */
#include "help.hpp"

#include <charconv>
#include <orvane/version.hpp>
#include <string_view>

namespace orvane::tool {
namespace {

// The usage lines carry neither the "Usage: " label nor a closing line feed, because the builders
// place them both alone and stacked under one another.
constexpr std::string_view kJsonUsage =
    "orvane json [READER OPTIONS] [--compact] [--stream KEYPATH [--rest FILE]] [FILE]";
constexpr std::string_view kXmlUsage =
    "orvane xml [--name NAME | --inner] [--indent N] [--declaration] [--character-references] "
    "[--namespace PREFIX=URI] [FILE]";
constexpr std::string_view kGetUsage =
    "orvane get [READER OPTIONS] [--compact] [--as array|string|dictionary|value] KEYPATH [FILE]";

// Ends in a single line feed, so a builder that wants a blank line after it appends one more.
constexpr std::string_view kFileNote =
    "With no FILE, or when FILE is -, standard input is read. Input compressed with gzip,\n"
    "bzip2, xz or zstd is decompressed as it is read, whatever its name. Output goes to\n"
    "standard output; errors go to standard error as \"orvane: FILE:LINE:COLUMN: message\".\n";

// Adjacent literals are joined with nothing between them, so each line needs its own \n.
// Descriptions start after 28 characters, and kCompactOption and kStreamOptions keep that column
// because they are appended straight after this block. The presets are plain text, not taken from
// the reader's values, so a changed preset has to be edited here too.
constexpr std::string_view kReaderOptions =
    "Reader options (json, get):\n"
    "  --no-collapse-text-nodes  keep an element holding only text as a node with \"__text\"\n"
    "  --no-strip-empty-nodes    keep empty elements\n"
    "  --no-trim-white-space     keep the white space around text\n"
    "  --always-use-arrays       store every child element in an array\n"
    "  --preserve-comments       keep comments under \"__comments\"\n"
    "  --wrap-root-node          give the top element back under its own name\n"
    "  --attributes-mode=MODE    underscore (\"_name\" keys, the default), table (one\n"
    "                            \"__attributes\" dictionary), bare (plain keys), none, or an\n"
    "                            integer\n"
    "  --node-name-mode=MODE     top (\"__name\" on the top element, the default), every, none,\n"
    "                            or an integer\n"
    "  --namespace PREFIX=URI    store names in the namespace URI as PREFIX:name, whatever\n"
    "                            prefix the document gives it; =URI alone stores the local\n"
    "                            name; repeatable, and several URIs may share a prefix\n"
    "  --unmapped-namespaces=WHAT  names in other namespaces: as-written (the document's\n"
    "                            prefix, the default), clark ({URI}name), local (the name\n"
    "                            alone) or error (stop with an error there)\n"
    "  --lenient                 print the tree even of a malformed document (null when there\n"
    "                            is none) and exit 0; the error is still reported\n"
    "\n"
    "Limits (json, get), for documents from strangers; a limit reached is an error. Sizes take\n"
    "K, M or G; 0 sets no limit; each option holds before or after --limits:\n"
    "  --limits=untrusted|none   all the limits below at their preset, or none (the default)\n"
    "  --max-depth=N             elements open at once (preset 1000)\n"
    "  --max-document-bytes=N    bytes of the document (1G)\n"
    "  --max-text-bytes=N        bytes of one text or attribute value (10M)\n"
    "  --max-attributes=N        attributes on one element (10000)\n"
    "  --max-name-bytes=N        bytes of one name (1000)\n"
    "  --max-elements=N          elements in the document (50000000)\n"
    "  --max-amplification=F     entity expansion over input, at least 1 (100)\n"
    "  --amplification-threshold=N  expansion before that is measured (8M)\n";

// Kept apart from kStreamOptions because get takes this option as well, while --stream and --rest
// belong to json alone.
constexpr std::string_view kCompactOption =
    "  -c, --compact             JSON on one line; by default it is indented by two spaces\n"
    "                            (a tree nested over 512 levels deep is always on one line)\n";

constexpr std::string_view kStreamOptions =
    "  --stream KEYPATH          print each element at KEYPATH (keys as in get, * for any\n"
    "                            name) as one line of compact JSON as soon as it is read, in\n"
    "                            memory that does not grow with the document\n"
    "  --rest FILE               with --stream: write the tree of everything else to FILE\n";

// Repeats the limits that apply to JSON input, since the help for xml leaves out kReaderOptions;
// the presets named in both blocks have to agree. The closing promise that nothing is written
// rests on writeXML, which cuts a regular file back after a fault and elsewhere checks the whole
// tree before the first byte.
constexpr std::string_view kXmlOptions =
    "  --name NAME   write the tree as one element named NAME; without it the tree must be an\n"
    "                object, written under its \"__name\" (or \"root\")\n"
    "  --inner       write the content of the tree without its own tags\n"
    "  --indent N    put each element and comment of a node that holds no text on a line of\n"
    "                its own, N spaces (0 to 64) deeper than its parent\n"
    "  --declaration begin with <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "  --character-references\n"
    "                write tab, line feed and carriage return in attribute values, and carriage\n"
    "                return in text, as &#9; &#10; &#13;, so they read back as they were\n"
    "  --namespace PREFIX=URI\n"
    "                declare on the top element the prefixes the tree uses (=URI: the default\n"
    "                namespace), as orvane json --namespace read them; repeatable; a name\n"
    "                with a prefix not given is refused\n"
    "  --limits=untrusted|none, --max-depth=N, --max-document-bytes=N, --max-text-bytes=N\n"
    "                limits for JSON from strangers (depth 1000, 1G, strings of 10M)\n"
    "A tree that cannot be written as XML (a key that is not an XML name, a character XML\n"
    "cannot hold) is reported with its key path, and nothing is written.\n";

// These words correspond to the Shape values that lookUp switches on; "value" is its default
// branch.
constexpr std::string_view kGetOptions =
    "  --as array       always an array (one value becomes a one-element array)\n"
    "  --as string      the text: an array's first element, a node's text\n"
    "  --as dictionary  a node: an array's first element, a text as {\"__text\": ...}\n"
    "  --as value       the value as it stands in the tree (the default)\n";

// The digits repeat kSuccess, kBadInput and kUsage as text, so the two places must change
// together. Status 1 is also what a command returns when its output cannot be written.
constexpr std::string_view kExitStatus =
    "Exit status: 0 success, 1 malformed or unreadable input, 2 usage error.\n";

std::string jsonHelp() {
  std::string text = "Usage: ";
  text.append(kJsonUsage).append("\n\nReads an XML document and prints its tree as JSON.\n\n");
  text.append(kFileNote).append("\n").append(kReaderOptions).append(kCompactOption);
  text.append(kStreamOptions);
  text.append("\n").append(kExitStatus);
  return text;
}

std::string xmlHelp() {
  std::string text = "Usage: ";
  text.append(kXmlUsage);
  text.append("\n\nReads a tree as JSON (as orvane json prints it) and prints it as XML.\n\n");
  text.append(kXmlOptions).append("\n").append(kFileNote).append("\n").append(kExitStatus);
  return text;
}

std::string getHelp() {
  std::string text = "Usage: ";
  text.append(kGetUsage);
  text.append(
      "\n\nReads an XML document and prints the value at KEYPATH (dot-separated keys, e.g.\n"
      "channel.item.title) as JSON; null when there is none.\n\n");
  // The options of get alone come first, ahead of the long reader list it shares with json.
  text.append(kGetOptions)
      .append("\n")
      .append(kFileNote)
      .append("\n")
      .append(kReaderOptions)
      .append(kCompactOption);
  text.append("\n").append(kExitStatus);
  return text;
}

std::string toolHelp() {
  std::string text =
      "orvane: reads XML into trees of plain values (dictionaries, arrays, strings) and writes\n"
      "trees back as XML.\n\nUsage: ";
  // Seven spaces match the width of "Usage: ", which lines the later commands up under the first.
  text.append(kJsonUsage).append("\n       ").append(kXmlUsage).append("\n       ");
  text.append(kGetUsage).append("\n       orvane --help | --version\n\n");
  text.append(
      "Commands:\n"
      "  json   XML -> the tree as JSON\n"
      "  xml    a tree as JSON -> XML\n"
      "  get    XML -> the value at a key path, as JSON\n\n");
  // The options json and get share are printed once here; what belongs to a single command follows
  // under its own heading.
  text.append(kFileNote).append("\n").append(kReaderOptions).append(kCompactOption);
  text.append("\njson options:\n").append(kStreamOptions);
  text.append("\nxml options:\n").append(kXmlOptions);
  text.append("\nget options:\n").append(kGetOptions);
  text.append(
      "\n  -h, --help     this help; orvane COMMAND --help for one command's\n"
      "  -V, --version  the version\n\n");
  text.append(kExitStatus);
  return text;
}

// The text after "PROJECT:" in the version string, up to the first white space.
std::string_view projectName() {
  // The view's length is found by scanning to the terminating zero, so the version string must
  // have one. The result points into that string and is not a copy.
  std::string_view version(reinterpret_cast<const char*>(OrvaneVersionString));
  std::size_t start = version.find("PROJECT:");
  if (start == std::string_view::npos) return {};
  // 8 is the length of "PROJECT:". For "v PROJECT:abc-1 x" the marker is at 2, so 10 characters go
  // and "abc-1 x" is left, which is cut at the space to "abc-1". With no white space the search
  // gives npos and substr keeps the whole remainder.
  version.remove_prefix(start + 8);
  return version.substr(0, version.find_first_of(" \t\n"));
}

// The shortest text of the number, with ".0" when it has no fraction ("1.0", "1.25").
std::string versionNumber() {
  char buffer[32];
  // to_chars writes no terminating zero, so the string is built from the range up to result.ptr.
  // It also ignores the locale, so the decimal mark is a point everywhere.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, OrvaneVersionNumber);
  std::string number(buffer, result.ptr);
  // 2 comes out as "2" and becomes "2.0", while "1.25" stays. The "e" is looked for because a
  // suffix after an exponent, as in "1e+20.0", would not be a number.
  if (number.find_first_of(".e") == std::string::npos) number += ".0";
  return number;
}

}  // namespace

std::string helpText(Command command) {
  switch (command) {
    case Command::Json:
      return jsonHelp();
    case Command::Xml:
      return xmlHelp();
    case Command::Get:
      return getHelp();
    default:
      return toolHelp();
  }
}

std::string usageText(Command command) {
  std::string text = "Usage: ";
  switch (command) {
    case Command::Json:
      text.append(kJsonUsage);
      break;
    case Command::Xml:
      text.append(kXmlUsage);
      break;
    case Command::Get:
      text.append(kGetUsage);
      break;
    default:
      text.append(kJsonUsage).append("\n       ").append(kXmlUsage).append("\n       ");
      text.append(kGetUsage);
      break;
  }
  std::string_view name = commandName(command);
  // commandName gives "" when no command was named, so the space after the name is added only when
  // there is one: "orvane json --help" but "orvane --help", without a double space.
  text.append("\nTry 'orvane ").append(name).append(name.empty() ? "" : " ");
  text.append("--help' for more information.\n");
  return text;
}

std::string versionText() {
  std::string text = "orvane " + versionNumber();
  // An empty project name, as when the marker is missing, drops the parentheses too. With 1.25 and
  // "abc-1" the line is "orvane 1.25 (abc-1)", otherwise "orvane 1.25".
  if (std::string_view project = projectName(); !project.empty()) {
    text.append(" (").append(project).append(")");
  }
  return text + "\n";
}

}  // namespace orvane::tool
