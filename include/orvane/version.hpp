#pragma once

#include <orvane/export.hpp>

// The library's version, as exported symbols that `nm -D` shows unmangled.
extern "C" {
// 1.0
ORVANE_API extern const double OrvaneVersionNumber;
// "@(#)PROGRAM:Orvane  PROJECT:Orvane-1" followed by a line feed, NUL-terminated.
ORVANE_API extern const unsigned char OrvaneVersionString[];
}
