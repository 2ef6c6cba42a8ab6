#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <orvane/reader.hpp>
#include <orvane/value.hpp>
#include <orvane/writer.hpp>
#include <string>
#include <vector>

#include "../bench/shapes.hpp"

using namespace orvane;

namespace {

// ---------------------------------------------------------------------------------------------
// The writer written the slow, obvious way: through the views, with lists of pieces joined at the
// end and recursion. The real writer must give the same text on every tree.

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string::npos;
       start = at + from.size()) {
    out.append(text, start, at - start);
    out += to;
  }
  out.append(text, start);
  return out;
}

std::string literalEncoded(std::string text) {
  text = replaceAll(text, "&", "&amp;");
  text = replaceAll(text, "<", "&lt;");
  text = replaceAll(text, ">", "&gt;");
  text = replaceAll(text, "\"", "&quot;");
  return replaceAll(text, "'", "&apos;");
}

std::string textOf(const Value& value) {
  return value.isString() ? std::string(value.string()) : value.description();
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i > 0 ? "\n" : "") + pieces[i];
  return out;
}

std::string literalInnerXML(const Dictionary& d);

std::string literalForNode(const Value& v, const std::string& n) {
  if (Array array = v.array()) {
    std::vector<std::string> parts;
    for (const Value& element : array) parts.push_back(literalForNode(element, n));
    return joined(parts);
  }
  if (Dictionary d = v.dictionary()) {
    std::string attributeText;
    for (auto [key, value] : d.attributes()) {
      attributeText += ' ';
      attributeText += literalEncoded(std::string(key));
      attributeText += "=\"";
      attributeText += literalEncoded(textOf(value));
      attributeText += '"';
    }
    std::string inner = literalInnerXML(d);
    if (!inner.empty()) return "<" + n + attributeText + ">" + inner + "</" + n + ">";
    return "<" + n + attributeText + "/>";
  }
  return "<" + n + ">" + literalEncoded(textOf(v)) + "</" + n + ">";
}

// A comment cannot hold "--" or end in "-": the writer separates such hyphens with a space.
std::string literalComment(const Value& c) {
  std::string text = literalEncoded(textOf(c));
  while (text.find("--") != std::string::npos) text = replaceAll(text, "--", "- -");
  if (!text.empty() && text.back() == '-') text += ' ';
  text.insert(0, "<!--");
  return text + "-->";
}

std::string literalInnerXML(const Dictionary& d) {
  std::vector<std::string> pieces;
  Value comments = d.comments();
  if (Array list = comments.array()) {
    for (const Value& c : list) pieces.push_back(literalComment(c));
  } else if (comments) {
    pieces.push_back(literalComment(comments));
  }
  for (auto [key, value] : d.childNodes())
    pieces.push_back(literalForNode(value, std::string(key)));
  if (Value text = d.innerText()) pieces.push_back(literalEncoded(textOf(text)));
  return joined(pieces);
}

std::string literalXMLString(const Dictionary& d) {
  Value name = d.nodeName();
  if (d.count() == 1 && !name) return literalInnerXML(d);
  return literalForNode(Value(d), name ? textOf(name) : "root");
}

// ---------------------------------------------------------------------------------------------
// Exact texts

TEST(XMLEncodedString, ReplacesTheFiveCharactersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"&amp; already", "&amp;amp; already"},
      {"a&&b<<", "a&amp;&amp;b&lt;&lt;"},
      {"line\nfeed\ttab\r\x01 caf\xC3\xA9 \xE6\x9D\xB1",
       "line\nfeed\ttab\r\x01 caf\xC3\xA9 \xE6\x9D\xB1"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"\xFF\xFE not UTF-8 <", "\xFF\xFE not UTF-8 &lt;"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(XMLEncodedString(text), expected) << text;
    EXPECT_EQ(XMLEncodedString(text), literalEncoded(text)) << text;
  }
}

