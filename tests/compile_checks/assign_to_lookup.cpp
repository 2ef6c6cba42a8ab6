// expect: error matching a temporary is a copy: use set\(\)
// operator[] gives a copy: this assignment would leave the tree as it was.
#include <orvane/value.hpp>

void configure(orvane::Dictionary& cfg) { cfg["db"]["pool"] = "32"; }
