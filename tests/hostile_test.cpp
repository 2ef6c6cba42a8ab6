// Hostile and broken documents: each gives a clear result (a tree, a partial tree or absent, and
// an error where the document is at fault), never a crash, a hang, a file read or unbounded
// memory.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <orvane/orvane.hpp>
#include <string>

using namespace orvane;

namespace {

// The reader passes expat's own error numbers through in XMLParseError::code, so the tests compare
// against the numbers directly and need no expat header.
constexpr int kInvalidToken = 4;            // XML_ERROR_INVALID_TOKEN
constexpr int kDuplicateAttribute = 8;      // XML_ERROR_DUPLICATE_ATTRIBUTE
constexpr int kBadCharacterReference = 14;  // XML_ERROR_BAD_CHAR_REF
constexpr int kAmplification = 43;          // XML_ERROR_AMPLIFICATION_LIMIT_BREACH

// ru_maxrss is a high-water mark that never falls, and Linux gives it in kilobytes. A difference
// of two calls therefore shows only growth beyond the earlier peak, not memory that was taken and
// released below it.
long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Tree and error are kept together because a failed read may still leave a partial tree, and tests
// look at both.
struct Read {
  Dictionary tree;
  XMLParseError error;
};

// Each call uses a fresh parser with default settings, so no state or option carries over between
// documents.
Read read(std::string_view xml) {
  Read result;
  result.tree = XMLURLParser().dictionaryWithString(xml, result.error);
  return result;
}

// Searches the printed form of the whole tree, so the text is found at whatever depth or under
// whatever key it landed.
bool treeMentions(const Dictionary& tree, std::string_view text) {
  return Value(tree).description().find(text) != std::string::npos;
}

// A file with a marker in it, for documents that try to pull it in.
class SecretFile {
 public:
  // Writes two files: the marker as plain text, and a DTD whose entity "leak" expands to the same
  // marker. Documents that load the DTD refer to it as &leak;.
  SecretFile()
      : path_(std::filesystem::temp_directory_path() /
              ("orvane-hostile-secret-" + std::to_string(getpid()) + ".txt")) {  // runs may overlap
    std::ofstream(path_) << "TOP-SECRET-CONTENT";
    std::ofstream(dtdPath()) << "<!ENTITY leak \"TOP-SECRET-CONTENT\">";
  }
  ~SecretFile() {
    std::filesystem::remove(path_);
    std::filesystem::remove(dtdPath());
  }
  std::string url() const { return "file://" + path_.string(); }
  std::string dtdUrl() const { return "file://" + dtdPath().string(); }