TEST(XMLEncodedString, FindsEverySpecialCharacterWhereverItStands) {
  // Lengths around the 16-byte blocks the encoder works in, a special character at every
  // position, as free text, as element text (short strings are stored in the value itself), as
  // attribute values and as attribute names.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : std::string_view("&<>\"'")) {
        std::string text(length, 'x');
        text[at] = special;
        std::string encoded = literalEncoded(text);
        ASSERT_EQ(XMLEncodedString(text), encoded) << length << " " << at;
        ASSERT_EQ(XMLURLParser::XMLStringForNode(Value(text), "t"), "<t>" + encoded + "</t>");
        ASSERT_EQ(XMLString(Dictionary::make({{"__name", "n"}, {"_a", Value(text)}})),
                  "<n a=\"" + encoded + "\"/>");
        ASSERT_EQ(XMLString(Dictionary::make({{"__name", "n"}, {"_" + text, "v"}})),
                  "<n " + encoded + "=\"v\"/>");
      }
    }
  }
  // Longer than the pieces long texts are encoded in.
  std::string longText;
  for (int i = 0; i < 300000; ++i) longText += "ab<c&d\"'>efghijklmnopq"[i % 23];
  EXPECT_EQ(XMLEncodedString(longText), literalEncoded(longText));
  EXPECT_EQ(XMLURLParser::XMLStringForNode(Value(longText), "t"),
            "<t>" + literalEncoded(longText) + "</t>");
}

struct WriteCase {
  const char* what;
  Dictionary tree;
  std::string expected;  // XMLString
};

Array list(std::initializer_list<Value> values) { return Array::make(values); }

