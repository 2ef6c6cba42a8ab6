// The reader closes each element without searching its parent; these tests check, on generated
// documents full of repeated names and reserved-key collisions, that it builds exactly the trees a
// literal transcription of the building and closing rules gives (with the public, literal
// XMLURLParser::nameForNode), under every combination of the settings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <orvane/orvane.hpp>
#include <random>
#include <string>
#include <vector>

#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"
#include "reader/tree_builder.hpp"
#include "same_tree.hpp"

namespace {

using orvane::Array;
using orvane::Dictionary;
using orvane::Value;
using orvane::XMLParser;
using orvane::XMLURLParser;
using orvane::detail::ReaderSettings;
using orvane::test::sameInOrder;

// --- the literal rules --------------------------------------------------------------------------

class LiteralReader {
 public:
  explicit LiteralReader(const ReaderSettings& settings) : settings_(settings) {}

  Dictionary root() const { return root_; }

  void addText(std::string_view s) {
    if (text_) {
      *text_ += s;
    } else {
      text_ = std::string(s);
    }
  }

  void endText() {
    if (text_) {
      std::string text =
          settings_.trimWhiteSpace ? std::string(orvane::trimWhiteSpace(*text_)) : *text_;
      if (!text.empty()) {
        Dictionary top = last();
        Value existing = top["__text"];
        if (existing.isArray()) {
          existing.array().push_back(Value(text));
        } else if (existing) {
          top.set("__text", Array::make({existing, Value(text)}));
        } else {
          top.set("__text", Value(text));
        }
      }
    }
    text_.reset();
  }

  void startElement(std::string_view n, const Dictionary& a) {
    endText();
    Dictionary node = Dictionary::make();
    if (settings_.nodeNameMode == 1 || (settings_.nodeNameMode == 0 && !root_)) {
      node.set("__name", Value(n));
    }
    if (a.count() > 0) {
      switch (settings_.attributesMode) {
        case 0:
          for (const auto& entry : a) {
            std::string key = "_";
            key += entry.key;
            node.set(key, entry.value);
          }
          break;
        case 1:
          node.set("__attributes", a);
          break;
        case 2:
          node.addEntries(a);
          break;
        default:
          break;
      }
    }
    if (root_) {
      Dictionary top = last();
      Value existing = top[n];
      if (existing.isArray()) {
        existing.array().push_back(node);
      } else if (existing) {
        top.set(n, Array::make({existing, node}));
      } else if (settings_.alwaysUseArrays) {
        top.set(n, Array::make({node}));
      } else {
        top.set(n, node);
      }
      stack_.push_back(node);
    } else {
      root_ = node;
      stack_ = {node};
      if (settings_.wrapRootNode) {
        root_ = Dictionary::make({{n, node}});
        stack_.insert(stack_.begin(), root_);
      }
    }
  }

  void comment(std::string_view c) {
    if (!settings_.preserveComments) return;
    Dictionary top = last();
    Value existing = top["__comments"];
    if (existing.isArray()) {
      existing.array().push_back(Value(c));
    } else if (existing) {
      top.set("__comments", Array::make({existing, Value(c)}));
    } else {
      top.set("__comments", Array::make({Value(c)}));
    }
  }

  void endElement() {
    endText();
    Dictionary node = last();
    if (!stack_.empty()) stack_.pop_back();
    if (node.attributes() || node.childNodes() || node.comments()) return;
    // An element or an attribute stored under "__attributes" is no attribute table, but the node
    // holds it, so the node is kept whole.
    Value other = node["__attributes"];
    if (other.isArray() && !other.array().empty()) return;
    if (other.isString() && other.str() != "") return;
    if (other && !other.isDictionary() && !other.isArray() && !other.isString()) return;
    Dictionary parent = last();
    Value key = XMLURLParser::nameForNode(node, parent);
    if (!key) return;
    // A key that is not a string matches no entry.
    Value current = key.isString() ? parent[key.string()] : Value();
    Value t = node.innerText();
    if (t && settings_.collapseTextNodes) {
      if (Array array = current.array()) {
        if (array.empty()) {
          array.push_back(t);
        } else {
          array.set(array.count() - 1, t);
        }
      } else if (key.isString()) {
        parent.set(key.string(), t);
      }
      return;
    }
    if (!t && settings_.stripEmptyNodes) {
      if (Array array = current.array()) {
        array.pop_back();
      } else if (key.isString()) {
        parent.remove(key.string());
      }
      return;
    }
    if (!t && !settings_.collapseTextNodes) node.set("__text", Value(""));
  }

