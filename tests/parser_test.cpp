/*
 * Checks the XML parser by feeding it documents and comparing the delegate events, the return
 * value and the error with expected ones. Small documents go through parseText, which builds a
 * parser and passes it to runParser; that attaches a Recorder, parses, and returns the results in
 * an Outcome. The Recorder turns callbacks into strings, and its subclasses stop the parse, swap
 * the delegate, throw or take raw attributes along the way, while Counter only adds up totals,
 * which suits large documents. Tests set the delegate and the namespace mode before they call
 * parse, and read the error after it. FailingMemory gives expat an allocator that fails, which its
 * test must take out again.
 */
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <orvane/parser.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reader/parser_internal.hpp"

namespace {

using orvane::Dictionary;
using orvane::XMLParser;

// Writes every event as one line, joining adjacent character runs, so a test compares the whole
// event stream with one list.
class Recorder : public orvane::XMLParserDelegate {
 public:
  // Filled in callback order and compared as a whole, so a missing, extra or misplaced event makes
  // a test fail. How many calls one run of text took is deliberately not visible here.
  std::vector<std::string> events;

  // Attributes are appended in the dictionary's iteration order, without sorting, so the expected
  // strings also check that the order of the document is kept.
  void didStartElement(XMLParser&, std::string_view name, std::string_view uri,
                       std::string_view qualified, const Dictionary& attributes) override {
    std::string line = "start ";
    line += describeName(name, uri, qualified);
    for (const auto& entry : attributes) {
      line.append(" ").append(entry.key).append("=").append(entry.value.string());
    }
    events.push_back(line);
  }
  void didEndElement(XMLParser&, std::string_view name, std::string_view uri,
                     std::string_view qualified) override {
    events.push_back("end " + describeName(name, uri, qualified));
  }
  // One run of text may come in several calls, for instance around a reference, so a piece is
  // added to the last event when that is text too. Any other event in between starts a new entry:
  // text, a comment and more text give three events.
  void foundCharacters(XMLParser&, std::string_view text) override {
    if (!events.empty() && events.back().starts_with("text ")) {
      events.back() += text;
    } else {
      events.push_back("text " + std::string(text));
    }
  }
  // Sections are not joined as text is, because the tests expect one event for each section. An
  // empty section is still recorded, as "cdata " with nothing after the space.
  void foundCDATA(XMLParser&, std::span<const std::byte> block) override {
    events.push_back("cdata " +
                     std::string(reinterpret_cast<const char*>(block.data()), block.size()));
  }
  void foundComment(XMLParser&, std::string_view text) override {
    events.push_back("comment " + std::string(text));
  }