 private:
  // The suffix is added to the full name, giving "….txt.dtd", so the two files cannot overwrite
  // each other.
  std::filesystem::path dtdPath() const { return path_.string() + ".dtd"; }
  std::filesystem::path path_;
};

// The first document nests entities: each level refers ten times to the one below, so &l9; stands
// for 10^9 copies of l0. The second nests nothing and repeats one large entity instead, so a guard
// that only counted nesting would miss it.
TEST(EntityExpansion, IsStoppedByTheAmplificationLimitWithBoundedMemory) {
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">";
  for (int level = 1; level <= 9; ++level) {
    laughs += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) laughs += "&l" + std::to_string(level - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&l9;</r>";

  // About 600 KB of input (100,000 characters of entity and 100,000 references of five bytes)
  // would expand to 10^10 characters.
  std::string big(100000, 'x');
  std::string quadratic = "<!DOCTYPE r [<!ENTITY big \"" + big + "\">]><r>";
  for (int i = 0; i < 100000; ++i) quadratic += "&big;";
  quadratic += "</r>";

  for (const std::string* document : {&laughs, &quadratic}) {
    // Taken anew for each document, so the bound of 512 MiB applies to the growth each one causes.
    long before = peakResidentKilobytes();
    Read result = read(*document);
    EXPECT_EQ(result.error.code, kAmplification) << result.error.message;
    EXPECT_GT(result.error.line, 0u);
    EXPECT_LT(peakResidentKilobytes() - before, 512 * 1024) << "kilobytes";
  }
}

TEST(ExternalResources, AreNeverRead) {
  SecretFile secret;
  // In order: a general entity from a file and from a network address, an external DTD subset, and
  // parameter entities from a file and from a network address.
  const std::string documents[] = {
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret.url() + "\">]><r>before&e;after</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"http://127.0.0.1:9/secret\">]><r>before&e;after</r>",
      "<!DOCTYPE r SYSTEM \"" + secret.dtdUrl() + "\"><r>before&leak;after</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + secret.dtdUrl() + "\"> %p;]><r>before&leak;after</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p.dtd\"> %p;]><r>x</r>",
  };
  for (const std::string& document : documents) {
    // Whether such a document gives an error or a tree is left open here; the check is only that
    // the marker did not reach the tree.
    Read result = read(document);
    EXPECT_FALSE(treeMentions(result.tree, "TOP-SECRET")) << document;
  }
}

// Reading, writing or destroying the tree with one call per level would exhaust the stack at this
// depth. Destruction is exercised when result leaves scope at the end.
TEST(Depth, AMillionLevelsAreReadWrittenAndDestroyed) {
  constexpr int kDepth = 1'000'000;
  std::string xml;
  // Each level costs seven bytes, three for the opening tag and four for the closing one; the rest
  // leaves room for the "x".
  xml.reserve(kDepth * 7 + 8);
  for (int i = 0; i < kDepth; ++i) xml += "<a>";
  xml += "x";
  for (int i = 0; i < kDepth; ++i) xml += "</a>";
  Read result = read(xml);
  ASSERT_FALSE(result.error) << result.error.message;
  ASSERT_TRUE(result.tree);
  std::string written = XMLString(result.tree);
  EXPECT_EQ(written, xml);
}

TEST(Width, AHundredThousandAttributesOnOneElement) {
  std::string xml = "<r";
  for (int i = 0; i < 100000; ++i)
    xml += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  xml += "/>";
  Read result = read(xml);
  ASSERT_FALSE(result.error) << result.error.message;
  // The 100,000 attributes plus one key the reader adds itself. Attribute keys carry a leading
  // underscore, hence "_a99999" below.
  EXPECT_EQ(result.tree.count(), 100001u);
  EXPECT_EQ(result.tree["_a99999"].str(), "99999");
}

// Each limit of the preset for untrusted input against a document that passes it by one, and
// the same document read without limits: as the reader always read it, or stopped by expat's
// amplification guard, which is always on.
struct HostileRow {
  const char* what;
  // A function rather than a string, so each large document exists only while its own row runs.
  std::function<std::string()> document;
  int presetCode;
  // 0 means the read without limits must succeed.
  int defaultCode;
};

// text, times over, made by doubling (fifty million elements are made in a moment).
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  if (times > 0) out = text;
  while (out.size() * 2 <= text.size() * times) out += out;
  // out holds whole copies and the missing part is shorter than out, so a prefix of out completes
  // it. For "<a>" ten times, out grows 3, 6, 12, 24 bytes, then takes 6 more to reach 30.
  out.append(out, 0, text.size() * times - out.size());
  return out;
}

TEST(UntrustedPreset, StopsEachHostileDocumentOnePastItsLimit) {
  const XMLLimits preset = XMLLimits::untrusted();
  const std::size_t tenMiB = std::size_t{10} << 20;
  const HostileRow rows[] = {
      {"depth", [] { return repeated("<a>", 1001) + repeated("</a>", 1001); },
       XMLParseError::kDepthLimit, 0},
      {"one text", [&] { return "<r>" + std::string(tenMiB + 1, 'x') + "</r>"; },
       XMLParseError::kTextLimit, 0},
      {"one attribute value", [&] { return "<r a=\"" + std::string(tenMiB + 1, 'x') + "\"/>"; },
       XMLParseError::kTextLimit, 0},
      {"attributes",
       [] {
         std::string xml = "<r";
         // The bound is inclusive, which makes 10,001 attributes.
         for (int i = 0; i <= 10000; ++i) xml += " a" + std::to_string(i) + "=\"\"";
         return xml + "/>";
       },
       XMLParseError::kAttributesLimit, 0},
      {"name", [] { return "<" + std::string(1001, 'n') + "/>"; }, XMLParseError::kNameLimit, 0},
      {"elements", [] { return "<r>" + repeated("<a/>", 50'000'000) + "</r>"; },
       XMLParseError::kElementsLimit, 0},
      {"entity amplification",
       [] {
         std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">";
         for (int level = 1; level <= 9; ++level) {
           laughs += "<!ENTITY l" + std::to_string(level) + " \"";
           laughs += repeated("&l" + std::to_string(level - 1) + ";", 10) + "\">";
         }
         return laughs + "]><r>&l9;</r>";
       },
       kAmplification, kAmplification},
  };
  for (const HostileRow& row : rows) {
    std::string document = row.document();
    XMLURLParser limited;
    limited.setLimits(preset);
    XMLParseError error;
    limited.dictionaryWithString(document, error);
    EXPECT_EQ(error.code, row.presetCode) << row.what << ": " << error.message;
    // The same error object is used again, so a row expecting 0 also shows that a successful read
    // clears the code left by the limited one.
    XMLURLParser().dictionaryWithString(document, error);
    EXPECT_EQ(error.code, row.defaultCode) << row.what << ": " << error.message;
  }
}

// A document one byte over the preset's 1 GiB, read from a file so that neither read holds it.
TEST(UntrustedPreset, StopsADocumentOverItsSize) {
  const XMLLimits preset = XMLLimits::untrusted();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("orvane-hostile-large-" + std::to_string(getpid()) + ".xml");  // runs may overlap
  std::error_code failure;
  auto space = std::filesystem::space(path.parent_path(), failure);
  if (failure || space.available < 3 * preset.documentBytes) GTEST_SKIP() << "no room for 1 GiB";
  {
    // The root, then white space after it, which the document may end with.
    std::ofstream file(path, std::ios::binary);
    file << "<r/>";
    const std::string spaces(1 << 20, ' ');
    // The 4 is the length of "<r/>". With a limit of 2^30 bytes, 1,073,741,821 spaces remain: 1023
    // blocks of 1 MiB, then 1,048,573 written by the last line.
    std::uint64_t left = preset.documentBytes + 1 - 4;
    for (; left >= spaces.size(); left -= spaces.size()) file << spaces;
    file << spaces.substr(0, static_cast<std::size_t>(left));
  }
  // The stream was closed at the end of the block above, so everything is on disk before the size
  // is checked.
  ASSERT_EQ(std::filesystem::file_size(path), preset.documentBytes + 1);
  XMLURLParser limited;
  limited.setLimits(preset);
  XMLParseError error;
  limited.dictionaryWithFile(path, error);
  EXPECT_EQ(error.code, XMLParseError::kDocumentLimit) << error.message;
  Dictionary tree = XMLURLParser().dictionaryWithFile(path, error);
  EXPECT_FALSE(error) << error.message;
  EXPECT_TRUE(tree);
  std::filesystem::remove(path);
}

// Here a code of 0 accepts whichever error comes, unlike in HostileRow, where it demands none. xml
// is a std::string so that it can contain a NUL byte.
struct Broken {
  const char* what;
  std::string xml;
  int code;  // expected error; 0 for any error
};

TEST(BrokenDocuments, GiveAnErrorWithAPosition) {
  // The bytes are chosen precisely: E2 82 is a three-byte sequence cut short, C0 BC is "<" spelled
  // in two bytes, and ED A0 80 encodes the surrogate D800. The NUL case passes its length, 10,
  // because a plain literal would end at the NUL.
  const Broken cases[] = {
      {"duplicate attribute", "<r a=\"1\" a=\"2\"/>", kDuplicateAttribute},
      {"invalid UTF-8 in text", "<r>\xFF</r>", kInvalidToken},
      {"invalid UTF-8 in a name", "<r\xC3/>", 0},
      {"invalid UTF-8 in an attribute", "<r a=\"\xE2\x82\"/>", 0},
      {"overlong UTF-8", "<r>\xC0\xBC</r>", kInvalidToken},
      {"encoded surrogate in UTF-8", "<r>\xED\xA0\x80</r>", kInvalidToken},
      {"NUL byte", std::string("<r>a\0b</r>", 10), kInvalidToken},
      {"reference to NUL", "<r>&#0;</r>", kBadCharacterReference},
      {"reference to a surrogate", "<r>&#xD800;</r>", kBadCharacterReference},
      {"reference past Unicode", "<r>&#x110000;</r>", kBadCharacterReference},
      {"declared UTF-8, written in Latin-1",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xE9</r>", kInvalidToken},
      {"mismatched tags", "<r><a></b></r>", 0},
      {"two roots", "<r/><s/>", 0},
      {"text after the root", "<r/>tail", 0},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such-thing\"?><r/>", 0},
  };
  for (const Broken& c : cases) {
    Read result = read(c.xml);
    EXPECT_TRUE(result.error) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(result.error.code, c.code) << c.what << ": " << result.error.message;
    }
    EXPECT_GT(result.error.line, 0u) << c.what;
    EXPECT_GT(result.error.column, 0u) << c.what;
  }
}

