#include "commands.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <orvane/orvane.hpp>
#include <string>
#include <string_view>

#include "input.hpp"

namespace orvane::tool {
namespace {

bool readsStandardInput(const Invocation& invocation) { return invocation.file == "-"; }

// How diagnostics name the input.
std::string inputName(const Invocation& invocation) {
  return readsStandardInput(invocation) ? "<stdin>" : invocation.file;
}

// "orvane: NAME:LINE:COLUMN: message", or "orvane: NAME: message" when there is no position.
void report(std::string_view name, std::uint64_t line, std::uint64_t column,
            std::string_view message) {
  std::string text = "orvane: ";
  text.append(name);
  if (line != 0) {
    text.append(":").append(std::to_string(line)).append(":").append(std::to_string(column));
  }
  text.append(": ").append(message).append("\n");
  std::fputs(text.c_str(), stderr);
}

void report(std::string_view name, std::string_view message) { report(name, 0, 0, message); }

// Reads the XML document into tree. Reports and gives false when the input cannot be read, or
// is malformed and the invocation is not lenient (a lenient one reports and goes on).
bool readDocument(const Invocation& invocation, Dictionary& tree) {
  XMLURLParser reader = invocation.reader;
  XMLParseError error;
  const char* standardInputPath =
      readsStandardInput(invocation) ? reopenableStandardInput() : nullptr;
  if (standardInputPath != nullptr) {
    tree = reader.dictionaryWithFile(standardInputPath, error);
  } else if (readsStandardInput(invocation)) {
    std::string text;
    if (!readAll(stdin, text)) {
      report(inputName(invocation), std::strerror(errno));
      return false;
    }
    tree = reader.dictionaryWithData(std::as_bytes(std::span(text.data(), text.size())), error);
  } else {
    // Asked first so that a missing file gets the system's words, not a parse error.
    if (std::string reason = unreadableReason(invocation.file); !reason.empty()) {
      report(invocation.file, reason);
      return false;
    }
    // The reader reads the file in large pieces rather than whole.
    tree = reader.dictionaryWithFile(invocation.file, error);
  }
  if (!error) return true;
  report(inputName(invocation), error.line, error.column, error.message);
  bool unreadable = error.code == XMLParseError::kUnreadableFile;
  return invocation.lenient && !unreadable;
}

// Writes text to standard output, which is flushed once, at the end.
bool writeOutput(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int finishOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kSuccess;
  report("standard output", std::strerror(errno));
  return kBadInput;
}

int printJSON(const Value& value, bool compact) {
  bool written = writeJSON(value, writeOutput, {.pretty = !compact}) && writeOutput("\n");
  int status = finishOutput();
  return written ? status : kBadInput;
}

Value lookUp(const Dictionary& tree, Shape shape, std::string_view keyPath) {
  switch (shape) {
    case Shape::Array:
      return Value(tree.arrayValueForKeyPath(keyPath));
    case Shape::String:
      return tree.stringValueForKeyPath(keyPath);
    case Shape::Dictionary:
      return tree.dictionaryValueForKeyPath(keyPath);
    default:
      return tree.valueForKeyPath(keyPath);
  }
}

// The process ends right after a command: freeing a large tree node by node would only delay
// that, so the tree is kept (reachable, not leaked) for the system to reclaim at once.
void keepUntilExit(Value tree) {
  static Value* kept = new Value();
  *kept = std::move(tree);
}

int runJson(const Invocation& invocation) {
  Dictionary tree;
  if (!readDocument(invocation, tree)) return kBadInput;
  int status = printJSON(Value(tree), invocation.compact);
  keepUntilExit(Value(std::move(tree)));
  return status;
}

int runGet(const Invocation& invocation) {
  Dictionary tree;
  if (!readDocument(invocation, tree)) return kBadInput;
  int status = printJSON(lookUp(tree, invocation.shape, invocation.keyPath), invocation.compact);
  keepUntilExit(Value(std::move(tree)));
  return status;
}

// Writes the tree to standard output as XML, as the options ask, in pieces as the writer makes
// them, and a line feed after any text; false when the tree cannot be written that way (nothing
// is written then). written: whether standard output took it all.
bool writeXML(const Invocation& invocation, const Value& tree, bool& written) {
  std::size_t size = 0;
  XMLSink sink = [&size](std::string_view piece) {
    size += piece.size();
    return writeOutput(piece);
  };
  if (invocation.elementName) {
    written = writeXMLStringForNode(tree, Value(*invocation.elementName), sink);
  } else if (tree.isAbsent()) {
    written = true;  // null reads as an absent tree, which has no XML
  } else if (!tree.isDictionary()) {
    return false;
  } else if (invocation.inner) {
    written = writeInnerXML(tree.dictionary(), sink);
  } else {
    written = writeXMLString(tree.dictionary(), sink);
  }
  written = written && (size == 0 || writeOutput("\n"));
  return true;
}

// Opens the input for reading; reports and gives nullptr when it cannot be.
std::FILE* openInput(const Invocation& invocation) {
  if (readsStandardInput(invocation)) return stdin;
  std::string reason = unreadableReason(invocation.file);
  std::FILE* file = reason.empty() ? std::fopen(invocation.file.c_str(), "rb") : nullptr;
  if (file == nullptr) report(invocation.file, reason.empty() ? std::strerror(errno) : reason);
  return file;
}

// Reads the JSON input into tree; reports and gives false when it cannot be read or is
// malformed. The text is taken whole, since reading JSON from memory is the faster way, and
// let go before the XML is written, so it adds nothing to the peak.
bool readJSON(const Invocation& invocation, Value& tree) {
  std::FILE* file = openInput(invocation);
  if (file == nullptr) return false;
  InputText input;
  bool read = input.load(file);
  int readError = errno;
  if (file != stdin) std::fclose(file);
  if (!read) {
    report(inputName(invocation), std::strerror(readError));
    return false;
  }
  JSONParseError error;
  tree = fromJSON(input.text(), error);
  if (input.changed()) {
    report(inputName(invocation), kChangedWhileRead);
    return false;
  }
  if (!error) return true;
  report(inputName(invocation), error.line, error.column, error.message);
  return false;
}

int runXml(const Invocation& invocation) {
  Value tree;
  if (!readJSON(invocation, tree)) return kBadInput;
  bool written = false;
  bool writable = writeXML(invocation, tree, written);
  keepUntilExit(std::move(tree));
  if (!writable) {
    report(inputName(invocation),
           "the tree is not an object; --name NAME writes any value as one element");
    return kBadInput;
  }
  int status = finishOutput();
  return written ? status : kBadInput;
}

}  // namespace

int runCommand(const Invocation& invocation) {
  // One large buffer, so the output leaves in few writes and is flushed once, at the end.
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  switch (invocation.command) {
    case Command::Json:
      return runJson(invocation);
    case Command::Xml:
      return runXml(invocation);
    case Command::Get:
      return runGet(invocation);
    default:
      return kUsage;
  }
}

}  // namespace orvane::tool
