#include "commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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

// The parser over the XML input. A plain regular file (named, or on standard input from its
// start) is read by name: whole, or in pieces on several cores when it is large; compressed
// input, and any other standard input or named pipe, is read through a source, decompressed when
// its first bytes say so. Reports and gives nothing when the input cannot be read.
std::optional<XMLParser> openXML(const Invocation& invocation) {
  if (readsStandardInput(invocation)) {
    const char* path = reopenableStandardInput();
    if (path != nullptr && compressionOfFile(STDIN_FILENO) == Compression::None) {
      return XMLParser::fromFile(path);
    }
    return XMLParser::fromSource(decompressingSource(descriptorSource(STDIN_FILENO)));
  }
  // Asked first so that a missing file gets the system's words, not a parse error.
  if (std::string reason = unreadableReason(invocation.file); !reason.empty()) {
    report(invocation.file, reason);
    return std::nullopt;
  }
  if (compressionOfFile(invocation.file) == Compression::None) {
    return XMLParser::fromFile(invocation.file);
  }
  return XMLParser::fromSource(decompressingSource(fileSource(invocation.file)));
}

// Reports why reading stopped; gives whether the command goes on: a lenient one does, past a
// malformed document (compressed data cut short included), but never past input it could not
// read.
bool reportReadError(const Invocation& invocation, const XMLParseError& error) {
  if (error.code == XMLParseError::kCorruptInput) {
    report(inputName(invocation),
           error.message + " at byte " + std::to_string(error.byteOffset) + " of the input");
  } else {
    std::string message = error.message;
    if (!error.elementPath.empty()) message.append(" (in ").append(error.elementPath).append(")");
    report(inputName(invocation), error.line, error.column, message);
  }
  return invocation.lenient && error.code != XMLParseError::kUnreadableFile;
}

// Reads the XML document into tree. Reports and gives false when the input cannot be read, or
// is malformed and the invocation is not lenient (a lenient one reports and goes on).
bool readDocument(const Invocation& invocation, Dictionary& tree) {
  std::optional<XMLParser> parser = openXML(invocation);
  if (!parser) return false;
  XMLURLParser reader = invocation.reader;
  XMLParseError error;
  tree = reader.dictionaryWithParser(*parser, error);
  return !error || reportReadError(invocation, error);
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

// Each value streamed at the key path as one line of compact JSON. The lines are made on the
// threads that read the values (render), and written here in order. They leave in blocks, and at
// least every tenth of a second, so a reader at the other end of a pipe sees them as they come
// (and `| head` ends the read soon after it has what it wants).
class JSONLines {
 public:
  static void render(const Value& value, std::string& line) {
    writeJSON(value,
              [&line](std::string_view piece) {
                line.append(piece);
                return true;
              },
              {.pretty = false});
    line.push_back('\n');
  }

  bool write(std::string_view line) {
    if (!writeOutput(line)) {
      failed_ = true;
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ >= std::chrono::milliseconds(100)) {
      lastFlush_ = now;
      if (std::fflush(stdout) != 0) failed_ = true;
    }
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
  bool failed_ = false;
};

// Writes the rest tree to path as JSON; reports and gives false when it cannot.
bool writeRest(const std::string& path, const Dictionary& rest, bool compact) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    report(path, std::strerror(errno));
    return false;
  }
  auto sink = [file](std::string_view piece) {
    return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
  };
  bool written = writeJSON(Value(rest), sink, {.pretty = !compact}) && sink("\n");
  written = std::fclose(file) == 0 && written;
  if (!written) report(path, std::strerror(errno));
  return written;
}

