// Reads one document under different settings with a private reader, leaving the shared
// reader's defaults alone.

#include <cstdio>
#include <orvane/orvane.hpp>

int main() {
  const char* xml = "<list kind=\"fruit\"><item>apple</item><!-- ripe --><empty/></list>";

  orvane::XMLURLParser reader;  // a private reader with the default settings
  std::printf("defaults:        %s\n",
              orvane::Value(reader.dictionaryWithString(xml)).description().c_str());

  reader.setAlwaysUseArrays(true);
  reader.setPreserveComments(true);
  reader.setAttributesMode(orvane::AttributesMode::AttributeTable);
  std::printf("arrays+comments: %s\n",
              orvane::Value(reader.dictionaryWithString(xml)).description().c_str());

  reader.setStripEmptyNodes(false);
  reader.setWrapRootNode(true);
  std::printf("wrapped:         %s\n",
              orvane::Value(reader.dictionaryWithString(xml)).description().c_str());

  // The shared reader still has the defaults.
  std::printf("shared:          %s\n",
              orvane::Value(orvane::dictionaryWithXMLString(xml)).description().c_str());
  return 0;
}
