// The reader's limits and the element path of its errors: each limit reads a document at exactly
// its value and stops one past it, with the tree so far, its own code, message, position and
// path, the same on every read path; the preset for untrusted input reads every real document.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <orvane/orvane.hpp>
#include <string>
#include <vector>

#include "reader/parser_internal.hpp"
#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"
#include "reader/tree_builder.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::Dictionary;
using orvane::Value;
using orvane::XMLLimits;
using orvane::XMLParseError;
using orvane::XMLParser;
using orvane::XMLURLParser;

constexpr int kAmplification = 43;  // XML_ERROR_AMPLIFICATION_LIMIT_BREACH

struct Read {
  std::string tree;  // as JSON, which shows order
  XMLParseError error;
};

Read readWith(const XMLURLParser& reader, const std::string& document) {
  XMLURLParser copy(reader);
  Read read;
  read.tree = orvane::toJSON(Value(copy.dictionaryWithString(document, read.error)));
  return read;
}

enum class Path { OneThread, TwoThreads, Pieces };

Read readOn(Path path, const XMLURLParser& reader, const std::string& document) {
  orvane::detail::setReadAheadThreshold(path == Path::TwoThreads ? 1 : UINT64_MAX);
  if (path == Path::Pieces) {
    orvane::detail::setPieceThresholds(1, 16, 4);
  } else {
    orvane::detail::setPieceThresholds(UINT64_MAX, 0, 0);
  }
  Read read = readWith(reader, document);
  orvane::detail::setPieceThresholds(0, 0, 0);
  orvane::detail::setReadAheadThreshold(0);
  return read;
}

// Whether the document is read in pieces under the limits (and not handed back to the ordinary
// read), so the pieces' own checks are what the test sees.
bool readsInPieces(const XMLLimits& limits, const std::string& document) {
  orvane::detail::setPieceThresholds(1, 16, 4);
  orvane::detail::TreeBuilder builder(orvane::detail::ReaderSettings{});
  XMLParser parser{std::string_view(document)};
  orvane::detail::ParserAccess::setLimits(parser, limits);
  bool cut = orvane::detail::parseInPieces(parser, builder);
  orvane::detail::setPieceThresholds(0, 0, 0);
  return cut;
}

// The same tree, error, position and path on every read path.
Read readOnEveryPath(const XMLURLParser& reader, const std::string& document,
                     const std::string& what) {
  Read one = readOn(Path::OneThread, reader, document);
  for (Path path : {Path::TwoThreads, Path::Pieces}) {
    Read other = readOn(path, reader, document);
    const char* name = path == Path::TwoThreads ? "two threads" : "pieces";
    EXPECT_EQ(other.tree, one.tree) << what << " on " << name;
    EXPECT_EQ(other.error.code, one.error.code) << what << " on " << name;
    EXPECT_EQ(other.error.message, one.error.message) << what << " on " << name;
    EXPECT_EQ(other.error.line, one.error.line) << what << " on " << name;
    EXPECT_EQ(other.error.column, one.error.column) << what << " on " << name;
    EXPECT_EQ(other.error.elementPath, one.error.elementPath) << what << " on " << name;
  }
  return one;
}

