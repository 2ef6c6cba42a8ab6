// orvane: the command-line face of the library. See `orvane --help`.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.hpp"
#include "commands.hpp"
#include "help.hpp"

namespace {

using namespace orvane::tool;

// Gives back status only once the text has left the buffer: a full disk may show up only at the
// flush, and then kBadInput replaces even kSuccess.
int printTo(std::FILE* stream, const std::string& text, int status) {
  if (std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0) return status;
  // A failed stderr gets no message, as that would go to the same stream.
  if (stream == stdout) std::fprintf(stderr, "orvane: standard output: %s\n", std::strerror(errno));
  return kBadInput;
}

int run(const std::vector<std::string_view>& arguments) {
  ParsedArguments parsed = parseArguments(arguments);
  if (parsed.error) {
    std::string text = "orvane: " + parsed.error->message + "\n" + usageText(parsed.error->command);
    return printTo(stderr, text, kUsage);
  }
  const Invocation& invocation = parsed.invocation;
  // Help is tested before version, so it wins when both are set.
  if (invocation.showHelp) return printTo(stdout, helpText(invocation.command), kSuccess);
  if (invocation.showVersion) return printTo(stdout, versionText(), kSuccess);
  return runCommand(invocation);
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which outlives the run.
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  try {
    return run(arguments);
  } catch (const std::bad_alloc&) {
    // A fixed literal, since building a message could need memory again.
    std::fputs("orvane: out of memory\n", stderr);
    return kBadInput;
  }
}
