#pragma once

// XML encoding of text, appended to a growing buffer. Internal to the writer.

#include <string>
#include <string_view>

namespace orvane::writer {

// Appends text to out with &, <, >, " and ' replaced by their entities.
void appendXMLEncoded(std::string& out, std::string_view text);

}  // namespace orvane::writer
