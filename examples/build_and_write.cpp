// Builds a tree by hand, in the layout the reader produces, and writes it as XML.

#include <cstdio>
#include <orvane/orvane.hpp>

int main() {
  using orvane::Array;
  using orvane::Dictionary;

  Dictionary order = Dictionary::make({
      {"__name", "order"},
      {"_id", 1042},              // "_" keys are attributes
      {"customer", "Ada & Co."},  // a child element holding text
      {"line", Array::make({
                   // a repeated child element
                   Dictionary::make({{"_sku", "A-1"}, {"_qty", 2}}),
                   Dictionary::make({{"_sku", "B-7"}, {"_qty", 1}, {"__text", "gift wrap"}}),
               })},
  });
  order.set("__comments", Array::make({"written by build_and_write"}));

  std::printf("%s\n", orvane::XMLString(order).c_str());
  return 0;
}