 private:
  // Without namespace processing the parser gives an empty URI and an empty qualified name, and
  // the result is the bare name, such as "p:a". With it the three parts are joined, such as
  // "a|urn:p|p:a"; an element in no namespace gives "c||c", which still shows that processing was
  // on.
  static std::string describeName(std::string_view name, std::string_view uri,
                                  std::string_view qualified) {
    std::string out(name);
    if (!uri.empty() || !qualified.empty()) {
      out += "|" + std::string(uri) + "|" + std::string(qualified);
    }
    return out;
  }
};

// Holds the events and the error by value, so a test can check them after the parser and the
// recorder are gone.
struct Outcome {
  bool ok;
  std::vector<std::string> events;
  orvane::XMLParseError error;
};

// The recorder lives only as long as this call, while the parser was given its address. A caller
// that parses again must set a new delegate first, which another call of runParser does.
Outcome runParser(XMLParser& parser) {
  Recorder recorder;
  parser.setDelegate(&recorder);
  bool ok = parser.parse();
  return {ok, recorder.events, parser.error()};
}

// Parses from memory with a parser of its own for each call, so whatever carries over between two
// calls can only come from state kept outside the parser object.
Outcome parseText(std::string_view text, bool namespaces = false) {
  XMLParser parser(text);
  parser.setShouldProcessNamespaces(namespaces);
  return runParser(parser);
}

using Events = std::vector<std::string>;

// A file under the test's temporary folder, removed at the end of the test.
class TempFile {
 public:
  // The process id keeps test processes that run at the same time apart. Within one process the
  // name alone decides the path, so two files alive together need different names.
  explicit TempFile(std::string_view name, std::string_view content)
      : path_(std::filesystem::temp_directory_path() /
              ("orvane-parser-" + std::to_string(::getpid()) + "-" + std::string(name))) {
    // The stream is a temporary that is closed at the end of this statement, so the content is
    // flushed to the file before a parser opens it.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Counts events without keeping them, for large documents.
class Counter : public orvane::XMLParserDelegate {
 public:
  // The depth goes up at a start and down at an end, so it is back at zero after a complete
  // document; maxDepth keeps its highest value. textBytes counts UTF-8 bytes, not characters.
  std::size_t starts = 0, ends = 0, textBytes = 0, maxDepth = 0, depth = 0;
  void didStartElement(XMLParser&, std::string_view, std::string_view, std::string_view,
                       const Dictionary&) override {
    ++starts;
    maxDepth = std::max(maxDepth, ++depth);
  }
  void didEndElement(XMLParser&, std::string_view, std::string_view, std::string_view) override {
    ++ends;
    --depth;
  }
  void foundCharacters(XMLParser&, std::string_view text) override { textBytes += text.size(); }
};

// --- events -------------------------------------------------------------------------------------

struct EventCase {
  const char* name;
  std::string_view xml;
  Events expected;
};

class EventOrder : public testing::TestWithParam<EventCase> {};

TEST_P(EventOrder, GivesTheEventsInDocumentOrder) {
  Outcome run = parseText(GetParam().xml);
  EXPECT_TRUE(run.ok) << run.error.message;
  EXPECT_EQ(run.events, GetParam().expected);
}

// The expected lists follow from XML's own rules. Inside CDATA the characters &amp; stay as they
// are, while in text they become one ampersand. CR LF reaches the delegate as one line feed, and a
// tab or line break in an attribute value becomes a space. The replacement text of an internal
// entity is parsed as markup, so an entity holding a b element gives start and end events. The
// lambda names each case, and gtest needs those names unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Documents, EventOrder,
    testing::Values(
        EventCase{"AllFiveEvents",
                  "<a x=\"1\" y=\"2\">t<!--c--><b/><![CDATA[<x>&amp;]]>u</a>",
                  {"start a x=1 y=2", "text t", "comment c", "start b", "end b", "cdata <x>&amp;",
                   "text u", "end a"}},
        EventCase{"CDATAAcrossLinesArrivesOnce",
                  "<a><![CDATA[one\ntwo\r\nthree]]></a>",
                  {"start a", "cdata one\ntwo\nthree", "end a"}},
        EventCase{"EmptyCDATA", "<a><![CDATA[]]></a>", {"start a", "cdata ", "end a"}},
        EventCase{"AdjacentCDATASectionsStaySeparate",
                  "<a><![CDATA[1]]><![CDATA[2]]></a>",
                  {"start a", "cdata 1", "cdata 2", "end a"}},
        EventCase{"AttributesKeepDocumentOrder",
                  "<a z='1' y='2' x='3' w='4' v='5' u='6' t='7' s='8' r='9' q='10'/>",
                  {"start a z=1 y=2 x=3 w=4 v=5 u=6 t=7 s=8 r=9 q=10", "end a"}},
        EventCase{"ReferencesExpand",
                  "<a t='&lt;&#x20AC;'>&amp;&#65;&#x1F600;</a>",
                  {"start a t=<\u20AC", "text &A\U0001F600", "end a"}},
        EventCase{"InternalEntitiesExpand",
                  "<!DOCTYPE a [<!ENTITY e 'hi <b>there</b>'>]><a>&e;!</a>",
                  {"start a", "text hi ", "start b", "text there", "end b", "text !", "end a"}},
        EventCase{"PrologAndProcessingInstructionsGiveNoEvents",
                  "<?xml version='1.0'?><?pi data?><!DOCTYPE a><a><?pi?></a><!--after-->",
                  {"start a", "end a", "comment after"}},
        EventCase{"AttributeValuesAreNormalized", "<a v='x\ty\nz'/>", {"start a v=x y z", "end a"}},
        EventCase{"NamesWithPrefixesAreAsWritten",
                  "<p:a xmlns:p='urn:p' p:x='1'><b xmlns='urn:d'/></p:a>",
                  {"start p:a xmlns:p=urn:p p:x=1", "start b xmlns=urn:d", "end b", "end p:a"}}),
    [](const auto& info) { return info.param.name; });

// Element b takes the default namespace urn:d, while xmlns='' on c clears it again, hence "c||c".
// The xmlns attributes are left out, but p:x keeps its prefix in the attribute name. The xml
// prefix is bound by the standard, so xml:lang needs no declaration.
TEST(Namespaces, WhenProcessedNamesAreSplitAndDeclarationsHidden) {
  Outcome run = parseText(
      "<p:a xmlns:p='urn:p' xmlns='urn:d' p:x='1' y='2' xml:lang='en'><b/><c xmlns=''/></p:a>",
      true);
  ASSERT_TRUE(run.ok) << run.error.message;
  EXPECT_EQ(run.events, (Events{"start a|urn:p|p:a p:x=1 y=2 xml:lang=en", "start b|urn:d|b",
                                "end b|urn:d|b", "start c||c", "end c||c", "end a|urn:p|p:a"}));
}

// Without namespace processing a colon is just part of the name, so the same document is accepted
// in one mode and refused in the other.
TEST(Namespaces, AnUnboundPrefixIsAnErrorOnlyWhenProcessed) {
  EXPECT_TRUE(parseText("<p:a/>", false).ok);
  Outcome run = parseText("<p:a/>", true);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error.message, "unbound prefix");
}

// --- the fast path for the reader ---------------------------------------------------------------

class RawRecorder : public Recorder, public orvane::detail::RawAttributesDelegate {
 public:
  // The attributes come as one flat array of name, value, name, value, ended by a null pointer
  // where the next name would be, hence the steps of two. The word "raw" marks events that came
  // this way, so a test sees which of the two start callbacks ran. The URI is left out of the
  // recorded line.
  void didStartElementRaw(XMLParser&, std::string_view name, std::string_view,
                          std::string_view qualified, const char** attributes) override {
    std::string line = "raw ";
    line.append(name).append("|").append(qualified);
    for (; *attributes; attributes += 2)
      line.append(" ").append(attributes[0]).append("=").append(attributes[1]);
    events.push_back(line);
  }
};

// Only the start event changes its form: text and end events still arrive through the Recorder
// methods. With namespaces off the name is "p:a" with an empty qualified name and the xmlns
// declaration is listed; with them on the name is "a", the qualified name is "p:a" and the
// declaration is gone.
TEST(RawAttributes, ReplaceTheDictionaryEventForADelegateThatTakesThem) {
  for (bool namespaces : {false, true}) {
    XMLParser parser(std::string_view("<p:a xmlns:p='urn:p' p:x='1' y='2'>t</p:a>"));
    parser.setShouldProcessNamespaces(namespaces);
    RawRecorder recorder;
    parser.setDelegate(&recorder);
    ASSERT_TRUE(parser.parse());
    Events expected = namespaces ? Events{"raw a|p:a p:x=1 y=2", "text t", "end a|urn:p|p:a"}
                                 : Events{"raw p:a| xmlns:p=urn:p p:x=1 y=2", "text t", "end p:a"};
    EXPECT_EQ(recorder.events, expected) << "namespaces " << namespaces;
  }
}

// --- errors -------------------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::string_view xml;
  // The number expat gives the error, compared as a plain int together with its text.
  int code;
  const char* message;
  // Line and column count from 1 and name the place where expat stopped. This is often inside a
  // tag or at the start of an unfinished token, not at the end of the input.
  std::uint64_t line;
  std::uint64_t column;
};

