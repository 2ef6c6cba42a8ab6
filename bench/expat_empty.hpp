#pragma once

// expat with callbacks that do nothing: the floor the readers are measured against, made the same
// way by every benchmark so that their figures compare.

#include <expat.h>

#include <string_view>

namespace orvane::bench {

namespace empty_callbacks {
inline void start(void*, const XML_Char*, const XML_Char**) {}
inline void end(void*, const XML_Char*) {}
inline void characters(void*, const XML_Char*, int) {}
inline void comment(void*, const XML_Char*) {}
}  // namespace empty_callbacks

// A parser the caller frees with XML_ParserFree.
inline XML_Parser emptyExpat() {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetElementHandler(parser, empty_callbacks::start, empty_callbacks::end);
  XML_SetCharacterDataHandler(parser, empty_callbacks::characters);
  XML_SetCommentHandler(parser, empty_callbacks::comment);
  return parser;
}

// Whether expat accepts the whole of xml, parsed at once.
inline bool expatEmpty(std::string_view xml) {
  XML_Parser parser = emptyExpat();
  bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

}  // namespace orvane::bench
