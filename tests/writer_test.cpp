/*
 * Checks the writer that turns Dictionary and Value trees into XML text in three ways: against
 * texts written out by hand, against a second, recursive writer, and by reading the written text
 * back. The functions whose names begin with "literal" form that second writer; the table of exact
 * texts runs through both writers, so later tests can take its answer as the expected one for
 * random trees and for trees read from documents. Further tests cover deep trees, containers that
 * hold themselves, output handed to a sink in pieces, write options, and checked writes that
 * report a code and a key path. Dictionary and Array act as handles onto shared storage: the tests
 * rely on this to change a tree after placing it in another and to build loops, which they cut
 * again before the handles go.
 */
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
  // One pass from left to right: the search resumes after the match in the source, so text just
  // put in is not searched again. Replacing "--" by "- -" in "---" matches once at 0 and then
  // copies the last hyphen, giving "- --", which still holds a pair; a caller that needs none left
  // has to call again. The from argument must not be empty, since find would then match at start
  // without moving on.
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
  // The ampersand has to go first, because the other replacements bring ampersands of their own.
  // Done last, it would turn "<" into "&lt;" and then into "&amp;lt;". An entity already in the
  // input gets no special treatment: "&amp;" becomes "&amp;amp;".
  text = replaceAll(text, "&", "&amp;");
  text = replaceAll(text, "<", "&lt;");
  text = replaceAll(text, ">", "&gt;");
  text = replaceAll(text, "\"", "&quot;");
  return replaceAll(text, "'", "&apos;");
}

// Strings are taken as they are; other kinds go through description(), so 5 gives "5", false gives
// "false" and an array gives its bracketed form. The result is not encoded yet; callers do that,
// which is why the quotes inside a described array come out as entities.
std::string textOf(const Value& value) {
  return value.isString() ? std::string(value.string()) : value.description();
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  // The line feed goes before each piece but the first, and an empty piece counts like any other.
  // The pieces "" and "x" give a line feed followed by "x", while a single empty piece, or none,
  // gives the empty string. Expected texts with a stray line feed after a start tag come from
  // this.
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i > 0 ? "\n" : "") + pieces[i];
  return out;
}

// Declared ahead because the two functions call each other: a node needs its content, and the
// content needs its child nodes. The recursion ends at values that are neither array nor
// dictionary, so a tree with a loop in it must not be passed to either.
std::string literalInnerXML(const Dictionary& d);

// The name goes down unchanged through arrays, so nested arrays come out as one flat run of
// elements with the same name. An array has no element of its own: with no items it returns the
// empty string, which the caller still adds as a piece. The dictionary's own "__name" is not
// consulted here; the caller's n wins.
std::string literalForNode(const Value& v, const std::string& n) {
  if (Array array = v.array()) {
    std::vector<std::string> parts;
    for (const Value& element : array) parts.push_back(literalForNode(element, n));
    return joined(parts);
  }
  if (Dictionary d = v.dictionary()) {
    std::string attributeText;
    // attributes() yields names with one leading underscore already taken off, or the entries of
    // the "__attributes" table when there is one. Both name and value are encoded here, whereas
    // the element name n is put in verbatim.
    for (auto [key, value] : d.attributes()) {
      attributeText += ' ';
      attributeText += literalEncoded(std::string(key));
      attributeText += "=\"";
      attributeText += literalEncoded(textOf(value));
      attributeText += '"';
    }
    std::string inner = literalInnerXML(d);
    // The choice of form depends on the joined text, not on the number of pieces. One empty piece
    // gives an empty string and so the short form; two empty pieces give a single line feed, which
    // is content, and so a start and an end tag.
    if (!inner.empty()) return "<" + n + attributeText + ">" + inner + "</" + n + ">";
    return "<" + n + attributeText + "/>";
  }
  // Reached for values that are neither array nor dictionary. The short empty-element form is not
  // used here: an empty string gives a start tag directly followed by an end tag, unlike a
  // dictionary without content.
  return "<" + n + ">" + literalEncoded(textOf(v)) + "</" + n + ">";
}

// A comment cannot hold "--" or end in "-": the writer separates such hyphens with a space.
std::string literalComment(const Value& c) {
  // Encoding comes before the hyphens are spaced out; it adds no hyphens, so the order cannot
  // create a new pair. The loop after it repeats because one pass can leave a pair: "---" becomes
  // "- --" and then "- - -".
  std::string text = literalEncoded(textOf(c));
  while (text.find("--") != std::string::npos) text = replaceAll(text, "--", "- -");
  // Comes after the loop, since only the final last character matters. "- - -" still ends in a
  // hyphen that would run into the closing mark, so it gets one more space; the same happens to
  // "x-". Empty text is left alone, and the test for it keeps back() from being called on an empty
  // string.
  if (!text.empty() && text.back() == '-') text += ' ';
  text.insert(0, "<!--");
  return text + "-->";
}

std::string literalInnerXML(const Dictionary& d) {
  std::vector<std::string> pieces;
  // The comments may be an array, giving one comment per element, or a single value of another
  // kind, giving one comment. An element that is itself an array is not unfolded: it is written as
  // its description inside one comment.
  Value comments = d.comments();
  if (Array list = comments.array()) {
    for (const Value& c : list) pieces.push_back(literalComment(c));
  } else if (comments) {
    pieces.push_back(literalComment(comments));
  }
  // The order is fixed as comments, then children, then text, whatever order the keys have in the
  // dictionary. childNodes() leaves out the reserved and the underscore keys, so nothing is
  // written both as an attribute and as a child.
  for (auto [key, value] : d.childNodes())
    pieces.push_back(literalForNode(value, std::string(key)));
  // The condition asks whether there is text, not whether it is longer than nothing. Text that is
  // the empty string is still a piece, so beside one child it leaves a line feed after that child.
  // Text given as an array arrives from innerText() already joined by line feeds.
  if (Value text = d.innerText()) pieces.push_back(literalEncoded(textOf(text)));
  return joined(pieces);
}

std::string literalXMLString(const Dictionary& d) {
  Value name = d.nodeName();
  // A lone key without a name stands for the whole document, so just the content is written: one
  // child gives that child as the top element, one text gives bare text, and one attribute gives
  // nothing, as there is no tag to carry it. With no keys or with several, the missing name is
  // replaced by "root". A lone "__name" does not take this path and gives an empty element of that
  // name.
  if (d.count() == 1 && !name) return literalInnerXML(d);
  return literalForNode(Value(d), name ? textOf(name) : "root");
}

// ---------------------------------------------------------------------------------------------
// Exact texts

TEST(XMLEncodedString, ReplacesTheFiveCharactersOnly) {
  // Besides the five characters, the cases pin what must pass through unchanged: control
  // characters, bytes that are not UTF-8, and a zero byte. The string with the zero byte is built
  // with an explicit length of 8, since construction from a plain literal would stop after "nul".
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
    // Together the two checks hold both encoders to the handwritten text, so the slow one can
    // stand in for handwritten texts in the tests below.
    EXPECT_EQ(XMLEncodedString(text), expected) << text;
    EXPECT_EQ(XMLEncodedString(text), literalEncoded(text)) << text;
  }
}