class Errors : public testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, StopWithCodeMessageAndPosition) {
  const ErrorCase& expected = GetParam();
  Outcome run = parseText(expected.xml);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error.code, expected.code);
  EXPECT_EQ(run.error.message, expected.message);
  EXPECT_EQ(run.error.line, expected.line);
  EXPECT_EQ(run.error.column, expected.column);
  // An error that was set must also convert to true, since callers may test the object itself
  // instead of its code.
  EXPECT_TRUE(static_cast<bool>(run.error));
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    BadInput, Errors,
    testing::Values(
        ErrorCase{"Empty", "", 3, "no element found", 1, 1},
        ErrorCase{"OnlyProlog", "<?xml version='1.0'?>\n", 3, "no element found", 2, 1},
        ErrorCase{"Truncated", "<a><b>text", 3, "no element found", 1, 11},
        ErrorCase{"MismatchedTag", "<a>\n  <b>\n</a>", 7, "mismatched tag", 3, 3},
        ErrorCase{"TwoRoots", "<a/><b/>", 9, "junk after document element", 1, 5},
        ErrorCase{"TextAfterRoot", "<a/>\ntext", 9, "junk after document element", 2, 1},
        ErrorCase{"InvalidUTF8", "<a>\xff</a>", 4, "not well-formed (invalid token)", 1, 4},
        ErrorCase{"TruncatedUTF8", "<a>\xe2\x82</a>", 4, "not well-formed (invalid token)", 1, 4},
        ErrorCase{"NulByte", "<a>\0</a>"sv, 4, "not well-formed (invalid token)", 1, 4},
        // Columns count characters: the euro sign is one column, not three.
        ErrorCase{"ColumnsCountCharacters", "<a>\xe2\x82\xac\xff</a>", 4,
                  "not well-formed (invalid token)", 1, 5},
        ErrorCase{"DuplicateAttribute", "\n\n  <a x='1' x='2'/>", 8, "duplicate attribute", 3, 12},
        ErrorCase{"UndefinedEntity", "<a>&nope;</a>", 11, "undefined entity", 1, 4},
        ErrorCase{"UnclosedComment", "<a><!-- x", 5, "unclosed token", 1, 4},
        ErrorCase{"EntityLoop", "<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>", 12,
                  "recursive entity reference", 1, 36}),
    [](const auto& info) { return info.param.name; });

// The end tag of c does not match b, and the d element and the closing tags behind it must stay
// silent. The events before the error are kept, since the delegate had them before the parser met
// the fault.
TEST(Errors, NoEventFollowsAnError) {
  Outcome run = parseText("<a><b>x</c><d/></b></a>");
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.events, (Events{"start a", "start b", "text x"}));
}

// A default span has a null data pointer and size zero. It must be reported like an empty
// document, with an error and not with a crash or a success.
TEST(Errors, AbsentBytesGiveNoEventsAndNoElementFound) {
  XMLParser parser(std::span<const std::byte>{});
  Outcome run = runParser(parser);
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(run.error.message, "no element found");
}

// Stops the parse at the first element named "stop".
class Stopper : public Recorder {
 public:
  // The event is recorded before the abort, so the list ends with the element that caused it, and
  // anything after it proves that the parse went on.
  void didStartElement(XMLParser& parser, std::string_view name, std::string_view uri,
                       std::string_view qualified, const Dictionary& attributes) override {
    Recorder::didStartElement(parser, name, uri, qualified, attributes);
    if (name == "stop") parser.abortParsing();
  }
};

TEST(Abort, EndsTheParseWithNoFurtherEvent) {
  // An empty element is where expat would still report the end after a stop.
  XMLParser parser(std::string_view("<a><stop/>tail<b/></a>"));
  Stopper stopper;
  parser.setDelegate(&stopper);
  // An aborted parse returns false like a failed one; the message is what tells the two apart.
  EXPECT_FALSE(parser.parse());
  EXPECT_EQ(stopper.events, (Events{"start a", "start stop"}));
  EXPECT_EQ(parser.error().message, "parsing aborted");
}

// Small documents read one after another on a thread reuse what the last read set up; nothing of
// one document may reach the next: its entities, its encoding, where it stopped, its error.
TEST(Abort, ADocumentReadAfterAnotherGetsNothingOfIt) {
  Outcome declares = parseText("<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>");
  EXPECT_TRUE(declares.ok);
  // The entity e was declared in the previous document only, so here it must be unknown. Column 4
  // is right after the three characters of the start tag.
  Outcome undeclared = parseText("<a>&e;</a>");
  EXPECT_EQ(undeclared.error.message, "undefined entity");
  EXPECT_EQ(undeclared.error.column, 4);

  Outcome latin1 = parseText("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xe9</a>");
  EXPECT_EQ(latin1.events, (Events{"start a", "text \xc3\xa9", "end a"}));
  // Without a declaration the document is UTF-8. If Latin-1 were left over from the read before,
  // these two bytes would come out as two characters instead of one é.
  Outcome utf8 = parseText("<a>\xc3\xa9</a>");
  EXPECT_EQ(utf8.events, (Events{"start a", "text \xc3\xa9", "end a"}));

  XMLParser stopped(std::string_view("<a><stop/>tail</a>"));
  Stopper stopper;
  stopped.setDelegate(&stopper);
  EXPECT_FALSE(stopped.parse());
  for (int round = 0; round < 2; ++round) {
    Outcome failing = parseText("<a>\n  <b>\n</a>");
    EXPECT_EQ(failing.error.message, "mismatched tag");
    EXPECT_EQ(failing.error.line, 3);
    EXPECT_EQ(failing.error.column, 3);
    Outcome whole = parseText("<a x='1'>t</a>");
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.events, (Events{"start a x=1", "text t", "end a"}));
  }
}

// The same parser object reads its input from the beginning each time, so both runs give equal
// lists. The third run shows that an abort asked for between parses is not remembered and does not
// stop the next one.
TEST(Abort, ANewParseStartsAfresh) {
  XMLParser parser(std::string_view("<a>x</a>"));
  Outcome first = runParser(parser);
  Outcome second = runParser(parser);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(first.events, second.events);
  parser.abortParsing();  // outside a parse: nothing happens
  EXPECT_TRUE(runParser(parser).ok);
}

// Hands the parse to another delegate at the first element named "switch".
class Switcher : public Recorder {
 public:
  // With null the parse goes on with no delegate at all. A delegate set here must outlive the
  // parse, as the parser calls it for the events that follow.
  XMLParserDelegate* next = nullptr;
  void didStartElement(XMLParser& parser, std::string_view name, std::string_view uri,
                       std::string_view qualified, const Dictionary& attributes) override {
    Recorder::didStartElement(parser, name, uri, qualified, attributes);
    if (name == "switch") parser.setDelegate(next);
  }
};