TEST(Encodings, UTF16WithAndWithoutAByteOrderMark) {
  // Works for ASCII only: each character becomes itself and a zero byte, the zero coming first in
  // big-endian order.
  auto utf16 = [](std::string_view ascii, bool bigEndian, bool mark) {
    std::string bytes;
    if (mark) bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
  };
  // Without a mark, the byte order has to be found from where the zero byte lies beside the first
  // "<".
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><a>hi</a></r>";
  for (bool bigEndian : {true, false}) {
    for (bool mark : {true, false}) {
      Read result = read(utf16(xml, bigEndian, mark));
      EXPECT_FALSE(result.error) << bigEndian << mark << result.error.message;
      EXPECT_EQ(result.tree["a"].str(), "hi") << bigEndian << mark;
    }
  }
}

// expat 2.5 lets these through and hands on corrupted text; the reader must refuse them.
TEST(Encodings, DocumentsExpatWouldCorruptAreRejected) {
  std::string unpaired = "\xFF\xFE";  // UTF-16LE: <r>, a lone high surrogate, </r>
  for (char c : std::string_view("<r>")) unpaired += std::string{c, '\0'};
  // The length is given because the first byte is NUL; the pair is D800 in little-endian order.
  unpaired += std::string("\x00\xD8", 2);
  for (char c : std::string_view("</r>")) unpaired += std::string{c, '\0'};
  Read lone = read(unpaired);
  EXPECT_TRUE(lone.error) << Value(lone.tree).description();

  // The byte order mark says UTF-8 and the declaration says ISO-8859-1; the contradiction must be
  // an error, not a guess.
  Read mark = read("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xA9</r>");
  EXPECT_TRUE(mark.error) << Value(mark.tree).description();
}