// Records that a read in pieces can cut, with the hostile part in the third of them.
std::string records(const std::string& hostile, int count = 40) {
  std::string document = "<r>\n";
  for (int i = 0; i < count; ++i) {
    document += i == 2 ? "<i>" + hostile + "</i>\n" : "<i><n>" + std::to_string(i) + "</n></i>\n";
  }
  return document + "</r>\n";
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct LimitCase {
  const char* what;
  std::uint64_t XMLLimits::*field;
  std::uint64_t value;
  // The document whose measure is n: it reads under the limit at n == value and stops at n + 1.
  std::function<std::string(std::size_t n)> document;
  int code;
  std::string message;
  std::string line_column;  // where the one past it stops, "LINE:COLUMN"
  std::string elementPath;
  std::size_t itemsKept = 3;  // of the root's children, in the tree so far
};

TEST(Limits, EachReadsAtItsValueAndStopsOnePastOnEveryPath) {
  const std::size_t kOthers = 40 * 2;  // the elements of records() besides the hostile part
  const std::vector<LimitCase> cases = {
      {"depth", &XMLLimits::depth, 6,
       [](std::size_t n) { return records(repeated("<a>", n - 2) + repeated("</a>", n - 2)); },
       XMLParseError::kDepthLimit, "depth limit of 6 elements exceeded", "4:16", "/r/i[3]/a/a/a/a"},
      {"text", &XMLLimits::textBytes, 100,
       [](std::size_t n) { return records("<t>" + std::string(n - 10, 'x') + "\n123456789</t>"); },
       XMLParseError::kTextLimit, "text limit of 100 bytes exceeded", "5:9", "/r/i[3]/t"},
      {"text through a character reference", &XMLLimits::textBytes, 100,
       [](std::size_t n) { return records("<t>" + std::string(n - 1, 'x') + "&#65;</t>"); },
       XMLParseError::kTextLimit, "text limit of 100 bytes exceeded", "4:107", "/r/i[3]/t"},
      {"CDATA section", &XMLLimits::textBytes, 100,
       [](std::size_t n) { return records("<t><![CDATA[" + std::string(n, 'x') + "]]></t>"); },
       XMLParseError::kTextLimit, "text limit of 100 bytes exceeded", "4:116", "/r/i[3]/t"},
      {"attribute value", &XMLLimits::textBytes, 100,
       [](std::size_t n) { return records("<t v=\"" + std::string(n, 'x') + "\"/>"); },
       XMLParseError::kTextLimit, "text limit of 100 bytes exceeded", "4:4", "/r/i[3]"},
      {"attributes", &XMLLimits::attributes, 20,
       [](std::size_t n) {
         std::string element = "<t";
         for (std::size_t i = 0; i < n; ++i) element += " a" + std::to_string(i) + "=\"\"";
         return records(element + "/>");
       },
       XMLParseError::kAttributesLimit, "attribute limit of 20 attributes per element exceeded",
       "4:4", "/r/i[3]"},
      {"attributes just after an empty sibling", &XMLLimits::attributes, 2,
       [](std::size_t n) {
         std::string element = "<e/><t";
         for (std::size_t i = 0; i < n; ++i) element += " a" + std::to_string(i) + "=\"\"";
         return records(element + "/>");
       },
       XMLParseError::kAttributesLimit, "attribute limit of 2 attributes per element exceeded",
       "4:8", "/r/i[3]"},
      {"element name", &XMLLimits::nameBytes, 30,
       [](std::size_t n) { return records(std::string("<").append(n, 'e').append("/>")); },
       XMLParseError::kNameLimit, "name limit of 30 bytes exceeded", "4:4", "/r/i[3]"},
      {"attribute name", &XMLLimits::nameBytes, 30,
       [](std::size_t n) { return records("<t " + std::string(n, 'a') + "=\"v\"/>"); },
       XMLParseError::kNameLimit, "name limit of 30 bytes exceeded", "4:4", "/r/i[3]"},
      {"elements", &XMLLimits::elements, kOthers + 50,
       [](std::size_t n) { return records(repeated("<e/>", n - kOthers)); },
       // The last element is the one too many.
       XMLParseError::kElementsLimit, "element count limit of 130 elements exceeded", "41:4",
       "/r/i[40]", 39},
  };
  for (const LimitCase& test : cases) {
    XMLURLParser reader;
    XMLLimits limits;
    limits.*test.field = test.value;
    reader.setLimits(limits);
    std::string atLimit = test.document(test.value);
    Read within = readOnEveryPath(reader, atLimit, std::string(test.what) + " at its limit");
    EXPECT_FALSE(within.error) << test.what << ": " << within.error.message;
    EXPECT_EQ(within.tree, readWith(XMLURLParser(), atLimit).tree) << test.what;
    EXPECT_TRUE(readsInPieces(limits, atLimit)) << test.what;

    std::string past = test.document(test.value + 1);
    Read stopped = readOnEveryPath(reader, past, std::string(test.what) + " past its limit");
    EXPECT_EQ(stopped.error.code, test.code) << test.what;
    EXPECT_EQ(stopped.error.message, test.message) << test.what;
    EXPECT_EQ(std::to_string(stopped.error.line) + ":" + std::to_string(stopped.error.column),
              test.line_column)
        << test.what;
    EXPECT_EQ(stopped.error.elementPath, test.elementPath) << test.what;
    // The tree so far: the children before the hostile one are there, the later ones are not.
    Dictionary tree = orvane::fromJSON(stopped.tree).dictionary();
    EXPECT_EQ(tree.arrayValueForKeyPath("i").count(), test.itemsKept) << test.what;
  }
}

// Bytes of the document are counted as read, before any conversion, from memory or a file; the
// error stands where reading them stopped.
TEST(Limits, DocumentBytesFromMemoryAndFromAFile) {
  const std::string document = records(std::string(5000, 'x'), 400);
  const fs::path file =
      fs::temp_directory_path() / ("orvane-limits-" + std::to_string(getpid()) + ".xml");
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(document.data(), 1, document.size(), out);
    std::fclose(out);
  }
  for (std::uint64_t limit : {std::uint64_t{100}, std::uint64_t{4096}, std::uint64_t{4097},
                              std::uint64_t{6000}, document.size() - 1, document.size()}) {
    XMLURLParser reader;
    XMLLimits limits;
    limits.documentBytes = limit;
    reader.setLimits(limits);
    std::string what = "limit " + std::to_string(limit);
    Read fromMemory = readOnEveryPath(reader, document, what);
    XMLParseError fileError;
    std::string fromFile =
        orvane::toJSON(Value(XMLURLParser(reader).dictionaryWithFile(file, fileError)));
    EXPECT_EQ(fromFile, fromMemory.tree) << what;
    EXPECT_EQ(fileError.code, fromMemory.error.code) << what;
    EXPECT_EQ(fileError.line, fromMemory.error.line) << what;
    EXPECT_EQ(fileError.column, fromMemory.error.column) << what;
    if (limit >= document.size()) {
      EXPECT_FALSE(fromMemory.error) << what << ": " << fromMemory.error.message;
      continue;
    }
    EXPECT_EQ(fromMemory.error.code, XMLParseError::kDocumentLimit) << what;
    EXPECT_EQ(fromMemory.error.message,
              "document size limit of " + std::to_string(limit) + " bytes exceeded");
    EXPECT_GT(fromMemory.error.line, 0u) << what;
  }
  fs::remove(file);

  // A UTF-16 document counts its own bytes, two a character.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string_view("<r><a>hi</a></r>")) utf16 += std::string{c, '\0'};
  for (std::uint64_t limit : {utf16.size(), utf16.size() - 1}) {
    XMLURLParser reader;
    XMLLimits limits;
    limits.documentBytes = limit;
    reader.setLimits(limits);
    Read read = readWith(reader, utf16);
    EXPECT_EQ(read.error.code, limit == utf16.size() ? 0 : XMLParseError::kDocumentLimit);
  }
}