// The change takes effect at the very next event: even the end of the switch element goes to the
// second delegate, although the first one had its start. The second is a RawRecorder, so "raw b|"
// shows that the form of the start event follows the current delegate and not the one the parse
// began with. With null in its place the parse still succeeds.
TEST(Delegates, ADelegateSetDuringAParseGetsTheEventsThatFollow) {
  for (bool detach : {true, false}) {
    XMLParser parser(std::string_view("<a><switch/>t<b/></a>"));
    Switcher first;
    RawRecorder second;
    first.next = detach ? nullptr : &second;
    parser.setDelegate(&first);
    EXPECT_TRUE(parser.parse());
    EXPECT_EQ(first.events, (Events{"start a", "start switch"}));
    Events expected =
        detach ? Events{} : Events{"end switch", "text t", "raw b|", "end b", "end a"};
    EXPECT_EQ(second.events, expected);
  }
}

// Throws from the first text event; expat must not be unwound through, and the parser stays usable.
class Thrower : public Recorder {
 public:
  // Cleared by the test for its second parse, so the same delegate object can first fail and then
  // record normally.
  bool armed = true;
  void foundCharacters(XMLParser& parser, std::string_view text) override {
    if (armed) throw std::runtime_error("from the delegate");
    Recorder::foundCharacters(parser, text);
  }
};

// The events stop at "start a" because the throw comes before the text is recorded, and nothing is
// reported while the exception is on its way out. The second parse with the same parser must give
// the complete list from the start, with nothing left from the broken one.
TEST(Abort, AnExceptionFromTheDelegateLeavesParseAndEndsIt) {
  XMLParser parser(std::string_view("<a>x<b/></a>"));
  Thrower thrower;
  parser.setDelegate(&thrower);
  EXPECT_THROW(parser.parse(), std::runtime_error);
  EXPECT_EQ(thrower.events, (Events{"start a"}));
  thrower.armed = false;
  thrower.events.clear();
  EXPECT_TRUE(parser.parse());
  EXPECT_EQ(thrower.events, (Events{"start a", "text x", "start b", "end b", "end a"}));
}

// expat's allocations fail from the Nth on, so every failure point of a parse is reached.
struct FailingMemory {
  // How many more allocations may succeed. It is shared by both functions, and it is lowered on
  // failing calls too, so once it has run out each later call fails until a test sets it again.
  static inline int allowed = 0;
  static void* allocate(std::size_t size) { return allowed-- > 0 ? std::malloc(size) : nullptr; }
  // A refused call leaves the old block valid and still owned by expat, as the C rule for realloc
  // demands.
  static void* reallocate(void* block, std::size_t size) {
    return allowed-- > 0 ? std::realloc(block, size) : nullptr;
  }
  // The order of the entries is fixed by expat: malloc, realloc, free. Freeing goes straight to
  // the C library and is not counted, so cleanup after a failure can finish.
  static constexpr XML_Memory_Handling_Suite kSuite = {allocate, reallocate, std::free};
};

TEST(OutOfMemory, EveryFailingAllocationEndsTheParseWithAnError) {
  // The document mixes features that may need memory of their own: entities in text and in an
  // attribute, namespace prefixes, CDATA, a comment and a long run of text.
  std::string xml =
      "<!DOCTYPE r [<!ENTITY e 'text <i>of</i> an entity'><!ENTITY v 'value'>]>"
      "<p:r xmlns:p='urn:p' a='1' p:b='2'>&e;<![CDATA[cdata]]><!--c-->" +
      std::string(5000, 'x') + "<p:c d='&v;'/></p:r>";
  orvane::detail::setExpatMemoryFunctions(&FailingMemory::kSuite);
  bool succeeded = false;
  // The first round lets no allocation through, the next one lets one through, and so on until a
  // parse has enough. The limit of 1000 only keeps the loop from running on if none succeeds.
  for (int allowed = 0; allowed < 1000 && !succeeded; ++allowed) {
    FailingMemory::allowed = allowed;
    XMLParser parser(xml);
    parser.setShouldProcessNamespaces(true);
    Counter counter;
    parser.setDelegate(&counter);
    succeeded = parser.parse();
    if (!succeeded) {
      EXPECT_EQ(parser.error().message, "out of memory") << allowed;
    }
  }
  // The loop uses EXPECT, which does not return, so this line is reached even after a failed
  // check. An ASSERT in the loop could skip it and leave the failing functions in place for the
  // tests that follow.
  orvane::detail::setExpatMemoryFunctions(nullptr);
  EXPECT_TRUE(succeeded);
}

// --- safety -------------------------------------------------------------------------------------

TEST(Safety, ExternalEntitiesAreNeverLoaded) {
  // The files really exist and can be read, so an entity that expands to nothing does so because
  // it was not loaded, not because the file was missing.
  TempFile secret("secret.txt", "SECRET");
  TempFile secretDTD("secret.dtd", "<!ENTITY fromdtd 'SECRET'>");
  std::string file = "file://" + secret.path().string();
  std::string dtd = "file://" + secretDTD.path().string();
  struct Case {
    std::string xml;
    Events expected;
  };
  // Both file URLs and plain paths are tried, as entity, as external DTD and as parameter entity.
  // In the DTD cases fromdtd has no visible declaration, yet the parse succeeds: XML lets a parser
  // that does not read the external part skip such a reference. With no external part the same
  // reference is an error, as the UndefinedEntity case shows.
  std::vector<Case> cases = {
      // A general external entity in content expands to nothing.
      {"<!DOCTYPE a [<!ENTITY ext SYSTEM '" + file + "'>]><a>[&ext;]</a>",
       {"start a", "text []", "end a"}},
      {"<!DOCTYPE a [<!ENTITY ext SYSTEM '" + secret.path().string() + "'>]><a>&ext;</a>",
       {"start a", "end a"}},
      {"<!DOCTYPE a PUBLIC 'x' '" + dtd + "'><a>&fromdtd;</a>", {"start a", "end a"}},
      {"<!DOCTYPE a SYSTEM '" + dtd + "'><a>&fromdtd;</a>", {"start a", "end a"}},
      {"<!DOCTYPE a [<!ENTITY % p SYSTEM '" + dtd + "'> %p;]><a>&fromdtd;</a>",
       {"start a", "end a"}},
  };
  for (const Case& c : cases) {
    Outcome run = parseText(c.xml);
    EXPECT_TRUE(run.ok) << c.xml << ": " << run.error.message;
    EXPECT_EQ(run.events, c.expected) << c.xml;
  }
}

