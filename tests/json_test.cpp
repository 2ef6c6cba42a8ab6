/*
 * Checks the JSON writer and reader from both sides: tables of values with the exact text they
 * must give, tables of texts with the value or the error place they must give, and round trips
 * that join the two. One table of malformed texts feeds both the string and the FILE* reader, so
 * the two must report the same places. Reads split into pieces are judged against a read of the
 * same text on one thread, with a guard object that changes the reader's splitting for as long as
 * it lives and a running counter that shows whether pieces were really taken. The last tests push
 * depth, size and the read limits to their edges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <orvane/json.hpp>
#include <orvane/reader.hpp>
#include <orvane/value.hpp>
#include <string>
#include <vector>

#include "json/pieces.hpp"
#include "threads/cores.hpp"

namespace orvane {
namespace {

// ---------------------------------------------------------------------------------------------
// Writing

struct WriteCase {
  // Streamed into each failure, since all rows share one expectation and the line number alone
  // would not tell them apart.
  const char* name;
  Value value;
  // Compared byte for byte with toJSON under default options, so spacing, key order and the
  // capitals in hex escapes all count.
  std::string compact;
};

// Rows for malformed UTF-8 fix how many U+FFFD marks come out. E2 82 before an A gives one mark
// and the A survives; C0 AF gives two and F4 90 80 80 four, one for each byte. The whole encoded
// surrogate ED A0 80 gives a single mark, yet the cut ED BF gives two. A change to the repair code
// that alters these counts changes the written text.
std::vector<WriteCase> writeCases() {
  // JSON has no notation for infinities or NaN, so their rows expect null, the same text as an
  // absent value.
  const double inf = std::numeric_limits<double>::infinity();
  // Some literals are split in two, as in "\xE2\x82" "A", because a hex escape takes in every hex
  // digit that follows and would swallow the A. Values with a NUL are built from a string_view
  // with its length, as a plain C string would end there.
  return {
      {"absent", Value(), "null"},
      {"string", Value("hello"), R"("hello")"},
      {"empty string", Value(""), R"("")"},
      {"quote and backslash", Value("a\"b\\c"), R"("a\"b\\c")"},
      {"named control characters", Value("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
      {"other control characters", Value(std::string_view("\x01\x1f\0", 3)),
       R"("\u0001\u001F\u0000")"},
      {"control characters deep in a long string",
       Value(std::string(32, 'a') + "\x19\x1a\x1b\x1c\x1d\x1e\x1f" + std::string(32, 'b')),
       "\"" + std::string(32, 'a') + R"(\u0019\u001A\u001B\u001C\u001D\u001E\u001F)" +
           std::string(32, 'b') + "\""},
      {"slash and DEL stay", Value("a/b\x7f"), "\"a/b\x7f\""},
      {"non-ASCII written as UTF-8", Value("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"stray continuation byte", Value("a\x80z"), "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence keeps next byte",
       Value("\xE2\x82"
             "A"),
       "\"\xEF\xBF\xBD"
       "A\""},
      {"truncated at end", Value("ab\xF0\x9F"), "\"ab\xEF\xBF\xBD\""},
      {"overlong form", Value("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"encoded surrogate",
       Value("\xED\xA0\x80"
             "a\xED\xBF"),
       "\"\xEF\xBF\xBD"
       "a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", Value("\xF4\x90\x80\x80"),
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"integer", Value(42), "42"},
      {"negative integer", Value(-7), "-7"},
      {"largest integer", Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {"smallest integer", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"double keeps its fraction", Value(1.0), "1.0"},
      {"double", Value(0.1), "0.1"},
      {"large double", Value(1e300), "1e300"},
      {"NaN is null", Value(std::nan("")), "null"},
      {"infinity is null", Value(inf), "null"},
      {"negative infinity is null", Value(-inf), "null"},
      {"true", Value(true), "true"},
      {"false", Value(false), "false"},
      {"empty dictionary", Value(Dictionary::make()), "{}"},
      {"empty array", Value(Array::make()), "[]"},
      {"keys keep their order",
       Value(Dictionary::make({{"z", Value(1)}, {"a", Value(2)}, {"m", Value(3)}})),
       R"({"z":1,"a":2,"m":3})"},
      {"keys are escaped and repaired", Value(Dictionary::make({{"a\"\n\xFF", Value(1)}})),
       "{\"a\\\"\\n\xEF\xBF\xBD\":1}"},
      {"array of kinds", Value(Array::make({Value("x"), Value(1), Value(2.5), Value(false)})),
       R"(["x",1,2.5,false])"},
      {"nested",
       Value(Dictionary::make(
           {{"__name", Value("root")},
            {"item", Value(Array::make({Value("x"), Value(Dictionary::make({{"_id", "7"}}))}))}})),
       R"({"__name":"root","item":["x",{"_id":"7"}]})"},
  };
}

// One loop over the whole table with EXPECT rather than ASSERT, so a failing row does not hide
// those after it.
TEST(JSONWrite, CompactTable) {
  for (const WriteCase& test : writeCases()) {
    EXPECT_EQ(toJSON(test.value), test.compact) << test.name;
  }
}

// Covers the layouts that differ from the plain rule: empty containers stay on one line as {} or
// [], a scalar root looks as it does in compact form, and no newline follows the last bracket.
TEST(JSONWrite, PrettyIndentsByTwoSpaces) {
  // Holds a scalar, a filled array with an empty dictionary inside, and an empty array, so that
  // indentation is seen at two depths and both empty forms appear.
  Value tree(Dictionary::make({{"a", Value(1)},
                               {"b", Value(Array::make({Value("x"), Value(Dictionary::make())}))},
                               {"c", Value(Array::make())}}));
  EXPECT_EQ(toJSON(tree, {.pretty = true}),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    \"x\",\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(toJSON(Value("s"), {.pretty = true}), R"("s")");
}

// The writer must tell a container that is still open above the current place, which becomes null,
// from one that was merely written before, which is written again in full.
TEST(JSONWrite, ContainerInsideItselfIsNullThereButSharedOnesAreWhole) {
  Dictionary loop = Dictionary::make({{"a", Value(1)}});
  // The handle stored under "self" refers to the same dictionary as loop, so the dictionary now
  // contains itself. If the value held a copy, "self" would be written as {"a":1} instead of null.
  loop.set("self", Value(loop));
  EXPECT_EQ(toJSON(Value(loop)), R"({"a":1,"self":null})");

  Array ring = Array::make({Value("x")});
  Dictionary holder = Dictionary::make({{"ring", Value(ring)}});
  // Closes a cycle of two steps, array to dictionary to array. The null stands where ring is met
  // the second time, under holder's key, not where holder is first entered.
  ring.push_back(Value(holder));
  EXPECT_EQ(toJSON(Value(ring), {.pretty = true}), "[\n  \"x\",\n  {\n    \"ring\": null\n  }\n]");

  // The same container twice side by side is no cycle: both places show it whole.
  Dictionary shared = Dictionary::make({{"k", "v"}});
  Value twice(Array::make({Value(shared), Value(shared)}));
  EXPECT_EQ(toJSON(twice), R"([{"k":"v"},{"k":"v"}])");

  // A long chain of shared containers that closes on itself deep down.
  Dictionary top = Dictionary::make();
  // Moves down the chain as it is built; after the loop it refers to the hundredth dictionary
  // below top.
  Dictionary at = top;
  std::vector<Dictionary> keep;
  for (int i = 0; i < 100; ++i) {
    Dictionary next = Dictionary::make();
    // A second handle on each link, besides the one its parent holds, makes these the shared
    // containers the test is about.
    keep.push_back(next);
    at.set("n", Value(next));
    at = next;
  }
  // Joins the deepest link to the root, so the cycle is 101 dictionaries long and can be noticed
  // only at the bottom.
  at.set("back", Value(top));
  std::string text = toJSON(Value(top));
  // The brace inside {"back":null} closes the deepest link; the 100 that follow close the 99 links
  // above it and top itself.
  EXPECT_TRUE(text.ends_with(R"({"back":null})" + std::string(100, '}'))) << text;
  loop.remove("self");  // the value layer counts references: a cycle left in place would leak
  holder.remove("ring");
  at.remove("back");
}

// Covers the sink's contract: pieces joined in order equal the toJSON text, true asks for more,
// and false ends the writing and becomes the result of writeJSON.
TEST(JSONWrite, SinkGetsThePiecesInOrderAndMayRefuse) {
  Array big = Array::make();
  // Each element takes 14 bytes with its quotes, so the text comes to 750,001 bytes with commas
  // and brackets, enough that it must arrive in more than one piece.
  for (int i = 0; i < 50000; ++i) big.push_back(Value("element text"));
  std::string whole = toJSON(Value(big));

  std::string joined;
  int pieces = 0;
  EXPECT_TRUE(writeJSON(Value(big), [&](std::string_view piece) {
    joined.append(piece);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, 1);

  int offered = 0;
  // Refuses the very first piece. The count of one afterwards shows that the writer does not call
  // the sink again once it has said no.
  EXPECT_FALSE(writeJSON(Value(big), [&](std::string_view) {
    ++offered;
    return false;
  }));
  EXPECT_EQ(offered, 1);
}

// Large arrays are written a block of elements at a time on several threads: the text must be
// the elements' own texts joined in order, across every block, also for a large array inside
// another and for an element that holds the array itself (null there, as anywhere in a cycle).
TEST(JSONWrite, LargeArraysGiveTheirElementsTextsInOrder) {
  Array big = Array::make();
  std::vector<std::string> texts;
  // The kinds take turns by i % 3, so dictionaries, arrays and repaired strings are mixed all
  // through the array and not gathered in one stretch of it.
  for (int i = 0; i < 50001; ++i) {
    switch (i % 3) {
      case 0:
        big.push_back(Value(Dictionary::make(
            {{"i", Value(i)}, {"s", Value("say \"" + std::to_string(i) + "\"\n")}})));
        break;
      case 1:
        // Gives whole and broken doubles in turn: i = 1 is written as 0.5 and i = 4 as 2.0,
        // keeping its fraction.
        big.push_back(Value(Array::make({Value(i * 0.5), Value(true)})));
        break;
      default:
        big.push_back(Value(std::to_string(i).append("\xFF")));  // repaired in every block
    }
    // The element is written alone, apart from the big array, which makes these texts an
    // independent source for the expected result.
    texts.push_back(toJSON(big.back()));
  }
  // Puts a comma after each text and then turns the last comma into the closing bracket. It
  // captures texts by reference, so the later change to texts[30000] shows in the next call; with
  // no texts it would overwrite the opening bracket.
  auto joined = [&] {
    std::string text = "[";
    for (const std::string& element : texts) text += element + ",";
    text.back() = ']';
    return text;
  };
  std::string whole = joined();
  EXPECT_EQ(toJSON(Value(big)), whole);
  EXPECT_EQ(toJSON(Value(Array::make({Value(big), Value(1)}))), "[" + whole + ",1]");

  Dictionary back = Dictionary::make({{"back", Value(big)}});
  // Makes the array reachable from one of its own elements, far from either end. Writing that
  // element meets big while big is still open, so "back" is null there and the other 50,000
  // elements keep their texts.
  big.set(30000, Value(back));
  texts[30000] = R"({"back":null})";
  EXPECT_EQ(toJSON(Value(big)), joined());
  back.remove("back");  // the value layer counts references: a cycle left in place would leak
}

// ---------------------------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* name;
  std::string text;
  Value expected;
  // Checked apart from equality, because the table also settles which numbers become Integer and
  // which Double: 42 is an Integer but 1.0 stays a Double.
  Value::Kind kind;
};

// Null is absent only as the whole text; inside an array or object it becomes an empty string,
// which keeps the position or key. An integer outside the signed 64-bit range turns into a double,
// as 9223372036854775808 does, one past the largest. A number too small for a double becomes zero
// rather than an error, while one too large is an error and stands in malformedCases.
std::vector<ReadCase> readCases() {
  using K = Value::Kind;
  return {
      {"string", R"("hi")", Value("hi"), K::String},
      {"escapes", R"("a\"\\\/\b\f\n\r\t\u00e9")", Value("a\"\\/\b\f\n\r\t\xC3\xA9"), K::String},
      {"escaped NUL", R"("a\u0000b")", Value(std::string_view("a\0b", 3)), K::String},
      {"surrogate pair", R"("\ud83d\ude00")", Value("\xF0\x9F\x98\x80"), K::String},
      {"lone low surrogate", R"("x\udc00y")", Value("x\xEF\xBF\xBDy"), K::String},
      {"lone low surrogate in capitals", R"(["\uDFFF"])",
       Value(Array::make({Value("\xEF\xBF\xBD")})), K::Array},
      {"escaped backslash before udc00", R"("\\udc00")", Value("\\udc00"), K::String},
      {"integer", "42", Value(42), K::Integer},
      {"negative integer", "-42", Value(-42), K::Integer},
      {"largest integer", "9223372036854775807", Value(std::numeric_limits<std::int64_t>::max()),
       K::Integer},
      {"smallest integer", "-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min()),
       K::Integer},
      {"beyond 64 bits signed", "9223372036854775808", Value(9223372036854775808.0), K::Double},
      {"beyond 64 bits unsigned", "100000000000000000000", Value(1e20), K::Double},
      {"fraction", "2.5", Value(2.5), K::Double},
      {"fraction of zero", "1.0", Value(1.0), K::Double},
      {"exponent", "1e3", Value(1000.0), K::Double},
      {"full precision", "0.30000000000000004", Value(0.30000000000000004), K::Double},
      {"zero with a large exponent", "0e308", Value(0.0), K::Double},
      {"too small for a double", "[1e-400]", Value(Array::make({Value(0.0)})), K::Array},
      {"too small for a double, with no exponent", "-0." + std::string(400, '0') + "1", Value(-0.0),
       K::Double},
      {"smallest subnormal", "5e-324", Value(5e-324), K::Double},
      {"true", "true", Value(true), K::Boolean},
      {"false", " false ", Value(false), K::Boolean},
      {"null alone is absent", "null", Value(), K::Absent},
      {"null in an array keeps the position", "[1,null,2]",
       Value(Array::make({Value(1), Value(""), Value(2)})), K::Array},
      {"null in an object keeps the key", R"({"a":null})", Value(Dictionary::make({{"a", ""}})),
       K::Dictionary},
      {"empty object", "{}", Value(Dictionary::make()), K::Dictionary},
      {"empty array", "[ ]", Value(Array::make()), K::Array},
      {"repeated key: first place, last value", R"({"a":1,"b":2,"a":3})",
       Value(Dictionary::make({{"a", Value(3)}, {"b", Value(2)}})), K::Dictionary},
      {"nested", "{\"r\":{\"item\":[\"x\",{\"_id\":\"7\"}]}}\n",
       Value(Dictionary::make(
           {{"r", Value(Dictionary::make(
                      {{"item", Value(Array::make(
                                    {Value("x"), Value(Dictionary::make({{"_id", "7"}}))}))}}))}})),
       K::Dictionary},
  };
}

// Prints the parsed value's description on a mismatch, so the failure shows what was read as well
// as which row it was.
TEST(JSONRead, Table) {
  for (const ReadCase& test : readCases()) {
    JSONParseError error;
    Value value = fromJSON(test.text, error);
    EXPECT_FALSE(error) << test.name << ": " << error.message;
    EXPECT_EQ(value.kind(), test.kind) << test.name;
    EXPECT_EQ(value, test.expected) << test.name << ": " << value.description();
  }
}

// The keys are in neither alphabetical nor reverse order, so a container that sorted them would be
// noticed.
TEST(JSONRead, ObjectsKeepDocumentOrder) {
  Value value = fromJSON(R"({"z":1,"a":2,"m":3,"b":4})");
  std::vector<std::string> keys = value.dictionary().keys();
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "b"}));
}

struct MalformedCase {
  const char* name;
  std::string text;
  // The offset counts bytes from 0, while line and column count from 1 and the column counts
  // characters. In {"éé":} each é takes two bytes, so the closing brace is at offset 8 but in
  // column 7.
  std::uint64_t offset, line, column;
};

// A file holding text, rewound, as a caller would hand it over; closed when the test ends.
struct TemporaryFile {
  // Rewinding matters twice: after the write the position stands at the end, and C requires a
  // positioning call between writing to a stream and reading from it.
  explicit TemporaryFile(const std::string& text) : file(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
  }
  // A file from tmpfile is removed by the C library when it is closed, so nothing has to be
  // deleted here.
  ~TemporaryFile() { std::fclose(file); }
  std::FILE* file;
};

// Where the place points depends on the fault. A bad number or escape is placed at its first byte,
// so [0,\n1e400] gives offset 4, where the 1 stands. A broken word is placed where it stops
// matching, offset 3 for nul. Text that ends too soon is placed at its end.
std::vector<MalformedCase> malformedCases() {
  // Faults past the first pieces a stream is read in, and one whose escape starts in one piece
  // and fails in the next.
  std::string manyLines = "[\n";
  for (int i = 0; i < 50000; ++i) manyLines += "1,\n";
  manyLines += "x]";
  // The backslash lands at offset 65533 and the 2 of the escape at 65536, which is 64 KiB, so the
  // escape straddles that boundary. The fault is the G, but the expected place is the backslash,
  // so the reader must still know it when the rest arrives.
  std::string acrossPieces = "[\"" + std::string(65531, 'a') + "\\u12G4\"]";
  return {
      {"empty", "", 0, 1, 1},
      {"only white space", "  \n ", 4, 2, 2},
      {"missing colon", "{\"a\" 1}", 5, 1, 6},
      {"missing comma", "[1 2]", 3, 1, 4},
      {"unclosed array", "[1,\n2", 5, 2, 2},
      {"unclosed string", "\"abc", 4, 1, 5},
      {"trailing comma", "[1,]", 3, 1, 4},
      {"two roots", "{} []", 3, 1, 4},
      {"NUL after the root", std::string("{}\0x", 4), 2, 1, 3},
      {"bare word", "nul", 3, 1, 4},
      {"NaN is not JSON", "NaN", 0, 1, 1},
      {"number beyond every double", "[0,\n1e400]", 4, 2, 1},
      {"beyond every double, with a negative exponent", "[1" + std::string(400, '0') + "e-5]", 1, 1,
       2},
      {"comment is not JSON", "[1 // one\n]", 3, 1, 4},
      {"invalid UTF-8 in a string", "[\n\"\xC3\xA9\xFF\"]", 5, 2, 3},
      {"unpaired high surrogate", R"(["\ud800x"])", 2, 1, 3},
      {"control character in a string", "\"a\tb\"", 2, 1, 3},
      {"column counts characters", "{\"\xC3\xA9\xC3\xA9\":}", 8, 1, 7},
      {"many lines", manyLines, 150002, 50002, 1},
      {"escape across pieces", acrossPieces, 65533, 1, 65534},
  };
}

// Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only this helper,
// so the caller's loop still goes on to the next row.
void expectFault(const MalformedCase& test, const Value& value, const JSONParseError& error) {
  // A failed read hands back nothing of what it had built so far.
  EXPECT_TRUE(value.isAbsent()) << test.name;
  ASSERT_TRUE(error) << test.name;
  EXPECT_FALSE(error.message.empty()) << test.name;
  EXPECT_EQ(error.offset, test.offset) << test.name << ": " << error.message;
  EXPECT_EQ(error.line, test.line) << test.name << ": " << error.message;
  EXPECT_EQ(error.column, test.column) << test.name << ": " << error.message;
}

TEST(JSONRead, MalformedTextGivesAbsentAndWhere) {
  for (const MalformedCase& test : malformedCases()) {
    JSONParseError error;
    Value value = fromJSON(test.text, error);
    expectFault(test, value, error);
  }
}

// Runs the table through the FILE* reader. Offsets, lines and columns must count from the start of
// the file and not from the piece in which the fault was found.
TEST(JSONRead, MalformedStreamGivesTheSamePlaces) {
  for (const MalformedCase& test : malformedCases()) {
    TemporaryFile input(test.text);
    JSONParseError error;
    Value value = fromJSON(input.file, error);
    expectFault(test, value, error);
  }
}

// Compares the two readers on a valid text of more than a megabyte. Its escapes come at short
// intervals, and the blank lines at the end check that white space after the root is accepted from
// a stream too.
TEST(JSONRead, StreamReadsWhatTheTextReads) {
  std::string text = "{\"records\":[";
  for (int i = 0; i < 20000; ++i) {
    if (i != 0) text += ",";
    text.append(R"({"_id":")").append(std::to_string(i));
    text.append(R"(","name":"caf\u00e9 \u6771\u4eac","score":)").append(std::to_string(i * 7));
    text += "}";
  }
  text += "]}\n\n";
  TemporaryFile input(text);
  JSONParseError error;
  Value fromStream = fromJSON(input.file, error);
  EXPECT_FALSE(error) << error.message;
  EXPECT_EQ(fromStream, fromJSON(text));
  EXPECT_EQ(fromStream["records"].array().count(), 20000u);
}

TEST(JSONRead, StreamThatCannotBeReadSaysSo) {
  // On POSIX systems a directory can be opened for reading but not read. The failure therefore
  // comes from the first read, and it must be reported as kUnreadable and not be taken for an
  // empty text.
  std::FILE* folder = std::fopen("/", "rb");
  ASSERT_NE(folder, nullptr);
  JSONParseError error;
  EXPECT_TRUE(fromJSON(folder, error).isAbsent());
  EXPECT_EQ(error.code, JSONParseError::kUnreadable);
  std::fclose(folder);
}

TEST(JSONRead, ErrorIsClearedByTheNextRead) {
  JSONParseError error;
  fromJSON("[", error);
  ASSERT_TRUE(error);
  fromJSON("[]", error);
  EXPECT_FALSE(error);
  EXPECT_EQ(error.line, 0u);
  EXPECT_TRUE(error.message.empty());
}

// Texts of a megabyte or more are read on two threads, one reading and one building: the tree
// must be the one the elements give read one by one (small texts are read on one thread), and a
// fault far into the text is placed as anywhere.
TEST(JSONRead, LargeTextGivesTheTreeItsPartsGive) {
  // Between them the parts hold escapes, a lone low surrogate, repeated keys, nesting, an integer
  // too big for 64 bits, empty containers and null, so each must survive the handover between the
  // threads.
  const std::string parts[] = {
      R"({"s":"say \"hi\"\n","i":-5,"d":2.5,"b":true,"n":null,"e":{},"a":[]})",
      R"(["\u00e9t\u00e9","x\udc00y",9223372036854775808,1e-400,false,null])",
      R"({"k":1,"k":{"deep":[[["z"]]]},"long":"a string of more than fifteen bytes"})",
      "\"plain\"",
      "0",
      "null",
  };
  std::string text = "[";
  Array expected = Array::make();
  // Goes on until the text passes three million bytes, well over the megabyte at which the second
  // thread joins in.
  for (int i = 0; text.size() < 3000000; ++i) {
    const std::string& part = parts[i % std::size(parts)];
    text += part + ",";
    // Reading the part null alone gives an absent value, but as an element of the array it becomes
    // an empty string, so the expected tree takes "" in its place.
    expected.push_back(fromJSON(part).isAbsent() ? Value("") : fromJSON(part));
  }
  text.back() = ']';
  JSONParseError error;
  EXPECT_EQ(fromJSON(text, error), Value(expected));
  EXPECT_FALSE(error) << error.message;

  // Takes the closing bracket off again so that each fault can be added as one more element.
  text.pop_back();
  // The number is how far into the added string the fault lies: 1 for the start of 1e400, 4 for
  // the bracket that cuts tru short, and 3 for the raw tab.
  const std::pair<std::string, int> faults[] = {{",1e400]", 1}, {",tru]", 4}, {",\"a\tb\"]", 3}};
  for (const auto& [fault, into] : faults) {
    EXPECT_TRUE(fromJSON(text + fault, error).isAbsent()) << fault;
    EXPECT_EQ(error.offset, text.size() + into) << fault;
    EXPECT_EQ(error.line, 1u) << fault;
    EXPECT_EQ(error.column, text.size() + into + 1) << fault;  // the text is all ASCII
  }
}

// ---------------------------------------------------------------------------------------------
// Reading in pieces

// Reads go through the pieces while this lives: at most `pieces` of them, of a byte or more
// each, a split point looked for up to searchLimit bytes on.
class PieceReading {
 public:
  PieceReading(std::size_t pieces, std::uint64_t searchLimit) {
    // The 1 is the least size of a piece in bytes; with it even the short texts of these tests are
    // split.
    json::detail::setPieceReading(pieces, 1, searchLimit);
  }
  // The setting lives outside this object and would otherwise carry over into later tests. Three
  // zeros give the choice back to the reader; they do not restore what an enclosing guard had set,
  // so these objects must not be nested.
  ~PieceReading() { json::detail::setPieceReading(0, 0, 0); }
  // A copy would reset the setting when it is destroyed, while the first object still relies on
  // it.
  PieceReading(const PieceReading&) = delete;
  PieceReading& operator=(const PieceReading&) = delete;
};

// Calls make with 0 to count - 1 in order and puts the separator only between results, so a count
// of 0 gives an empty string and callers add the brackets themselves.
std::string joined(int count, const std::function<std::string(int)>& make,
                   std::string_view between = ",") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += between;
    text += make(i);
  }
  return text;
}

// Each record is unique and mixes what a split might upset: escaped quotes, null, an inner array
// of strings and one that holds an empty object. Scores are negative up to record 142, which gives
// -6, and the ratio for 3 is written 3.5e-1.
std::string record(int i) {
  std::string n = std::to_string(i);
  return R"({"_id":")" + n + R"(","name":"caf\u00e9 \")" + n + R"(\"","score":)" +
         std::to_string(i * 7 - 1000) + R"(,"ok":true,"none":null,"ratio":)" + n +
         R"(.5e-1,"tags":["a","b"],"deep":{"x":[1,2.5,-0.0,{}]}})";
}

// An array of records in which record `at` is replaced by `other`.
std::string recordsWith(int count, int at, const std::string& other) {
  // The replacement is put in as raw text and may be broken on purpose: passing "," before a
  // record leaves two commas in a row. An index outside the count replaces nothing.
  return "[" + joined(count, [&](int i) { return i == at ? other : record(i); }) + "]";
}

struct PieceCase {
  std::string name;
  std::string text;
  // False makes no claim that the pieces are thrown away; the test looks at the counter only where
  // this is true.
  bool joins;  // read in pieces, not again on one thread, whenever it has four or more
};

// The valid rows vary what stands around the commas at which a text can be split, including commas
// that only look right because they are inside strings or inner arrays. The malformed rows put
// faults in the first piece, in later ones, at the end and after the root, where a piece read on
// its own could easily report another error or place.
std::vector<PieceCase> pieceCases() {
  const std::string records = joined(300, record);
  std::vector<PieceCase> cases = {
      {"records in an object", R"({"root":{"record":[)" + records + "]}}\n", true},
      {"records at the top", "[" + records + "]", true},
      {"arrays of arrays",
       "[" +
           joined(300,
                  [](int i) {
                    return "[\"s" + std::to_string(i) + "\",[" + std::to_string(i) + "],{}]";
                  }) +
           "]",
       true},
      {"pretty text", toJSON(fromJSON("[" + records + "]"), {.pretty = true}), true},
      {"white space around every comma", " [ " + joined(300, record, " \n\t,\r\n ") + " ] \n",
       true},
      {"nulls and scalars between containers",
       "[" +
           joined(100,
                  [](int i) {
                    // Seven elements a call, with null both as an element of the outer array and
                    // inside containers. Each has to come back as an empty string whichever piece
                    // it falls in.
                    return R"({"a":null},null,[],7,"s",[null],{"i":)" + std::to_string(i) + "}";
                  }) +
           "]",
       true},
      {"repeated keys in every record",
       "[" +
           joined(300,
                  [](int i) {
                    // The keys repeat within a record, so each comes out as {"k":"last","j":[]}:
                    // the places of the first k and j with the last values given.
                    return R"({"k":1,"j":0,"k":)" + std::to_string(i) + R"(,"k":"last","j":[]})";
                  }) +
           "]",
       true},
      {"escaped low surrogates here and there",
       "[" +
           joined(300,
                  [](int i) { return i % 97 == 5 ? R"({"s":"x\udc00y\uDFFF"})" : record(i); }) +
           "]",
       true},
      {"empty containers", "[" + joined(600, [](int i) { return i % 2 ? "[]" : "{}"; }) + "]",
       true},
      {"commas between containers inside strings",
       "[" +
           joined(300,
                  [](int i) {
                    // The strings contain },{ and a bracketed variant with spaces, so a search
                    // that starts in the middle of a string finds commas that separate nothing.
                    return R"({"s":"},{","t":"] , [ },{ ","u":"\"},{\"","i":)" + std::to_string(i) +
                           "}";
                  }) +
           "]",
       false},
      {"JSON text inside strings",
       "[" +
           joined(300,
                  [](int i) {
                    // The payload is itself JSON once unescaped, with commas between containers,
                    // but to the outer text it is one string and must not be divided.
                    return R"({"payload":"[{\"a\":1},{\"b\":[2]}],[{\"c\":)" + std::to_string(i) +
                           R"(}]"})";
                  }) +
           "]",
       true},
      {"nested arrays of containers",
       "[" +
           joined(200,
                  [](int i) {
                    // Here the misleading commas are real ones at the wrong depth, such as the one
                    // between [1] and [2], which separates elements of an inner array.
                    return R"({"a":[{"x":)" + std::to_string(i) +
                           R"(},{"y":[[],[{}]]}],"b":[[1],[2]]})";
                  }) +
           "]",
       true},
      {"the array ends inside a piece and more members follow",
       R"({"a":[)" + joined(150, record) + R"(],"b":{"c":[{"d":1},{"e":2}]},"f":[)" +
           joined(150, record) + R"(],"g":"end","a":0})",
       true},
      {"no split candidates", "[" + joined(3000, [](int i) { return std::to_string(i); }) + "]",
       false},
      {"one long string", "[\"" + std::string(20000, 'a') + "\"]", false},
      {"deep inside records",
       "[" + joined(40, [](int) { return std::string(200, '[') + std::string(200, ']'); }) + "]",
       true},
      {"a number too small is zero", recordsWith(300, 150, R"({"n":1e-400})"), true},
      // Malformed: every one must give the error a read on one thread gives.
      {"trailing comma", "[" + records + ",]", false},
      {"trailing comma in an inner array", R"({"a":[)" + records + R"(,],"b":1})", false},
      {"two commas", recordsWith(300, 180, "," + record(180)), false},
      {"ends after a comma", "[" + records + ",", false},
      {"unclosed", "[" + records, false},
      {"unclosed record", "[" + records + ",{\"a\":", false},
      {"number beyond every double", recordsWith(300, 150, R"({"n":1e400})"), false},
      {"missing colon", recordsWith(300, 200, R"({"n" 1})"), false},
      {"key that is not a string", R"({"a":[)" + records + R"(],5:1})", false},
      {"key without a value after the array", R"({"a":[)" + records + R"(],"b"})", false},
      {"NUL between records", recordsWith(300, 100, std::string("{}\0{}", 5)), false},
      {"NUL in a string", recordsWith(300, 250, std::string("{\"s\":\"a\0b\"}", 11)), false},
      {"NUL after the root", "[" + records + std::string("]\0", 2), false},
      {"NUL after white space after the root", "[" + records + std::string("] \n\0 ", 5), false},
      {"text after the root", "[" + records + "] x", false},
      {"two roots", "[" + records + "][]", false},
      {"invalid UTF-8 in the first piece", recordsWith(300, 2, "{\"s\":\"\xC3\"}"), false},
      {"invalid UTF-8 in a later piece", recordsWith(300, 200, "{\"s\":\"\xFF\"}"), false},
      {"invalid UTF-8 after the root", "[" + records + "] \xE2\x82", false},
      {"unpaired high surrogate", recordsWith(300, 250, R"({"s":"\ud800x"})"), false},
      {"control character in a string", recordsWith(300, 220, "{\"s\":\"a\tb\"}"), false},
  };
  // A fault in each piece, wherever the pieces fall.
  for (int at : {1, 60, 120, 180, 240, 299}) {
    // Cut into four equal parts, the 300 records would come to about 75 each: 1 and 60 fall in the
    // first part, 120 in the second, 180 in the third, 240 and 299 in the last.
    cases.push_back(
        {"bare word in record " + std::to_string(at), recordsWith(300, at, R"({"a":tru})"), false});
  }
  return cases;
}

struct Read {
  Value tree;
  JSONParseError error;
};

Read readText(const std::string& text) {
  Read read;
  read.tree = fromJSON(text, read.error);
  return read;
}

// A split read must not be told from an ordinary one by kind, value, key order or any field of the
// error. Each text is read eight times, with four piece counts and two search limits.
TEST(JSONPieces, GiveTheTreeAndTheErrorOfAReadOnOneThread) {
  for (const PieceCase& test : pieceCases()) {
    // Has to come before any PieceReading exists, as this is the result the others are measured
    // by.
    Read one = readText(test.text);  // small texts are read on one thread
    for (std::size_t pieces : {2, 3, 4, 8}) {
      // The longer limit lets a search run through the whole text. Forty bytes is less than one
      // record, so the search may stop at an inner comma or find none, and the result must still
      // be the same.
      for (std::uint64_t searchLimit : {std::uint64_t{1} << 20, std::uint64_t{40}}) {
        std::string where = test.name + ", " + std::to_string(pieces) + " pieces, search " +
                            std::to_string(searchLimit);
        PieceReading reading(pieces, searchLimit);
        // The counter keeps growing from read to read, so only the difference across one read says
        // anything.
        std::uint64_t joinedBefore = json::detail::piecesJoined();
        Read split = readText(test.text);
        EXPECT_EQ(split.tree.kind(), one.tree.kind()) << where;
        EXPECT_EQ(split.tree, one.tree) << where;
        EXPECT_EQ(toJSON(split.tree), toJSON(one.tree)) << where;  // key order too
        EXPECT_EQ(split.error.code, one.error.code) << where;
        EXPECT_EQ(split.error.message, one.error.message) << where;
        EXPECT_EQ(split.error.offset, one.error.offset) << where;
        EXPECT_EQ(split.error.line, one.error.line) << where;
        EXPECT_EQ(split.error.column, one.error.column) << where;
        // With fewer pieces or a short search the reader may fall back to one thread, which is
        // correct but joins nothing, so the counter is left unchecked there.
        if (test.joins && pieces >= 4 && searchLimit > test.text.size()) {
          EXPECT_GT(json::detail::piecesJoined(), joinedBefore) << where;
        }
      }
    }
  }
}

// Where a guess lands in an inner array, the pieces after it are still taken once the text is
// back in the outer array right where they begin. Here every record of the first half holds an
// inner array of objects, and split points are looked for only a few bytes on (so no shallower
// one is found), so the split points there are mostly inner ones, while those in the second
// half, among short records, all stand between records.
TEST(JSONPieces, PiecesAfterAGuessInAnInnerArrayAreStillTaken) {
  std::string text =
      "[" +
      joined(2400,
             [](int i) {
               // The 200 long records take 88 bytes each with their comma, 17,600 in all, and the
               // 2200 short ones about 23,400. The change from long to short therefore lies a
               // little before the middle of the text, not at its 200th part in 2400.
               if (i >= 200) return R"({"r":)" + std::to_string(i) + "}";
               return R"({"a":[)" + joined(10, [](int) { return R"({"x":1})"; }) + "]}";
             }) +
      "]";
  Read one = readText(text);
  ASSERT_FALSE(one.error);
  for (std::size_t pieces : {5, 6, 7, 8}) {
    // Sixteen bytes always reach the next comma among the short records, at most 11 bytes apart,
    // but rarely get out of a long one, where the inner objects repeat every 8 bytes.
    PieceReading reading(pieces, 16);
    std::uint64_t joinedBefore = json::detail::piecesJoined();
    EXPECT_EQ(readText(text).tree, one.tree) << pieces;
    // Integer division sets the least number of joined pieces: 2 of 5, 3 of 6 or 7, and 4 of 8.
    // The pieces that begin among the long records may be lost.
    EXPECT_GE(json::detail::piecesJoined() - joinedBefore, pieces / 2) << pieces;
  }
}

// The pieces of a text are read while the calling thread reads the first: a large text shows
// the same tree as on one thread, and a fault far into it is placed as anywhere.
TEST(JSONPieces, LargeTextIsReadInPieces) {
  std::string text = R"({"root":{"record":[)" + joined(120000, record) + "]}}";
  // Guards the premise of the test: if record is ever shortened, this fails instead of letting the
  // test pass on a text too small to matter.
  ASSERT_GT(text.size(), std::size_t{16} << 20);
  std::uint64_t joinedBefore = json::detail::piecesJoined();
  JSONParseError error;
  Value tree = fromJSON(text, error);
  EXPECT_FALSE(error) << error.message;
  EXPECT_EQ(tree["root"]["record"].array().count(), 120000u);
  EXPECT_EQ(tree["root"]["record"][119999]["_id"], Value("119999"));
  {
    // Allows one piece at most, for the comparison. The block ends the guard before the malformed
    // read below, which must run with the reader's own settings.
    PieceReading oneThread(1, 1);
    EXPECT_EQ(fromJSON(text), tree);
  }
  // On a machine with fewer threads the reader need not split the text, so joined pieces are
  // expected only from three threads up.
  if (threads::threadsForReading() >= 3) {
    EXPECT_GT(json::detail::piecesJoined(), joinedBefore);
  }
  // Finds the comma before the last record and steps past it to the brace. The x put in there is a
  // bare word where an element should begin, so the fault is at exactly this offset.
  std::size_t late = text.rfind("},{") + 2;
  text.insert(late, "x");
  EXPECT_TRUE(fromJSON(text, error).isAbsent());
  EXPECT_EQ(error.offset, late);
}

// ---------------------------------------------------------------------------------------------
// Both directions

TEST(JSONRoundTrip, TreesComeBackEqual) {
  // Holds only what JSON can carry both ways. A NaN, for one, would be written as null and come
  // back absent, so it could never compare equal.
  const Value trees[] = {
      Value(Dictionary::make({{"__name", "feed"},
                              {"_version", "2.0"},
                              {"entry", Value(Array::make({Value("one"), Value("two")}))},
                              {"count", Value(3)},
                              {"ratio", Value(0.25)},
                              {"ok", Value(true)},
                              {"text", "line\nbreak \"quoted\" \xE2\x82\xAC"}})),
      Value(Array::make({Value(Dictionary::make()), Value(Array::make()), Value("")})),
      Value(-0.0),
  };
  for (const Value& tree : trees) {
    for (bool pretty : {false, true}) {
      std::string text = toJSON(tree, {.pretty = pretty});
      JSONParseError error;
      EXPECT_EQ(fromJSON(text, error), tree) << text;
      EXPECT_FALSE(error) << error.message;
    }
  }
}

// Strings are scanned many bytes at a time, through words that overlap at a string's end: one
// byte that must be escaped, at every position of strings of every length up to 40, is found
// by the writer and the reader alike; and raw in the text, it is an error at its own offset.
TEST(JSONRoundTrip, EveryEscapedByteIsFoundWhereverItStands) {
  const std::pair<char, std::string> escapes[] = {
      {'"', R"(\")"},        {'\\', R"(\\)"},       {'\n', R"(\n)"},     {'\x01', R"(\u0001)"},
      {'\x1a', R"(\u001A)"}, {'\x1f', R"(\u001F)"}, {'\0', R"(\u0000)"},
  };
  // Lengths 1 to 40 with every position in each make 820 places, each tried with all seven bytes.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const auto& [byte, escape] : escapes) {
        std::string text(length, 'a');
        text[at] = byte;
        std::string json = '"' + text.substr(0, at) + escape + text.substr(at + 1) + '"';
        std::string where = "length " + std::to_string(length) + " at " + std::to_string(at);
        EXPECT_EQ(toJSON(Value(text)), json) << where;
        EXPECT_EQ(fromJSON(json), Value(text)) << where;
        // The last check puts the byte in raw, which is a control character error only below 0x20.
        // A raw quote would end the string early and a raw backslash would start an escape, so
        // those two are left out.
        if (static_cast<unsigned char>(byte) >= 0x20) continue;
        JSONParseError error;
        EXPECT_TRUE(fromJSON('"' + text + '"', error).isAbsent()) << where;
        // One more than the position in the string, for the opening quote.
        EXPECT_EQ(error.offset, at + 1) << where;
      }
    }
  }
  // Bytes next to the escaped ones, and those of multi-byte characters, pass as they are.
  std::string plain =
      " !#[]^~\x7f"
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // Grows by 17 bytes a round, so lengths 0, 17, 34 and 51 are tried and the characters shift
  // against any fixed word size. The set includes the direct neighbours of the quote, the
  // backslash and the control characters.
  for (std::string text; text.size() < 60; text += plain) {
    EXPECT_EQ(toJSON(Value(text)), '"' + text + '"');
    EXPECT_EQ(fromJSON('"' + text + '"'), Value(text));
  }
}

// A million levels must neither overflow the stack nor need memory beyond the tree.
constexpr int kDeep = 1000000;

// Recursion in the reader, in the writer or in the tree's destruction would show here as a stack
// overflow, and not as a failed expectation.
TEST(JSONDepth, MillionLevelsOfArrays) {
  std::string text(kDeep, '[');
  text.append(kDeep, ']');
  JSONParseError error;
  Value tree = fromJSON(text, error);
  ASSERT_FALSE(error) << error.message;
  int depth = 0;
  // Descends in a loop for the same reason. The innermost array is empty, and the walk counts on
  // its element 0 being something other than an array, which ends it at exactly kDeep.
  for (Value at = tree; at.isArray(); at = at[std::size_t{0}]) ++depth;
  EXPECT_EQ(depth, kDeep);
  EXPECT_EQ(toJSON(tree), text);
}

TEST(JSONDepth, MillionLevelsOfObjects) {
  std::string text;
  for (int i = 0; i < kDeep; ++i) text += "{\"a\":";
  text += "1";
  text.append(kDeep, '}');
  Value tree = fromJSON(text);
  ASSERT_TRUE(tree.isDictionary());
  EXPECT_EQ(toJSON(tree), text);
  // Wrapping the tree adds {"x": in front and one brace behind, six bytes. It also writes the deep
  // tree from inside another container.
  EXPECT_EQ(toJSON(Value(Dictionary::make({{"x", tree}}))).size(), text.size() + 6);
}

// Indentation grows with depth, so fully indented text would grow with the square of the number of
// levels; past the limit the writer uses the compact form for the whole text.
TEST(JSONDepth, PrettyGivesWayToCompactPast512Levels) {
  auto nested = [](int levels) {
    std::string text(levels, '[');
    text.append(levels, ']');
    return fromJSON(text);
  };
  std::string atLimit = toJSON(nested(512), {.pretty = true});
  // The innermost of the 512 arrays is empty and stays on one line. Each of the 511 around it
  // breaks once after its opening bracket and once before its closing one, which makes 1022.
  EXPECT_EQ(std::count(atLimit.begin(), atLimit.end(), '\n'), 1022);
  EXPECT_EQ(toJSON(nested(513), {.pretty = true}), toJSON(nested(513)));
  Value deep = nested(kDeep);
  // Two bytes a level, the brackets alone, shows that no indentation was written.
  EXPECT_EQ(toJSON(deep, {.pretty = true}).size(), 2u * kDeep);
}

TEST(JSONDepth, UnclosedMillionLevelsIsAnError) {
  JSONParseError error;
  EXPECT_TRUE(fromJSON(std::string(kDeep, '['), error).isAbsent());
  EXPECT_TRUE(error);
  // The missing brackets are noticed only where the text ends, so the offset equals its length.
  EXPECT_EQ(error.offset, static_cast<std::uint64_t>(kDeep));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

struct JSONLimitCase {
  const char* what;
  // Points to the one option the row sets, which lets a single loop test limits kept in different
  // fields.
  std::uint64_t JSONReadOptions::*field;
  std::uint64_t value;
  std::function<std::string(std::size_t n)> text;  // reads at n == value, stops at n + 1
  int code;
  std::string message;
};

// Puts a scalar before the deeper arrays: nested(3) is [1,[[]]]. The depth must be at least 1,
// since depth - 1 is unsigned and would wrap around at 0.
std::string nested(std::size_t depth) {
  return "[1," + std::string(depth - 1, '[') + std::string(depth, ']');
}

}  // namespace

TEST(JSONLimits, EachReadsAtItsValueAndStopsOnePast) {
  const std::vector<JSONLimitCase> cases = {
      {"depth of arrays", &JSONReadOptions::maxDepth, 20, nested, JSONParseError::kDepthLimit,
       "depth limit of 20 exceeded"},
      {"depth of objects", &JSONReadOptions::maxDepth, 20,
       [](std::size_t n) {
         std::string text;
         for (std::size_t i = 0; i < n; ++i) text += "{\"k\":";
         return text + "1" + std::string(n, '}');
       },
       JSONParseError::kDepthLimit, "depth limit of 20 exceeded"},
      {"string", &JSONReadOptions::maxStringBytes, 30,
       [](std::size_t n) { return "{\"k\":[\"" + std::string(n, 'x') + "\"]}"; },
       JSONParseError::kStringLimit, "string limit of 30 bytes exceeded"},
      {"string unescaped", &JSONReadOptions::maxStringBytes, 30,
       [](std::size_t n) { return "[\"" + std::string(n - 2, 'x') + "\\u00e9\"]"; },
       JSONParseError::kStringLimit, "string limit of 30 bytes exceeded"},
      {"key", &JSONReadOptions::maxStringBytes, 30,
       [](std::size_t n) { return "{\"" + std::string(n, 'k') + "\":1}"; },
       JSONParseError::kStringLimit, "string limit of 30 bytes exceeded"},
      {"document", &JSONReadOptions::maxDocumentBytes, 40,
       [](std::size_t n) { return "[\"" + std::string(n - 4, 'x') + "\"]"; },
       JSONParseError::kDocumentLimit, "document size limit of 40 bytes exceeded"},
  };
  for (const JSONLimitCase& test : cases) {
    JSONReadOptions options;
    // Only this limit is changed, on fresh options, so a stop can be put down to it and not to one
    // left over from an earlier row.
    options.*test.field = test.value;
    // Large texts are read in pieces and on two threads; the limits hold before either.
    for (std::size_t padding : {std::size_t{0}, std::size_t{9} << 20}) {
      // Adds nine megabytes of spaces after the root. They leave the tree unchanged but make the
      // text large enough for the other ways of reading, which must keep the same limits.
      auto padded = [&](std::size_t n) {
        std::string text = test.text(n);
        return padding == 0 ? text : text + std::string(padding, ' ');
      };
      // The padding alone would break the 40 byte limit, so even the text that should pass would
      // be refused.
      if (padding != 0 && test.field == &JSONReadOptions::maxDocumentBytes) continue;
      JSONParseError error;
      std::string within = padded(test.value);
      // Measured against a read without options: a limit that is not passed must not alter the
      // tree.
      EXPECT_EQ(fromJSON(within, options, error), fromJSON(within)) << test.what;
      EXPECT_FALSE(error) << test.what << ": " << error.message;
      Value past = fromJSON(padded(test.value + 1), options, error);
      EXPECT_TRUE(past.isAbsent()) << test.what;
      EXPECT_EQ(error.code, test.code) << test.what;
      EXPECT_EQ(error.message, test.message) << test.what;
      EXPECT_EQ(error.line, 1u) << test.what;
      EXPECT_GT(error.column, 0u) << test.what;
    }
  }
}

TEST(JSONLimits, AFaultBeforeALimitIsTheTextsAndThePresetReadsRealTrees) {
  JSONReadOptions options;
  options.maxDepth = 2;
  JSONParseError error, plain;
  // The brace at offset 4 comes before the bracket that would open a third level, so both reads
  // must stop there with the same error, limit or not.
  fromJSON("[[1,}[[[]]]]", options, error);
  fromJSON("[[1,}[[[]]]]", plain);
  EXPECT_EQ(error.code, plain.code) << error.message;
  EXPECT_EQ(error.offset, plain.offset);
  EXPECT_NE(error.code, JSONParseError::kDepthLimit);
  // This text is both unclosed and too deep. The depth is passed at offset 2, before the end of
  // the text is reached, so the limit is what gets reported.
  fromJSON("[[[", options, error);
  EXPECT_EQ(error.code, JSONParseError::kDepthLimit);
  EXPECT_EQ(error.offset, 2u);  // the bracket that opens one too many

  const std::filesystem::path corpus = std::filesystem::path(ORVANE_SHARED_DIR) / "corpus";
  // Skipping ends the test at this point; the checks on the order of faults and limits above have
  // already run.
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no shared corpus";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    // Anything that is not a regular file or has the .md extension is passed over; the rest is
    // read as XML.
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    Value tree(dictionaryWithXMLFile(entry.path()));
    std::string text = toJSON(tree);
    // The tree goes from XML to JSON and back under the preset's limits. A preset too tight for
    // one of these documents would give an absent value and a limit error, shown with the
    // document's path.
    EXPECT_EQ(fromJSON(text, JSONReadOptions::untrusted(), error), tree) << entry.path();
    EXPECT_FALSE(error) << entry.path() << ": " << error.message;
  }
}

}  // namespace orvane