// expat's own guard: its factor and threshold, made tighter or looser than expat's defaults.
TEST(Limits, EntityAmplificationFactorAndThreshold) {
  // About 100 KB of text from a document of 1.2 KB.
  std::string document = "<!DOCTYPE r [<!ENTITY e \"" + std::string(1000, 'x') + "\">]><r>";
  document += repeated("&e;", 100) + "</r>";
  struct Case {
    double factor;
    std::uint64_t threshold;
    int code;
  } cases[] = {
      {0, 0, 0},     // expat's: 100 after 8 MiB
      {0, 4096, 0},  // a ratio of under 100 passes
      {2, 4096, kAmplification},
      {2, 0, 0},  // below the threshold the factor does not apply
      {1000, 1024, 0},
  };
  for (const Case& test : cases) {
    XMLURLParser reader;
    XMLLimits limits;
    limits.amplificationFactor = test.factor;
    limits.amplificationThreshold = test.threshold;
    reader.setLimits(limits);
    Read read = readOnEveryPath(reader, document, "factor " + std::to_string(test.factor));
    EXPECT_EQ(read.error.code, test.code) << test.factor << " " << test.threshold;
    if (test.code != 0) {
      EXPECT_EQ(read.error.elementPath, "/r");
    }
  }
}

TEST(Limits, AreCopiedWithTheReaderAndHoldForACallersParserOnlyDuringTheRead) {
  XMLURLParser reader;
  XMLLimits limits;
  limits.depth = 2;
  reader.setLimits(limits);
  XMLURLParser copy(reader);
  EXPECT_EQ(copy.limits(), limits);
  XMLURLParser assigned;
  assigned = reader;
  EXPECT_EQ(assigned.limits(), limits);
  EXPECT_EQ(XMLURLParser().limits(), XMLLimits());

  const std::string deep = "<a><b><c/></b></a>";
  XMLParser parser{std::string_view(deep)};
  XMLParseError error;
  reader.dictionaryWithParser(parser, error);
  EXPECT_EQ(error.code, XMLParseError::kDepthLimit);
  EXPECT_TRUE(parser.parse()) << parser.error().message;  // the parser alone has no limits

  // The dictionary-level functions read with the shared reader's limits.
  XMLURLParser& shared = XMLURLParser::sharedInstance();
  shared.setLimits(limits);
  orvane::dictionaryWithXMLString(deep, error);
  shared.setLimits(XMLLimits());
  EXPECT_EQ(error.code, XMLParseError::kDepthLimit);
  orvane::dictionaryWithXMLString(deep, error);
  EXPECT_FALSE(error);
}