// XML forbids a reference to an external entity in an attribute value, so it cannot be skipped as
// in text. The start tag fails as a whole, and the element gives no event.
TEST(Safety, AnExternalEntityInAnAttributeIsAnError) {
  TempFile secret("secret-attribute.txt", "SECRET");
  Outcome run = parseText("<!DOCTYPE a [<!ENTITY ext SYSTEM '" + secret.path().string() +
                          "'>]><a v='&ext;'/>");
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.events.empty());
}

TEST(Safety, EntityAmplificationIsStopped) {
  std::string xml = "<!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'>";
  // Each entity holds ten references to the one before, so e1 stands for 10 copies of e0, e2 for
  // 100 and e9 for a billion, from a document of less than a kilobyte. The parse must end by
  // expat's own limit, long before it produces that text.
  for (int i = 1; i < 10; ++i) {
    xml += "<!ENTITY e" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) xml += "&e" + std::to_string(i - 1) + ";";
    xml += "'>";
  }
  xml += "]><a>&e9;</a>";
  Outcome run = parseText(xml);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error.code, 43);  // XML_ERROR_AMPLIFICATION_LIMIT_BREACH
}

// --- encodings ----------------------------------------------------------------------------------

// The UTF-8 text in another encoding, as iconv writes it.
std::string encodeAs(std::string_view utf8, const char* encoding) {
  iconv_t descriptor = iconv_open(encoding, "UTF-8");
  if (descriptor == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv does not know " << encoding;
    return {};
  }
  // Four bytes for each input byte is enough for UTF-32, where an ASCII character grows from one
  // byte to four. The extra 16 leave room for a byte order mark or for shift sequences in short
  // texts.
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* output = out.data();
  std::size_t outLeft = out.size();
  std::size_t result = iconv(descriptor, &in, &inLeft, &output, &outLeft);
  EXPECT_NE(result, static_cast<std::size_t>(-1)) << encoding;
  // A call without input writes what returns the output to its initial shift state. ISO-2022-JP
  // needs it when the text ends in a shifted state; for encodings without such states it adds
  // nothing.
  iconv(descriptor, nullptr, nullptr, &output, &outLeft);
  iconv_close(descriptor);
  out.resize(out.size() - outLeft);
  return out;
}

struct EncodingCase {
  const char* name;
  const char* declared;  // nullptr: no declaration; "": a declaration naming no encoding
  const char* iconvName;
  std::string_view byteOrderMark;  // UTF-8 text put before the document, encoded with it
  std::string_view text;           // UTF-8 text the encoding can hold
};

class Encodings : public testing::TestWithParam<EncodingCase> {};

// The same document in each encoding gives the same UTF-8 events.
TEST_P(Encodings, ReachTheDelegateAsUTF8) {
  const EncodingCase& c = GetParam();
  std::string text(c.text);
  std::string document(c.byteOrderMark);
  if (c.declared && !*c.declared) document += "<?xml version='1.0'?>\n";
  if (c.declared && *c.declared) {
    document += std::string("<?xml version='1.0' encoding='") + c.declared + "'?>\n";
  }
  document +=
      "<doc attr='" + text + "'>" + text + "<![CDATA[" + text + "]]><!--" + text + "--></doc>";
  Outcome run = parseText(encodeAs(document, c.iconvName));
  ASSERT_TRUE(run.ok) << run.error.message << " at " << run.error.line << ":" << run.error.column;
  EXPECT_EQ(run.events, (Events{"start doc attr=" + text, "text " + text, "cdata " + text,
                                "comment " + text, "end doc"}));
}

constexpr std::string_view kMark = "\uFEFF";
constexpr std::string_view kMixed = "\u00C5 \u041F\u0440\u0438 \u65E5\U0001F600";  // Å При 日😀
constexpr std::string_view kCyrillic = "\u041F\u0440\u0438\u0432\u0435\u0442";     // Привет
constexpr std::string_view kWestern = "\u20AC \u201Cq\u201D \u00E9";               // € “q” é
constexpr std::string_view kHebrew = "\u05E9\u05DC\u05D5\u05DD";                   // שלום
constexpr std::string_view kJapanese = "\u65E5\u672C \u4E2D";                      // 日本 中
constexpr std::string_view kKorean = "\uD55C\uAD6D \u4E2D";                        // 한국 中
constexpr std::string_view kAscii = "plain [text]";