TEST(Encodings, ADeclarationThatLiesAboutASingleByteEncodingReadsAsDeclared) {
  // Every byte is a valid ISO-8859-1 character, so UTF-8 bytes read as two characters each.
  Read result = read("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xA9</r>");
  EXPECT_FALSE(result.error) << result.error.message;
  // C3 is read as U+00C3, written C3 83 in UTF-8, and A9 as U+00A9, written C2 A9.
  EXPECT_EQ(result.tree["__text"].str(), "\xC3\x83\xC2\xA9");
}

// The sample ends exactly at the root's closing ">", so every shorter prefix, the empty one
// included, is incomplete and must fail. White space added at the end would break that. Writing
// whatever tree came back must also work.
TEST(Truncation, EveryPrefixOfADocumentIsHandled) {
  const std::string sample =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"ent\">]>\n"
      "<r a=\"1\" b='&amp;'><!-- c --><x>t&e;</x><![CDATA[<d>]]><y/>\xC3\xA9<z k=\"v\">w</z></r>";
  for (std::size_t length = 0; length < sample.size(); ++length) {
    Read result = read(std::string_view(sample).substr(0, length));
    EXPECT_TRUE(result.error) << length;
    (void)XMLString(result.tree);
  }
  EXPECT_FALSE(read(sample).error);
}

TEST(ReservedNames, ElementsAndAttributesNamedLikeReservedKeysNeverBreakTheTree) {
  // With the underscore put before attribute names, _text and _attributes turn into __text and
  // __attributes, the names of child elements here, so keys can collide.
  const char* xml =
      "<r __name=\"n\" _text=\"t\" _attributes=\"a\" _comments=\"c\">"
      "<__text>x</__text><__attributes><k>v</k></__attributes><__comments/><_x>y</_x>"
      "<!-- kept --></r>";
  // Crosses four modes with comments dropped and kept. The calls at the end discard their results,
  // since they only have to return on such a tree.
  for (std::int64_t mode : {0, 1, 2, 7}) {
    for (bool comments : {false, true}) {
      XMLURLParser reader;
      reader.setAttributesMode(mode);
      reader.setPreserveComments(comments);
      XMLParseError error;
      Dictionary tree = reader.dictionaryWithString(xml, error);
      EXPECT_FALSE(error) << error.message;
      EXPECT_TRUE(tree);
      (void)XMLString(tree);
      (void)tree.attributes();
      (void)tree.innerText();
    }
  }
}

}  // namespace
