// Streamed reads: the elements at a key path handed over one at a time, and the tree of the rest.
// What a streamed read gives is checked against the whole-tree read of the same document: the
// values found at the path, in order, and the tree without them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <orvane/orvane.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/read_ahead.hpp"
#include "same_tree.hpp"

namespace {

using orvane::Array;
using orvane::Dictionary;
using orvane::Value;
using orvane::XMLParseError;
using orvane::XMLParser;
using orvane::XMLURLParser;
using orvane::test::sameInOrder;

// --- what the whole tree says -------------------------------------------------------------------

std::vector<std::string> keysOf(const std::string& path) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
    keys.push_back(path.substr(start, dot - start));
  }
  keys.push_back(path.substr(start));
  return keys;
}

// Takes out of tree (which it changes) the values at path, in document order, as a streamed
// read hands them over: the elements of an array one by one. Keys are names, not "*".
std::vector<Value> takeValuesAt(const Dictionary& tree, const std::string& path) {
  std::vector<std::string> keys = keysOf(path);
  std::vector<Dictionary> parents{tree};
  for (std::size_t depth = 0; depth + 1 < keys.size(); ++depth) {
    std::vector<Dictionary> next;
    for (const Dictionary& parent : parents) {
      Value value = parent[keys[depth]];
      if (Dictionary node = value.dictionary()) next.push_back(node);
      for (const Value& element : value.array()) {
        if (Dictionary node = element.dictionary()) next.push_back(node);
      }
    }
    parents = std::move(next);
  }
  std::vector<Value> values;
  for (Dictionary& parent : parents) {
    Value value = parent[keys.back()];
    if (Array array = value.array()) {
      for (const Value& element : array) values.push_back(element);
    } else if (value) {
      values.push_back(value);
    }
    parent.remove(keys.back());
  }
  return values;
}

Value arrayOf(const std::vector<Value>& values) {
  Array array = Array::make();
  for (const Value& value : values) array.push_back(value);
  return Value(array);
}

struct Streamed {
  std::vector<Value> values;
  Dictionary rest;
  XMLParseError error;
};

Streamed stream(XMLURLParser& reader, const std::string& document, const std::string& path) {
  Streamed streamed;
  streamed.rest = reader.streamNodes(
      std::string_view(document), path,
      [&](const Value& node) {
        streamed.values.push_back(node);
        return true;
      },
      streamed.error);
  return streamed;
}

// The streamed values and the rest are the whole tree's values at the path and the tree without
// them; on a malformed document an element at the path still open at the fault is in the rest.
::testing::AssertionResult streamsAsTheTreeReads(XMLURLParser& reader, const std::string& document,
                                                 const std::string& path) {
  XMLParseError wholeError;
  Dictionary whole = reader.dictionaryWithString(document, wholeError);
  std::vector<Value> expected = takeValuesAt(whole, path);
  Streamed streamed = stream(reader, document, path);
  std::vector<Value> got = streamed.values;
  for (const Value& open : takeValuesAt(streamed.rest, path)) got.push_back(open);
  if (!sameInOrder(arrayOf(expected), arrayOf(got))) {
    return ::testing::AssertionFailure()
           << "values at " << path << "\n  tree:   " << arrayOf(expected).description()
           << "\n  stream: " << arrayOf(got).description();
  }
  if (whole.isAbsent() != streamed.rest.isAbsent() || !sameInOrder(whole, streamed.rest)) {
    return ::testing::AssertionFailure()
           << "rest at " << path << "\n  tree:   " << Value(whole).description()
           << "\n  stream: " << Value(streamed.rest).description();
  }
  if (wholeError.code != streamed.error.code || wholeError.line != streamed.error.line ||
      wholeError.column != streamed.error.column) {
    return ::testing::AssertionFailure()
           << "errors differ: " << wholeError.message << " against " << streamed.error.message;
  }
  return ::testing::AssertionSuccess();
}

// --- generated documents ------------------------------------------------------------------------

// A dump: a header, then records (rec) holding text, comments, fields (sub) and now and then a
// record inside a record, with text, comments and other elements between them.
class DumpGenerator {
 public:
  explicit DumpGenerator(std::uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string out = chance(2) ? "<?xml version=\"1.0\"?>\n" : "";
    out += chance(2) ? "<root id=\"r\">" : "<root>";
    if (chance(2)) out += "<head><title>T</title><title/></head>";
    int records = pick(6);
    for (int i = 0; i < records; ++i) {
      between(out);
      if (chance(6)) out += "<other>o</other>";
      record(out, 0);
    }
    between(out);
    out += "</root>";
    if (chance(4)) out += "<!--after-->";
    return out;
  }