 private:
  Dictionary last() const { return stack_.empty() ? Dictionary() : stack_.back(); }

  ReaderSettings settings_;
  Dictionary root_;
  std::vector<Dictionary> stack_;
  std::optional<std::string> text_;
};

// --- events, recorded once per document and replayed under each setting -------------------------

struct Event {
  enum class Kind { Start, End, Text, Comment } kind;
  std::string text;       // the element name, the text or the comment
  Dictionary attributes;  // of a start
};

class Recorder : public orvane::XMLParserDelegate {
 public:
  std::vector<Event> events;

  void didStartElement(XMLParser&, std::string_view name, std::string_view, std::string_view,
                       const Dictionary& attributes) override {
    events.push_back(Event{Event::Kind::Start, std::string(name), attributes});
  }
  void didEndElement(XMLParser&, std::string_view, std::string_view, std::string_view) override {
    events.push_back(Event{Event::Kind::End, {}, {}});
  }
  void foundCharacters(XMLParser&, std::string_view text) override {
    events.push_back(Event{Event::Kind::Text, std::string(text), {}});
  }
  void foundCDATA(XMLParser&, std::span<const std::byte> block) override {
    std::string text(reinterpret_cast<const char*>(block.data()), block.size());
    events.push_back(Event{Event::Kind::Text, std::move(text), {}});
  }
  void foundComment(XMLParser&, std::string_view text) override {
    events.push_back(Event{Event::Kind::Comment, std::string(text), {}});
  }
};

// A table stored whole gets a copy per replay, as each parse makes its own.
template <typename Reader>
void replay(const std::vector<Event>& events, Reader& reader, bool storesTables) {
  for (const Event& event : events) {
    switch (event.kind) {
      case Event::Kind::Start:
        reader.startElement(event.text,
                            storesTables ? event.attributes.mutableCopy() : event.attributes);
        break;
      case Event::Kind::End:
        reader.endElement();
        break;
      case Event::Kind::Text:
        reader.addText(event.text);
        break;
      case Event::Kind::Comment:
        reader.comment(event.text);
        break;
    }
  }
}

// The builder driven through its dictionary form of the start event.
struct DictionaryEvents {
  orvane::detail::TreeBuilder& builder;
  void startElement(std::string_view name, const Dictionary& attributes) {
    builder.startElement(name, attributes);
  }
  void endElement() { builder.endElement(); }
  void addText(std::string_view text) { builder.addText(text); }
  void comment(std::string_view text) { builder.addComment(text); }
};

// --- generated documents ------------------------------------------------------------------------

// Names that repeat, names of reserved keys, and names that reserved keys become with "_" in
// front, for elements and attributes alike.
constexpr const char* kNames[] = {"a",           "b",          "a",
                                  "b",           "c",          "__text",
                                  "__name",      "__comments", "__attributes",
                                  "_text",       "_name",      "_comments",
                                  "_attributes", "_a",         "k"};
constexpr const char* kTexts[] = {"x", "y", " ", " x ", "\n  ", "x&amp;y", "<![CDATA[x]]>", ""};
constexpr const char* kValues[] = {"x", "1", "", " ", "a"};

constexpr const char* kLookalikeTags[] = {"<!--<item>-->", "<![CDATA[<item a=\"1\">]]>",
                                          "<?pi <item ?>"};

// Children of the root with nothing in them under some settings, and nearly so.
constexpr const char* kEmptyChildren[] = {
    "<item/>",        "<item></item>",         "<item> </item>",        "<item><b/></item>",
    "<item k=\"\"/>", "<item><!--c--></item>", "<item><__text/></item>"};
constexpr const char* kIndentation[] = {"", "\n  ", " ", "\t\r\n"};
// Children with nothing in them of other names, some of them the keys the root's text and
// comments are held under.
constexpr const char* kOtherEmptyChildren[] = {"<other/>", "<__text/>", "<__comments></__comments>",
                                               "<_a/>"};

class DocumentGenerator {
 public:
  explicit DocumentGenerator(std::uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string out;
    if (chance(4)) out += "<!--before-->";
    element(out, 0);
    if (chance(4)) out += "<!--after-->";
    return out;
  }