TEST(XMLString, WritesTheTextTheAlgorithmGives) {
  const WriteCase cases[] = {
      {"the reader's worked example",
       Dictionary::make({{"__name", "root"}, {"_a", "1"}, {"item", list({"x", "y"})}}),
       "<root a=\"1\"><item>x</item>\n<item>y</item></root>"},
      {"an empty dictionary", Dictionary::make(), "<root/>"},
      {"only a name", Dictionary::make({{"__name", "r"}}), "<r/>"},
      {"a single child, as wrapRootNode gives",
       Dictionary::make({{"doc", Dictionary::make({{"_id", "7"}, {"t", "x"}})}}),
       "<doc id=\"7\"><t>x</t></doc>"},
      {"a single attribute key writes nothing", Dictionary::make({{"_a", "1"}}), ""},
      {"comments first, then children, then text",
       Dictionary::make(
           {{"__text", "t"}, {"child", "v"}, {"__comments", list({"c1", "c2"})}, {"__name", "n"}}),
       "<n><!--c1-->\n<!--c2-->\n<child>v</child>\nt</n>"},
      {"empty text gives the empty-element form",
       Dictionary::make({{"__name", "n"}, {"__text", ""}}), "<n/>"},
      {"an empty array as the only piece", Dictionary::make({{"__name", "n"}, {"e", list({})}}),
       "<n/>"},
      {"an empty array beside another piece",
       Dictionary::make({{"__name", "n"}, {"e", list({})}, {"f", "x"}}), "<n>\n<f>x</f></n>"},
      {"empty text beside a child", Dictionary::make({{"__name", "n"}, {"f", "x"}, {"__text", ""}}),
       "<n><f>x</f>\n</n>"},
      {"a child holding the empty string", Dictionary::make({{"__name", "n"}, {"e", ""}}),
       "<n><e></e></n>"},
      {"special characters in text, encoded again",
       Dictionary::make({{"__name", "n"}, {"__text", "a<b & \"c\" &amp;"}}),
       "<n>a&lt;b &amp; &quot;c&quot; &amp;amp;</n>"},
      {"an attribute table",
       Dictionary::make({{"__name", "n"}, {"__attributes", Dictionary::make({{"a", "1"}})}}),
       "<n a=\"1\"/>"},
      {"bare keys: children, unless they begin with an underscore",
       Dictionary::make({{"__name", "n"}, {"a", "1"}, {"_b", "2"}}), "<n b=\"2\"><a>1</a></n>"},
      {"a child's own name is not read",
       Dictionary::make({{"__name", "r"}, {"c", Dictionary::make({{"__name", "o"}, {"x", "1"}})}}),
       "<r><c><x>1</x></c></r>"},
      {"a wrapper with a comment after the element",
       Dictionary::make({{"doc", Dictionary::make({{"t", "x"}})}, {"__comments", list({"after"})}}),
       "<root><!--after-->\n<doc><t>x</t></doc></root>"},
      {"nameless, text only", Dictionary::make({{"__text", "hi"}}), "hi"},
      {"nameless, two children", Dictionary::make({{"c", "x"}, {"d", "y"}}),
       "<root><c>x</c>\n<d>y</d></root>"},
      {"a comment is encoded like text", Dictionary::make({{"__comments", list({"a<b"})}}),
       "<!--a&lt;b-->"},
      {"other values through their description",
       Dictionary::make(
           {{"__name", "n"}, {"_n", 5}, {"i", 3}, {"d", 2.5}, {"b", true}, {"__text", false}}),
       "<n n=\"5\"><i>3</i>\n<d>2.5</d>\n<b>true</b>\nfalse</n>"},
      {"text pieces joined by line feeds",
       Dictionary::make({{"__name", "n"}, {"__text", list({"a", "<b>", 7})}}),
       "<n>a\n&lt;b&gt;\n7</n>"},
      {"text that is a dictionary: its description",
       Dictionary::make({{"__name", "n"}, {"__text", Dictionary::make({{"k", "v"}})}}),
       "<n>{&quot;k&quot;: &quot;v&quot;}</n>"},
      {"comments that are one string: one comment",
       Dictionary::make({{"__name", "n"}, {"__comments", "only"}}), "<n><!--only--></n>"},
      {"comments that are a number", Dictionary::make({{"__name", "n"}, {"__comments", 4}}),
       "<n><!--4--></n>"},
      {"hyphens a comment cannot hold are separated",
       Dictionary::make({{"__comments", list({"a--b", "x-", "---", "-a", "a - b"})}}),
       "<!--a- -b-->\n<!--x- -->\n<!--- - - -->\n<!---a-->\n<!--a - b-->"},
      {"comments holding other values",
       Dictionary::make({{"__name", "n"}, {"__comments", list({1, list({"x"})})}}),
       "<n><!--1-->\n<!--[&quot;x&quot;]--></n>"},
      {"a table that is not a dictionary hides the underscore keys",
       Dictionary::make({{"__name", "n"}, {"_a", "1"}, {"__attributes", "x"}, {"_b", "2"}}),
       "<n/>"},
      {"an empty table hides the underscore keys written before it",
       Dictionary::make({{"__name", "n"}, {"_a", "1"}, {"__attributes", Dictionary::make()}}),
       "<n/>"},
      {"a table after underscore keys replaces them",
       Dictionary::make({{"__name", "n"},
                         {"_a", "1"},
                         {"__attributes", Dictionary::make({{"t", "2"}, {"u", 3}})}}),
       "<n t=\"2\" u=\"3\"/>"},
      {"two underscores, not reserved: an attribute with one",
       Dictionary::make({{"__name", "n"}, {"__x", "1"}, {"_", "e"}}), "<n _x=\"1\" =\"e\"/>"},
      {"nested arrays are written flat, empty ones as empty pieces",
       Dictionary::make({{"__name", "n"}, {"k", list({list({"a"}), list({}), "b"})}}),
       "<n><k>a</k>\n\n<k>b</k></n>"},
      {"element names verbatim, attribute names encoded",
       Dictionary::make({{"__name", "a b"}, {"c<d", "x"}, {"_e&f", "1"}, {"", "empty"}}),
       "<a b e&amp;f=\"1\"><c<d>x</c<d>\n<>empty</></a b>"},
      {"attribute values encoded",
       Dictionary::make({{"__name", "n"}, {"_a", "say \"hi\" & 'bye' <now>"}}),
       "<n a=\"say &quot;hi&quot; &amp; &apos;bye&apos; &lt;now&gt;\"/>"},
      {"a name that is not a string: its description", Dictionary::make({{"__name", 42}}), "<42/>"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(XMLString(c.tree), c.expected) << c.what;
    EXPECT_EQ(literalXMLString(c.tree), c.expected) << c.what << " (literal)";
  }
}

TEST(XMLStringForNode, WritesAnyValueUnderTheName) {
  struct Case {
    const char* what;
    Value node;
    Value name;
    std::string expected;
  };
  const Case cases[] = {
      {"an array: one element per item", list({"a", "b"}), "i", "<i>a</i>\n<i>b</i>"},
      {"an empty array", list({}), "i", ""},
      {"a string", "x&y", "i", "<i>x&amp;y</i>"},
      {"the empty string", "", "i", "<i></i>"},
      {"a number", 5, "i", "<i>5</i>"},
      {"a dictionary", Dictionary::make({{"_a", "1"}, {"x", "2"}}), "i", "<i a=\"1\"><x>2</x></i>"},
      {"a dictionary's own name is not read", Dictionary::make({{"__name", "own"}}), "i", "<i/>"},
      {"the name is written verbatim", "t", "a&b", "<a&b>t</a&b>"},
      {"an absent node writes nothing", Value(), "i", ""},
      {"an absent name writes root", Dictionary::make({{"x", "1"}}), Value(),
       "<root><x>1</x></root>"},
      {"a name that is not a string: its description", Dictionary::make(), 7, "<7/>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XMLURLParser::XMLStringForNode(c.node, c.name), c.expected) << c.what;
  }
}

TEST(InnerXML, WritesTheContentWithoutTags) {
  EXPECT_EQ(innerXML(Dictionary()), "");
  EXPECT_EQ(XMLString(Dictionary()), "");
  EXPECT_EQ(innerXML(Dictionary::make()), "");
  EXPECT_EQ(innerXML(Dictionary::make({{"__name", "n"}, {"_a", "1"}, {"a", "1"}, {"__text", "t"}})),
            "<a>1</a>\nt");
  // The content of an element with nothing but attributes is empty.
  EXPECT_EQ(innerXML(Dictionary::make({{"__name", "n"}, {"_a", "1"}})), "");
}

// ---------------------------------------------------------------------------------------------
// The real writer against the literal one, on many trees built at random from keys that collide
// with the reserved ones and values of every kind.

class RandomTrees {
 public:
  explicit RandomTrees(std::uint64_t seed) : state_(seed) {}

  Dictionary node(int depth) {
    Dictionary d = Dictionary::make();
    std::size_t keys = below(depth > 0 ? 7 : 4);
    for (std::size_t i = 0; i < keys; ++i) {
      static const char* const kKeys[] = {
          "a",      "b",      "item",         "x y",        "",        "_id", "_a&b",
          "__text", "__name", "__attributes", "__comments", "__other", "_",   "\xC3\xA9t\xC3\xA9"};
      d.set(kKeys[below(std::size(kKeys))], value(depth - 1));
    }
    if (below(4) == 0) shared_ = d;
    return d;
  }

  Value value(int depth) {
    switch (below(depth > 0 ? 10 : 6)) {
      case 0:
        return Value("");
      case 1: {
        static const char* const kTexts[] = {"x",          "a<b",         "&amp;", "\"q\" 'a'",
                                             "two\nlines", "caf\xC3\xA9", "   "};
        return Value(kTexts[below(std::size(kTexts))]);
      }
      case 2:
        return Value(static_cast<std::int64_t>(below(100)) - 50);
      case 3:
        return below(2) ? Value(true) : Value(0.25);
      case 4:
        return Value("a longer text that is stored on the heap, with <markup> & more");
      case 5:
        return shared_ ? Value(shared_) : Value("s");
      case 6:
      case 7:
        return node(depth);
      default: {
        Array array = Array::make();
        std::size_t count = below(4);
        for (std::size_t i = 0; i < count; ++i) array.push_back(value(depth - 1));
        return array;
      }
    }
  }

 private:
  std::size_t below(std::size_t bound) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state_ >> 33) % bound);
  }
  std::uint64_t state_;
  Dictionary shared_;  // placed again elsewhere: a tree that shares a node is not a cycle
};

