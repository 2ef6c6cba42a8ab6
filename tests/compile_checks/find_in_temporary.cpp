// expect: error matching find\(std::string_view key\) const&&.*may dangle: name the handle
// attributes() may make a new dictionary, freed at the end of the statement.
#include <orvane/value.hpp>

const orvane::Value* id(const orvane::Dictionary& node) { return node.attributes().find("id"); }