  // A root holding many children of few names, with text and comments between them: the shape
  // of document that is read in pieces.
  std::string manyChildren(int children) {
    std::string out = chance(3) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
    if (chance(4)) out += "<!--before-->";
    out += chance(2) ? "<root id=\"r\">" : "<root>";
    for (int i = 0; i < children; ++i) {
      if (chance(3)) out += pickFrom(kTexts);
      if (chance(6)) out += "<!--between-->";
      // Where a cut could be made by mistake: a start tag's likeness inside markup.
      if (chance(10)) out += pickFrom(kLookalikeTags);
      // Mostly of a name found nowhere deeper, where cuts are made; now and then one of the
      // names used at every depth.
      element(out, 1, chance(5) ? nullptr : "item");
    }
    out += "</root>";
    if (chance(4)) out += "<!--after-->";
    return out;
  }

  // A root holding runs of a child with nothing in it, or of two such children in turn, each
  // followed by the same indentation, parted by texts (white space among them) that comments cut
  // into several runs of text, and by children of any kind.
  std::string emptyRuns(int runs) {
    std::string out = chance(2) ? "<root id=\"r\">" : "<root>";
    for (int i = 0; i < runs; ++i) {
      std::string child = std::string(pickFrom(kEmptyChildren)) + pickFrom(kIndentation);
      if (chance(2)) child += std::string(pickFrom(kOtherEmptyChildren)) + pickFrom(kIndentation);
      for (int n = 1 + pick(8); n > 0; --n) out += child;
      for (int n = pick(4); n > 0; --n) {
        out += pickFrom(kTexts);
        if (chance(2)) out += "<!--between-->";
      }
      if (chance(3)) element(out, 1, chance(2) ? nullptr : "item");
    }
    return out + "</root>";
  }

 private:
  bool chance(int oneIn) { return pick(oneIn) == 0; }
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  template <typename T, std::size_t N>
  const char* pickFrom(T (&values)[N]) {
    return values[pick(static_cast<int>(N))];
  }

  void element(std::string& out, int depth, const char* named = nullptr) {
    std::string name = named ? named : chance(2) ? pickFrom(kNames) : kNames[pick(3)];
    out += "<" + name;
    int attributes = pick(3);
    std::vector<std::string> used;
    // A table holding only text, moved into an array by a child named like its key, is a
    // dictionary that later text-only siblings equal.
    bool lookalike = chance(6);
    if (lookalike) {
      used.push_back("__text");
      out += chance(2) ? R"( __text="x")" : R"( __text="")";
    }
    for (int i = 0; i < attributes; ++i) {
      std::string attribute = pickFrom(kNames);
      if (std::find(used.begin(), used.end(), attribute) != used.end()) continue;
      used.push_back(attribute);
      out += " " + attribute + "=\"" + pickFrom(kValues) + "\"";
    }
    int items = depth >= 4 ? pick(2) : pick(5);
    if (items == 0 && chance(2)) {
      out += "/>";
      return;
    }
    out += ">";
    if (lookalike) out += chance(2) ? "<__attributes/>" : "<__attributes>x</__attributes>";
    for (int i = 0; i < items; ++i) {
      switch (pick(6)) {
        case 0:
        case 1:
          out += pickFrom(kTexts);
          break;
        case 2:
          out += "<!--c" + std::to_string(pick(2)) + "-->";
          break;
        default:
          if (depth < 4) {
            element(out, depth + 1);
          } else {
            out += pickFrom(kTexts);
          }
          break;
      }
    }
    out += "</" + name + ">";
  }