TEST(WriterAgainstLiteral, GivesTheSameTextOnRandomTrees) {
  RandomTrees trees(12345);
  for (int i = 0; i < 3000; ++i) {
    Dictionary tree = trees.node(5);
    ASSERT_EQ(XMLString(tree), literalXMLString(tree))
        << "tree " << i << ": " << Value(tree).description();
    ASSERT_EQ(innerXML(tree), literalInnerXML(tree)) << "tree " << i;
    Value child = trees.value(3);
    ASSERT_EQ(XMLURLParser::XMLStringForNode(child, "n"), literalForNode(child, "n"))
        << "value " << i << ": " << child.description();
  }
}

// ---------------------------------------------------------------------------------------------
// Trees the reader gives

// A reader whose settings differ from the defaults as the words say: "-collapse -strip -trim
// +arrays +comments +wrap table bare noattributes every nonames".
XMLURLParser readerWith(std::string_view settings) {
  XMLURLParser reader;
  auto has = [&](std::string_view word) { return settings.find(word) != std::string_view::npos; };
  reader.setCollapseTextNodes(!has("-collapse"));
  reader.setStripEmptyNodes(!has("-strip"));
  reader.setTrimWhiteSpace(!has("-trim"));
  reader.setAlwaysUseArrays(has("+arrays"));
  reader.setPreserveComments(has("+comments"));
  reader.setWrapRootNode(has("+wrap"));
  if (has("table")) reader.setAttributesMode(AttributesMode::AttributeTable);
  if (has("bare")) reader.setAttributesMode(AttributesMode::BareKeys);
  if (has("noattributes")) reader.setAttributesMode(std::int64_t{7});
  if (has("every")) reader.setNodeNameMode(NodeNameMode::NameOnEveryElement);
  if (has("nonames")) reader.setNodeNameMode(std::int64_t{5});
  return reader;
}

