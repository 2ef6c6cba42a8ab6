// Streamed reads: the elements at a key path handed over one at a time, and the tree of the rest.
// What a streamed read gives is checked against the whole-tree read of the same document: the
// values found at the path, in order, and the tree without them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <orvane/orvane.hpp>
#include <random>
#include <stdexcept>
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
using orvane::XMLParseError;
using orvane::XMLParser;
using orvane::XMLURLParser;
using orvane::test::sameInOrder;

// --- the read paths -----------------------------------------------------------------------------

// The ways a streamed read can go: on this thread, scanning on a second one, or cut into pieces
// (of pieceBytes or more, on pieceThreads threads, this one among them) where the document cuts.
enum class ReadPath { OneThread, TwoThreads, Pieces };

std::uint64_t pieceBytes = 16;
std::size_t pieceThreads = 4;

void useReadPath(ReadPath path) {
  orvane::detail::setReadAheadThreshold(path == ReadPath::TwoThreads ? 1 : UINT64_MAX);
  if (path == ReadPath::Pieces) {
    orvane::detail::setPieceThresholds(1, pieceBytes, pieceThreads);
  } else {
    orvane::detail::setPieceThresholds(UINT64_MAX, 0, 0);
  }
}

void restoreReadPaths() {
  orvane::detail::setReadAheadThreshold(0);
  orvane::detail::setPieceThresholds(0, 0, 0);
}

ReadPath currentPath = ReadPath::OneThread;