  std::mt19937 random_;
};

// --- the comparison -----------------------------------------------------------------------------

constexpr std::int64_t kAttributeModes[] = {0, 1, 2, 7};
constexpr std::int64_t kNameModes[] = {0, 1, 5};
constexpr int kCombinations = 64 * 4 * 3;

ReaderSettings combination(int index) {
  ReaderSettings settings;
  settings.collapseTextNodes = index & 1;
  settings.stripEmptyNodes = index & 2;
  settings.trimWhiteSpace = index & 4;
  settings.alwaysUseArrays = index & 8;
  settings.preserveComments = index & 16;
  settings.wrapRootNode = index & 32;
  settings.attributesMode = kAttributeModes[(index >> 6) % 4];
  settings.nodeNameMode = kNameModes[(index >> 6) / 4];
  return settings;
}

XMLURLParser readerFor(const ReaderSettings& settings) {
  XMLURLParser reader;
  reader.setCollapseTextNodes(settings.collapseTextNodes);
  reader.setStripEmptyNodes(settings.stripEmptyNodes);
  reader.setTrimWhiteSpace(settings.trimWhiteSpace);
  reader.setAlwaysUseArrays(settings.alwaysUseArrays);
  reader.setPreserveComments(settings.preserveComments);
  reader.setWrapRootNode(settings.wrapRootNode);
  reader.setAttributesMode(settings.attributesMode);
  reader.setNodeNameMode(settings.nodeNameMode);
  return reader;
}

std::string describe(const ReaderSettings& s) {
  return "collapse=" + std::to_string(s.collapseTextNodes) +
         " strip=" + std::to_string(s.stripEmptyNodes) +
         " trim=" + std::to_string(s.trimWhiteSpace) +
         " arrays=" + std::to_string(s.alwaysUseArrays) +
         " comments=" + std::to_string(s.preserveComments) +
         " wrap=" + std::to_string(s.wrapRootNode) +
         " attributes=" + std::to_string(s.attributesMode) +
         " names=" + std::to_string(s.nodeNameMode);
}

::testing::AssertionResult sameTree(const Dictionary& expected, const Dictionary& actual) {
  if (expected.isAbsent() == actual.isAbsent() && sameInOrder(expected, actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\n  literal: " << Value(expected).description()
                                       << "\n  reader:  " << Value(actual).description();
}

// Compares one document under every combination, through the builder's dictionary events; the
// reader itself (expat, the raw attribute path and the entry point) reads it under every
// combination whose index is congruent to slice modulo kSlices. Stops at the first difference.
constexpr int kSlices = 8;

bool matchesEverywhere(const std::string& document, int slice) {
  Recorder recorder;
  XMLParser parser{std::string_view(document)};
  parser.setDelegate(&recorder);
  parser.parse();
  for (int index = 0; index < kCombinations; ++index) {
    ReaderSettings settings = combination(index);
    LiteralReader literal(settings);
    replay(recorder.events, literal, settings.attributesMode == 1);
    orvane::detail::TreeBuilder builder(settings);
    DictionaryEvents events{builder};
    replay(recorder.events, events, settings.attributesMode == 1);
    auto same = sameTree(literal.root(), builder.takeRoot());
    if (same && index % kSlices == slice % kSlices) {
      same = sameTree(literal.root(), readerFor(settings).dictionaryWithString(document));
    }
    if (!same) {
      ADD_FAILURE() << document << "\n  with " << describe(settings) << same.message();
      return false;
    }
  }
  return true;
}

// Split in blocks of documents, so the blocks run side by side under ctest.
class GeneratedDocuments : public testing::TestWithParam<int> {};

TEST_P(GeneratedDocuments, ReadAlikeUnderEverySetting) {
  constexpr int kDocuments = 250;
  DocumentGenerator generator(20261222 + GetParam());
  int wellFormed = 0;
  for (int i = 0; i < kDocuments; ++i) {
    std::string document = generator.document();
    ASSERT_TRUE(matchesEverywhere(document, i)) << "document " << i;
    XMLParser check{std::string_view(document)};
    wellFormed += check.parse();
  }
  EXPECT_GT(wellFormed, kDocuments * 9 / 10) << "the generator should write well-formed XML";
}

INSTANTIATE_TEST_SUITE_P(Blocks, GeneratedDocuments, testing::Range(0, 8));

// Documents cut short: the open elements keep the shape they had.
TEST(Differential, TruncatedDocumentsUnderEverySetting) {
  DocumentGenerator generator(7);
  for (int i = 0; i < 300; ++i) {
    std::string document = generator.document();
    std::string cut = document.substr(0, document.size() * (1 + i % 9) / 10);
    ASSERT_TRUE(matchesEverywhere(cut, i)) << "document " << i;
  }
}

// Documents whose collisions make the literal search pick an earlier key than the one the
// closing node was stored under.
TEST(Differential, LookalikesUnderEverySetting) {
  for (const char* document : {
           R"(<r __text="x"><__attributes/><q>x</q><q/><__attributes>x</__attributes></r>)",
           R"(<r __text="x"><__attributes/><q>x</q><q>x</q><s>x</s></r>)",
           R"(<r __text=""><__attributes/><q></q><q>y</q></r>)",
           R"(<r><__text><a k="1"/></__text><q><__text><a k="1"/></__text></q></r>)",
           R"(<r><a><__text/></a><a><__text/></a><b/><b><__text/></b></r>)",
       }) {
    for (int slice = 0; slice < kSlices; ++slice) EXPECT_TRUE(matchesEverywhere(document, slice));
  }
}

// --- reading on two threads --------------------------------------------------------------------

// The same tree, key order included, and the same error.
::testing::AssertionResult sameRead(const Dictionary& one, const orvane::XMLParseError& oneError,
                                    const Dictionary& two, const orvane::XMLParseError& twoError,
                                    const ReaderSettings& settings) {
  if (auto same = sameTree(one, two); !same) return same << "\n  with " << describe(settings);
  if (oneError.code != twoError.code || oneError.message != twoError.message ||
      oneError.line != twoError.line || oneError.column != twoError.column) {
    return ::testing::AssertionFailure()
           << "errors differ: " << oneError.code << " " << oneError.line << ":" << oneError.column
           << " against " << twoError.code << " " << twoError.line << ":" << twoError.column;
  }
  return ::testing::AssertionSuccess();
}

// Reads document once on this thread alone and once with the scanning on a second thread, and
// compares the trees, key order included, and the errors.
::testing::AssertionResult readsAlikeOnTwoThreads(const std::string& document,
                                                  const ReaderSettings& settings) {
  XMLURLParser reader = readerFor(settings);
  orvane::XMLParseError oneError, twoError;
  orvane::detail::setReadAheadThreshold(UINT64_MAX);
  Dictionary one = reader.dictionaryWithString(document, oneError);
  orvane::detail::setReadAheadThreshold(1);
  Dictionary two = reader.dictionaryWithString(document, twoError);
  orvane::detail::setReadAheadThreshold(0);
  return sameRead(one, oneError, two, twoError, settings);
}

TEST(TwoThreads, GeneratedAndTruncatedDocumentsReadAlike) {
  DocumentGenerator generator(99);
  for (int i = 0; i < 300; ++i) {
    std::string document = generator.document();
    if (i % 3 == 2) document.resize(document.size() * (1 + i % 9) / 10);
    ASSERT_TRUE(readsAlikeOnTwoThreads(document, combination((i * 37) % kCombinations)))
        << document;
  }
}

// Events spread over many blocks, and single events larger than a block.
TEST(TwoThreads, LargeDocumentsReadAlike) {
  std::string records = "<records>";
  for (int i = 0; i < 40000; ++i) {
    records += "<record id=\"" + std::to_string(i) + "\" kind=\"k\"><name>n" + std::to_string(i) +
               "</name><!-- c --><empty/><![CDATA[x<y]]></record>\n";
  }
  std::string huge = "<r a=\"" + std::string(3 << 20, 'v') + "\">" + std::string(5 << 20, 't') +
                     "<!--" + std::string(2 << 20, 'c') + "--><s/>" + std::string(1 << 20, 'u') +
                     "</r>";
  for (const std::string* document : {&records, &huge}) {
    for (int index : {0, 7, 16 + 32 + 64, kCombinations - 1}) {
      EXPECT_TRUE(readsAlikeOnTwoThreads(*document, combination(index)));
      std::string cut = document->substr(0, document->size() * 2 / 3);
      EXPECT_TRUE(readsAlikeOnTwoThreads(cut, combination(index)));
    }
  }
}

// --- reading in pieces --------------------------------------------------------------------------

// Pieces of at least 16 bytes, at most four, for documents of any size.
void cutSmallDocuments() { orvane::detail::setPieceThresholds(1, 16, 4); }
void cutNothing() { orvane::detail::setPieceThresholds(UINT64_MAX, 0, 0); }

// Reads the document made by read once whole, on this thread alone, and once in pieces where it
// can be cut, and compares; cuts counts the reads that were done in pieces.
template <typename Read>
::testing::AssertionResult readsAlikeInPieces(Read read, const ReaderSettings& settings,
                                              int& cuts) {
  XMLURLParser reader = readerFor(settings);
  orvane::XMLParseError oneError, twoError;
  orvane::detail::setReadAheadThreshold(UINT64_MAX);
  cutNothing();
  Dictionary one = read(reader, oneError);
  cutSmallDocuments();
  Dictionary two = read(reader, twoError);
  orvane::detail::TreeBuilder builder(settings);
  XMLParser parser = read(builder);
  cuts += orvane::detail::parseInPieces(parser, builder);
  orvane::detail::setPieceThresholds(0, 0, 0);
  orvane::detail::setReadAheadThreshold(0);
  return sameRead(one, oneError, two, twoError, settings);
}

::testing::AssertionResult readsAlikeInPieces(const std::string& document,
                                              const ReaderSettings& settings, int& cuts) {
  struct FromString {
    const std::string& document;
    Dictionary operator()(XMLURLParser& reader, orvane::XMLParseError& error) const {
      return reader.dictionaryWithString(document, error);
    }
    XMLParser operator()(orvane::detail::TreeBuilder&) const {
      return XMLParser(std::string_view(document));
    }
  };
  return readsAlikeInPieces(FromString{document}, settings, cuts);
}

// A mismatched end tag somewhere in the later half of the document.
std::string withErrorLate(const std::string& document, int seed) {
  std::size_t at = document.find("</", document.size() / 2 + (seed * 7919) % (document.size() / 3));
  if (at == std::string::npos) return document;
  return document.substr(0, at + 2) + "x" + document.substr(at + 2);
}

TEST(Pieces, GeneratedDocumentsReadAlike) {
  DocumentGenerator generator(2026);
  constexpr int kDocuments = 400;
  int cuts = 0;
  for (int i = 0; i < kDocuments; ++i) {
    std::string document = generator.manyChildren(20 + i % 40);
    if (i % 5 == 3) document.resize(document.size() * (1 + i % 9) / 10);
    if (i % 5 == 4) document = withErrorLate(document, i);
    ASSERT_TRUE(readsAlikeInPieces(document, combination((i * 37) % kCombinations), cuts))
        << document;
  }
  // Most cuts land inside children of the same name, and those documents are read whole.
  EXPECT_GT(cuts, kDocuments / 10) << "too few documents were read in pieces";
}

TEST(Pieces, LargeDocumentsReadAlike) {
  std::string records = "<records xmlns:p=\"urn:p\">";
  for (int i = 0; i < 40000; ++i) {
    records += "<p:record id=\"" + std::to_string(i) + "\" kind=\"k\"><name>n" + std::to_string(i) +
               "</name><!-- c --><empty/><![CDATA[x<y]]></p:record>\n";
  }
  records += "</records><!-- end -->";
  int cuts = 0;
  for (int index : {0, 7, 16 + 32 + 64, kCombinations - 1}) {
    EXPECT_TRUE(readsAlikeInPieces(records, combination(index), cuts));
    EXPECT_TRUE(
        readsAlikeInPieces(records.substr(0, records.size() * 2 / 3), combination(index), cuts));
  }
  EXPECT_EQ(cuts, 4);
}

// A piece holds a run of children with nothing in them as one event (under strip, their names
// each once), and drops the indentation the document's builder would drop; under strip and trim
// most of all.
TEST(Pieces, RunsOfChildrenWithNothingInThemReadAlike) {
  DocumentGenerator generator(1226);
  constexpr int kDocuments = 200;
  int cuts = 0;
  for (int i = 0; i < kDocuments; ++i) {
    std::string document = generator.emptyRuns(10 + i % 30);
    if (i % 5 == 3) document.resize(document.size() * (1 + i % 9) / 10);
    int index = (i * 37) % kCombinations;
    for (int settings : {index, index | 2 | 4}) {
      ASSERT_TRUE(readsAlikeInPieces(document, combination(settings), cuts)) << document;
    }
  }
  EXPECT_GT(cuts, kDocuments / 2) << "too few documents were read in pieces";

  // A root whose arrays hold a node a closing child could equal (under some settings): a run's
  // strips could go elsewhere, and the run held without each child is not taken.
  std::string lookalike = R"(<r __text="x"><__attributes/><q>x</q><q/>)";
  for (int i = 0; i < 30; ++i) lookalike += "<item/><item>x</item>\n<item></item><q/><item/>";
  lookalike += "</r>";
  for (int index = 0; index < kCombinations; ++index) {
    ASSERT_TRUE(readsAlikeInPieces(lookalike, combination(index), cuts));
  }
}

// A dump whose first child is a header of another name is cut between its pages.
TEST(Pieces, DocumentsWithAHeaderFirstAreCutBetweenTheirRecords) {
  std::string dump = "<dump><info><name>site</name><page-size>10</page-size></info>";
  for (int i = 0; i < 300; ++i) {
    dump += "<page><title>t" + std::to_string(i) + "</title><text>x</text></page>\n";
  }
  dump += "</dump>";
  int cuts = 0;
  for (int index : {0, 7, kCombinations - 1}) {
    EXPECT_TRUE(readsAlikeInPieces(dump, combination(index), cuts));
  }
  EXPECT_EQ(cuts, 3);
}

// Namespaces are declared on the root and used in every piece; a file is read in pieces by
// offset.
TEST(Pieces, NamespacesAndFilesReadAlike) {
  std::string document = "<r:root xmlns:r=\"urn:r\" xmlns=\"urn:default\" xmlns:p=\"urn:p\">";
  for (int i = 0; i < 200; ++i) {
    document += "<p:item p:n=\"" + std::to_string(i) + "\"><plain>x</plain><r:in/></p:item>\n";
  }
  document += "</r:root>";
  struct WithNamespaces {
    const std::string& document;
    XMLParser parser() const {
      XMLParser parser{std::string_view(document)};
      parser.setShouldProcessNamespaces(true);
      return parser;
    }
    Dictionary operator()(XMLURLParser& reader, orvane::XMLParseError& error) const {
      XMLParser source = parser();
      return reader.dictionaryWithParser(source, error);
    }
    XMLParser operator()(orvane::detail::TreeBuilder&) const { return parser(); }
  };
  std::string path =
      testing::TempDir() + "pieces-" + std::to_string(::getpid()) + ".xml";  // runs may overlap
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(document.data(), 1, document.size(), file);
    std::fclose(file);
  }
  struct FromFile {
    const std::string& path;
    Dictionary operator()(XMLURLParser& reader, orvane::XMLParseError& error) const {
      return reader.dictionaryWithFile(path, error);
    }
    XMLParser operator()(orvane::detail::TreeBuilder&) const { return XMLParser::fromFile(path); }
  };
  int cuts = 0;
  for (int index : {0, 7, 16 + 32 + 64, kCombinations - 1}) {
    EXPECT_TRUE(readsAlikeInPieces(WithNamespaces{document}, combination(index), cuts));
    EXPECT_TRUE(readsAlikeInPieces(FromFile{path}, combination(index), cuts));
  }
  EXPECT_EQ(cuts, 8);
  std::remove(path.c_str());
}

// What a piece read on its own could get wrong is never cut: declared entities, other
// encodings, a root with no children; nor is a root whose first child holds an element of its
// own name, since that name marks no boundary between the root's children.
TEST(Pieces, DocumentsThatCannotBeCutAreReadWhole) {
  std::string items;
  for (int i = 0; i < 50; ++i) items += "<item>&e; \xE9</item>";
  std::string chains;
  for (int i = 0; i < 50; ++i) chains += "<level><level><level>x</level></level></level>";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<r><item>x</item><item>y</item><item>z</item></r>")) {
    utf16 += c;
    utf16 += '\0';
  }
  for (const std::string& document : {
           "<!DOCTYPE r [<!ENTITY e \"entity\">]><r>" + items + "</r>",
           "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>" + items + "</r>",
           utf16,
           "<r>" + std::string(1000, 't') + "</r>",
           "<r/>" + std::string(1000, ' '),
           "<chains>" + chains + "</chains>",
       }) {
    int cuts = 0;
    EXPECT_TRUE(readsAlikeInPieces(document, combination(0), cuts));
    EXPECT_EQ(cuts, 0) << document;
  }
}

}  // namespace