TEST(WriterOnReadTrees, WritesWhatEachSettingLeaves) {
  const std::string example = "<root a=\"1\"><item>x</item><item>y</item><empty/></root>";
  const std::string exampleText = "<root a=\"1\"><item>x</item>\n<item>y</item></root>";
  struct Case {
    const char* settings;
    std::string document;
    std::string expected;
  };
  const Case cases[] = {
      {"", example, exampleText},
      {"table", example, exampleText},
      {"every", example, exampleText},
      {"bare", example, "<root><a>1</a>\n<item>x</item>\n<item>y</item></root>"},
      {"noattributes", example, "<root><item>x</item>\n<item>y</item></root>"},
      {"-collapse", example, "<root a=\"1\"><item>x</item>\n<item>y</item></root>"},
      {"-strip", example, "<root a=\"1\"><item>x</item>\n<item>y</item>\n<empty/></root>"},
      {"-collapse -strip", example,
       "<root a=\"1\"><item>x</item>\n<item>y</item>\n<empty/></root>"},
      {"+arrays", "<r><e/></r>", "<r/>"},
      {"+arrays", "<r><e/><f>x</f></r>", "<r>\n<f>x</f></r>"},
      {"+wrap", "<doc a=\"1\"><t>x</t></doc>", "<doc a=\"1\"><t>x</t></doc>"},
      {"+wrap +comments", "<doc><t>x</t></doc><!--after-->",
       "<root><!--after-->\n<doc><t>x</t></doc></root>"},
      {"+comments", "<r><!--a<b--><c>x</c>text</r>", "<r><!--a&lt;b-->\n<c>x</c>\ntext</r>"},
      {"", "<r _comments=\"a--b\"><c _comments=\"x-\">t</c></r>",
       "<r><!--a- -b-->\n<c><!--x- -->\nt</c></r>"},
      {"nonames", "<r><c>x</c></r>", "<c>x</c>"},
      {"nonames", "<r>hi</r>", "hi"},
      {"nonames", "<r><c>x</c><d>y</d></r>", "<root><c>x</c>\n<d>y</d></root>"},
      {"", "<r>a &amp; &lt;b&gt; &quot;c&quot;</r>", "<r>a &amp; &lt;b&gt; &quot;c&quot;</r>"},
      {"", "<r>text<c/>more</r>", "<r>text\nmore</r>"},
      {"-trim", "<r>\n  <c>x</c>\n</r>", "<r><c>x</c>\n\n  \n\n</r>"},
  };
  for (const Case& c : cases) {
    Dictionary tree = readerWith(c.settings).dictionaryWithString(c.document);
    EXPECT_EQ(XMLString(tree), c.expected) << c.settings << " " << c.document;
  }
}

// The generated benchmark documents, small, and the shared corpus when it is there.
std::vector<std::string> sampleDocuments() {
  std::vector<std::string> documents;
  for (bench::Shape shape : bench::kAllShapes) {
    documents.push_back(bench::makeDocument(shape, 20000, 7));
  }
  std::filesystem::path corpus = std::filesystem::path(ORVANE_SHARED_DIR) / "corpus";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(corpus, error)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    documents.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return documents;
}

TEST(WriterAgainstLiteral, GivesTheSameTextOnReadTrees) {
  const char* const kSettings[] = {"",
                                   "-collapse -strip -trim +comments",
                                   "+arrays -strip",
                                   "table",
                                   "bare every",
                                   "+wrap +comments"};
  for (const std::string& document : sampleDocuments()) {
    for (const char* settings : kSettings) {
      Dictionary tree = readerWith(settings).dictionaryWithString(document);
      ASSERT_EQ(XMLString(tree), literalXMLString(tree)) << settings << "\n"
                                                         << document.substr(0, 200);
    }
  }
}

