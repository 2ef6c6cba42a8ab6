/*
 * Reads small XML documents through the orvane reader and compares the resulting trees with
 * expected text. Most checks are table rows: readerWith turns a settings text into a configured
 * reader, read parses with it, and shape prints the tree in key order, so that content and order
 * are compared in one string. Further tests cover the other ways in, error reports and partial
 * trees, copies, reuse, threads, name lookup, and very wide and very deep input. The free
 * functions take their settings from one shared reader, so a test that changes that reader has to
 * put it back, which the SharedReader fixture does.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <orvane/orvane.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvane::Array;
using orvane::AttributesMode;
using orvane::Dictionary;
using orvane::NodeNameMode;
using orvane::Value;
using orvane::XMLParseError;
using orvane::XMLParser;
using orvane::XMLURLParser;

// Settings that differ from the defaults, as a short text: "-collapse -strip -trim +arrays
// +comments +wrap attr=N name=N".
XMLURLParser readerWith(std::string_view settings) {
  // Starts from a default reader and changes only what the text mentions. Words are found by plain
  // substring search, so their order does not matter and an unknown word has no effect. The sign
  // is part of the word: "-trim" switches trimming off, while "trim" alone does nothing.
  XMLURLParser reader;
  auto has = [&](std::string_view word) { return settings.find(word) != std::string_view::npos; };
  if (has("-collapse")) reader.setCollapseTextNodes(false);
  if (has("-strip")) reader.setStripEmptyNodes(false);
  if (has("-trim")) reader.setTrimWhiteSpace(false);
  if (has("+arrays")) reader.setAlwaysUseArrays(true);
  if (has("+comments")) reader.setPreserveComments(true);
  if (has("+wrap")) reader.setWrapRootNode(true);
  if (auto at = settings.find("attr="); at != std::string_view::npos) {
    // The offset 5 skips "attr=". std::stoll accepts a sign and stops at the first character that
    // is not a digit, so "attr=-4 name=9" gives -4 here and 9 below. It throws when no number
    // follows the equals sign. The copy into std::string is needed because stoll does not take a
    // string_view.
    reader.setAttributesMode(std::stoll(std::string(settings.substr(at + 5))));
  }
  if (auto at = settings.find("name="); at != std::string_view::npos) {
    reader.setNodeNameMode(std::stoll(std::string(settings.substr(at + 5))));
  }
  return reader;
}

// The tree as text, keys in order, so a comparison also checks the order of entries.
std::string shape(const Dictionary& tree) { return tree ? Value(tree).description() : "absent"; }

// Uses the form without an error argument, so a failed read shows up only in the text. An absent
// tree reads as "absent", while a tree that exists but has no entries reads as "{}"; several rows
// depend on that difference.
std::string read(std::string_view settings, std::string_view xml) {
  return shape(readerWith(settings).dictionaryWithString(xml));
}

// One row of the tree tables: a settings text for readerWith, a document, and the exact text
// expected from shape. The members point at string literals, which live as long as the program, so
// rows can be copied freely by the test framework.
struct TreeCase {
  const char* name;
  const char* settings;
  const char* xml;
  const char* tree;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TreeCase. Without it a failing row would be shown as raw bytes instead of by its name.
void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

// One fixture serves all the tree tables below. Each table is a separate instantiation and needs
// its own prefix, such as WorkedExample or Text, to keep the test names distinct.
class Trees : public testing::TestWithParam<TreeCase> {};

// The expected text is a C string and the result a std::string, so EXPECT_EQ compares characters,
// not pointers. A difference in spacing, quoting or key order fails the row.
TEST_P(Trees, AreBuiltAsTheRulesSay) {
  const TreeCase& c = GetParam();
  EXPECT_EQ(read(c.settings, c.xml), c.tree) << c.xml << " with " << c.settings;
}

// Small, but it gives the settings something to act on: an attribute, two text children of the
// same name, and an empty child. The rows below vary one or more settings over this same text.
constexpr const char* kExample = R"(<root a="1"><item>x</item><item>y</item><empty/></root>)";

// With the defaults, both item elements collapse to their text and merge into ["x", "y"], and the
// empty element is removed. NameOnEveryElement gives the same tree as Defaults because a recorded
// name does not stop a text child from collapsing; the names become visible once collapsing is
// off, as in NoCollapseNoStripEveryName.
INSTANTIATE_TEST_SUITE_P(
    WorkedExample, Trees,
    testing::Values(
        TreeCase{"Defaults", "", kExample, R"({"__name": "root", "_a": "1", "item": ["x", "y"]})"},
        TreeCase{"AttributeTable", "attr=1", kExample,
                 R"({"__name": "root", "__attributes": {"a": "1"}, "item": ["x", "y"]})"},
        TreeCase{"BareKeys", "attr=2", kExample,
                 R"({"__name": "root", "a": "1", "item": ["x", "y"]})"},
        TreeCase{"AttributesDropped", "attr=7", kExample,
                 R"({"__name": "root", "item": ["x", "y"]})"},
        TreeCase{"NameOnEveryElement", "name=1", kExample,
                 R"({"__name": "root", "_a": "1", "item": ["x", "y"]})"},
        TreeCase{"NoNames", "name=5", kExample, R"({"_a": "1", "item": ["x", "y"]})"},
        TreeCase{"NoCollapse", "-collapse", kExample,
                 R"({"__name": "root", "_a": "1", "item": [{"__text": "x"}, {"__text": "y"}]})"},
        TreeCase{"NoStrip", "-strip", kExample,
                 R"({"__name": "root", "_a": "1", "item": ["x", "y"], "empty": {}})"},
        TreeCase{"NoCollapseNoStrip", "-collapse -strip", kExample,
                 R"({"__name": "root", "_a": "1", "item": [{"__text": "x"}, {"__text": "y"}], )"
                 R"("empty": {"__text": ""}})"},
        TreeCase{"NoCollapseNoStripEveryName", "-collapse -strip name=1", kExample,
                 R"({"__name": "root", "_a": "1", "item": [{"__name": "item", "__text": "x"}, )"
                 R"({"__name": "item", "__text": "y"}], "empty": {"__name": "empty", )"
                 R"("__text": ""}})"},
        TreeCase{"AlwaysUseArrays", "+arrays", kExample,
                 R"({"__name": "root", "_a": "1", "item": ["x", "y"], "empty": []})"},
        TreeCase{"Wrapped", "+wrap", kExample,
                 R"({"root": {"__name": "root", "_a": "1", "item": ["x", "y"]}})"},
        TreeCase{"WrappedEveryName", "+wrap name=1", kExample,
                 R"({"root": {"__name": "root", "_a": "1", "item": ["x", "y"]}})"}));

// Adjacent text, entities and CDATA build one piece, which is trimmed at its outer ends: "t ",
// "<c>&" and " u" become "t <c>& u". A child element ends the piece, a comment does not. Two
// pieces stay an array while the node stays a node; if the child between them is removed and the
// node collapses, they are joined by a line feed, so a<e/>b becomes "a\nb".
INSTANTIATE_TEST_SUITE_P(
    Text, Trees,
    testing::Values(
        TreeCase{"TrimmedChildCollapses", "", "<r><a>  hello  </a></r>",
                 R"({"__name": "r", "a": "hello"})"},
        TreeCase{"TextAroundAChildIsTwoPieces", "", "<r>one<c/>two<d>x</d></r>",
                 R"({"__name": "r", "__text": ["one", "two"], "d": "x"})"},
        TreeCase{"ACommentDoesNotSplitText", "+comments", "<r><e>a<!--c-->b</e></r>",
                 R"({"__name": "r", "e": {"__comments": ["c"], "__text": "ab"}})"},
        TreeCase{"CommentsAreDroppedByDefault", "", "<r><e>a<!--c-->b</e></r>",
                 R"({"__name": "r", "e": "ab"})"},
        TreeCase{"CDATAJoinsTheTextAroundIt", "", "<r><a>t <![CDATA[<c>&]]> u</a></r>",
                 R"({"__name": "r", "a": "t <c>& u"})"},
        TreeCase{"UntrimmedTextKeepsLayout", "-trim", "<r>\n <a>x</a>\n</r>",
                 "{\"__name\": \"r\", \"__text\": [\"\n \", \"\n\"], \"a\": \"x\"}"},
        TreeCase{"WhiteSpaceOnlyTextIsNotStored", "", "<r> <a> </a> </r>", R"({"__name": "r"})"},
        TreeCase{"TextSplitByAnEmptyChildJoinsWithALineFeed", "", "<p><r>a<e/>b</r></p>",
                 "{\"__name\": \"p\", \"r\": \"a\nb\"}"},
        TreeCase{"TextBeforeTheRootIsDropped", "+wrap -trim", "<!--x--><r>t</r>", R"({"r": "t"})"},
        TreeCase{"EntitiesAreText", "", "<r><a>&lt;&#65;&amp;</a></r>",
                 R"({"__name": "r", "a": "<A&"})"}));

// Order decides the shape, because an empty element is removed when it ends. In <a/><a>x</a> the
// first is gone before the second starts, so no array forms. In <a>x</a><a/> the second start
// makes an array, and removing the empty node leaves ["x"]. With arrays forced, the emptied array
// remains and counts as content, which keeps the parent r in AnEmptyArrayKeepsItsParent.
INSTANTIATE_TEST_SUITE_P(
    Siblings, Trees,
    testing::Values(TreeCase{"ARemovedFirstSiblingLeavesTheSecondAlone", "-collapse",
                             "<r><a/><a>x</a></r>", R"({"__name": "r", "a": {"__text": "x"}})"},
                    TreeCase{"ThreeSiblingsFormOneArray", "", "<r><a>1</a><b/><a>2</a><a>3</a></r>",
                             R"({"__name": "r", "a": ["1", "2", "3"]})"},
                    TreeCase{"SiblingNodesAndTextsMix", "", R"(<r><a>1</a><a k="v"/><a/></r>)",
                             R"({"__name": "r", "a": ["1", {"_k": "v"}]})"},
                    TreeCase{"AlwaysUseArraysWrapsASingleChild", "+arrays", "<r><a>x</a></r>",
                             R"({"__name": "r", "a": ["x"]})"},
                    TreeCase{"AlwaysUseArraysLeavesAnEmptyArray", "+arrays", "<r><a/></r>",
                             R"({"__name": "r", "a": []})"},
                    TreeCase{"AnEmptyArrayKeepsItsParent", "+arrays", "<p><r><e/></r></p>",
                             R"({"__name": "p", "r": [{"e": []}]})"},
                    TreeCase{"WithoutArraysBothAreLost", "", "<p><r><e/></r></p>",
                             R"({"__name": "p"})"},
                    TreeCase{"AnEmptySiblingAfterATextKeepsTheArray", "", "<r><a>x</a><a/></r>",
                             R"({"__name": "r", "a": ["x"]})"}));

// What happens when an element ends: stored attributes, comments or children keep it a dictionary,
// text alone collapses, and nothing at all removes it. A recorded name does not count as content.
// An unwrapped root is exempt and stays a node, but a wrapped root is treated like any child, so
// <r/> leaves "{}" and <r>t</r> gives {"r": "t"}. Wrapping also leaves an outer dictionary to
// receive a comment that follows the root.
INSTANTIATE_TEST_SUITE_P(
    Completion, Trees,
    testing::Values(TreeCase{"AnAttributeKeepsANode", "", R"(<r><a k="v"/></r>)",
                             R"({"__name": "r", "a": {"_k": "v"}})"},
                    TreeCase{"ATableKeepsANode", "attr=1", R"(<r><a k="v"/></r>)",
                             R"({"__name": "r", "a": {"__attributes": {"k": "v"}}})"},
                    TreeCase{"ABareAttributeKeepsANode", "attr=2", R"(<r><a k="v"/></r>)",
                             R"({"__name": "r", "a": {"k": "v"}})"},
                    TreeCase{"DroppedAttributesDoNotKeepANode", "attr=7",
                             R"(<r><a k="v"/><b k="v">t</b></r>)", R"({"__name": "r", "b": "t"})"},
                    TreeCase{"ACommentKeepsANode", "+comments", "<r><a><!--c--></a></r>",
                             R"({"__name": "r", "a": {"__comments": ["c"]}})"},
                    TreeCase{"AChildKeepsANode", "", "<r><a><b>t</b></a></r>",
                             R"({"__name": "r", "a": {"b": "t"}})"},
                    TreeCase{"NamedChildStillCollapses", "name=1", "<r><a>t</a><b/></r>",
                             R"({"__name": "r", "a": "t"})"},
                    TreeCase{"UnwrappedTextRootStaysANode", "", "<r>t</r>",
                             R"({"__name": "r", "__text": "t"})"},
                    TreeCase{"UnwrappedEmptyRootStaysANode", "", "<r/>", R"({"__name": "r"})"},
                    TreeCase{"UnwrappedEmptyRootIsMarked", "-collapse -strip", "<r/>",
                             R"({"__name": "r", "__text": ""})"},
                    TreeCase{"NamelessEmptyRootIsEmpty", "name=5 -collapse -strip", "<r/>", "{}"},
                    TreeCase{"WrappedTextRootIsItsText", "+wrap", "<r>t</r>", R"({"r": "t"})"},
                    TreeCase{"WrappedEmptyRootLeavesAnEmptyDictionary", "+wrap", "<r/>", "{}"},
                    TreeCase{"ACommentAfterAWrappedRootIsKept", "+wrap +comments",
                             "<r/><!--after-->", R"({"__comments": ["after"]})"},
                    TreeCase{"ACommentAfterAnUnwrappedRootIsDropped", "+comments",
                             "<r/><!--after-->", R"({"__name": "r"})"},
                    TreeCase{"ACommentBeforeTheRootIsDropped", "+comments +wrap",
                             "<!--before--><r>t</r>", R"({"r": "t"})"},
                    TreeCase{"WrappedNamelessRoot", "+wrap name=7", "<r><a>x</a></r>",
                             R"({"r": {"a": "x"}})"}));

// Attributes and children share one key space with the reserved keys.
INSTANTIATE_TEST_SUITE_P(
    Collisions, Trees,
    testing::Values(
        TreeCase{"BareAttributeAndChildOfOneName", "attr=2", R"(<r a="1"><a>t</a></r>)",
                 R"({"__name": "r", "a": ["1", "t"]})"},
        TreeCase{"BareAttributeAndEmptyChild", "attr=2", R"(<r a="1"><a/></r>)",
                 R"({"__name": "r", "a": ["1"]})"},
        TreeCase{"UnderscoreAttributeBesideAChildOfItsName", "", R"(<r id="1"><id>2</id></r>)",
                 R"({"__name": "r", "_id": "1", "id": "2"})"},
        TreeCase{"UnderscoreAttributeNamesTheNode", "", R"(<r><c _name="x">t</c></r>)",
                 R"({"__name": "r", "c": {"__name": "x", "__text": "t"}, "x": "t"})"},
        TreeCase{"UnderscoreAttributeRenamesTheRoot", "", R"(<r _name="x"/>)",
                 R"({"__name": "x"})"},
        TreeCase{"UnderscoreAttributeIsTheText", "", R"(<r><c _text="v"/></r>)",
                 R"({"__name": "r", "c": "v"})"},
        TreeCase{"UnderscoreAttributeIsTheFirstTextPiece", "", R"(<r><c _text="v">w</c></r>)",
                 "{\"__name\": \"r\", \"c\": \"v\nw\"}"},
        TreeCase{"BareAttributeNamesTheWrappedRoot", "attr=2 +wrap", R"(<r __name="z">t</r>)",
                 R"({"r": {"__name": "z", "__text": "t"}, "z": "t"})"},
        TreeCase{"BareAttributeUnderTheTextKey", "attr=2", R"(<r><c __text="v"/></r>)",
                 R"({"__name": "r", "c": "v"})"},
        TreeCase{"AttributeUnderTheCommentsKey", "+comments", R"(<r _comments="v"><!--c--></r>)",
                 R"({"__name": "r", "__comments": ["v", "c"]})"},
        // What stands under "__attributes" without being a dictionary is no attribute table, but
        // the node holds it: the node is kept whole, never collapsed or removed with it.
        TreeCase{"AttributeUnderTheTableKeyKeepsTheNode", "", R"(<r><c _attributes="v">t</c></r>)",
                 R"({"__name": "r", "c": {"__attributes": "v", "__text": "t"}})"},
        TreeCase{"ChildUnderTheTableKeyKeepsTheNode", "+arrays attr=2",
                 R"(<r><a>text<__attributes a="" name="n"/></a></r>)",
                 R"({"__name": "r", "a": [{"__text": "text", "__attributes": [{"a": "", )"
                 R"("name": "n"}]}]})"},
        TreeCase{"TextChildUnderTheTableKeyKeepsTheNode", "attr=2",
                 "<r><a>text<__attributes>x</__attributes></a></r>",
                 R"({"__name": "r", "a": {"__text": "text", "__attributes": "x"}})"},
        TreeCase{"EmptyChildUnderTheTableKeyHoldsNothing", "+arrays",
                 "<r><a>text<__attributes/></a></r>", R"({"__name": "r", "a": ["text"]})"},
        TreeCase{"ChildUnderTheTextKey", "", "<r><__text>a</__text></r>",
                 R"({"__name": "r", "__text": "a"})"},
        TreeCase{"ChildUnderTheTextKeyThenText", "", "<r><__text k='1'/>t</r>",
                 R"({"__name": "r", "__text": [{"_k": "1"}, "t"]})"},
        TreeCase{"ChildUnderTheNameKey", "", "<r><c><__name>z</__name>t</c></r>",
                 R"({"__name": "r", "c": {"__name": "z", "__text": "t"}, "z": "t"})"},
        TreeCase{"ChildUnderTheCommentsKey", "+comments",
                 "<r><__comments>a</__comments><!--c--></r>",
                 R"({"__name": "r", "__comments": ["a", "c"]})"},
        // The table {"__text": "x"} ends up in an array that q's node equals, so the closing step
        // of q acts on that array, which comes first, and q stays a node.
        TreeCase{"ATableEqualToALaterNode", "attr=1",
                 R"(<r __text="x"><__attributes/><q>x</q></r>)",
                 R"({"__name": "r", "__attributes": ["x"], "q": {"__text": "x"}})"},
        TreeCase{"ALookalikeUnderTheNodesOwnKey", "attr=1",
                 R"(<r __text="x"><__attributes/><__attributes>x</__attributes></r>)",
                 R"({"__name": "r", "__attributes": [{"__text": "x"}, "x"]})"},
        TreeCase{"RecordedNameThatIsNotAString", "", "<r><c><__name k='1'/>t</c></r>",
                 R"({"__name": "r", "c": {"__name": {"_k": "1"}, "__text": "t"}})"}));

// --- entry points -------------------------------------------------------------------------------

std::filesystem::path writeFile(const std::string& name, std::string_view content) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed to a reader. Binary mode keeps the bytes exactly as given on
  // platforms that translate line endings.
  auto path = std::filesystem::path(testing::TempDir()) / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The document and its tree under default settings, used as a pair by the entry point tests. The
// XML declaration leaves no trace in the tree.
constexpr std::string_view kDocument = R"(<?xml version="1.0"?><r a="1"><b>t</b></r>)";
constexpr std::string_view kTree = R"({"__name": "r", "_a": "1", "b": "t"})";

// The first half goes through the members of one reader, which is used for four documents in a
// row; the second half goes through the free functions, which need the shared reader to be at its
// defaults for kTree to match.
TEST(EntryPoints, EveryKindOfInputGivesTheSameTree) {
  XMLURLParser reader;
  EXPECT_EQ(shape(reader.dictionaryWithString(kDocument)), kTree);
  EXPECT_EQ(shape(reader.dictionaryWithData(std::as_bytes(std::span(kDocument)))), kTree);
  EXPECT_EQ(shape(reader.dictionaryWithFile(writeFile("entry.xml", kDocument))), kTree);
  XMLParser parser(kDocument);
  EXPECT_EQ(shape(reader.dictionaryWithParser(parser)), kTree);
  // The reader installs itself as the parser's delegate for the length of the read. Were it left
  // installed, the parser, which belongs to the caller, could go on pointing at a reader that no
  // longer exists.
  EXPECT_EQ(parser.delegate(), nullptr) << "the reader detaches itself";

  EXPECT_EQ(shape(orvane::dictionaryWithXMLString(kDocument)), kTree);
  EXPECT_EQ(shape(orvane::dictionaryWithXMLData(std::as_bytes(std::span(kDocument)))), kTree);
  EXPECT_EQ(shape(orvane::dictionaryWithXMLFile(writeFile("entry2.xml", kDocument))), kTree);
  XMLParser second(kDocument);
  EXPECT_EQ(shape(orvane::dictionaryWithXMLParser(second)), kTree);
  // The free function has to detach as well, since the caller keeps the parser after the call
  // returns.
  EXPECT_EQ(second.delegate(), nullptr);
}

// Namespace processing is switched on by the caller and has to survive the hand-over. Its effect
// is visible in the tree: the elements p:r and p:b appear as "r" and "b", the attribute keeps its
// prefix and becomes "_p:a", and the xmlns declaration is not stored as an attribute.
TEST(EntryPoints, ACallersParserKeepsItsOptions) {
  XMLParser parser(std::string_view(R"(<p:r xmlns:p="urn:x" p:a="1"><p:b>t</p:b></p:r>)"));
  parser.setShouldProcessNamespaces(true);
  XMLParseError error;
  EXPECT_EQ(shape(XMLURLParser().dictionaryWithParser(parser, error)),
            R"({"__name": "r", "_p:a": "1", "b": "t"})");
  EXPECT_FALSE(error);
}

// The document is a string_view so that two kinds of nothing can be told apart: a default view,
// whose data pointer is null, and a view of "", whose pointer is valid but whose length is zero.
struct AbsentCase {
  const char* name;
  std::string_view xml;
};

class AbsentInput : public testing::TestWithParam<AbsentCase> {};

// None of these inputs starts a root element, so there is no node to return. Absent is checked
// with isAbsent because it differs from an empty dictionary, and the error must carry a message as
// well as test true.
TEST_P(AbsentInput, GivesAbsentAndSaysWhy) {
  XMLParseError error;
  Dictionary tree = XMLURLParser().dictionaryWithString(GetParam().xml, error);
  EXPECT_TRUE(tree.isAbsent());
  EXPECT_TRUE(error);
  EXPECT_FALSE(error.message.empty());
}

// The lambda supplies the last part of each test name, such as NoText. GoogleTest requires these
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, AbsentInput,
                         testing::Values(AbsentCase{"NoText", std::string_view()},
                                         AbsentCase{"EmptyText", ""},
                                         AbsentCase{"OnlyADeclaration", "<?xml version='1.0'?>"},
                                         AbsentCase{"OnlyAComment", "<!-- c -->"},
                                         AbsentCase{"OnlyText", "just text"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Passes an empty argument to the forms that take no error, so the failure must be reported
// through the absent result alone.
TEST(EntryPoints, AbsentBytesGiveAbsent) {
  EXPECT_TRUE(XMLURLParser().dictionaryWithData({}).isAbsent());
  EXPECT_TRUE(orvane::dictionaryWithXMLData({}).isAbsent());
}

// A file that cannot be opened is told apart from one that cannot be parsed by its error code, and
// the message is the system's text for the failure.
TEST(EntryPoints, AnUnreadableFileGivesAbsentAndItsError) {
  XMLParseError error;
  // The directory in the middle of the path is what makes the open fail with ENOENT, so nothing
  // may create "no-such-dir" under the temporary directory.
  auto missing = std::filesystem::path(testing::TempDir()) / "no-such-dir" / "none.xml";
  EXPECT_TRUE(XMLURLParser().dictionaryWithFile(missing, error).isAbsent());
  EXPECT_EQ(error.code, XMLParseError::kUnreadableFile);
  EXPECT_EQ(error.message, std::strerror(ENOENT)) << "the system's reason";
  EXPECT_TRUE(orvane::dictionaryWithXMLFile(std::filesystem::path(testing::TempDir())).isAbsent())
      << "a directory is not readable as a document";
}

TEST(EntryPoints, AWholeDocumentReportsNoError) {
  XMLParseError error;
  // A leftover value from an earlier use. A successful read has to overwrite it with kNone, which
  // lets callers reuse one error object across reads without clearing it.
  error.code = 99;
  EXPECT_EQ(shape(orvane::dictionaryWithXMLString(kDocument, error)), kTree);
  EXPECT_FALSE(error);
  EXPECT_EQ(error.code, XMLParseError::kNone);
}

// --- malformed documents ------------------------------------------------------------------------

struct MalformedCase {
  // Becomes the last part of the test name through the lambda at the end of the table, so it has
  // to be unique and hold only letters, digits or underscores.
  const char* name;
  // A string_view carries its own length, which the NulByte row needs: a C string would end at the
  // zero byte.
  std::string_view xml;
  // The partial tree expected from the elements read before the error, not an absent result.
  const char* tree;
  std::uint64_t line;
};

class Malformed : public testing::TestWithParam<MalformedCase> {};

// Checks that an error and a tree are returned together. The line is compared exactly, while the
// column need only be above zero, so the rows do not depend on where within a line the parser
// notices the problem.
TEST_P(Malformed, GiveThePartialTreeAndThePosition) {
  const MalformedCase& c = GetParam();
  XMLParseError error;
  EXPECT_EQ(shape(XMLURLParser().dictionaryWithString(c.xml, error)), c.tree);
  EXPECT_TRUE(error);
  EXPECT_EQ(error.line, c.line);
  EXPECT_GT(error.column, 0u);
  // The plain form gives the same tree.
  EXPECT_EQ(shape(orvane::dictionaryWithXMLString(c.xml)), c.tree);
}

using namespace std::string_view_literals;

// In Truncated, a has ended and is already "x", whereas b is still open, so it is an empty
// dictionary and its text "y" is lost. MismatchedTag leaves {} for the same reason: the wrong end
// tag means a never completes. In BadAttribute the start tag of b itself fails, so b does not
// appear at all. The sv suffix on NulByte keeps the bytes after \0 in the view.
INSTANTIATE_TEST_SUITE_P(
    Documents, Malformed,
    testing::Values(
        // Open elements keep the shape they had when they started; pending text is dropped.
        MalformedCase{"Truncated", "<r><a>x</a>\n<b>y", R"({"__name": "r", "a": "x", "b": {}})", 2},
        MalformedCase{"TruncatedInsideANode", "<r><a k='v'><c>t</c>more",
                      R"({"__name": "r", "a": {"_k": "v", "c": "t"}})", 1},
        MalformedCase{"MismatchedTag", "<r><a>x</b></r>", R"({"__name": "r", "a": {}})", 1},
        MalformedCase{"TwoRoots", "<a>t</a>\n<b/>", R"({"__name": "a", "__text": "t"})", 2},
        MalformedCase{"TextAfterTheRoot", "<a/>junk", R"({"__name": "a"})", 1},
        MalformedCase{"InvalidUTF8", "<r><a>ok</a><b>\xff\xfe</b></r>",
                      R"({"__name": "r", "a": "ok", "b": {}})", 1},
        MalformedCase{"NulByte", "<r><a>ok</a><b>\0</b></r>"sv,
                      R"({"__name": "r", "a": "ok", "b": {}})", 1},
        MalformedCase{"BadAttribute", "<r><a>1</a><b c=d/></r>", R"({"__name": "r", "a": "1"})", 1},
        MalformedCase{"UndefinedEntity", "<r><a>&nope;</a></r>", R"({"__name": "r", "a": {}})", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the shared reader and copies ---------------------------------------------------------------

// Restores the shared reader's settings when a test that changes them ends.
class SharedReader : public testing::Test {
 protected:
  // Copies the settings out before the test body and back after it. TearDown also runs when an
  // assertion in the body fails, so later tests that use the free functions still find the
  // settings they expect.
  void SetUp() override { saved_ = XMLURLParser::sharedInstance(); }
  void TearDown() override { XMLURLParser::sharedInstance() = saved_; }

 private:
  XMLURLParser saved_;
};

// Compares addresses to show that repeated calls return the same object, then pins each default.
// readerWith relies on these defaults, because it sets nothing for a word that is missing from its
// text.
TEST_F(SharedReader, IsOneReaderWithTheDefaults) {
  XMLURLParser& shared = XMLURLParser::sharedInstance();
  EXPECT_EQ(&shared, &XMLURLParser::sharedInstance());
  EXPECT_TRUE(shared.collapseTextNodes());
  EXPECT_TRUE(shared.stripEmptyNodes());
  EXPECT_TRUE(shared.trimWhiteSpace());
  EXPECT_FALSE(shared.alwaysUseArrays());
  EXPECT_FALSE(shared.preserveComments());
  EXPECT_FALSE(shared.wrapRootNode());
  EXPECT_EQ(shared.attributesMode(), AttributesMode::UnderscoreKeys);
  EXPECT_EQ(shared.nodeNameMode(), NodeNameMode::NameOnTopElement);
}

// The change is made after the shared reader exists and before the call, so the free function must
// look the settings up when it runs. The single child then comes out as ["x"] instead of "x".
TEST_F(SharedReader, ItsSettingsAreTheDefaultsOfTheFreeFunctions) {
  XMLURLParser::sharedInstance().setAlwaysUseArrays(true);
  EXPECT_EQ(shape(orvane::dictionaryWithXMLString("<r><a>x</a></r>")),
            R"({"__name": "r", "a": ["x"]})");

  // A real copy, unlike the reference used above: turning the option off here must leave the
  // shared reader's own option on.
  XMLURLParser copy(XMLURLParser::sharedInstance());
  copy.setAlwaysUseArrays(false);
  EXPECT_TRUE(XMLURLParser::sharedInstance().alwaysUseArrays()) << "a copy is its own reader";
}

// Each setting is moved away from its default, so one that a copy forgot would show up as the
// default value. A new setting belongs in this text and in the checks below.
TEST(Copies, TakeEverySettingAndNoWorkingState) {
  XMLURLParser reader = readerWith("-collapse -strip -trim +arrays +comments +wrap attr=-4 name=9");
  XMLURLParser copy(reader);
  // Built with defaults first so that the next line runs the assignment operator; writing both on
  // one line would test the copy constructor a second time.
  XMLURLParser assigned;
  assigned = reader;
  for (const XMLURLParser* other : {&copy, &assigned}) {
    EXPECT_FALSE(other->collapseTextNodes());
    EXPECT_FALSE(other->stripEmptyNodes());
    EXPECT_FALSE(other->trimWhiteSpace());
    EXPECT_TRUE(other->alwaysUseArrays());
    EXPECT_TRUE(other->preserveComments());
    EXPECT_TRUE(other->wrapRootNode());
    // The modes are compared as integers, since -4 and 9 have to pass through the setter and the
    // copy unchanged, without being clamped or replaced by a named mode.
    EXPECT_EQ(static_cast<std::int64_t>(other->attributesMode()), -4);
    EXPECT_EQ(static_cast<std::int64_t>(other->nodeNameMode()), 9);
  }
}

// One reader handles four documents in turn, including a malformed one that leaves two elements
// open. Any name, open node or pending text carried over would appear in the next tree.
TEST(Readers, ReadOneDocumentAfterAnother) {
  XMLURLParser reader;
  Dictionary first = reader.dictionaryWithString("<r><a k='1'/></r>");
  Dictionary second = reader.dictionaryWithString("<s><a k='1'/></s>");
  EXPECT_EQ(shape(first), R"({"__name": "r", "a": {"_k": "1"}})");
  EXPECT_EQ(shape(second), R"({"__name": "s", "a": {"_k": "1"}})")
      << "the second document's first element records its name too";
  // Both values hold {"_k": "1"}, so equality could not tell them apart. Comparing identity shows
  // that the second read built its own node and did not reuse one from the first tree.
  EXPECT_FALSE(first["a"].isSameObject(second["a"]));
  // A malformed document leaves nothing behind for the next.
  EXPECT_EQ(shape(reader.dictionaryWithString("<t><open>")), R"({"__name": "t", "open": {}})");
  EXPECT_EQ(shape(reader.dictionaryWithString("<u>x</u>")), R"({"__name": "u", "__text": "x"})");
}

// Drives the reader as a plain delegate, outside its own read functions. The parse must still
// succeed, and the following read must show nothing of "r" or "a". The reader is declared before
// the parser, so it is destroyed after it and the delegate pointer stays valid.
TEST(Readers, EventsOutsideAParseAreIgnored) {
  XMLURLParser reader;
  XMLParser parser(std::string_view("<r><a>x</a></r>"));
  parser.setDelegate(&reader);
  EXPECT_TRUE(parser.parse());
  EXPECT_EQ(shape(reader.dictionaryWithString("<s/>")), R"({"__name": "s"})");
}

// All the threads go through the free function and so read the same shared settings at once. Those
// settings must not be changed while the threads run.
TEST(Readers, ManyThreadsReadAtOnce) {
  constexpr int kThreads = 8;
  // Sized before any thread starts, so the vector does not reallocate while in use. Thread i
  // writes only results[i], which makes a lock unnecessary, and the strings are read after all the
  // joins.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] {
      for (int round = 0; round < 50; ++round) {
        XMLParseError error;
        results[i] = shape(orvane::dictionaryWithXMLString(kExample, error));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    EXPECT_EQ(result, R"({"__name": "root", "_a": "1", "item": ["x", "y"]})");
  }
}

// --- nameForNode --------------------------------------------------------------------------------

TEST(NameForNode, PrefersTheRecordedNameThenTheFirstHoldingKey) {
  // Two separate dictionaries with equal content, which is what separates the two kinds of match.
  // For node, "same" is skipped because it holds a different object, and "list" wins because array
  // elements are matched by equality; "own" comes later and is not reached. For equal, "same"
  // holds the object itself and wins at once.
  Dictionary node = Dictionary::make({{"__text", "x"}});
  Dictionary equal = Dictionary::make({{"__text", "x"}});
  Dictionary parent =
      Dictionary::make({{"same", equal}, {"list", Array::make({"x", equal})}, {"own", node}});
  // A value that is not an array counts only when it is the node itself.
  EXPECT_EQ(XMLURLParser::nameForNode(node, parent), Value("list"));
  EXPECT_EQ(XMLURLParser::nameForNode(equal, parent), Value("same"));
  // No key holds an equal or identical value, so the result is an empty Value and not an empty
  // string.
  EXPECT_EQ(XMLURLParser::nameForNode(Dictionary::make({{"__text", "y"}}), parent), Value());

  // A name recorded in the node is enough by itself, so no parent is needed. Without a recorded
  // name an absent parent gives an empty Value, and so does an absent node.
  Dictionary named = Dictionary::make({{"__name", "n"}});
  EXPECT_EQ(XMLURLParser::nameForNode(named, Dictionary()), Value("n"));
  EXPECT_EQ(XMLURLParser::nameForNode(node, Dictionary()), Value());
  EXPECT_EQ(XMLURLParser::nameForNode(Dictionary(), parent), Value());
}

// --- width --------------------------------------------------------------------------------------

// Named empty children are removed from the end of a large parent; the keys after them must stay
// reachable.
TEST(Width, ManyDistinctChildrenSomeRemoved) {
  // Every third child, starting with child0, is empty and will be removed; the others hold their
  // own number as text. The removed keys are therefore spread between kept ones, and a lookup that
  // slipped by one entry would return the wrong number.
  std::string xml = "<r>";
  for (int i = 0; i < 3000; ++i) {
    std::string name = "child" + std::to_string(i);
    xml +=
        i % 3 == 0 ? "<" + name + "/>" : "<" + name + ">" + std::to_string(i) + "</" + name + ">";
  }
  xml += "</r>";
  Dictionary tree = readerWith("name=1").dictionaryWithString(xml);
  // Of the 3000 children, 1000 are empty and removed, which leaves 2000, and the root's own
  // "__name" adds one. ASSERT stops here on a wrong count instead of reporting thousands of failed
  // lookups below.
  ASSERT_EQ(tree.count(), 1u + 2000u);
  for (int i = 0; i < 3000; ++i) {
    Value child = tree["child" + std::to_string(i)];
    if (i % 3 == 0) {
      // Looking up a removed key must give an empty Value, which tests false.
      EXPECT_FALSE(child) << i;
    } else {
      EXPECT_EQ(child, Value(std::to_string(i))) << i;
    }
  }
}

// Names longer than a short string are made once per read and shared: by thousands of nodes
// (more than the references the reader takes at a time), by many distinct names, and by nodes
// that outlive their tree on another thread. The sanitizer build sees a name freed too early or
// never.
TEST(Width, LongNamesAreSharedByEveryNodeAndOutliveTheTree) {
  const std::string record = "a-record-with-a-long-name";
  std::string xml = "<r>";
  // The attribute keeps these otherwise empty elements from being removed, so all 3000 remain as
  // nodes and gather in one array under the record name.
  for (int i = 0; i < 3000; ++i) {
    xml += "<" + record + " an-attribute-with-a-long-name=\"" + std::to_string(i) + "\"/>";
  }
  for (int i = 0; i < 200; ++i) {
    const std::string name = "distinct-long-name-" + std::to_string(i);
    xml += "<" + name + ">" + std::to_string(i) + "</" + name + ">";
  }
  xml += "</r>";
  Dictionary tree = orvane::dictionaryWithXMLString(xml);
  Array records = tree[record].array();
  ASSERT_EQ(records.count(), 3000u);
  // Taken before the tree and the array are moved away. From then on this handle alone keeps the
  // last record alive, together with the key names it uses.
  Dictionary kept = records[2999].dictionary();
  // Both handles are moved into the lambda, so this thread holds nothing but kept, and mutable
  // allows them to be reset there. The rest of the tree is thus released on the other thread, and
  // the join makes sure that has finished before kept is read.
  std::thread([moved = std::move(tree), recordsToo = std::move(records)]() mutable {
    moved = Dictionary();
    recordsToo = Array();
  }).join();
  EXPECT_EQ(kept["_an-attribute-with-a-long-name"], Value("2999"));
  // A second read after the first tree is gone must produce its names again; it may not rely on
  // any that were released with that tree.
  Dictionary again = orvane::dictionaryWithXMLString(xml);
  EXPECT_EQ(again[record][0]["_an-attribute-with-a-long-name"], Value("0"));
  EXPECT_EQ(again["distinct-long-name-199"], Value("199"));
}

// --- depth --------------------------------------------------------------------------------------

TEST(Depth, AMillionNestedElementsAreReadAndDestroyed) {
  // Deep enough that one call frame per level would be likely to exhaust the stack, whether in
  // reading, completing or destroying the tree. The test walks the result with a loop for the same
  // reason.
  constexpr int kDepth = 1'000'000;
  std::string xml;
  // Seven characters per level, three for the start tag and four for the end tag, with a little
  // room for the text in the middle.
  xml.reserve(kDepth * 7 + 16);
  for (int i = 0; i < kDepth; ++i) xml += "<a>";
  xml += "x";
  for (int i = 0; i < kDepth; ++i) xml += "</a>";
  XMLParseError error;
  Dictionary tree = orvane::dictionaryWithXMLString(xml, error);
  ASSERT_FALSE(error) << error.message;
  Value node = tree;
  int depth = 0;
  // Stops at the innermost value, because looking up "a" in a text gives an empty Value. The tree
  // handle keeps the whole structure alive while node moves down.
  while (Value child = node["a"]) {
    node = child;
    ++depth;
  }
  // The root is the starting point and is not counted. With three levels the tree would be
  // {"__name": "a", "a": {"a": "x"}}, which takes two steps to reach "x".
  EXPECT_EQ(depth, kDepth - 1);
  EXPECT_EQ(node, Value("x")) << "the innermost element collapsed to its text";
  // A tree left open by an error is as deep.
  Dictionary partial = orvane::dictionaryWithXMLString(std::string_view(xml).substr(0, kDepth * 3));
  // The prefix of kDepth * 3 characters ends right after the last start tag, so no element has
  // been closed. The child is present all the same, because an element is attached to its parent
  // when it starts. Both trees are destroyed when the test returns, which is part of what it
  // exercises.
  EXPECT_TRUE(partial.contains("a"));
}

}  // namespace
