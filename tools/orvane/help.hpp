#pragma once

// The texts the orvane tool prints about itself.

#include <string>

#include "arguments.hpp"

namespace orvane::tool {

// The full help of the tool, or of one command when command is not None.
std::string helpText(Command command);
// The short usage lines shown after a usage error.
std::string usageText(Command command);
// "orvane 1.0 (Orvane-1)": the library's version number and its project name.
std::string versionText();

}  // namespace orvane::tool