 private:
  bool chance(int oneIn) { return pick(oneIn) == 0; }
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

  void between(std::string& out) {
    constexpr const char* kBetween[] = {"", " ", "\n  ", "t", "<!--c-->", "t<!--c-->u"};
    out += kBetween[pick(6)];
  }

  void record(std::string& out, int depth) {
    out += chance(3) ? "<rec n=\"" + std::to_string(pick(9)) + "\">" : "<rec>";
    int items = pick(5);
    for (int i = 0; i < items; ++i) {
      switch (pick(6)) {
        case 0:
          out += chance(2) ? " x " : "y";
          break;
        case 1:
          out += "<!--r-->";
          break;
        case 2:
          if (depth < 2) {
            record(out, depth + 1);
            break;
          }
          [[fallthrough]];
        default: {
          constexpr const char* kFields[] = {"<sub>v</sub>", "<sub/>", "<sub k=\"1\"/>",
                                             "<sub> </sub>", "<sub><q>w</q></sub>"};
          out += kFields[pick(5)];
          break;
        }
      }
    }
    if (items == 0 && chance(2))
      out.insert(out.size() - 1, "/");  // <rec/> or <rec n=".."/>
    else
      out += "</rec>";
  }

  std::mt19937 random_;
};

constexpr std::int64_t kAttributeModes[] = {0, 1, 2, 7};
constexpr std::int64_t kNameModes[] = {0, 1, 5};
constexpr int kCombinations = 64 * 4 * 3;

XMLURLParser readerFor(int index) {
  XMLURLParser reader;
  reader.setCollapseTextNodes(index & 1);
  reader.setStripEmptyNodes(index & 2);
  reader.setTrimWhiteSpace(index & 4);
  reader.setAlwaysUseArrays(index & 8);
  reader.setPreserveComments(index & 16);
  reader.setWrapRootNode(index & 32);
  reader.setAttributesMode(kAttributeModes[(index >> 6) % 4]);
  reader.setNodeNameMode(kNameModes[(index >> 6) / 4]);
  return reader;
}

std::string settingsOf(const XMLURLParser& r) {
  return "collapse=" + std::to_string(r.collapseTextNodes()) +
         " strip=" + std::to_string(r.stripEmptyNodes()) +
         " trim=" + std::to_string(r.trimWhiteSpace()) +
         " arrays=" + std::to_string(r.alwaysUseArrays()) +
         " comments=" + std::to_string(r.preserveComments()) +
         " wrap=" + std::to_string(r.wrapRootNode()) +
         " attributes=" + std::to_string(static_cast<std::int64_t>(r.attributesMode())) +
         " names=" + std::to_string(static_cast<std::int64_t>(r.nodeNameMode()));
}

// Paths through the dump: the records, fields of records, records inside records (a path whose
// keys repeat), a header field, and one that matches nothing.
constexpr const char* kPaths[] = {"rec",        "rec.sub", "rec.rec",  "rec.rec.sub",
                                  "head.title", "nothing", "rec.sub.q"};

// Every seventh combination of the settings per document, so each is met; a read on two threads
// starts a thread, so those reads take every 21st.
void checkDocuments(int documents, std::uint32_t seed, bool truncate, int stride) {
  DumpGenerator generator(seed);
  for (int i = 0; i < documents; ++i) {
    std::string document = generator.document();
    if (truncate) document.resize(document.size() * (1 + i % 9) / 10);
    for (int index = i % stride; index < kCombinations; index += stride) {
      XMLURLParser reader = readerFor(index);
      for (const char* key : kPaths) {
        std::string path = reader.wrapRootNode() ? std::string("root.") + key : key;
        ASSERT_TRUE(streamsAsTheTreeReads(reader, document, path))
            << document << "\n  with " << settingsOf(reader);
      }
    }
  }
}

// Each thread path: the scanning on this thread, and on a second thread with the tree built here.
class ThreadPaths : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { orvane::detail::setReadAheadThreshold(GetParam() ? 1 : UINT64_MAX); }
  void TearDown() override { orvane::detail::setReadAheadThreshold(0); }
};

TEST_P(ThreadPaths, GeneratedDumpsStreamAsTheTreeReadsUnderEverySetting) {
  checkDocuments(60, 15 + GetParam(), false, GetParam() ? 21 : 7);
}