TEST(WriterOnReadTrees, WritesTextThatReadsBackToTheSameTree) {
  for (bench::Shape shape : bench::kAllShapes) {
    Dictionary tree = dictionaryWithXMLString(bench::makeDocument(shape, 50000, 3));
    ASSERT_FALSE(tree.empty());
    EXPECT_TRUE(dictionaryWithXMLString(XMLString(tree)) == tree) << bench::shapeName(shape);
  }
}

// ---------------------------------------------------------------------------------------------
// Bad trees

TEST(WriterOnBadTrees, WritesAMillionLevelsWithoutRecursion) {
  constexpr std::size_t kLevels = 1000000;
  Dictionary top = Dictionary::make();
  Dictionary current = top;
  for (std::size_t i = 0; i < kLevels; ++i) {
    Dictionary next = Dictionary::make();
    current.set("a", next);
    current = next;
  }
  current.set("__text", "end");
  std::string expected;
  for (std::size_t i = 0; i < kLevels; ++i) expected += "<a>";
  expected += "end";
  for (std::size_t i = 0; i < kLevels; ++i) expected += "</a>";
  EXPECT_TRUE(XMLString(top) == expected);

  Array outer = Array::make();
  Array inner = outer;
  for (std::size_t i = 0; i < kLevels; ++i) {
    Array next = Array::make();
    inner.push_back(next);
    inner = next;
  }
  inner.push_back("x");
  EXPECT_EQ(XMLURLParser::XMLStringForNode(outer, "k"), "<k>x</k>");
}

TEST(WriterOnBadTrees, WritesNothingForAContainerInsideItself) {
  Dictionary self = Dictionary::make({{"__name", "r"}, {"x", "1"}});
  self.set("self", self);
  EXPECT_EQ(XMLString(self), "<r><x>1</x>\n</r>");

  Dictionary loop = Dictionary::make();
  loop.set("a", loop);
  EXPECT_EQ(XMLString(loop), "");  // one key, no name: the content, which is the loop itself

  Dictionary parent = Dictionary::make({{"__name", "p"}});
  Dictionary child = Dictionary::make({{"_id", "c"}});
  parent.set("child", child);
  child.set("back", parent);
  child.set("t", "x");
  EXPECT_EQ(XMLString(parent), "<p><child id=\"c\">\n<t>x</t></child></p>");

  Array items = Array::make({"x"});
  items.push_back(items);
  items.push_back("y");
  EXPECT_EQ(XMLString(Dictionary::make({{"__name", "n"}, {"item", items}})),
            "<n><item>x</item>\n\n<item>y</item></n>");

  // Counted storage never frees a loop left in place.
  self.remove("self");
  loop.remove("a");
  child.remove("back");
  items.remove(1);

  // A node held by nothing but its own entry, written through that entry.
  Dictionary alone = Dictionary::make({{"__name", "r"}});
  alone.set("self", alone);
  const Value* onlyReference = alone.find("self");
  alone = Dictionary();
  EXPECT_EQ(XMLURLParser::XMLStringForNode(*onlyReference, "s"), "<s/>");
  onlyReference->dictionary().remove("self");

  // A node placed twice side by side is not a cycle and is written twice.
  Dictionary shared = Dictionary::make({{"v", "1"}});
  EXPECT_EQ(XMLString(Dictionary::make({{"__name", "n"}, {"a", shared}, {"b", shared}})),
            "<n><a><v>1</v></a>\n<b><v>1</v></b></n>");
}

TEST(WriterOnBadTrees, WritesNothingForACycleFarDown) {
  // Every node is held twice (by the tree and by chain), so each may start a cycle and is
  // watched; deep enough that the watch outgrows its first, searched-in-place part.
  std::vector<Dictionary> chain = {Dictionary::make()};
  for (int i = 0; i < 100; ++i) {
    chain.push_back(Dictionary::make());
    chain[chain.size() - 2].set("a", chain.back());
  }
  chain.back().set("up", chain[50]);
  chain.back().set("__text", "end");
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "<a>";
  expected += "\nend";
  for (int i = 0; i < 100; ++i) expected += "</a>";
  EXPECT_EQ(XMLString(chain[0]), expected);
  chain.back().remove("up");  // counted storage never frees a loop left in place
}