fs::path corpusFolder() { return fs::path(ORVANE_SHARED_DIR) / "corpus"; }

TEST(Limits, TheUntrustedPresetReadsEveryRealDocument) {
  if (!fs::is_directory(corpusFolder())) GTEST_SKIP() << "no shared corpus";
  XMLURLParser untrusted;
  untrusted.setLimits(XMLLimits::untrusted());
  int documents = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpusFolder())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    XMLParseError plain, limited;
    Dictionary expected = XMLURLParser().dictionaryWithFile(entry.path(), plain);
    Dictionary tree = untrusted.dictionaryWithFile(entry.path(), limited);
    // The malformed ones stop where they stopped without limits, at their own fault.
    EXPECT_EQ(limited.code, plain.code) << entry.path() << ": " << limited.message;
    EXPECT_EQ(limited.line, plain.line) << entry.path();
    EXPECT_EQ(tree, expected) << entry.path();
    ++documents;
  }
  EXPECT_GT(documents, 0);
}

// --- the element path ---------------------------------------------------------------------------

TEST(ElementPath, NamesTheOpenElementsWithTheirPlaceAmongSameNamedSiblings) {
  const std::string feed =
      "<rss><channel><title>T</title>"
      "<item><title>a</title></item><item/><item><title>b</title><title>c</b></title></item>"
      "</channel></rss>";
  struct Case {
    const char* what;
    std::string document;
    std::string elementPath;
  } cases[] = {
      {"mismatched tag in the third item's second title", feed, "/rss/channel/item[3]/title[2]"},
      {"junk after the root", "<r><a/></r>junk", ""},
      {"nothing open yet", "<?xml version=\"1.0\"?>\n&bad;", ""},
      {"a bad character deep down", "<a><b/><c/><b><c><d>\x01</d></c></b></a>", "/a/b[2]/c/d"},
      {"interleaved names", "<r><x/><y/><x/><y/><x><z/><y/><y><", "/r/x[3]/y[2]"},
      {"siblings counted under their own parent only", "<r><p><q/><q/></p><p><q><oops</q></p></r>",
       "/r/p[2]/q"},
      {"the end of the input", "<r><a><b>", "/r/a/b"},
      {"an undefined entity", "<r><a/><a>&nope;</a></r>", "/r/a[2]"},
      {"prefixes as written", "<x:r xmlns:x=\"urn:x\"><x:a/><x:a><b></x:a></x:r>", "/x:r/x:a[2]/b"},
  };
  for (const Case& test : cases) {
    Read read = readOnEveryPath(XMLURLParser(), test.document, test.what);
    EXPECT_TRUE(read.error) << test.what;
    EXPECT_EQ(read.error.elementPath, test.elementPath) << test.what << ": " << read.error.message;
  }
}

TEST(ElementPath, ManySiblingsOfDifferentNames) {
  std::string document = "<r>";
  for (int i = 0; i < 300; ++i) document += "<n" + std::to_string(i % 100) + "/>";
  document += "<n42><deep><n42/><n42><</n42></deep></n42></r>";
  Read read = readOnEveryPath(XMLURLParser(), document, "many names");
  EXPECT_EQ(read.error.elementPath, "/r/n42[4]/deep/n42[2]");
}

// The event source gives the path to any delegate, with or without namespace processing.
TEST(ElementPath, ComesWithTheParsersOwnError) {
  const std::string document = "<a:r xmlns:a=\"urn:a\"><a:i/><a:i><b></a:i></a:r>";
  for (bool namespaces : {false, true}) {
    XMLParser parser{std::string_view(document)};
    parser.setShouldProcessNamespaces(namespaces);
    EXPECT_FALSE(parser.parse());
    EXPECT_EQ(parser.error().elementPath, "/a:r/a:i[2]/b") << namespaces;
    EXPECT_TRUE(parser.parse() == false && parser.error().elementPath == "/a:r/a:i[2]/b");
  }
}

}  // namespace
