// Text taken from temporaries. A string of up to 15 bytes lives inside its Value, so a view of a
// temporary's text dies with it at the end of the statement, and a longer one dies with the last
// owner of its storage. Built at -O2 (where such a view shows as garbage) and under ASan by the
// asan-ubsan preset: every member that hands out text must give an owning copy that survives.

#include <gtest/gtest.h>

#include <functional>
#include <orvane/orvane.hpp>
#include <string>
#include <vector>

using namespace orvane;

namespace {

// Overwrites the stack below the caller and recycles freed heap blocks, so that text read from
// dead storage would no longer look like the text that was there.
[[gnu::noinline]] void scribble() {
  volatile char stack[512];
  for (char& byte : const_cast<char(&)[512]>(stack)) byte = '#';
  std::vector<std::string> heap(64, std::string(200, '#'));
  std::vector<Value> values(64, Value(std::string(15, '#')));
}

struct Taker {
  const char* member;
  std::function<std::string(const std::string& text)> take;
};

TEST(TextOfTemporaries, SurvivesTheStatementForShortAndLongStrings) {
  const std::vector<Taker> takers = {
      {"operator[] of a temporary dictionary",
       [](const std::string& t) {
         return Dictionary::make({{"k", t}})["k"].str();
       }},
      {"operator[] of a temporary Value",
       [](const std::string& t) {
         return Value(Dictionary::make({{"k", t}}))["k"].str();
       }},
      {"stringValueForKeyPath of a document read in the statement",
       [](const std::string& t) {
         return dictionaryWithXMLString("<r><t>" + t + "</t></r>").stringValueForKeyPath("t").str();
       }},
      {"valueForKeyPath",
       [](const std::string& t) {
         return Dictionary::make({{"a", Dictionary::make({{"b", t}})}})
             .valueForKeyPath("a.b")
             .str();
       }},
      {"innerText",
       [](const std::string& t) {
         return Dictionary::make({{"__text", t}}).innerText().str();
       }},
      {"innerText of joined texts",
       [](const std::string& t) {
         return Dictionary::make({{"__text", Array::make({t})}}).innerText().str();
       }},
      {"nodeName",
       [](const std::string& t) {
         return Dictionary::make({{"__name", t}}).nodeName().str();
       }},
      {"an element of a temporary array",
       [](const std::string& t) { return Array::make({t})[0].str(); }},
      {"back",
       [](const std::string& t) {
         return Array::make({1, t}).back().str();
       }},
      {"a temporary string Value", [](const std::string& t) { return Value(t).str(); }},
      {"description", [](const std::string& t) { return Value(t).description(); }},
      {"join", [](const std::string& t) { return Array::make({t}).join(","); }},
      {"keys",
       [](const std::string& t) {
         return Dictionary::make({{t, 1}}).keys().front();
       }},
  };
  // Either side of the inline capacity, and well beyond it.
  const std::vector<std::string> texts = {"Harbour", std::string(15, 'a'), std::string(16, 'b'),
                                          std::string(300, 'c')};
  for (const Taker& taker : takers) {
    for (const std::string& text : texts) {
      std::string taken = taker.take(text);
      scribble();
      EXPECT_EQ(taken, text) << taker.member << ", " << text.size() << " bytes";
    }
  }
}

}  // namespace