// The iconv names give the byte order, such as UTF-16LE, because plain UTF-16 could make iconv
// write a mark of its own. Cases without a declaration rely on the mark alone, and
// UTF16BEWithoutMark on the pattern of the first bytes. The brackets in the EBCDIC text have
// different codes in IBM500 and IBM037, so mixing up the two encodings would show.
INSTANTIATE_TEST_SUITE_P(
    Documents, Encodings,
    testing::Values(EncodingCase{"UTF8", nullptr, "UTF-8", "", kMixed},
                    EncodingCase{"UTF8WithMark", "UTF-8", "UTF-8", kMark, kMixed},
                    EncodingCase{"UTF16LEWithMark", "UTF-16", "UTF-16LE", kMark, kMixed},
                    EncodingCase{"UTF16BEWithMark", nullptr, "UTF-16BE", kMark, kMixed},
                    EncodingCase{"UTF16BEWithoutMark", "UTF-16BE", "UTF-16BE", "", kMixed},
                    EncodingCase{"UTF32LEWithMark", "UTF-32", "UTF-32LE", kMark, kMixed},
                    EncodingCase{"UTF32BEWithMark", nullptr, "UTF-32BE", kMark, kMixed},
                    EncodingCase{"UTF32LEWithoutMark", "UTF-32LE", "UTF-32LE", "", kMixed},
                    EncodingCase{"KOI8R", "KOI8-R", "KOI8-R", "", kCyrillic},
                    EncodingCase{"KOI8RNameInAnyCase", "koi8-r", "KOI8-R", "", kCyrillic},
                    EncodingCase{"Windows1251", "windows-1251", "WINDOWS-1251", "", kCyrillic},
                    EncodingCase{"Windows1252", "windows-1252", "WINDOWS-1252", "", kWestern},
                    EncodingCase{"ISO885915", "ISO-8859-15", "ISO-8859-15", "", "\u20AC \u00E9"},
                    EncodingCase{"Windows1255", "windows-1255", "WINDOWS-1255", "", kHebrew},
                    EncodingCase{"ISO88598", "ISO-8859-8", "ISO-8859-8", "", kHebrew},
                    EncodingCase{"ShiftJIS", "Shift_JIS", "SHIFT_JIS", "", kJapanese},
                    EncodingCase{"EUCJP", "EUC-JP", "EUC-JP", "", kJapanese},
                    EncodingCase{"ISO2022JP", "ISO-2022-JP", "ISO-2022-JP", "", kJapanese},
                    EncodingCase{"Big5", "Big5", "BIG5", "", "\u4E2D\u6587"},
                    EncodingCase{"GB18030", "GB18030", "GB18030", "", kMixed},
                    EncodingCase{"GBK", "GBK", "GBK", "", kJapanese},
                    EncodingCase{"EUCKR", "EUC-KR", "EUC-KR", "", kKorean},
                    EncodingCase{"EBCDIC", "IBM500", "IBM500", "", kAscii},
                    EncodingCase{"EBCDICWithoutEncodingName", "", "IBM037", "", kAscii}),
    [](const auto& info) { return info.param.name; });

// Bytes 0xE9 and 0xFF are letters in Latin-1 with the same numbers in Unicode. In US-ASCII a byte
// above 0x7F has no meaning, so the same é must be refused.
TEST(Encodings, Latin1AndASCIIAreReadByExpat) {
  Outcome latin = parseText("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9\xFF</a>");
  EXPECT_EQ(latin.events, (Events{"start a", "text \u00E9\u00FF", "end a"}));
  Outcome ascii = parseText("<?xml version='1.0' encoding='US-ASCII'?><a>\xE9</a>");
  EXPECT_FALSE(ascii.ok);
}

struct ExpectedError {
  int code;
  const char* message;
  std::uint64_t line;
  std::uint64_t column;
};

struct EncodingErrorCase {
  const char* name;
  std::string_view xml;
  ExpectedError expected;
  Events events;  // what came before the error
};

class EncodingErrors : public testing::TestWithParam<EncodingErrorCase> {};

// Each case runs from memory and from a file, because both kinds of input must give the same code,
// position and events. The parser is made anew each time, and the file is removed before the next
// round writes it again.
TEST_P(EncodingErrors, StopWithTheirPosition) {
  const EncodingErrorCase& c = GetParam();
  for (bool fromFile : {false, true}) {
    TempFile file("encoding-error.xml", c.xml);
    XMLParser parser = fromFile ? XMLParser::fromFile(file.path()) : XMLParser(c.xml);
    Outcome run = runParser(parser);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.code, c.expected.code) << "from file " << fromFile;
    EXPECT_EQ(run.error.message, c.expected.message) << "from file " << fromFile;
    EXPECT_EQ(run.error.line, c.expected.line) << "from file " << fromFile;
    EXPECT_EQ(run.error.column, c.expected.column) << "from file " << fromFile;
    EXPECT_EQ(run.events, c.events) << "from file " << fromFile;
  }
}

// Points at the first character of the encoding name in the declaration. In the usual declaration
// 30 characters stand before it, which gives column 31.
ExpectedError unknownAt(std::uint64_t line, std::uint64_t column) {
  return {orvane::XMLParseError::kUnknownEncoding, "unknown encoding", line, column};
}

// Points at the first byte that cannot be converted, counted in characters of the converted text
// and not in bytes of the input.
ExpectedError invalidAt(std::uint64_t line, std::uint64_t column) {
  return {orvane::XMLParseError::kInvalidEncoding, "invalid byte sequence for the encoding", line,
          column};
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, EncodingErrors,
    testing::Values(
        EncodingErrorCase{"UnknownName",
                          "<?xml version='1.0' encoding='x-nothing'?><a>t</a>",
                          unknownAt(1, 31),
                          {}},
        EncodingErrorCase{"UnknownNameOnSecondLine",
                          "<?xml version=\"1.0\"\n   encoding = \"x-nothing\"?><a/>",
                          unknownAt(2, 16),
                          {}},
        // Byte 0x81 has no character in windows-1252; nothing is put in its place.
        EncodingErrorCase{"UndefinedByte",
                          "<?xml version='1.0' encoding='windows-1252'?>\n<a>\x80\n<b>x\x81y</b>",
                          invalidAt(3, 5),
                          {"start a", "text \u20AC\n", "start b", "text x"}},
        EncodingErrorCase{"EveryKindOfLineBreakCounts",
                          "<?xml version='1.0' encoding='windows-1252'?>\r\n<a>\r\r\n\n x\x81",
                          invalidAt(5, 3),
                          {"start a", "text \n\n\n x"}},
        EncodingErrorCase{"InvalidMultibyte",
                          "<?xml version='1.0' encoding='Shift_JIS'?><a>\x93\xfa\x80</a>",
                          invalidAt(1, 47),
                          {"start a", "text \u65E5"}},
        EncodingErrorCase{"CutOffAtTheEnd",
                          "<?xml version='1.0' encoding='EUC-JP'?><a>\xc6\xfc\xcb",
                          invalidAt(1, 44),
                          {"start a", "text \u65E5"}},
        // expat's own errors keep their positions in converted text.
        EncodingErrorCase{"MismatchedTagAfterConversion",
                          "<?xml version='1.0' encoding='KOI8-R'?>\n<a>\xf0\xd2\xc9</b>",
                          {7, "mismatched tag", 2, 9},
                          {"start a", "text \u041F\u0440\u0438"}}),
    [](const auto& info) { return info.param.name; });