TEST(XMLEncodedString, FindsEverySpecialCharacterWhereverItStands) {
  // Lengths around the 16-byte blocks the encoder works in, a special character at every
  // position, as free text, as element text (short strings are stored in the value itself), as
  // attribute values and as attribute names.
  for (std::size_t length = 1; length <= 40; ++length) {
    // The lengths give 1 + 2 + ... + 40 = 820 positions, and five characters at each make 4100
    // texts, each sent through four ways of writing. ASSERT is used so that one wrong offset does
    // not print thousands of failures.
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : std::string_view("&<>\"'")) {
        std::string text(length, 'x');
        text[at] = special;
        std::string encoded = literalEncoded(text);
        ASSERT_EQ(XMLEncodedString(text), encoded) << length << " " << at;
        ASSERT_EQ(XMLURLParser::XMLStringForNode(Value(text), "t"), "<t>" + encoded + "</t>");
        ASSERT_EQ(XMLString(Dictionary::make({{"__name", "n"}, {"_a", Value(text)}})),
                  "<n a=\"" + encoded + "\"/>");
        // The text holds no underscore, so putting one in front yields an ordinary attribute key
        // and cannot form a reserved one such as "__name". The name is expected in encoded form,
        // just like the value.
        ASSERT_EQ(XMLString(Dictionary::make({{"__name", "n"}, {"_" + text, "v"}})),
                  "<n " + encoded + "=\"v\"/>");
      }
    }
  }
  // Longer than the pieces long texts are encoded in.
  std::string longText;
  // The pattern repeats after 23 characters. As 23 shares no factor with 16, each special
  // character drifts through every offset of a 16-byte block as the text goes on, rather than
  // meeting the block edges at the same place each time.
  for (int i = 0; i < 300000; ++i) longText += "ab<c&d\"'>efghijklmnopq"[i % 23];
  EXPECT_EQ(XMLEncodedString(longText), literalEncoded(longText));
  EXPECT_EQ(XMLURLParser::XMLStringForNode(Value(longText), "t"),
            "<t>" + literalEncoded(longText) + "</t>");
}

// One row of the table of exact texts: what is printed when the row fails, and expected is the
// text both writers have to give for the tree.
struct WriteCase {
  const char* what;
  Dictionary tree;
  std::string expected;  // XMLString
};

// Shorthand for the tables. An empty pair of braces gives an array without elements, not an array
// holding one absent value; the empty-array rows depend on that.
Array list(std::initializer_list<Value> values) { return Array::make(values); }

TEST(XMLString, WritesTheTextTheAlgorithmGives) {
  // Most rows can be traced by listing pieces. For the nested array under "k", [["a"], [], "b"],
  // the pieces are the element for "a", an empty one and the element for "b", hence two line feeds
  // in a row. Attribute keys lose exactly one underscore, so "__x" becomes "_x" and "_" becomes an
  // empty name. Once "__attributes" is present, the underscore keys beside it are ignored wherever
  // they stand, even if its value is no dictionary.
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
    // Running the slow writer over the same handwritten texts is what makes it usable as the
    // yardstick for the random and the read trees. Without this, a mistake made alike in both
    // writers would go unnoticed there.
    EXPECT_EQ(literalXMLString(c.tree), c.expected) << c.what << " (literal)";
  }
}

TEST(XMLStringForNode, WritesAnyValueUnderTheName) {
  // The name is a Value and not a string, so that rows can leave it absent, which gives "root", or
  // make it a number, which gives its description as the element name.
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
    // An array at the top has no element around it, so its items come out side by side joined by
    // line feeds, and an empty array gives no text at all.
    EXPECT_EQ(XMLURLParser::XMLStringForNode(c.node, c.name), c.expected) << c.what;
  }
}