int runStream(const Invocation& invocation) {
  std::optional<XMLParser> parser = openXML(invocation);
  if (!parser) return kBadInput;
  XMLURLParser reader = invocation.reader;
  JSONLines lines;
  XMLParseError error;
  Dictionary rest = reader.streamRenderedNodes(
      *parser, *invocation.streamPath, &JSONLines::render,
      [&](std::string_view line) { return lines.write(line); }, error);
  int status = finishOutput();
  if (lines.failed()) return kBadInput;
  bool restWritten =
      !invocation.restFile || writeRest(*invocation.restFile, rest, invocation.compact);
  if (error && !reportReadError(invocation, error)) return kBadInput;
  return restWritten ? status : kBadInput;
}

int runGet(const Invocation& invocation) {
  Dictionary tree;
  if (!readDocument(invocation, tree)) return kBadInput;
  int status = printJSON(lookUp(tree, invocation.shape, invocation.keyPath), invocation.compact);
  keepUntilExit(Value(std::move(tree)));
  return status;
}

// Writes the tree with the writer entry point the invocation names, and its write options, to
// sink; checked when error is given.
bool writeTree(const Invocation& invocation, const Value& tree, const XMLSink& sink,
               XMLWriteError* error) {
  const XMLWriteOptions& options = invocation.writeOptions;
  if (invocation.elementName) {
    Value name(*invocation.elementName);
    return error != nullptr ? writeXMLStringForNode(tree, name, sink, options, *error)
                            : writeXMLStringForNode(tree, name, sink, options);
  }
  if (invocation.inner) {
    return error != nullptr ? writeInnerXML(tree.dictionary(), sink, options, *error)
                            : writeInnerXML(tree.dictionary(), sink, options);
  }
  return error != nullptr ? writeXMLString(tree.dictionary(), sink, options, *error)
                          : writeXMLString(tree.dictionary(), sink, options);
}

// Where standard output stood before anything was written, when it is a regular file that can
// be cut back there: text written before a fault is found is then taken back. Absent for a
// pipe, a terminal or a file opened for appending (which other writers may share).
std::optional<off_t> rewindableStart() {
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return std::nullopt;
  off_t start = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (start < 0) return std::nullopt;
  return start;
}

// Takes back what was written to standard output since start; false when it cannot be.
bool rewind(off_t start) {
  return std::fflush(stdout) == 0 && ftruncate(STDOUT_FILENO, start) == 0 &&
         lseek(STDOUT_FILENO, start, SEEK_SET) == start;
}

// "key path channel.item[2].title: U+0001 cannot be written in XML", or the message alone for
// the tree or the name as a whole.
std::string describe(const Invocation& invocation, const XMLWriteError& error) {
  if (!error.keyPath.empty()) return "key path " + error.keyPath + ": " + error.message;
  if (invocation.elementName && error.code == XMLWriteError::kInvalidName) {
    return "--name '" + *invocation.elementName + "': " + error.message;
  }
  return error.message;
}

enum class Written { Whole, NotAnObject, Refused, OutputFailed };

// Writes the tree to standard output as XML, as the options ask, in pieces as the writer makes
// them, and a line feed after any text. Only checked text is left on standard output: into a
// regular file the checked writer writes as it goes, and a fault takes back what it wrote;
// anywhere else (a pipe, a terminal) the whole tree is checked before a byte goes out.
Written writeXML(const Invocation& invocation, const Value& tree, XMLWriteError& error) {
  if (!invocation.elementName && tree.isAbsent()) return Written::Whole;  // null: no XML
  if (!invocation.elementName && !tree.isDictionary()) return Written::NotAnObject;
  std::size_t size = 0;
  XMLSink sink = [&size](std::string_view piece) {
    size += piece.size();
    return writeOutput(piece);
  };
  bool written;
  if (std::optional<off_t> start = rewindableStart()) {
    written = writeTree(invocation, tree, sink, &error);
    if (error) {
      if (!rewind(*start)) report("standard output", std::strerror(errno));
      return Written::Refused;
    }
  } else {
    writeTree(
        invocation, tree, [](std::string_view) { return true; }, &error);
    if (error) return Written::Refused;
    written = writeTree(invocation, tree, sink, nullptr);
  }
  written = written && (size == 0 || writeOutput("\n"));
  return written ? Written::Whole : Written::OutputFailed;
}