// The UTF-8 that iconv makes of the whole text at once; when it refuses the text, what it made
// before the first refused byte, and false.
std::pair<bool, std::string> decodeWhole(std::string_view text, const char* encoding) {
  iconv_t descriptor = iconv_open("UTF-8", encoding);
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* output = out.data();
  std::size_t outLeft = out.size();
  // When iconv refuses a byte it leaves the output pointer and the space left as they were after
  // the last good character, so the resize below keeps exactly the converted part.
  bool ok = iconv(descriptor, &in, &inLeft, &output, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(descriptor);
  out.resize(out.size() - outLeft);
  return {ok, out};
}

// Line and column (1-based) just after UTF-8 text with line feeds only.
std::pair<std::uint64_t, std::uint64_t> endOf(std::string_view text) {
  std::uint64_t line = 1, column = 1;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

// Text of random bytes, in encodings whose ASCII runs the parser copies past iconv, reads as
// iconv reads the whole text, and a refused byte is reported where it stands.
TEST(Encodings, CopiedAsciiRunsGiveWhatIconvGives) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const char* encoding : {"windows-1252", "KOI8-R", "ISO-8859-5", "CP437", "windows-1250"}) {
    for (int round = 0; round < 200; ++round) {
      std::string text;
      std::size_t length = random() % 300;
      for (std::size_t i = 0; i < length; ++i) {
        // About half of the bytes are 0x80 to 0xFF and the rest printable ASCII from 0x20 to 0x7E,
        // so short ASCII runs and converted bytes alternate. The two characters that would begin
        // markup or a reference are turned into line feeds, which also gives the line count
        // something to do.
        char c = static_cast<char>(random() % 2 ? 0x80 + random() % 0x80 : 0x20 + random() % 0x5F);
        if (c == '<' || c == '&') c = '\n';
        text.push_back(c);
      }
      std::string start = std::string("<?xml version='1.0' encoding='") + encoding + "'?><a>";
      auto [valid, expected] = decodeWhole(text, encoding);
      Outcome run = parseText(start + text + "</a>");
      if (!valid) {
        // The refused byte stands right after the start of the document and the text that iconv
        // could convert, so the end of these two together is the position the parser must report.
        auto [line, column] = endOf(start + expected);
        EXPECT_EQ(run.error.code, orvane::XMLParseError::kInvalidEncoding) << encoding;
        EXPECT_EQ(run.error.line, line) << encoding;
        EXPECT_EQ(run.error.column, column) << encoding;
        continue;
      }
      ASSERT_TRUE(run.ok) << encoding << ": " << run.error.message;
      Events events = {"start a"};
      // Empty text gives no event at all, so none is expected when the random length is zero.
      if (!expected.empty()) events.push_back("text " + expected);
      events.push_back("end a");
      EXPECT_EQ(run.events, events) << encoding;
    }
  }
}

TEST(Encodings, ANameWithIconvOptionsIsNotTakenAsOne) {
  // iconv would drop or replace bad bytes under such a suffix.
  Outcome run = parseText("<?xml version='1.0' encoding='KOI8-R//IGNORE'?><a>\xff</a>");
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.events.empty());
}

// A multibyte character may be cut by the end of a piece of input; both parities of the document
// start are tried so that one of them cuts a character whatever the piece size.
TEST(Encodings, ConvertedFilesLargerThanOnePieceAreReadWhole) {
  struct Case {
    const char* encoding;
    std::string_view unit;  // repeated to fill the document
    std::size_t utf8Size;   // of one unit
  };
  // Enough units for the converted text to exceed one piece of 16 MiB: 6 bytes each make 18
  // million bytes, and 7 bytes each make 21 million.
  constexpr std::size_t kUnits = 3'000'000;                        // 18 MB of UTF-8 or more
  for (const Case& c : {Case{"Shift_JIS", "\x93\xfa\x96\x7b", 6},  // 日本
                        Case{"windows-1252",
                             "\x80\x80"
                             "a",
                             7}}) {  // €€a
    // The space after the declaration moves everything behind it by one byte. Where a two-byte
    // character ended at a boundary before, it is now cut in half there, or the other way round.
    for (std::string_view padding : {"", " "}) {
      std::string document = std::string("<?xml version='1.0' encoding='") + c.encoding + "'?>" +
                             std::string(padding) + "<a>";
      for (std::size_t i = 0; i < kUnits; ++i) document += c.unit;
      document += "</a>";
      TempFile file("large-converted.xml", document);
      for (bool fromFile : {true, false}) {
        XMLParser parser = fromFile ? XMLParser::fromFile(file.path()) : XMLParser(document);
        Counter counter;
        parser.setDelegate(&counter);
        EXPECT_TRUE(parser.parse()) << c.encoding << ": " << parser.error().message;
        // Comparing the total number of bytes shows that no character was lost, repeated or broken
        // at a boundary, without keeping the text in memory.
        EXPECT_EQ(counter.textBytes, kUnits * c.utf8Size) << c.encoding;
      }
    }
  }
}

// Converted text reaches expat in pieces of 16 MiB; a CR LF cut by a piece boundary still ends
// one line only.
TEST(Encodings, LinesAreCountedAcrossPiecesOfConvertedText) {
  constexpr std::size_t kPiece = std::size_t{16} << 20;
  const std::string start = "<?xml version='1.0' encoding='windows-1252'?><a>";
  for (std::size_t carriageReturnAt : {kPiece - 2, kPiece - 1, kPiece}) {
    std::string document = start + std::string(carriageReturnAt - start.size(), 'x');
    document += "\r\nyy\x81</a>";
    XMLParser parser(document);
    Counter counter;
    parser.setDelegate(&counter);
    EXPECT_FALSE(parser.parse());
    EXPECT_EQ(parser.error().code, orvane::XMLParseError::kInvalidEncoding);
    EXPECT_EQ(parser.error().line, 2u) << carriageReturnAt;
    EXPECT_EQ(parser.error().column, 3u) << carriageReturnAt;
  }
}