TEST(InnerXML, WritesTheContentWithoutTags) {
  // A default-constructed Dictionary is absent, which differs from one made empty: XMLString gives
  // no text for the absent one but an empty "root" element for the empty one. For innerXML both
  // come to nothing.
  EXPECT_EQ(innerXML(Dictionary()), "");
  EXPECT_EQ(XMLString(Dictionary()), "");
  EXPECT_EQ(innerXML(Dictionary::make()), "");
  // The name and the attribute belong to the tags, so they drop out; "a" and "_a" are different
  // keys, and the bare one is a child.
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
  // The whole sequence follows from the seed, so a failing tree number comes back on the next run.
  // The draws come from one running state: adding or removing a single draw changes the trees that
  // follow.
  explicit RandomTrees(std::uint64_t seed) : state_(seed) {}

  // Draws 0 to 6 keys when depth is above 0 and 0 to 3 otherwise. The same key may come up twice,
  // and the later value then replaces the earlier one, so the node can end with fewer entries than
  // were drawn.
  Dictionary node(int depth) {
    Dictionary d = Dictionary::make();
    std::size_t keys = below(depth > 0 ? 7 : 4);
    for (std::size_t i = 0; i < keys; ++i) {
      static const char* const kKeys[] = {
          "a",      "b",      "item",         "x y",        "",        "_id", "_a&b",
          "__text", "__name", "__attributes", "__comments", "__other", "_",   "\xC3\xA9t\xC3\xA9"};
      // Values are drawn one level lower than the node, which is what bounds the recursion. Any
      // key may get any kind of value, so "__name" can hold an array and "__attributes" a number.
      d.set(kKeys[below(std::size(kKeys))], value(depth - 1));
    }
    // About one node in four is kept for reuse, and only after it has been filled. Since a node
    // cannot be drawn into itself while it is being built, and is not changed afterwards, the
    // trees can share nodes but hold no loop, which the recursive writer could not finish.
    if (below(4) == 0) shared_ = d;
    return d;
  }

  Value value(int depth) {
    // With depth left there are ten equal chances: six for the simple cases 0 to 5, two for a
    // dictionary and two for an array. At depth 0 only cases 0 to 5 remain; none of them builds a
    // new container, so the recursion ends, although case 5 may still hand back a finished one.
    switch (below(depth > 0 ? 10 : 6)) {
      case 0:
        return Value("");
      case 1: {
        static const char* const kTexts[] = {"x",          "a<b",         "&amp;", "\"q\" 'a'",
                                             "two\nlines", "caf\xC3\xA9", "   "};
        return Value(kTexts[below(std::size(kTexts))]);
      }
      case 2:
        // Gives -50 to 49. The cast comes before the subtraction because below() returns an
        // unsigned type, in which 0 - 50 would wrap to a huge number.
        return Value(static_cast<std::int64_t>(below(100)) - 50);
      case 3:
        return below(2) ? Value(true) : Value(0.25);
      case 4:
        return Value("a longer text that is stored on the heap, with <markup> & more");
      case 5:
        // Until a first node has been kept there is nothing to share, and a plain string takes its
        // place. The kept node outlives the tree it was made in, so later trees can hold nodes of
        // earlier ones.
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
    // The unsigned arithmetic wraps modulo 2 to the 64th, which is well defined. The low bits of
    // such a generator repeat after short cycles, so the result is taken from bit 33 upwards
    // before the remainder is formed. bound must not be 0.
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
    // Both writers run on the same tree and the slow one gives the expected text. ASSERT ends the
    // test at the first difference, with the description of the tree in the message, rather than
    // repeating one cause over many trees.
    ASSERT_EQ(XMLString(tree), literalXMLString(tree))
        << "tree " << i << ": " << Value(tree).description();
    ASSERT_EQ(innerXML(tree), literalInnerXML(tree)) << "tree " << i;
    // Draws a value rather than a node, so that arrays and simple values also stand at the top,
    // where XMLString cannot put them.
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
  // Looks for the word anywhere in the settings without splitting them, so a word must not be part
  // of another one, and an unknown word is silently ignored.
  auto has = [&](std::string_view word) { return settings.find(word) != std::string_view::npos; };
  reader.setCollapseTextNodes(!has("-collapse"));
  reader.setStripEmptyNodes(!has("-strip"));
  reader.setTrimWhiteSpace(!has("-trim"));
  reader.setAlwaysUseArrays(has("+arrays"));
  reader.setPreserveComments(has("+comments"));
  reader.setWrapRootNode(has("+wrap"));
  // The mode words are tested one after the other, so if two for the same mode were given, the
  // later test would win. Without any of them the reader keeps its own default.
  if (has("table")) reader.setAttributesMode(AttributesMode::AttributeTable);
  if (has("bare")) reader.setAttributesMode(AttributesMode::BareKeys);
  // Passes a number instead of an enumerator. The "noattributes" row below shows the effect: the
  // attribute is missing from the tree, and so from the text.
  if (has("noattributes")) reader.setAttributesMode(std::int64_t{7});
  if (has("every")) reader.setNodeNameMode(NodeNameMode::NameOnEveryElement);
  // Likewise a number in place of an enumerator, after which the tree carries no node names. A
  // document with one child then gives a dictionary with a single key, and the writer puts that
  // child at the top in place of the lost root element.
  if (has("nonames")) reader.setNodeNameMode(std::int64_t{5});
  return reader;
}

TEST(WriterOnReadTrees, WritesWhatEachSettingLeaves) {
  const std::string example = "<root a=\"1\"><item>x</item><item>y</item><empty/></root>";
  // With the default settings the empty element is dropped while reading, and the two items,
  // merged into one array, come back separated by a line feed that the document did not have.
  const std::string exampleText = "<root a=\"1\"><item>x</item>\n<item>y</item></root>";
  struct Case {
    const char* settings;
    std::string document;
    std::string expected;
  };
  // Two groups of rows need working out. An attribute called "_comments" becomes the key
  // "__comments" once the reader adds its underscore, so it is written back as a comment, hyphens
  // spaced. In the "-trim" row the text pieces are a line feed with two spaces and a lone line
  // feed; joining them with one line feed, and the result to the child with another, gives the run
  // of white space expected there.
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
  // With an error code passed in, a directory that cannot be opened gives the end iterator instead
  // of an exception, so the loop simply does not run and the generated documents are used alone.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(corpus, error)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    // Opened in binary mode so that no platform translates line ends: the documents must reach the
    // reader byte for byte.
    std::ifstream file(entry.path(), std::ios::binary);
    documents.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return documents;
}

TEST(WriterAgainstLiteral, GivesTheSameTextOnReadTrees) {
  // Each entry is one call of readerWith, chosen so that the trees differ in shape: loose white
  // space and comments, arrays around single children, attribute tables, attributes among the
  // children, and a wrapped root.
  const char* const kSettings[] = {"",
                                   "-collapse -strip -trim +comments",
                                   "+arrays -strip",
                                   "table",
                                   "bare every",
                                   "+wrap +comments"};
  for (const std::string& document : sampleDocuments()) {
    for (const char* settings : kSettings) {
      Dictionary tree = readerWith(settings).dictionaryWithString(document);
      // The document may be large, so the message shows its first 200 bytes at most.
      ASSERT_EQ(XMLString(tree), literalXMLString(tree)) << settings << "\n"
                                                         << document.substr(0, 200);
    }
  }
}

TEST(WriterOnReadTrees, WritesTextThatReadsBackToTheSameTree) {
  for (bench::Shape shape : bench::kAllShapes) {
    Dictionary tree = dictionaryWithXMLString(bench::makeDocument(shape, 50000, 3));
    // Guards the comparison after it: if reading failed both times, two empty trees would compare
    // equal and the round trip would seem to hold.
    ASSERT_FALSE(tree.empty());
    EXPECT_TRUE(dictionaryWithXMLString(XMLString(tree)) == tree) << bench::shapeName(shape);
  }
}

// ---------------------------------------------------------------------------------------------
// Bad trees

TEST(WriterOnBadTrees, WritesAMillionLevelsWithoutRecursion) {
  // Far deeper than a call stack usually allows, so the slow writer cannot give the expected text
  // here; it is built by hand instead.
  constexpr std::size_t kLevels = 1000000;
  Dictionary top = Dictionary::make();
  Dictionary current = top;
  for (std::size_t i = 0; i < kLevels; ++i) {
    Dictionary next = Dictionary::make();
    // set stores a handle to the same dictionary that next refers to. Moving current on to it
    // therefore extends the tree under top, one level each time round.
    current.set("a", next);
    current = next;
  }
  current.set("__text", "end");
  std::string expected;
  for (std::size_t i = 0; i < kLevels; ++i) expected += "<a>";
  expected += "end";
  for (std::size_t i = 0; i < kLevels; ++i) expected += "</a>";
  // The top has one key and no name, so the text starts with the first "a" element. It runs to
  // 7,000,003 characters, three and four for each pair of tags and three for "end"; comparing
  // inside EXPECT_TRUE keeps a failure from printing both strings.
  EXPECT_TRUE(XMLString(top) == expected);

  // The same depth made of arrays alone. Arrays add no element of their own, so a million of them
  // around one string still come out as a single element.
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
  // The entry that leads back to the node being written gives an empty piece rather than being
  // left out, and the join then puts a line feed after the element for "x".
  EXPECT_EQ(XMLString(self), "<r><x>1</x>\n</r>");

  Dictionary loop = Dictionary::make();
  loop.set("a", loop);
  EXPECT_EQ(XMLString(loop), "");  // one key, no name: the content, which is the loop itself

  // A loop through two nodes. While the child is being written the parent is still open, so "back"
  // gives an empty piece; the line feed before the "t" element is the mark it leaves. The "_id"
  // entry is not a piece, as it goes into the tag.
  Dictionary parent = Dictionary::make({{"__name", "p"}});
  Dictionary child = Dictionary::make({{"_id", "c"}});
  parent.set("child", child);
  child.set("back", parent);
  child.set("t", "x");
  EXPECT_EQ(XMLString(parent), "<p><child id=\"c\">\n<t>x</t></child></p>");

  // The array holds itself at index 1. That position turns into an empty piece between the two
  // items, which shows as two line feeds in a row.
  Array items = Array::make({"x"});
  items.push_back(items);
  items.push_back("y");
  EXPECT_EQ(XMLString(Dictionary::make({{"__name", "n"}, {"item", items}})),
            "<n><item>x</item>\n\n<item>y</item></n>");

  // Counted storage never frees a loop left in place.
  self.remove("self");
  loop.remove("a");
  child.remove("back");
  // Index 1 is the entry that refers to the array itself; the strings on either side of it are
  // harmless to keep.
  items.remove(1);

  // A node held by nothing but its own entry, written through that entry.
  Dictionary alone = Dictionary::make({{"__name", "r"}});
  alone.set("self", alone);
  // Points at the entry inside the dictionary, not at a copy, so it adds no count of its own.
  // After the handle is dropped in the next statement, this entry is what keeps the node alive.
  const Value* onlyReference = alone.find("self");
  alone = Dictionary();
  // The node is entered through its own entry, so the writer cannot rely on a handle held by the
  // caller. Inside, "self" is the node now open and gives nothing, so no content is left; the
  // "__name" is not read because the caller gives the name.
  EXPECT_EQ(XMLURLParser::XMLStringForNode(*onlyReference, "s"), "<s/>");
  // Cuts the loop and with it the last lasting hold on the node. onlyReference points into storage
  // that is gone after this and must not be used again.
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
    // The new node goes into the one before it, found at size() - 2 since the new one has just
    // been added at the end. After the loop chain has 101 nodes linked by 100 "a" keys.
    chain[chain.size() - 2].set("a", chain.back());
  }
  // The last node, number 100, leads back to number 50, so the loop spans 51 nodes and is met only
  // at the very bottom.
  chain.back().set("up", chain[50]);
  chain.back().set("__text", "end");
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "<a>";
  // The innermost node has two pieces, the empty one for "up" and the text, which explains the
  // line feed in front of "end". The top node has one key and no name, so no tag comes before the
  // first "a".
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
  // empties holds nothing but elements that need the short form; mixed alternates four shapes so
  // that the ends of output pieces meet different neighbours.
  Array empties = Array::make();
  Array mixed = Array::make();
  for (int i = 0; i < 400000; ++i) {
    std::string id = std::to_string(i);
    empties.push_back(Value(Dictionary::make({{"_id", Value(id)}})));
    // Case 0 is an element with an attribute and no content. Case 1 has an empty child and a
    // nested empty array, whose empty piece leaves a line feed behind the child. Case 2 goes three
    // levels down to an empty string, which keeps both its tags. The rest are plain strings with a
    // character that needs encoding.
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
  // The first tree has a name. The second has none but two keys, so it is written under "root"
  // with its text after the items. The third comes from a generated document and so has the shapes
  // that the reader makes.
  return {Dictionary::make({{"__name", "r"}, {"item", Value(empties)}}),
          Dictionary::make({{"item", Value(mixed)}, {"__text", "tail"}}),
          dictionaryWithXMLString(bench::makeDocument(bench::Shape::Records, 3000000, 1))};
}

TEST(WriteInPieces, PiecesJoinToTheTextOfTheStringForms) {
  for (const Dictionary& tree : treesOfManyPieces()) {
    std::string joined;
    int pieces = 0;
    // Copies each piece when it is handed over and returns true to ask for more. It refers to the
    // local string joined, which hides the function of that name here and has to be cleared before
    // the sink is used for another write.
    XMLSink sink = [&](std::string_view piece) {
      joined.append(piece);
      ++pieces;
      return true;
    };
    EXPECT_TRUE(writeXMLString(tree, sink));
    EXPECT_EQ(joined, XMLString(tree));
    // Shows that the tree is large enough for the test to mean something: with one single piece,
    // joining would prove nothing.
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
  // Taken from the slow writer while the array is still free of loops. Once the array holds
  // itself, that writer would recurse without end, so the expected text is edited by hand after
  // this.
  std::string expected = literalForNode(Value(big), "v");
  EXPECT_EQ(XMLURLParser::XMLStringForNode(Value(big), "v"), expected);
  Dictionary back = Dictionary::make({{"back", Value(big)}});
  // Element 15000 becomes a dictionary whose only entry is the whole array. Written from the
  // array, that entry is met while the array is open and gives nothing, so the element is left
  // without content.
  big.set(15000, Value(back));
  // The replaced text is 19 characters long: 3 + 3 for the start tags, 5 for the number, 4 + 4 for
  // the end tags. The number occurs once in the array, so find lands on the right element.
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
  // One refusal ends the write: no later piece is offered, and the false from the sink becomes the
  // result of the call.
  EXPECT_EQ(offered, 1);
  offered = 0;
  // For absent input the result is true even though the sink would refuse, because success means
  // that nothing was turned down, and here nothing is offered.
  EXPECT_TRUE(writeXMLString(Dictionary(), refusing));
  EXPECT_TRUE(writeInnerXML(Dictionary(), refusing));
  EXPECT_TRUE(writeXMLStringForNode(Value(), "n", refusing));
  EXPECT_EQ(offered, 0);
}

// ---------------------------------------------------------------------------------------------
// Write options

const XMLWriteOptions kEveryOptionSet[] = {
    {},
    {.indent = 2},
    {.declaration = true},
    {.characterReferences = true},
    {.indent = 4, .declaration = true, .characterReferences = true},
};

// Options left at their defaults, and the checked forms of a tree they accept, give the text of
// the forms without them, byte for byte.
TEST(WriteOptions, DefaultsAndCheckedFormsGiveTheTextOfThePlainForms) {
  RandomTrees trees(777);
  XMLWriteError error;
  // Counts the trees that the checked form accepts. Random keys such as "x y" and the empty one
  // are no XML names, so many trees are refused, and without the count the comparison of accepted
  // texts might never have run.
  std::size_t checkedWrites = 0;
  for (int i = 0; i < 2000; ++i) {
    Dictionary tree = trees.node(4);
    const std::string plain = XMLString(tree);
    ASSERT_EQ(XMLString(tree, XMLWriteOptions{}), plain) << "tree " << i;
    ASSERT_EQ(innerXML(tree, XMLWriteOptions{}), innerXML(tree)) << "tree " << i;
    std::string checked = XMLString(tree, error);
    if (!error) {
      ASSERT_EQ(checked, plain) << "tree " << i;
      ++checkedWrites;
    } else {
      ASSERT_EQ(checked, "") << "tree " << i;
    }
    // Judged separately from XMLString: content may be several elements or text alone, so a tree
    // refused as a document can still be accepted here.
    checked = innerXML(tree, error);
    if (!error) {
      ASSERT_EQ(checked, innerXML(tree)) << "tree " << i;
    }
    Value child = trees.value(3);
    checked = XMLURLParser::XMLStringForNode(child, "n", error);
    if (!error) {
      ASSERT_EQ(checked, XMLURLParser::XMLStringForNode(child, "n")) << "value " << i;
    }
  }
  EXPECT_GT(checkedWrites, 100u);
}

TEST(WriteOptions, IndentsNodesThatHoldNoText) {
  // Covers a comment, an array mixing a node and a string, an empty array, a node with text beside
  // a child, and an empty node, so that each rule of indentation shows in one text.
  Dictionary feed = Dictionary::make(
      {{"__name", "feed"},
       {"_v", "2"},
       {"__comments", Array::make({"c"})},
       {"item", Array::make({Dictionary::make({{"t", "x"}, {"u", "y"}}), "plain"})},
       {"empty", Array::make()},
       {"mixed", Dictionary::make({{"b", Dictionary::make({{"c", "1"}})}, {"__text", "t"}})},
       {"none", Dictionary::make()}});
  // Each piece gets a line of its own, indented by two spaces per level, and a simple value stays
  // on the line of its tags. The empty array leaves no blank line, although without indentation it
  // would add an empty piece.
  EXPECT_EQ(XMLString(feed, {.indent = 2}),
            "<feed v=\"2\">\n"
            "  <!--c-->\n"
            "  <item>\n"
            "    <t>x</t>\n"
            "    <u>y</u>\n"
            "  </item>\n"
            "  <item>plain</item>\n"
            "  <mixed><b><c>1</c></b>\nt</mixed>\n"  // text: as without indentation, inside too
            "  <none/>\n"
            "</feed>");
  Dictionary top = Dictionary::make({{"a", Dictionary::make({{"b", "1"}})}, {"c", "2"}});
  // Content starts at level 0, so "a" stands at the margin and its child is one space in. There is
  // no line feed after the last element.
  EXPECT_EQ(innerXML(top, {.indent = 1}), "<a>\n <b>1</b>\n</a>\n<c>2</c>");
  EXPECT_EQ(XMLURLParser::XMLStringForNode(Array::make({"a", top}), "v", {.indent = 3}),
            "<v>a</v>\n<v>\n   <a>\n      <b>1</b>\n   </a>\n   <c>2</c>\n</v>");
  EXPECT_EQ(XMLString(Dictionary::make({{"e", Array::make()}}), {.indent = 2}), "");
  EXPECT_EQ(XMLString(Dictionary::make({{"__name", "r"}, {"e", Array::make()}}), {.indent = 2}),
            "<r/>");
  // The width is brought into range instead of being rejected: a negative one acts like none, and
  // anything above 64 acts like 64.
  EXPECT_EQ(XMLString(top, {.indent = -3}), XMLString(top));
  EXPECT_EQ(XMLString(top, {.indent = 1000}), XMLString(top, {.indent = 64}));
}

TEST(WriteOptions, DeclarationComesFirstOnEveryEntryPoint) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Dictionary tree = Dictionary::make({{"__name", "r"}, {"a", "1"}});
  EXPECT_EQ(XMLString(tree, {.declaration = true}), declaration + XMLString(tree));
  EXPECT_EQ(innerXML(tree, {.declaration = true}), declaration + innerXML(tree));
  EXPECT_EQ(XMLURLParser::XMLStringForNode("x", "e", {.declaration = true}),
            declaration + "<e>x</e>");
  // Absent input gives no text at all, not even the declaration, so an empty result still tells
  // the caller that there was nothing to write.
  EXPECT_EQ(XMLString(Dictionary(), {.declaration = true}), "");
  EXPECT_EQ(XMLURLParser::XMLStringForNode(Value(), "e", {.declaration = true}), "");
}

// White space that reading would change is written as references, and reads back as it was.
TEST(WriteOptions, CharacterReferencesKeepWhiteSpaceAcrossARoundTrip) {
  // Trimming has to be off, or white space at the ends of the text would be lost while reading.
  // The table mode makes the reader store attributes under "__attributes", as the trees below do;
  // otherwise the comparison would fail on the shape alone.
  XMLURLParser keepAll = readerWith("-trim table");
  const std::string texts[] = {"a\tb", "line\nfeed", "carriage\rreturn", "\r\n", " \t\n\r "};
  for (const std::string& text : texts) {
    Dictionary tree = Dictionary::make({{"__name", "r"},
                                        {"__attributes", Dictionary::make({{"v", Value(text)}})},
                                        {"__text", Value(text)}});
    std::string written = XMLString(tree, {.characterReferences = true});
    EXPECT_TRUE(keepAll.dictionaryWithString(written) == tree) << written;
    // The counterpart that shows the option is needed. Each text holds a tab, line feed or
    // carriage return, and an XML reader turns these into spaces inside attribute values when they
    // stand there unescaped.
    EXPECT_FALSE(keepAll.dictionaryWithString(XMLString(tree)) == tree) << XMLString(tree);
  }
  // The two places follow different rules. In the attribute all three characters need references,
  // while in element text a tab and a line feed survive reading and only the carriage return,
  // which a reader would turn into a line feed, has to be written as one.
  EXPECT_EQ(XMLString(Dictionary::make({{"__name", "r"}, {"_v", "\t\n\r"}, {"__text", "\t\n\r"}}),
                      {.characterReferences = true}),
            "<r v=\"&#9;&#10;&#13;\">\t\n&#13;</r>");
  // A free text may end up in an attribute, and here the stricter attribute rule applies: the tab
  // and the line feed become references too.
  EXPECT_EQ(XMLEncodedString("a\tb\n\r<", {.characterReferences = true}), "a&#9;b&#10;&#13;&lt;");
}

// Indentation, a declaration and references change the text but not the tree read back with the
// default settings; the checked forms accept every tree the reader gives.
TEST(WriteOptions, ReadTreesReadBackTheSameThroughEveryOption) {
  const char* const kSettings[] = {"", "table", "+comments", "+arrays -strip"};
  XMLWriteError error;
  for (const std::string& document : sampleDocuments()) {
    for (const char* settings : kSettings) {
      XMLURLParser reader = readerWith(settings);
      Dictionary tree = reader.dictionaryWithString(document);
      // References keep white space in attribute values that the plain text loses.
      Dictionary expected[] = {
          reader.dictionaryWithString(XMLString(tree)),
          reader.dictionaryWithString(XMLString(tree, {.characterReferences = true}))};
      for (const XMLWriteOptions& options : kEveryOptionSet) {
        std::string written = XMLString(tree, options);
        // The flag serves as an index: 0 picks the tree read from the plain text, 1 the one read
        // from the text with references. Comparing with the original tree would not do, as the
        // plain text may lose white space in attribute values.
        ASSERT_TRUE(reader.dictionaryWithString(written) == expected[options.characterReferences])
            << settings << " indent " << options.indent << "\n"
            << written.substr(0, 300);
        // Reuses one error object for many writes; an accepted write clears it. If the texts
        // differ, its message and key path say what was refused.
        ASSERT_TRUE(XMLString(tree, options, error) == written)
            << error.message << " " << error.keyPath;
      }
    }
  }
}

// Past 512 levels indentation stops, so a deep tree's text grows with its depth, not its square.
TEST(WriteOptions, IndentationStopsDeepDown) {
  // Builds one chain of 3000 nested elements, each with its level as an attribute, so that each
  // node has something to write besides its child.
  Dictionary top = Dictionary::make({{"__name", "r"}});
  Dictionary current = top;
  for (int level = 0; level < 3000; ++level) {
    Dictionary next = Dictionary::make({{"_l", Value(level)}});
    current.set("n", Value(next));
    current = next;
  }
  std::string written = XMLString(top, {.indent = 2});
  // Allows 20 bytes for the tags of each element, plus 512 levels with at most 1024 spaces before
  // the start tag and as many before the end tag: 60,000 + 1,048,576. Without the stop, 3000
  // levels would need about 18 million spaces, so the bound tells the two apart clearly.
  EXPECT_LT(written.size(), 3000u * 20 + 512u * 512 * 2 * 2);
  // Two spaces per level make 1024 at level 512, the deepest indentation expected; 1026 would be
  // level 513 and must not occur.
  EXPECT_NE(written.find("\n" + std::string(1024, ' ') + "<n"), std::string::npos);
  EXPECT_EQ(written.find("\n" + std::string(1026, ' ') + "<n"), std::string::npos);
  EXPECT_TRUE(dictionaryWithXMLString(written) == dictionaryWithXMLString(XMLString(top)));
}

// The elements of a large array, written in blocks on several threads, are indented as the
// elements of a small one.
TEST(WriteOptions, LargeArraysAreIndentedLikeSmallOnes) {
  Array big = Array::make();
  std::string expected = "<r>";
  for (int i = 0; i < 20000; ++i) {
    big.push_back(Value(Dictionary::make({{"i", Value(i)}})));
    // Written by hand and not taken from a smaller array, so the text pins the levels: the element
    // two spaces in, its child four, and the end tag back at two.
    expected += "\n  <v>\n    <i>" + std::to_string(i) + "</i>\n  </v>";
  }
  expected += "\n</r>";
  Dictionary tree = Dictionary::make({{"__name", "r"}, {"v", Value(big)}});
  EXPECT_TRUE(XMLString(tree, {.indent = 2}) == expected);
  std::string joined;
  // Repeats the write through a sink, as the pieces of the blocks must also arrive in document
  // order when they are handed over one by one.
  EXPECT_TRUE(writeXMLString(tree,
                             [&](std::string_view piece) {
                               joined += piece;
                               return true;
                             },
                             {.indent = 2}));
  EXPECT_TRUE(joined == expected);
}

// ---------------------------------------------------------------------------------------------
// Checked writes

struct Refusal {
  // One tree that the checked forms refuse, with the code and place they have to report. The path
  // joins keys with dots and puts array positions in brackets; it starts below the top node, whose
  // own name is not part of it, and attribute keys keep their underscore.
  const char* what;
  Dictionary tree;
  int code;
  std::string keyPath;
};

std::vector<Refusal> refusals() {
  using E = XMLWriteError;
  // Puts the value in question behind two good elements, a string and a dictionary, so that a path
  // ending in [2] proves the positions are counted.
  auto items = [](Value third) {
    return Array::make({"a", Dictionary::make({{"t", "b"}}), third});
  };
  // Some bytes need working out. C0 AF spells the slash in two bytes where one would do, ED A0 80
  // would be U+D800, half of a surrogate pair, F4 90 80 80 would be U+110000, just past the last
  // code point, and CC 80 is U+0300, a combining mark that may follow in a name but not begin one.
  // The path is empty for the empty key and also where the document has no element.
  return {
      {"control character at depth",
       Dictionary::make(
           {{"__name", "rss"},
            {"channel",
             Dictionary::make({{"item", items(Dictionary::make({{"title", "x\x01y"}}))}})}}),
       E::kInvalidCharacter, "channel.item[2].title"},
      {"array element", Dictionary::make({{"__name", "r"}, {"v", items("\x1F")}}),
       E::kInvalidCharacter, "v[2]"},
      {"nested arrays",
       Dictionary::make({{"__name", "r"}, {"v", Array::make({"a", Array::make({"b", "\x0B"})})}}),
       E::kInvalidCharacter, "v[1][1]"},
      {"attribute value",
       Dictionary::make({{"__name", "r"}, {"item", items(Dictionary::make({{"_href", "\x0C"}}))}}),
       E::kInvalidCharacter, "item[2]._href"},
      {"attribute table value",
       Dictionary::make(
           {{"__name", "r"},
            {"x", Dictionary::make(
                      {{"__attributes", Dictionary::make({{"ok", "1"}, {"v", "\xFF"}})}})}}),
       E::kInvalidUTF8, "x.__attributes.v"},
      {"text of a node", Dictionary::make({{"__name", "r"}, {"__text", std::string("a\0b", 3)}}),
       E::kInvalidCharacter, "__text"},
      {"text piece",
       Dictionary::make(
           {{"__name", "r"},
            {"n", Dictionary::make({{"__text", Array::make({"a", "\x02"})}, {"c", "x"}})}}),
       E::kInvalidCharacter, "n.__text[1]"},
      {"comment",
       Dictionary::make({{"__name", "r"}, {"__comments", Array::make({"ok", "\xEF\xBF\xBE"})}}),
       E::kInvalidCharacter, "__comments[1]"},
      {"U+FFFF", Dictionary::make({{"__name", "r"}, {"t", "\xEF\xBF\xBF"}}), E::kInvalidCharacter,
       "t"},
      {"overlong", Dictionary::make({{"__name", "r"}, {"t", "\xC0\xAF"}}), E::kInvalidUTF8, "t"},
      {"surrogate", Dictionary::make({{"__name", "r"}, {"t", "\xED\xA0\x80"}}), E::kInvalidUTF8,
       "t"},
      {"cut short", Dictionary::make({{"__name", "r"}, {"t", "ab\xE2\x82"}}), E::kInvalidUTF8, "t"},
      {"above U+10FFFF", Dictionary::make({{"__name", "r"}, {"t", "\xF4\x90\x80\x80"}}),
       E::kInvalidUTF8, "t"},
      {"long text", Dictionary::make({{"__name", "r"}, {"t", std::string(100000, 'a') + "\x03"}}),
       E::kInvalidCharacter, "t"},
      {"space in a key", Dictionary::make({{"a b", "1"}}), E::kInvalidName, "a b"},
      {"digit first", Dictionary::make({{"__name", "r"}, {"x", Dictionary::make({{"1st", "1"}})}}),
       E::kInvalidName, "x.1st"},
      {"markup in a key", Dictionary::make({{"__name", "r"}, {"x<y", Dictionary::make()}}),
       E::kInvalidName, "x<y"},
      {"empty key", Dictionary::make({{"__name", "r"}, {"", "v"}}), E::kInvalidName, ""},
      {"attribute name",
       Dictionary::make({{"__name", "r"}, {"c", Dictionary::make({{"_a b", "1"}})}}),
       E::kInvalidName, "c._a b"},
      {"empty attribute name", Dictionary::make({{"__name", "r"}, {"_", "1"}}), E::kInvalidName,
       "_"},
      {"attribute table name",
       Dictionary::make({{"__name", "r"}, {"__attributes", Dictionary::make({{"h=r", "1"}})}}),
       E::kInvalidName, "__attributes.h=r"},
      {"node name", Dictionary::make({{"__name", "a b"}}), E::kInvalidName, "__name"},
      {"node name that is a number", Dictionary::make({{"__name", 5}, {"a", "1"}}), E::kInvalidName,
       "__name"},
      {"name starting with a combining mark",
       Dictionary::make({{"__name", "r"}, {"\xCC\x80x", "1"}}), E::kInvalidName, "\xCC\x80x"},
      {"name not UTF-8", Dictionary::make({{"__name", "r"}, {"a\xFF", "1"}}), E::kInvalidUTF8,
       "a\xFF"},
      {"several top elements", Dictionary::make({{"item", items("c")}}), E::kSeveralElements,
       "item[1]"},
      {"no element: text", Dictionary::make({{"__text", "t"}}), E::kNoElement, ""},
      {"no element: empty array", Dictionary::make({{"item", Array::make()}}), E::kNoElement, ""},
      {"no element: an attribute", Dictionary::make({{"_a", "1"}}), E::kNoElement, ""},
  };
}

TEST(CheckedWrite, RefusesWhatWouldNotReadBackAndSaysWhere) {
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    XMLWriteError error;
    // A refused write returns no partial text, so a caller that ignores the error gets an empty
    // string and not half a document.
    EXPECT_EQ(XMLString(refusal.tree, error), "");
    EXPECT_EQ(error.code, refusal.code);
    EXPECT_EQ(error.keyPath, refusal.keyPath);
    EXPECT_FALSE(error.message.empty());
    // The same fault through the other forms, and with options.
    XMLWriteError again;
    std::string written;
    EXPECT_FALSE(writeXMLString(
        refusal.tree,
        [&](std::string_view piece) {
          written += piece;
          return true;
        },
        {.indent = 2, .characterReferences = true}, again));
    // Holds for the long text too: its bad character comes after 100,000 good ones, and still
    // nothing has reached the sink.
    EXPECT_EQ(written, "");
    EXPECT_EQ(again.code, refusal.code);
    EXPECT_EQ(again.keyPath, refusal.keyPath);
    // Confirms that the refusal has a reason: the text of the unchecked form must not read back to
    // the same tree. The two codes about the number of top elements are left out, as they concern
    // the form of a document and not a character or a name.
    EXPECT_FALSE(dictionaryWithXMLString(XMLString(refusal.tree)) == refusal.tree &&
                 refusal.code != XMLWriteError::kSeveralElements &&
                 refusal.code != XMLWriteError::kNoElement);
  }
}

TEST(CheckedWrite, MessagesAreFixedAndNameTheCharacter) {
  XMLWriteError error;
  XMLString(Dictionary::make({{"__name", "r"}, {"t", "\x01"}}), error);
  EXPECT_EQ(error.message, "U+0001 cannot be written in XML");
  // The character is given as a number next to the message, so a caller need not take it out of
  // the text.
  EXPECT_EQ(error.character, U'\x01');
  XMLString(Dictionary::make({{"__name", "r"}, {"t", "\xEF\xBF\xBE"}}), error);
  EXPECT_EQ(error.message, "U+FFFE cannot be written in XML");
  XMLString(Dictionary::make({{"a b", "1"}}), error);
  EXPECT_EQ(error.message, "not an XML name");
  // Back to 0, although the same object held U+FFFE after the write before: each write sets all
  // fields anew, and a bad name has no single character to report.
  EXPECT_EQ(error.character, 0u);
  XMLString(Dictionary::make({{"__name", "r"}}), error);
  EXPECT_FALSE(error);  // cleared by a write that succeeds
  EXPECT_EQ(error.message, "");
}

TEST(CheckedWrite, AcceptsWhatXMLCanHold) {
  // These stand at the edges of what XML allows: U+007F and U+0085 are control characters it
  // accepts, U+FFFD is the last code point before the two it forbids, and U+10FFFF is the last of
  // all.
  const std::string texts[] = {"\t\n\r",           "\x7F",
                               "\xC2\x85",         "\xEF\xBF\xBD",
                               "\xF4\x8F\xBF\xBF", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
                               "a < b & \"c\""};
  XMLWriteError error;
  for (const std::string& text : texts) {
    Dictionary tree = Dictionary::make({{"__name", "r"}, {"_a", Value(text)}, {"t", Value(text)}});
    std::string written = XMLString(tree, error);
    EXPECT_FALSE(error) << error.message;
    EXPECT_EQ(written, XMLString(tree));
    // The braces matter: with parentheses the line would declare a function. Parsing is checked
    // rather than equality of trees, because reading changes white space such as the tab and
    // carriage return of the first text.
    XMLParser parser{std::string_view(written)};
    EXPECT_TRUE(parser.parse()) << written;
  }
  const char* const names[] = {
      "a", "_x", "x:y", "a-b.c_d9", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"};
  for (const char* name : names) {
    // Uses the name as element, attribute and child at once. For "_x" the last entry is an
    // attribute as well, since the key begins with an underscore, so the element gets the
    // attributes "_x" and "x" and no child.
    Dictionary tree =
        Dictionary::make({{"__name", name}, {std::string("_") + name, "1"}, {name, "2"}});
    std::string written = XMLString(tree, error);
    EXPECT_FALSE(error) << name << ": " << error.message;
    EXPECT_TRUE(dictionaryWithXMLString(written) == tree) << written;
  }
  // Underscore keys a table replaces are not written, so they are not judged.
  Dictionary replaced = Dictionary::make(
      {{"__name", "r"}, {"_a b", "\x01"}, {"__attributes", Dictionary::make({{"a", "1"}})}});
  EXPECT_EQ(XMLString(replaced, error), "<r a=\"1\"/>");
  EXPECT_FALSE(error);
  // innerXML is content, not a document: several elements, text alone, or nothing.
  Dictionary several = Dictionary::make({{"item", Array::make({"a", "b"})}});
  EXPECT_EQ(innerXML(several, error), "<item>a</item>\n<item>b</item>");
  EXPECT_FALSE(error);
  EXPECT_EQ(innerXML(Dictionary::make({{"__text", "t"}}), error), "t");
  EXPECT_FALSE(error);
  // Two elements without one around them are accepted here, as with innerXML: the rule of a single
  // top element applies to XMLString.
  EXPECT_EQ(XMLURLParser::XMLStringForNode(several["item"], "v", error), "<v>a</v>\n<v>b</v>");
  EXPECT_FALSE(error);
}

// Text outside ASCII is checked many bytes at a time: a fault must be found wherever it stands
// among such characters (inside a block of them, across the end of one, in the last bytes), and
// text without one must come out as the unchecked form writes it.
TEST(CheckedWrite, FindsAFaultWhereverItStandsAmongCharactersOutsideASCII) {
  // Characters of two, three, four and one byte, plus one that has to be encoded, so that
  // character borders fall at changing offsets of a block and encoding happens in between.
  const std::string characters[] = {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "a", "&"};
  struct Fault {
    std::string bytes;
    int code;
  };
  const Fault faults[] = {{"\x01", XMLWriteError::kInvalidCharacter},
                          {"\xFF", XMLWriteError::kInvalidUTF8},
                          {"\xEF\xBF\xBE", XMLWriteError::kInvalidCharacter},
                          {"\xED\xA0\x80", XMLWriteError::kInvalidUTF8}};
  XMLWriteError error;
  for (std::size_t length = 0; length < 48; ++length) {
    std::string text;
    std::size_t middle = 0;  // a character boundary near the middle
    for (std::size_t i = 0; i < length; ++i) {
      if (i == length / 2) middle = text.size();
      // The step of 7 modulo 5 moves on by 2, so all five characters take turns, and adding length
      // shifts the start. For length 3 the picks are 3, 0 and 2.
      text += characters[(i * 7 + length) % 5];
    }
    // The two keys lead to the two places with different encoding, element text and attribute
    // value, and both must report a fault under that same key.
    for (const std::string_view key : {"t", "_a"}) {
      Dictionary clean = Dictionary::make({{"__name", "r"}, {key, Value(text)}});
      EXPECT_EQ(XMLString(clean, error), XMLString(clean)) << text;
      EXPECT_FALSE(error) << text;
      // Cut short at its very end: the last character lacks its last byte.
      if (text.size() >= 2 && static_cast<unsigned char>(text.back()) >= 0x80) {
        std::string cut = text.substr(0, text.size() - 1);
        if (static_cast<unsigned char>(cut.back()) >= 0x80) {
          XMLString(Dictionary::make({{"__name", "r"}, {key, Value(cut)}}), error);
          EXPECT_EQ(error.code, XMLWriteError::kInvalidUTF8) << cut;
        }
      }
      for (const Fault& fault : faults) {
        // All three places are character borders, so the inserted bytes are the sole fault. In the
        // middle of a character they would break it as well, and the expected code might differ.
        for (std::size_t at : {std::size_t{0}, middle, text.size()}) {
          std::string faulty = text.substr(0, at) + fault.bytes + text.substr(at);
          XMLString(Dictionary::make({{"__name", "r"}, {key, Value(faulty)}}), error);
          EXPECT_EQ(error.code, fault.code) << faulty;
          EXPECT_EQ(error.keyPath, key) << faulty;
        }
      }
    }
  }
}

// Names found good are remembered while writing: one that looks like them (the same length,
// first and last bytes; the same place among the keys of a node alike; a good one with a byte
// more) is still judged on its own.
TEST(CheckedWrite, ANameFoundGoodDoesNotPassForALookAlike) {
  // The last byte of the fourth name is spelled as an escape because a plain "e" after the one
  // before it would be read as a further hexadecimal digit. The fifth is "name" with a zero byte
  // added, which needs the explicit length.
  const std::string lookAlikes[] = {"na e", "na<e", "n\x01me", "na\xFF\x65",
                                    std::string("name\0", 5)};
  XMLWriteError error;
  for (const std::string& bad : lookAlikes) {
    // Two of these stand before each record with the bad name, so "name" and "_name" have been
    // accepted twice by the time their look-alike arrives.
    auto good = [] {
      return Dictionary::make({{"name", "1"}, {"note", "2"}, {"_name", "3"}, {"_nome", "4"}});
    };
    Array elements = Array::make({good(), good(), Dictionary::make({{"name", "1"}, {bad, "2"}})});
    Array attributes =
        Array::make({good(), good(), Dictionary::make({{"_name", "1"}, {"_" + bad, "2"}})});
    // Here the bad name takes the exact position of "name" among the four keys, whereas above it
    // came second, after a good one. The two attribute arrays make the same distinction.
    Array elementsInPlace = Array::make(
        {good(), good(),
         Dictionary::make({{bad, "1"}, {"note", "2"}, {"_name", "3"}, {"_nome", "4"}})});
    Array attributesInPlace = Array::make(
        {good(), good(),
         Dictionary::make({{"name", "1"}, {"note", "2"}, {"_" + bad, "3"}, {"_nome", "4"}})});
    for (const Array& records : {elements, attributes, elementsInPlace, attributesInPlace}) {
      EXPECT_EQ(XMLString(Dictionary::make({{"__name", "r"}, {"record", records}}), error), "");
      // Only some refusal is required, since the look-alikes break different rules; one of them is
      // not UTF-8 at all. The place is checked exactly.
      EXPECT_NE(error.code, 0) << bad;
      const bool element = records == elements || records == elementsInPlace;
      EXPECT_EQ(error.keyPath, "record[2]." + (element ? bad : "_" + bad));
    }
  }
}

// Names outside ASCII are judged as the reader judges them: whatever the checked form writes
// reads back.
TEST(CheckedWrite, WritesOnlyNamesTheReaderReads) {
  const char* const names[] = {"\xF0\x90\x80\x80", "a\xF0\x90\x80\x80", "\xC2\xB7",
                               "a\xC2\xB7",        "\xCD\xBE",          "\xE2\x80\x8C",
                               "a\xE2\x80\xBF",    "\xEF\xBC\x91",      "\xE3\x80\x85",
                               "a\xD9\xA0",        "\xEF\xB7\xB0"};
  XMLWriteError error;
  for (const char* name : names) {
    Dictionary tree =
        Dictionary::make({{"__name", "r"}, {name, "1"}, {std::string("_") + name, "2"}});
    std::string written = XMLString(tree, error);
    // The list does not say which names are good. A refusal must be for the name, and anything
    // accepted has to be parsed, so the test holds the writer to the reader and not to a table of
    // its own.
    if (error) {
      EXPECT_EQ(error.code, XMLWriteError::kInvalidName) << name;
      continue;
    }
    XMLParser parser{std::string_view(written)};
    EXPECT_TRUE(parser.parse()) << written;
  }
}

TEST(CheckedWrite, GivenNamesAndTextsAreChecked) {
  XMLWriteError error;
  EXPECT_EQ(XMLURLParser::XMLStringForNode("x", "a b", error), "");
  EXPECT_EQ(error.code, XMLWriteError::kInvalidName);
  // The name was given by the caller and is not found under any key of a tree, so there is no path
  // to report; the same goes for a bad character in the value given.
  EXPECT_EQ(error.keyPath, "");
  EXPECT_EQ(XMLURLParser::XMLStringForNode("\x01", "a", error), "");
  EXPECT_EQ(error.code, XMLWriteError::kInvalidCharacter);
  EXPECT_EQ(error.keyPath, "");
  EXPECT_EQ(XMLEncodedString("a\x01", error), "");
  EXPECT_EQ(error.code, XMLWriteError::kInvalidCharacter);
  // A tab is allowed in XML and is left as it is, because references were not asked for; only the
  // "<" changes.
  EXPECT_EQ(XMLEncodedString("a<\t", error), "a&lt;\t");
  EXPECT_FALSE(error);
  EXPECT_EQ(XMLEncodedString("\xFF", {.characterReferences = true}), "\xFF");  // unchecked
}

// A large array is written in blocks on several threads; the fault reported is the first in
// document order, with its place, and the sink gets nothing from the block that holds it on.
TEST(CheckedWrite, FindsTheFirstFaultOfALargeArray) {
  Array big = Array::make();
  for (int i = 0; i < 30000; ++i) {
    big.push_back(
        Value(Dictionary::make({{"i", Value(std::to_string(i) + std::string(60, 'x'))}})));
  }
  // The later of the two faults is set first, and they lie 16,000 elements apart. A block written
  // early on another thread must not get its fault reported ahead of the one at 9000. The calls go
  // through handles, so they change the elements held by big.
  big[25000].dictionary().set("i", "\x01");
  big[9000].dictionary().set("_a b", "1");
  Dictionary tree = Dictionary::make({{"__name", "r"}, {"v", Value(big)}});
  XMLWriteError error;
  EXPECT_EQ(XMLString(tree, error), "");
  EXPECT_EQ(error.code, XMLWriteError::kInvalidName);
  EXPECT_EQ(error.keyPath, "v[9000]._a b");
  std::size_t handedOver = 0;
  EXPECT_FALSE(writeXMLString(
      tree,
      [&](std::string_view piece) {
        handedOver += piece.size();
        return true;
      },
      error));
  // The unchecked text shows where the faulty start tag would stand, and what was handed over must
  // end before that place.
  EXPECT_LT(handedOver, XMLString(tree).find("<v a b"));
  // With the first fault gone the second one has to be found, which shows that the elements after
  // the first are judged as well.
  big[9000].dictionary().remove("_a b");
  EXPECT_EQ(XMLString(tree, {.indent = 1}, error), "");
  EXPECT_EQ(error.keyPath, "v[25000].i");
  big[25000].dictionary().set("i", "ok");
  EXPECT_TRUE(XMLString(tree, error) == XMLString(tree));
  EXPECT_FALSE(error);
  // At the top of a document, the second element is the fault, large array or not.
  EXPECT_EQ(XMLString(Dictionary::make({{"v", Value(big)}}), error), "");
  EXPECT_EQ(error.code, XMLWriteError::kSeveralElements);
  EXPECT_EQ(error.keyPath, "v[1]");
}

// A checked write into a sink hands over only text it has judged: a fault far down, after
// megabytes have gone, is still found and named, and what went before is the start of the
// unchecked text, each byte once. Arrays too short to be written in blocks, and one long enough.
TEST(CheckedWrite, HandsOverOnlyWhatPrecedesAFaultFarDown) {
  for (const std::size_t arrays : {12, 1}) {
    // Gives 5000 elements in each of twelve arrays, or 60,000 in a single one, so the amount of
    // text is about the same both times: roughly 104 bytes per element, some six megabytes in all.
    const std::size_t elements = 60000 / arrays;
    const std::string names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    Dictionary tree = Dictionary::make({{"__name", "r"}});
    for (std::size_t a = 0; a < arrays; ++a) {
      Array values = Array::make();
      for (std::size_t i = 0; i < elements; ++i) {
        values.push_back(Value(std::string(90, 'x') + "\xC3\xA9 \xE6\x97\xA5"));
      }
      tree.set(names[a], Value(values));
    }
    const std::string& lastName = names[arrays - 1];
    // The last position is 60,000 - 1 or 5000 - 1, matching elements - 1, where the faults are put
    // in below.
    const std::string lastPath = lastName + (arrays == 1 ? "[59999]" : "[4999]");
    // A handle onto the array already placed in the tree, so each set on it changes the tree that
    // is written next.
    Array lastArray = tree[lastName].array();
    struct Fault {
      Value value;
      int code;
      std::string keyPath;
    };
    const Fault faults[] = {
        {Value("ok \x01"), XMLWriteError::kInvalidCharacter, lastPath},
        {Value("ok \xE6\x97"), XMLWriteError::kInvalidUTF8, lastPath},
        {Value(Dictionary::make({{"a b", "1"}})), XMLWriteError::kInvalidName, lastPath + ".a b"}};
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.keyPath);
      lastArray.set(elements - 1, fault.value);
      const std::string plain = XMLString(tree);
      std::string joined;
      XMLWriteError error;
      EXPECT_FALSE(writeXMLString(
          tree,
          [&](std::string_view piece) {
            joined += piece;
            return true;
          },
          error));
      EXPECT_EQ(error.code, fault.code);
      EXPECT_EQ(error.keyPath, fault.keyPath);
      // More than a mebibyte must have gone out before the fault is met; otherwise the write would
      // merely have collected the text and held it back.
      EXPECT_GT(joined.size(), std::size_t{1} << 20);
      EXPECT_LT(joined.size(), plain.size() - 100);
      // What the sink got must be the start of the unchecked text, which rules out lost, doubled
      // and reordered pieces alike.
      EXPECT_TRUE(plain.compare(0, joined.size(), joined) == 0);
    }
    // Puts a good value back so that the same tree is now accepted and its whole text arrives.
    // This also undoes the last fault of the loop.
    lastArray.set(elements - 1, "ok");
    std::string joined;
    XMLWriteError error;
    EXPECT_TRUE(writeXMLString(
        tree,
        [&](std::string_view piece) {
          joined += piece;
          return true;
        },
        error));
    EXPECT_TRUE(joined == XMLString(tree));
  }
}