// Opens the input for reading; reports and gives nullptr when it cannot be.
std::FILE* openInput(const Invocation& invocation) {
  if (readsStandardInput(invocation)) return stdin;
  std::string reason = unreadableReason(invocation.file);
  std::FILE* file = reason.empty() ? std::fopen(invocation.file.c_str(), "rb") : nullptr;
  if (file == nullptr) report(invocation.file, reason.empty() ? std::strerror(errno) : reason);
  return file;
}

// Whether text that is not JSON begins as XML does (after a byte order mark and white space):
// then the likely mistake is the command, and the message says so.
bool looksLikeXML(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

// Reports the fault of malformed JSON text.
void reportMalformedJSON(const Invocation& invocation, std::string_view text,
                         const JSONParseError& error) {
  std::string message =
      looksLikeXML(text) ? "JSON expected, but this is XML (orvane json reads XML)" : error.message;
  report(inputName(invocation), error.line, error.column, message);
}

// The JSON text of input that is compressed, or cannot be looked at ahead (a pipe), decompressed
// when its first bytes say so. Reports and gives false when it cannot be read.
bool readDecompressed(const Invocation& invocation, std::string& text) {
  std::unique_ptr<InputSource> input =
      readsStandardInput(invocation) ? descriptorSource(STDIN_FILENO) : fileSource(invocation.file);
  std::unique_ptr<InputSource> source = decompressingSource(std::move(input));
  XMLParseError error;
  if (readAll(*source, text, error, invocation.jsonLimits.maxDocumentBytes)) return true;
  reportReadError(invocation, error);
  return false;
}

// Reads the JSON input into tree; reports and gives false when it cannot be read or is
// malformed. The text is taken whole, since reading JSON from memory is the faster way, and
// let go before the XML is written, so it adds nothing to the peak.
bool readJSON(const Invocation& invocation, Value& tree) {
  if (!readsStandardInput(invocation) && !unreadableReason(invocation.file).empty()) {
    report(invocation.file, unreadableReason(invocation.file));
    return false;
  }
  std::optional<Compression> compression = readsStandardInput(invocation)
                                               ? compressionOfFile(STDIN_FILENO)
                                               : compressionOfFile(invocation.file);
  if (compression != Compression::None) {
    std::string text;
    if (!readDecompressed(invocation, text)) return false;
    JSONParseError error;
    tree = fromJSON(text, invocation.jsonLimits, error);
    if (!error) return true;
    reportMalformedJSON(invocation, text, error);
    return false;
  }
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
  tree = fromJSON(input.text(), invocation.jsonLimits, error);
  if (input.changed()) {
    report(inputName(invocation), kChangedWhileRead);
    return false;
  }
  if (!error) return true;
  reportMalformedJSON(invocation, input.text(), error);
  return false;
}

int runXml(const Invocation& invocation) {
  Value tree;
  if (!readJSON(invocation, tree)) return kBadInput;
  XMLWriteError error;
  Written written = writeXML(invocation, tree, error);
  keepUntilExit(std::move(tree));
  if (written == Written::NotAnObject) {
    report(inputName(invocation),
           "the tree is not an object; --name NAME writes any value as one element");
    return kBadInput;
  }
  if (written == Written::Refused) {
    report(inputName(invocation), describe(invocation, error));
    return kBadInput;
  }
  int status = finishOutput();
  return written == Written::Whole ? status : kBadInput;
}

}  // namespace

int runCommand(const Invocation& invocation) {
  // One large buffer, so the output leaves in few writes and is flushed once, at the end.
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  switch (invocation.command) {
    case Command::Json:
      return invocation.streamPath ? runStream(invocation) : runJson(invocation);
    case Command::Xml:
      return runXml(invocation);
    case Command::Get:
      return runGet(invocation);
    default:
      return kUsage;
  }
}

}  // namespace orvane::tool