TEST(Encodings, CorpusDocumentsInOtherEncodingsRead) {
  std::filesystem::path corpus = std::filesystem::path(ORVANE_SHARED_DIR) / "corpus";
  // The corpus is optional test data, so without its folder the test is skipped and does not fail.
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct Case {
    const char* file;
    const char* expectedText;  // appears in the document's text
  };
  for (const Case& c :
       {Case{"rss-koi8r-koi-kinder-ru.xml", "\u0414\u0435\u0442\u0441\u043A\u0438\u0435"},
        Case{"rss-eucjp-siesta-aozora.xml", "\u9752\u7A7A\u6587\u5EAB"},
        Case{"rss-cdata-win1255-carshops-il.xml", "\u05E9\u05D9\u05E4\u05D5\u05E8\u05D9\u05DD"},
        Case{"enc-weekly-shift_jis.xml", "\u5C71\u7530"},
        Case{"enc-weekly-utf16.xml", "\u5C71\u7530"}}) {
    XMLParser parser = XMLParser::fromFile(corpus / c.file);
    Recorder recorder;
    parser.setDelegate(&recorder);
    EXPECT_TRUE(parser.parse()) << c.file << ": " << parser.error().message;
    // The events are joined into one string, so the search does not depend on whether the words
    // stand in text, in CDATA or in an attribute.
    std::string all;
    for (const std::string& event : recorder.events) all += event;
    EXPECT_NE(all.find(c.expectedText), std::string::npos) << c.file;
  }
}

// --- input --------------------------------------------------------------------------------------

TEST(Files, AreReadWhole) {
  TempFile file("doc.xml", "<a>\n<b k='v'>x</b>\n</a>");
  XMLParser parser = XMLParser::fromFile(file.path());
  Outcome run = runParser(parser);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.events,
            (Events{"start a", "text \n", "start b k=v", "text x", "end b", "text \n", "end a"}));
}

TEST(Files, ErrorsInAFileHaveTheirPosition) {
  TempFile file("bad.xml", "<a>\n<b></a>");
  XMLParser parser = XMLParser::fromFile(file.path());
  Outcome run = runParser(parser);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error.message, "mismatched tag");
  EXPECT_EQ(run.error.line, 2u);
  EXPECT_EQ(run.error.column, 6u);
}

// A pipe delivers the document in small, uneven pieces; short reads must not end it early.
TEST(Files, APipeIsReadToItsEnd) {
  for (bool converted : {false, true}) {
    std::string document = converted ? "<?xml version='1.0' encoding='KOI8-R'?><a>" : "<a>";
    for (int i = 0; i < 3000; ++i) document += converted ? "<b>\xf0\xd2\xc9</b>" : "<b>x</b>";
    document += "</a>";
    std::filesystem::path fifo = std::filesystem::temp_directory_path() /
                                 ("orvane-parser-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing waits until someone opens it for reading, so the writer needs a
    // thread of its own; on the test's thread it would wait forever.
    std::thread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      // Seven bytes at a time with a flush after each cut the tags at changing places. The last
      // piece may be shorter, as substr stops at the end of the document.
      for (std::size_t at = 0; at < document.size(); at += 7) {
        out << document.substr(at, 7) << std::flush;
      }
    });
    XMLParser parser = XMLParser::fromFile(fifo);
    Counter counter;
    parser.setDelegate(&counter);
    EXPECT_TRUE(parser.parse()) << parser.error().message;
    // The writer uses the document and the path by reference, so it must be finished before the
    // pipe is removed and both go out of scope.
    writer.join();
    std::filesystem::remove(fifo);
    // There are 3000 b elements and the one around them. The three KOI8-R letters in each become
    // two UTF-8 bytes apiece, so 6 bytes for each element instead of 1.
    EXPECT_EQ(counter.starts, 3001u);
    EXPECT_EQ(counter.textBytes, converted ? 3000u * 6 : 3000u);
  }
}

TEST(Files, AnUnreadableFileGivesNoEvents) {
  for (const char* path : {"/nonexistent/orvane.xml", "/"}) {
    XMLParser parser = XMLParser::fromFile(path);
    Outcome run = runParser(parser);
    EXPECT_FALSE(run.ok) << path;
    EXPECT_TRUE(run.events.empty()) << path;
    EXPECT_EQ(run.error.code, orvane::XMLParseError::kUnreadableFile) << path;
    EXPECT_EQ(run.error.line, 0u) << path;
  }
}

// Larger than one piece of input, so elements and text straddle the boundaries between pieces.
std::string manyRecords(std::size_t count) {
  std::string xml = "<feed>";
  for (std::size_t i = 0; i < count; ++i) {
    xml += "<item id='" + std::to_string(i) + "'>some text of the item</item>";
  }
  return xml + "</feed>";
}

// The ids have different lengths, so the records do not line up with the pieces, and boundaries
// can fall inside tags as well as text. The extra one in both counts is the feed element around
// the records.
TEST(Files, LargerThanOnePieceAreReadWhole) {
  constexpr std::size_t kRecords = 500'000;  // about 24 MB
  std::string xml = manyRecords(kRecords);
  TempFile file("large.xml", xml);
  for (bool fromFile : {true, false}) {
    XMLParser parser = fromFile ? XMLParser::fromFile(file.path()) : XMLParser(xml);
    Counter counter;
    parser.setDelegate(&counter);
    EXPECT_TRUE(parser.parse()) << parser.error().message;
    EXPECT_EQ(counter.starts, kRecords + 1);
    EXPECT_EQ(counter.ends, kRecords + 1);
    EXPECT_EQ(counter.textBytes, kRecords * std::string_view("some text of the item").size());
  }
}

// A parser that called itself for each level would need a million stack frames here. Both modes
// are tried, and equal depth and end counts show that each level was opened and closed again.
TEST(Depth, AMillionNestedElementsParse) {
  constexpr std::size_t kDepth = 1'000'000;
  std::string xml;
  // Each level takes 7 bytes, three for the start tag and four for the end tag, so the string does
  // not have to grow while it is filled.
  xml.reserve(kDepth * 7);
  for (std::size_t i = 0; i < kDepth; ++i) xml += "<a>";
  for (std::size_t i = 0; i < kDepth; ++i) xml += "</a>";
  for (bool namespaces : {false, true}) {
    XMLParser parser(xml);
    parser.setShouldProcessNamespaces(namespaces);
    Counter counter;
    parser.setDelegate(&counter);
    EXPECT_TRUE(parser.parse()) << parser.error().message;
    EXPECT_EQ(counter.maxDepth, kDepth);
    EXPECT_EQ(counter.ends, kDepth);
  }
}

}  // namespace