// The elements of an array share its name, judged at the first one written: a first element
// written as nothing (a container met again inside itself) leaves it to the next, in an array
// written in order and in one written in blocks.
TEST(CheckedWrite, AnArraysNameIsJudgedAtItsFirstElementWritten) {
  for (const std::size_t count : {3, 20000}) {
    Dictionary tree = Dictionary::make({{"__name", "r"}});
    // The first element is the tree itself. While the tree is being written it gives nothing
    // there, so the name "a b" is first used for element 1, and that is the place expected in the
    // path.
    Array items = Array::make({Value(tree)});
    for (std::size_t i = 0; i < count; ++i) items.push_back(Dictionary::make({{"v", "1"}}));
    tree.set("a b", Value(items));
    XMLWriteError error;
    EXPECT_EQ(XMLString(tree, error), "");
    EXPECT_EQ(error.code, XMLWriteError::kInvalidName);
    EXPECT_EQ(error.keyPath, "a b[1]");
    tree.remove("a b");  // counted storage never frees a loop left in place
  }
}

// A long text is encoded in pieces: a character across the end of one is still one character,
// and a fault after it is the fault found.
TEST(CheckedWrite, ACharacterAcrossPiecesOfALongTextIsWhole) {
  for (const std::string_view character : {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}) {
    // A character of four bytes then ends exactly at offset 65536, straddles it with three, two or
    // one bytes before it, or begins there; the shorter characters meet it in fewer ways.
    for (std::size_t before = 65532; before <= 65536; ++before) {
      const std::string text = std::string(before, 'a') + std::string(character) + "b";
      XMLWriteError error;
      // The text holds none of the five special characters, so the encoded form must equal the
      // input.
      EXPECT_TRUE(XMLEncodedString(text, error) == text);
      EXPECT_FALSE(error);
      for (const XMLWriteOptions& options : {XMLWriteOptions{}, {.characterReferences = true}}) {
        Dictionary tree = Dictionary::make({{"__name", "r"}, {"t", Value(text)}});
        EXPECT_TRUE(XMLString(tree, options, error) == XMLString(tree, options));
        EXPECT_FALSE(error);
        // The added character comes after the one that may lie across two pieces. If that one were
        // taken for two broken halves, the code would speak of invalid UTF-8 instead.
        tree.set("t", Value(text + "\x01"));
        EXPECT_EQ(XMLString(tree, options, error), "");
        EXPECT_EQ(error.code, XMLWriteError::kInvalidCharacter);
      }
    }
  }
}

}  // namespace
