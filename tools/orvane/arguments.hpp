#pragma once

// The command line of the orvane tool, parsed into what to do.

#include <cstdint>
#include <optional>
#include <orvane/json.hpp>
#include <orvane/reader.hpp>
#include <orvane/writer.hpp>
#include <span>
#include <string>
#include <string_view>

namespace orvane::tool {

enum class Command { None, Json, Xml, Get };

// Which key-path accessor `orvane get` asks.
enum class Shape { Value, Array, String, Dictionary };

struct Invocation {
  Command command = Command::None;
  bool showHelp = false;       // --help: of the command when one is named, otherwise of the tool
  bool showVersion = false;    // --version
  XMLURLParser reader;         // the reader settings the options chose; the defaults otherwise
  JSONReadOptions jsonLimits;  // xml: the limits of the JSON read
  bool lenient = false;
  bool compact = false;
  std::optional<std::string> elementName;  // xml --name
  bool inner = false;                      // xml --inner
  XMLWriteOptions writeOptions;            // xml --indent, --declaration, --character-references
  Shape shape = Shape::Value;              // get --as
  std::string keyPath;                     // get's KEYPATH
  std::optional<std::string> streamPath;   // json --stream KEYPATH
  std::optional<std::string> restFile;     // json --rest FILE
  std::string file = "-";                  // "-" is standard input
};

// What went wrong on the command line; command is the one named, if any, for its usage text.
struct UsageError {
  std::string message;
  Command command = Command::None;
};

// Parses the arguments after the program name; either an invocation or a usage error.
struct ParsedArguments {
  Invocation invocation;
  std::optional<UsageError> error;
};
ParsedArguments parseArguments(std::span<const std::string_view> arguments);

// The name of a command as typed ("json"), or "" for none.
std::string_view commandName(Command command);

}  // namespace orvane::tool
