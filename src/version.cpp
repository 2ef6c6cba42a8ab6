#include <orvane/version.hpp>

extern "C" {
ORVANE_API const double OrvaneVersionNumber = 1.0;
ORVANE_API const unsigned char OrvaneVersionString[] = "@(#)PROGRAM:Orvane  PROJECT:Orvane-1\n";
}
