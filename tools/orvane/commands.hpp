#pragma once

// The commands of the orvane tool: each reads its input, writes its output and gives the exit
// status.

#include "arguments.hpp"

namespace orvane::tool {

// Exit statuses, as documented in --help.
constexpr int kSuccess = 0;
constexpr int kBadInput = 1;  // malformed or unreadable input (or output that could not be written)
constexpr int kUsage = 2;

// Runs invocation's command (not None); its diagnostics go to standard error.
int runCommand(const Invocation& invocation);

}  // namespace orvane::tool