// ---------------------------------------------------------------------------------------------
// Writing in pieces

// Trees whose text runs to several pieces: the pieces joined must be the text of the string
// forms, also where a piece would end right after the start tag of an element that turns out
// empty (written <e .../>, taking that ">" back): every element of the first tree is one.
std::vector<Dictionary> treesOfManyPieces() {
  Array empties = Array::make();
  Array mixed = Array::make();
  for (int i = 0; i < 400000; ++i) {
    std::string id = std::to_string(i);
    empties.push_back(Value(Dictionary::make({{"_id", Value(id)}})));
    switch (i % 4) {
      case 0:
        mixed.push_back(Value(Dictionary::make({{"_id", Value(id)}})));
        break;
      case 1:
        mixed.push_back(
            Value(Dictionary::make({{"a", Value(Dictionary::make())},
                                    {"b", Value(Array::make({Value(Array::make())}))}})));
        break;
      case 2:
        mixed.push_back(Value(Dictionary::make(
            {{"e", Value(Dictionary::make({{"f", Value(Dictionary::make({{"g", ""}}))}}))}})));
        break;
      default:
        mixed.push_back(Value("text & more text " + id));
    }
  }
  return {Dictionary::make({{"__name", "r"}, {"item", Value(empties)}}),
          Dictionary::make({{"item", Value(mixed)}, {"__text", "tail"}}),
          dictionaryWithXMLString(bench::makeDocument(bench::Shape::Records, 3000000, 1))};
}

TEST(WriteInPieces, PiecesJoinToTheTextOfTheStringForms) {
  for (const Dictionary& tree : treesOfManyPieces()) {
    std::string joined;
    int pieces = 0;
    XMLSink sink = [&](std::string_view piece) {
      joined.append(piece);
      ++pieces;
      return true;
    };
    EXPECT_TRUE(writeXMLString(tree, sink));
    EXPECT_EQ(joined, XMLString(tree));
    EXPECT_GT(pieces, 1);
    joined.clear();
    EXPECT_TRUE(writeInnerXML(tree, sink));
    EXPECT_EQ(joined, innerXML(tree));
    joined.clear();
    EXPECT_TRUE(writeXMLStringForNode(Value(tree), "n", sink));
    EXPECT_EQ(joined, XMLURLParser::XMLStringForNode(Value(tree), "n"));
  }
}

// The elements of a large array are written a block at a time on several threads: the text is
// the one the slow writer gives, also where an element holds the array itself (written as
// nothing there, which leaves that element empty).
TEST(WriteInPieces, LargeArraysGiveTheTextOfTheSlowWriter) {
  for (const Dictionary& tree : treesOfManyPieces()) {
    ASSERT_EQ(XMLString(tree), literalXMLString(tree));
  }
  Array big = Array::make();
  for (int i = 0; i < 20000; ++i) big.push_back(Value(Dictionary::make({{"i", Value(i)}})));
  std::string expected = literalForNode(Value(big), "v");
  EXPECT_EQ(XMLURLParser::XMLStringForNode(Value(big), "v"), expected);
  Dictionary back = Dictionary::make({{"back", Value(big)}});
  big.set(15000, Value(back));
  expected.replace(expected.find("<v><i>15000</i></v>"), 19, "<v/>");
  EXPECT_EQ(XMLURLParser::XMLStringForNode(Value(big), "v"), expected);
  back.remove("back");  // counted storage never frees a loop left in place
}

TEST(WriteInPieces, SinkMayRefuseAndAbsentWritesNothing) {
  Dictionary tree = treesOfManyPieces().front();
  int offered = 0;
  XMLSink refusing = [&](std::string_view) {
    ++offered;
    return false;
  };
  EXPECT_FALSE(writeXMLString(tree, refusing));
  EXPECT_EQ(offered, 1);
  offered = 0;
  EXPECT_TRUE(writeXMLString(Dictionary(), refusing));
  EXPECT_TRUE(writeInnerXML(Dictionary(), refusing));
  EXPECT_TRUE(writeXMLStringForNode(Value(), "n", refusing));
  EXPECT_EQ(offered, 0);
}

}  // namespace