// The whole tree is read on this thread alone, whatever path the streamed read takes.
template <typename Read>
auto onOneThread(Read read) {
  useReadPath(ReadPath::OneThread);
  auto result = read();
  useReadPath(currentPath);
  return result;
}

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
  Dictionary whole = onOneThread([&] { return reader.dictionaryWithString(document, wholeError); });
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

  // nested: whether a record may hold records. A document whose records hold none can be cut
  // into pieces at its records.
  std::string document(bool nested = true) {
    nested_ = nested;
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
          if (nested_ && depth < 2) {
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
  bool nested_ = true;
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
    std::string document = generator.document(i % 2 == 0);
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

// Each thread path: the scanning on this thread, on a second thread with the tree built here, and
// in pieces on threads of their own.
class ThreadPaths : public testing::TestWithParam<ReadPath> {
 protected:
  void SetUp() override {
    currentPath = GetParam();
    useReadPath(currentPath);
  }
  void TearDown() override {
    currentPath = ReadPath::OneThread;
    restoreReadPaths();
  }
  // Reads that start threads take fewer of the combinations.
  int stride() const { return GetParam() == ReadPath::OneThread ? 7 : 21; }
  std::uint32_t seed() const { return static_cast<std::uint32_t>(GetParam()); }
};

TEST_P(ThreadPaths, GeneratedDumpsStreamAsTheTreeReadsUnderEverySetting) {
  checkDocuments(60, 15 + seed(), false, stride());
}

TEST_P(ThreadPaths, TruncatedDumpsStreamAsTheTreeReads) {
  checkDocuments(60, 150 + seed(), true, stride());
}

std::string pathName(const testing::TestParamInfo<ReadPath>& info) {
  constexpr const char* kNames[] = {"OneThread", "TwoThreads", "Pieces"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Stream, ThreadPaths,
                         testing::Values(ReadPath::OneThread, ReadPath::TwoThreads,
                                         ReadPath::Pieces),
                         pathName);

// --- in pieces ----------------------------------------------------------------------------------

struct StreamRun {
  std::vector<Value> values;
  std::vector<std::string> texts;  // what the elements were rendered to
  Dictionary rest;
  XMLParseError error;
  std::string failure;  // the exception that left the read
};

// How the elements come: as values (streamNodes), rendered by the visitor (what rendering the
// elements streamNodes hands over gives), or rendered by the read (streamRenderedNodes).
enum class Form { Values, RenderedByVisitor, RenderedByRead };

// Renders an element as its JSON, and throws at the one that holds failAt, if given: a failure
// tied to the element, not to the order of the calls, which the read may make on several threads.
void renderElement(const Value& node, std::string& text, std::string_view failAt) {
  text = orvane::toJSON(node);
  if (!failAt.empty() && text.find(failAt) != std::string::npos) {
    throw std::runtime_error("render failed");
  }
}

// Streams document on path; the visitor gives false at the stopAt-th element, or throws at the
// throwAt-th (0: never); rendering throws at the element holding renderFailsAt, if given.
StreamRun streamOn(ReadPath path, const XMLURLParser& settings, const std::string& document,
                   const std::string& keyPath, std::size_t stopAt = 0, std::size_t throwAt = 0,
                   Form form = Form::Values, std::string_view renderFailsAt = {}) {
  useReadPath(path);
  XMLURLParser reader(settings);
  StreamRun run;
  std::size_t seen = 0;
  auto counted = [&] {
    if (++seen == throwAt) throw std::runtime_error("visitor failed");
    return seen != stopAt;
  };
  auto render = [&](const Value& node, std::string& text) {
    renderElement(node, text, renderFailsAt);
  };
  try {
    if (form == Form::RenderedByRead) {
      run.rest = reader.streamRenderedNodes(
          std::string_view(document), keyPath, render,
          [&](std::string_view text) {
            run.texts.emplace_back(text);
            return counted();
          },
          run.error);
    } else {
      run.rest = reader.streamNodes(
          std::string_view(document), keyPath,
          [&](const Value& node) {
            if (form == Form::Values) {
              run.values.push_back(node);
            } else {
              std::string text;
              render(node, text);
              run.texts.push_back(std::move(text));
            }
            return counted();
          },
          run.error);
    }
  } catch (const std::runtime_error& failure) {
    run.failure = failure.what();
  }
  useReadPath(currentPath);
  return run;
}

::testing::AssertionResult sameRuns(const StreamRun& one, const StreamRun& pieces) {
  if (!sameInOrder(arrayOf(one.values), arrayOf(pieces.values))) {
    return ::testing::AssertionFailure() << one.values.size() << " values on one thread, "
                                         << pieces.values.size() << " in pieces, or they differ";
  }
  if (one.texts != pieces.texts) {
    return ::testing::AssertionFailure() << one.texts.size() << " texts on one thread, "
                                         << pieces.texts.size() << " in pieces, or they differ";
  }
  if (one.rest.isAbsent() != pieces.rest.isAbsent() || !sameInOrder(one.rest, pieces.rest)) {
    return ::testing::AssertionFailure() << "rest\n  one thread: " << Value(one.rest).description()
                                         << "\n  in pieces:  " << Value(pieces.rest).description();
  }
  const XMLParseError& a = one.error;
  const XMLParseError& b = pieces.error;
  if (a.code != b.code || a.line != b.line || a.column != b.column || a.message != b.message ||
      a.elementPath != b.elementPath || one.failure != pieces.failure) {
    return ::testing::AssertionFailure()
           << "errors differ: " << a.message << " at " << a.line << ":" << a.column << " against "
           << b.message << " at " << b.line << ":" << b.column << "; exceptions: '" << one.failure
           << "' against '" << pieces.failure << "'";
  }
  return ::testing::AssertionSuccess();
}

// A dump whose records are the root's children, cut into pieces of a record or two; fault, when
// given, replaces the record of that number.
std::string recordDump(int count, int faultAt = -1, std::string_view fault = "") {
  std::string out = "<?xml version=\"1.0\"?>\n<d v=\"1\"><h>head</h>\n";
  for (int i = 0; i < count; ++i) {
    if (i == faultAt) {
      out += fault;
      continue;
    }
    std::string n = std::to_string(i);
    out += i % 7 == 3 ? "<r/>" : "<r n=\"" + n + "\"><t>text " + n + "</t><!--c--><e/></r>";
    out += i % 5 == 0 ? "\n t <!--between-->" : "\n";
    if (i % 97 == 50) out += "<other>o</other>";
  }
  return out + "</d>\n";
}

// Runs of records with nothing in them, now and then indented, which a piece holds as one event
// a run, parted by records that hold something.
std::string emptyRecordRuns(int count) {
  std::string out = "<d><h>head</h>\n";
  for (int i = 0; i < count; ++i) {
    constexpr const char* kShapes[] = {"<r/>", "<r></r>\n  ", "<r> </r>", "<r><e/></r>\n"};
    out += i % 40 == 39 ? "<r>" + std::to_string(i) + "</r>" : kShapes[i / 40 % 4];
  }
  return out + "</d>\n";
}

// About 180 KB. The start of a document (64 KiB, about 1,400 records) is read whole to find how
// to cut it, and one with a fault there is never cut.
constexpr int kRecords = 4000;

// Faults before a record (in the root's text), inside one, in another element, after the root,
// and a document cut short: near the start, past the part read to find how to cut it (in the
// first piece when pieces are 100 KB), in a later piece, and at the end.
std::vector<std::string> faultyDumps() {
  std::vector<std::string> dumps;
  for (int at : {4, 1700, 3000, kRecords - 1}) {
    dumps.push_back(recordDump(kRecords, at, "t & u"));
    dumps.push_back(recordDump(kRecords, at, "<r n=\"x\"><t>open</r>"));
    dumps.push_back(recordDump(kRecords, at, "<other><q></other>"));
    dumps.push_back(recordDump(kRecords, at, "<r n=\"1\" n=\"2\"/>"));
  }
  dumps.push_back(recordDump(kRecords) + "<after/>");
  std::string whole = recordDump(kRecords);
  dumps.push_back(whole.substr(0, whole.size() / 2));
  dumps.push_back(whole.substr(0, whole.size() - 3));
  return dumps;
}

// Rendered by the read, on every path, the elements come as what rendering the elements the read
// on one thread hands over gives, with the same stops, exceptions (from the visitor, and from the
// rendering of the 900th record, on whatever thread renders it), rest and error.
void checkRenderedReads(const XMLURLParser& reader, const std::string& dump,
                        const std::string& path) {
  struct Case {
    std::size_t stopAt;
    std::size_t throwAt;
    std::string_view renderFailsAt;
  };
  for (const Case& c : {Case{0, 0, {}}, Case{1, 0, {}}, Case{1200, 0, {}}, Case{0, 900, {}},
                        Case{0, 0, "text 900\""}}) {
    StreamRun expected = streamOn(ReadPath::OneThread, reader, dump, path, c.stopAt, c.throwAt,
                                  Form::RenderedByVisitor, c.renderFailsAt);
    for (ReadPath readPath : {ReadPath::OneThread, ReadPath::TwoThreads, ReadPath::Pieces}) {
      ASSERT_TRUE(sameRuns(expected, streamOn(readPath, reader, dump, path, c.stopAt, c.throwAt,
                                              Form::RenderedByRead, c.renderFailsAt)))
          << "path " << static_cast<int>(readPath) << ", stop at " << c.stopAt << ", throw at "
          << c.throwAt << ", render fails at " << c.renderFailsAt << " with " << settingsOf(reader);
    }
  }
}

// The read in pieces gives what the read on one thread gives: the same values in the same order,
// the same rest, the same error and position, whether the visitor stops, throws or reads to the
// end, under the settings combinations.
TEST(StreamInPieces, GivesWhatTheOneThreadReadGivesWithFaultsStopsAndSettings) {
  std::vector<std::string> dumps = faultyDumps();
  dumps.push_back(recordDump(kRecords));
  dumps.push_back(emptyRecordRuns(kRecords));
  int combination = 0;
  for (std::size_t d = 0; d < dumps.size(); ++d) {
    const std::string& dump = dumps[d];
    pieceBytes = d % 2 ? 100'000 : 200;
    pieceThreads = d % 3 == 2 ? 1 : 4;
    for (int round = 0; round < 2; ++round, combination += 53) {
      XMLURLParser reader = readerFor(combination % kCombinations);
      std::string path = reader.wrapRootNode() ? "d.r" : "r";
      for (std::size_t stopAt : {std::size_t{0}, std::size_t{1}, std::size_t{1200}}) {
        ASSERT_TRUE(sameRuns(streamOn(ReadPath::OneThread, reader, dump, path, stopAt),
                             streamOn(ReadPath::Pieces, reader, dump, path, stopAt)))
            << "stop at " << stopAt << " with " << settingsOf(reader) << "\n"
            << dump.substr(0, 300);
      }
      ASSERT_TRUE(sameRuns(streamOn(ReadPath::OneThread, reader, dump, path, 0, 900),
                           streamOn(ReadPath::Pieces, reader, dump, path, 0, 900)))
          << "throw with " << settingsOf(reader);
      checkRenderedReads(reader, dump, path);
    }
  }
  pieceBytes = 16;
  pieceThreads = 4;
  restoreReadPaths();
}

// Limits hold for the whole document, not for each piece; a namespace map names the records.
TEST(StreamInPieces, LimitsAndNamespaceMapsActAsOnOneThread) {
  std::string dump = recordDump(kRecords);
  std::string longText(300, 'x');
  std::string withLongText = recordDump(kRecords, 2000, "<r><t>" + longText + "</t></r>");
  struct Case {
    orvane::XMLLimits limits;
    const std::string* document;
  };
  orvane::XMLLimits elements, depth, text, bytes;
  elements.elements = 5000;
  depth.depth = 2;
  text.textBytes = 200;
  bytes.documentBytes = dump.size() - 1;
  for (const Case& c :
       {Case{elements, &dump}, Case{depth, &dump}, Case{text, &withLongText}, Case{bytes, &dump}}) {
    XMLURLParser reader;
    reader.setLimits(c.limits);
    StreamRun one = streamOn(ReadPath::OneThread, reader, *c.document, "r");
    EXPECT_NE(one.error.code, 0);
    EXPECT_TRUE(sameRuns(one, streamOn(ReadPath::Pieces, reader, *c.document, "r")));
  }
  std::string prefixed = "<p:d xmlns:p=\"urn:p\" xmlns:o=\"urn:o\">";
  for (int i = 0; i < 2000; ++i) {
    prefixed += i % 3 ? "<p:r><o:t>" + std::to_string(i) + "</o:t></p:r>" : "<o:r>other</o:r>";
  }
  prefixed += "</p:d>";
  XMLURLParser reader;
  reader.setNamespaces(orvane::NamespaceMap{{"urn:p", "q"}});
  reader.setUnmappedNamespaces(orvane::UnmappedNamespaces::LocalName);
  for (const char* path : {"q:r", "r", "*"}) {
    StreamRun one = streamOn(ReadPath::OneThread, reader, prefixed, path);
    EXPECT_FALSE(one.values.empty()) << path;
    EXPECT_TRUE(sameRuns(one, streamOn(ReadPath::Pieces, reader, prefixed, path))) << path;
  }
  restoreReadPaths();
}

// The read of the comparisons above is done in pieces: a document that cuts is read in pieces to
// its end, one with a fault in a later piece fails there, and a path below the root's children
// is not cut.
TEST(StreamInPieces, CutsWhereTheStreamedElementsAreTheRootsChildren) {
  useReadPath(ReadPath::Pieces);
  auto streamed = [](const std::string& document, std::vector<std::string> keys) {
    orvane::detail::TreeBuilder builder(orvane::detail::ReaderSettings{});
    std::size_t handedOver = 0;
    std::function<bool(const Value&)> visit = [&](const Value&) { return ++handedOver > 0; };
    builder.streamAt(std::move(keys), visit);
    XMLParser parser{std::string_view(document)};
    auto result = orvane::detail::streamInPieces(parser, builder);
    builder.takeRoot();
    return std::pair(result, handedOver);
  };
  using orvane::detail::StreamedInPieces;
  std::size_t records = kRecords - (kRecords + 3) / 7;  // <r/> is not handed over
  EXPECT_EQ(streamed(recordDump(kRecords), {"r"}), std::pair(StreamedInPieces::Read, records));
  auto [result, handedOver] = streamed(recordDump(kRecords, kRecords / 2, "t & u"), {"r"});
  EXPECT_EQ(result, StreamedInPieces::Failed);
  EXPECT_LE(handedOver, records / 2);
  EXPECT_EQ(streamed(recordDump(kRecords), {"r", "t"}).first, StreamedInPieces::NotCut);
  restoreReadPaths();
}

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

TEST(Stream, EmptyVisitorDropsTheElementsAndAnEmptyRendererRendersThemAsNothing) {
  Dictionary rest =
      orvane::streamNodes(std::string_view("<d><a>1</a><b>2</b></d>"), "a", orvane::NodeVisitor());
  EXPECT_EQ(Value(rest).description(), R"({"__name": "d", "b": "2"})");
  std::vector<std::string> texts;
  rest = orvane::streamRenderedNodes(std::string_view("<d><a>1</a><b>2</b><a>3</a></d>"), "a",
                                     orvane::NodeRenderer(), [&](std::string_view text) {
                                       texts.emplace_back(text);
                                       return true;
                                     });
  EXPECT_EQ(texts, std::vector<std::string>(2));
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
  auto render = [](const Value& node, std::string& text) { text = node.description(); };
  auto visitText = [&](std::string_view text) {
    seen.emplace_back(text);
    return true;
  };
  XMLParser again{std::string_view(document)};
  orvane::streamRenderedNodes(again, "r", render, visitText);
  orvane::streamRenderedNodes(std::as_bytes(std::span(document)), "r", render, visitText);
  orvane::streamRenderedNodes(std::string_view(document), "r", render, visitText);
  XMLParseError renderedError;
  Dictionary renderedRest =
      orvane::streamRenderedNodes(path, "r", render, visitText, renderedError);
  XMLURLParser::sharedInstance().setAlwaysUseArrays(false);
  std::filesystem::remove(path);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(renderedError.code, 0);
  ASSERT_EQ(seen.size(), 24u);
  EXPECT_EQ(seen[11], "2");
  EXPECT_EQ(std::vector(seen.begin() + 12, seen.end()),
            std::vector(seen.begin(), seen.begin() + 12));
  EXPECT_EQ(Value(renderedRest).description(), R"({"__name": "d"})");
  EXPECT_EQ(again.delegate(), nullptr);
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
