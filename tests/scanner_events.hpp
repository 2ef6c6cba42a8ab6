#pragma once

// The events of one document as the reader's own scanner gives them and as expat gives them, in
// one form, so the two can be compared event by event: consecutive text is joined (the two cut
// it differently), and empty text, which the reader makes nothing of, is dropped.

#include <expat.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader/subset_scanner.hpp"

namespace orvane::testing {

struct RecordedDocument {
  bool wellFormed = false;
  // One entry per event: a kind ('<' start, '>' end, 't' text, '!' comment, '?' instruction)
  // followed by its parts, each ended by '\x01' (no part can hold that byte).
  std::vector<std::string> events;
};

class EventRecorder final : public detail::ScannerEvents {
 public:
  std::vector<std::string> events;

  void startElement(std::string_view name, detail::AttributeViews attributes) override {
    std::string event = part("<", name);
    for (const detail::AttributeView& attribute : attributes) {
      event += part("", attribute.name);
      event += part("", attribute.value);
    }
    events.push_back(std::move(event));
  }
  // expat's form.
  void startElement(std::string_view name, const char** attributes) {
    std::string event = part("<", name);
    for (const char** at = attributes; *at; ++at) event += part("", *at);
    events.push_back(std::move(event));
  }
  void endElement(std::string_view name) override { events.push_back(part(">", name)); }
  void characters(std::string_view text) override {
    if (text.empty()) return;
    if (!events.empty() && events.back().front() == 't') {
      events.back().append(text);
      return;
    }
    std::string event(1, 't');
    event.append(text);
    events.push_back(std::move(event));
  }
  void comment(std::string_view text) override { events.push_back(part("!", text)); }
  void processingInstruction(std::string_view target, std::string_view data) override {
    events.push_back(part("?", target) + part("", data));
  }

 private:
  static std::string part(std::string_view kind, std::string_view text) {
    std::string out(kind);
    out.append(text);
    out.push_back('\x01');
    return out;
  }
};

// expat's reading, with the settings the reader gives it: no namespaces, no parameter entities.
inline RecordedDocument readWithExpat(std::string_view document) {
  RecordedDocument result;
  EventRecorder recorder;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &recorder);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<EventRecorder*>(data)->startElement(name, attributes);
      },
      [](void* data, const XML_Char* name) {
        static_cast<EventRecorder*>(data)->endElement(name);
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    static_cast<EventRecorder*>(data)->characters(
        std::string_view(text, static_cast<std::size_t>(length)));
  });
  XML_SetCommentHandler(parser, [](void* data, const XML_Char* text) {
    static_cast<EventRecorder*>(data)->comment(text);
  });
  XML_SetProcessingInstructionHandler(
      parser, [](void* data, const XML_Char* target, const XML_Char* text) {
        static_cast<EventRecorder*>(data)->processingInstruction(target, text);
      });
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  result.wellFormed = XML_Parse(parser, document.data(), static_cast<int>(document.size()),
                                XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  result.events = std::move(recorder.events);
  return result;
}

// The scanner's reading: not well-formed when it hands the document over.
inline RecordedDocument readWithScanner(std::string_view document) {
  RecordedDocument result;
  EventRecorder recorder;
  detail::SubsetScanner scanner;
  result.wellFormed = scanner.scan(document, recorder) == detail::SubsetScanner::Outcome::Read;
  result.events = std::move(recorder.events);
  return result;
}

}  // namespace orvane::testing