TEST_P(ThreadPaths, TruncatedDumpsStreamAsTheTreeReads) {
  checkDocuments(60, 150 + GetParam(), true, GetParam() ? 21 : 7);
}

INSTANTIATE_TEST_SUITE_P(Stream, ThreadPaths, testing::Bool(),
                         [](const auto& info) { return info.param ? "TwoThreads" : "OneThread"; });

// --- the shapes handed over ---------------------------------------------------------------------

struct ShapeCase {
  const char* document;
  const char* path;
  const char* streamed;  // the values' descriptions, joined by " | "
  const char* rest;
};

std::string joined(const std::vector<Value>& values) {
  std::string out;
  for (const Value& value : values) out += (out.empty() ? "" : " | ") + value.description();
  return out;
}

TEST(Stream, HandsOverEachElementInTheShapeTheTreeGivesIt) {
  const ShapeCase cases[] = {
      // Text collapses, an empty element is not handed over, attributes keep a node.
      {"<d><p>a</p><p/><p id=\"1\">b</p></d>", "p", R"(a | {"_id": "1", "__text": "b"})",
       R"({"__name": "d"})"},
      // A header stays in the rest; an element at the path inside a streamed one stays in it.
      {"<d v=\"2\"><h>x</h><p><p>in</p></p></d>", "p", R"({"p": "in"})",
       R"({"__name": "d", "_v": "2", "h": "x"})"},
      // "*" matches any name; deeper keys follow each.
      {"<d><a><x>1</x></a><b><x>2</x><y>3</y></b></d>", "*.x", "1 | 2",
       R"({"__name": "d", "a": {}, "b": {"y": "3"}})"},
      {"<d><a>1</a><b>2</b>t</d>", "*", "1 | 2", R"({"__name": "d", "__text": "t"})"},
      // Nothing at the path: the rest is the whole tree.
      {"<d><a>1</a></d>", "b", "", R"({"__name": "d", "a": "1"})"},
      {"<d><a>1</a></d>", "a.b", "", R"({"__name": "d", "a": "1"})"},
  };
  for (const ShapeCase& c : cases) {
    std::vector<Value> values;
    Dictionary rest =
        orvane::streamNodes(std::string_view(c.document), c.path, [&](const Value& node) {
          values.push_back(node);
          return true;
        });
    EXPECT_EQ(joined(values), c.streamed) << c.document << " at " << c.path;
    EXPECT_EQ(Value(rest).description(), c.rest) << c.document << " at " << c.path;
  }
}

TEST(Stream, WrappedRootCanBeStreamedItself) {
  XMLURLParser reader;
  reader.setWrapRootNode(true);
  std::vector<Value> values;
  Dictionary rest =
      reader.streamNodes(std::string_view("<d><a>1</a></d>"), "d", [&](const Value& node) {
        values.push_back(node);
        return true;
      });
  EXPECT_EQ(joined(values), R"({"__name": "d", "a": "1"})");
  EXPECT_EQ(Value(rest).description(), "{}");
}

TEST(Stream, KeysAreTheNamesTheTreeHolds) {
  XMLURLParser reader;
  reader.setNamespaces(orvane::NamespaceMap{{"urn:a", "a"}});
  reader.setUnmappedNamespaces(orvane::UnmappedNamespaces::LocalName);
  std::vector<Value> values;
  const char* document = R"(<d xmlns:x="urn:a" xmlns:y="urn:b"><x:p>1</x:p><y:p>2</y:p></d>)";
  reader.streamNodes(std::string_view(document), "a:p", [&](const Value& node) {
    values.push_back(node);
    return true;
  });
  Dictionary rest = reader.streamNodes(std::string_view(document), "p", orvane::NodeVisitor());
  EXPECT_EQ(joined(values), "1");
  EXPECT_EQ(Value(rest).description(), R"({"__name": "d", "a:p": "1"})");
}

// --- stopping, failing, misuse ------------------------------------------------------------------

std::string records(int count, std::string_view tail) {
  std::string out = "<d>";
  for (int i = 0; i < count; ++i) out += "<r>" + std::to_string(i) + "</r>";
  out += tail;
  return out;
}

TEST_P(ThreadPaths, VisitReturningFalseStopsAtOnceWithoutError) {
  // What follows the stop is malformed, so reading on would have been an error.
  std::string document = records(5000, "<r>x</q>");
  int seen = 0;
  XMLParseError error;
  Dictionary rest = orvane::streamNodes(
      std::string_view(document), "r", [&](const Value&) { return ++seen < 3; }, error);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(error.code, 0) << error.message;
  EXPECT_EQ(Value(rest).description(), R"({"__name": "d"})");
}

