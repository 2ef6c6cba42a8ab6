/*
 * Defines the version number and version string constants with C linkage.
 */
#include <orvane/version.hpp>

extern "C" {
const double OrvaneVersionNumber = 1.0;
const unsigned char OrvaneVersionString[] = "@(#)PROGRAM:Orvane  PROJECT:Orvane-1\n";
}