TEST_P(ThreadPaths, ExceptionFromVisitLeavesTheReadAndTheReaderReusable) {
  std::string document = records(5000, "</d>");
  XMLURLParser reader;
  int seen = 0;
  auto throwing = [&](const Value&) -> bool {
    if (++seen == 10) throw std::runtime_error("visitor failed");
    return true;
  };
  EXPECT_THROW(reader.streamNodes(std::string_view(document), "r", throwing), std::runtime_error);
  EXPECT_EQ(seen, 10);
  int after = 0;
  reader.streamNodes(std::string_view(document), "r", [&](const Value&) { return ++after > 0; });
  EXPECT_EQ(after, 5000);
}

TEST_P(ThreadPaths, MalformedInputHandsOverWhatCameBeforeTheFault) {
  struct Case {
    std::string document;
    int handedOver;
    const char* rest;
  };
  const Case cases[] = {
      {"<d><h>1</x><r>1</r></d>", 0, R"({"__name": "d", "h": {}})"},  // before
      {records(3, "<r>3<q></r></d>"), 3,
       R"({"__name": "d", "r": {"__text": "3", "q": {}}})"},  // inside
      {records(3, "</d><junk/>"), 3, R"({"__name": "d"})"},   // after
      {records(3, ""), 3, R"({"__name": "d"})"},              // cut short
  };
  for (const Case& c : cases) {
    int seen = 0;
    XMLParseError error;
    Dictionary rest = orvane::streamNodes(
        std::string_view(c.document), "r", [&](const Value&) { return ++seen > 0; }, error);
    EXPECT_EQ(seen, c.handedOver) << c.document;
    EXPECT_NE(error.code, 0) << c.document;
    EXPECT_GT(error.line, 0u) << c.document;
    EXPECT_EQ(Value(rest).description(), c.rest) << c.document;
  }
}

TEST(Stream, EmptyKeyPathIsAnErrorOfUsage) {
  for (const char* path : {"", ".", "a.", ".a", "a..b"}) {
    bool visited = false;
    XMLParseError error;
    Dictionary rest = orvane::streamNodes(
        std::string_view("<d><a>1</a></d>"), path, [&](const Value&) { return visited = true; },
        error);
    EXPECT_TRUE(rest.isAbsent()) << path;
    EXPECT_FALSE(visited) << path;
    EXPECT_EQ(error.code, XMLParseError::kInvalidKeyPath) << path;
  }
}

TEST(Stream, EmptyVisitorDropsTheElements) {
  Dictionary rest =
      orvane::streamNodes(std::string_view("<d><a>1</a><b>2</b></d>"), "a", orvane::NodeVisitor());
  EXPECT_EQ(Value(rest).description(), R"({"__name": "d", "b": "2"})");
}

// --- every input form ---------------------------------------------------------------------------

TEST(Stream, EveryInputFormAndTheSharedSettings) {
  std::string document = records(3, "</d>");
  auto path = std::filesystem::temp_directory_path() /
              ("orvane_stream_" + std::to_string(::getpid()) + ".xml");
  std::ofstream(path) << document;
  XMLURLParser::sharedInstance().setAlwaysUseArrays(true);
  std::vector<std::string> seen;
  auto visit = [&](const Value& node) {
    seen.push_back(node.description());
    return true;
  };
  XMLParser parser{std::string_view(document)};
  orvane::streamNodes(parser, "r", visit);
  orvane::streamNodes(std::as_bytes(std::span(document)), "r", visit);
  orvane::streamNodes(std::string_view(document), "r", visit);
  XMLParseError error;
  Dictionary rest = orvane::streamNodes(path, "r", visit, error);
  XMLURLParser::sharedInstance().setAlwaysUseArrays(false);
  std::filesystem::remove(path);
  EXPECT_EQ(error.code, 0);
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen[11], "2");
  // The parent keeps no entry, not even the array the setting would have made.
  EXPECT_EQ(Value(rest).description(), R"({"__name": "d"})");
  EXPECT_EQ(parser.delegate(), nullptr);
}

TEST(Stream, UnreadableFileIsAnError) {
  XMLParseError error;
  Dictionary rest = orvane::streamNodes(std::filesystem::path("/nonexistent/orvane.xml"), "r",
                                        orvane::NodeVisitor(), error);
  EXPECT_TRUE(rest.isAbsent());
  EXPECT_EQ(error.code, XMLParseError::kUnreadableFile);
}

}  // namespace
