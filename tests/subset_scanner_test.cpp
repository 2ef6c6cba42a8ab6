// The reader's own scanner against expat: whatever it reads, expat reads with the same events;
// whatever expat refuses, it hands over; and the reader through it builds the trees and reports
// the errors it does with expat alone. Checked on cases of every rule it applies, on the whole
// W3C suite and on the corpus of real documents.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <orvane/orvane.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"
#include "same_tree.hpp"
#include "scanner_events.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::testing::readWithExpat;
using orvane::testing::readWithScanner;
using orvane::testing::RecordedDocument;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string shown(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& event : events) {
    for (char c : event) out += c == '\x01' ? '|' : c;
    out += '\n';
  }
  return out;
}

// The scanner's one promise: it reads a document only as expat does, and never one expat refuses.
// Gives whether it read the document.
bool expectAgreement(std::string_view document, const std::string& label) {
  RecordedDocument scanned = readWithScanner(document);
  RecordedDocument expat = readWithExpat(document);
  if (!scanned.wellFormed) return false;
  EXPECT_TRUE(expat.wellFormed) << label << ": read a document expat refuses";
  EXPECT_EQ(shown(scanned.events), shown(expat.events)) << label;
  return true;
}

// The document as a file of its own, removed with it.
class DocumentFile {
 public:
  explicit DocumentFile(std::string_view document) {
    static int made = 0;
    path_ = fs::temp_directory_path() / ("orvane-scanner-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(made++) + ".xml");
    std::ofstream(path_, std::ios::binary)
        .write(document.data(), static_cast<std::streamsize>(document.size()));
  }
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;
  ~DocumentFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The document handed out by a source, as a pipe would, a piece at a time.
class TextSource final : public orvane::InputSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  std::optional<std::size_t> read(std::span<std::byte> buffer, orvane::XMLParseError&) override {
    std::size_t count = text_.copy(reinterpret_cast<char*>(buffer.data()),
                                   std::min<std::size_t>(buffer.size(), 4096));
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
};

bool sameRead(const orvane::Dictionary& tree, const orvane::XMLParseError& error,
              const orvane::Dictionary& expectedTree, const orvane::XMLParseError& expected) {
  return tree.isAbsent() == expectedTree.isAbsent() &&
         orvane::test::sameInOrder(tree, expectedTree) && error.code == expected.code &&
         error.message == expected.message && error.line == expected.line &&
         error.column == expected.column && error.elementPath == expected.elementPath;
}

// The reader through the scanner, from memory and from the document's file (file, or one made
// for it), and with expat forced: the same tree, key order included, and the same error,
// position and element path, under settings that keep comments, arrays, the root's name and
// untrimmed text apart, and with names mapped (Clark names; a map with local names for the URIs
// it does not name; a map refusing them).
void expectSameReads(std::string_view document, const std::string& label,
                     const orvane::XMLLimits& limits = {}, const fs::path* file = nullptr) {
  std::optional<DocumentFile> made;
  if (file == nullptr) file = &made.emplace(document).path();
  for (int settings = 0; settings < 7; ++settings) {
    orvane::XMLURLParser reader;
    reader.setLimits(limits);
    reader.setPreserveComments(settings & 1);
    reader.setAlwaysUseArrays(settings & 1);
    reader.setWrapRootNode(settings & 2);
    reader.setTrimWhiteSpace(!(settings & 2));
    reader.setAttributesMode(settings == 3 ? orvane::AttributesMode::AttributeTable
                                           : orvane::AttributesMode::UnderscoreKeys);
    if (settings == 4) reader.setUnmappedNamespaces(orvane::UnmappedNamespaces::Clark);
    if (settings == 5) {
      reader.setNamespaces({{"http://example.org/ns", "ex"}, {"urn:a", ""}});
      reader.setUnmappedNamespaces(orvane::UnmappedNamespaces::LocalName);
    }
    if (settings == 6) {
      reader.setNamespaces({{"urn:a", "a"}});
      reader.setUnmappedNamespaces(orvane::UnmappedNamespaces::Error);
    }
    orvane::XMLParseError ownError, expatError;
    orvane::XMLParser own(document);
    orvane::Dictionary ownTree = reader.dictionaryWithParser(own, ownError);
    orvane::XMLParser expat(document);
    expat.setEventSource(orvane::XMLParser::EventSource::Expat);
    orvane::Dictionary expatTree = reader.dictionaryWithParser(expat, expatError);
    EXPECT_TRUE(ownTree.isAbsent() == expatTree.isAbsent() &&
                orvane::test::sameInOrder(ownTree, expatTree))
        << label << " under settings " << settings;
    EXPECT_TRUE(ownError.code == expatError.code && ownError.message == expatError.message &&
                ownError.line == expatError.line && ownError.column == expatError.column &&
                ownError.elementPath == expatError.elementPath)
        << label << ": " << ownError.message << " " << ownError.line << ":" << ownError.column
        << " against " << expatError.message << " " << expatError.line << ":" << expatError.column;
    // From the file, on this thread; then, from memory and from the file, cut into pieces
    // wherever the document can be cut, each piece scanned by the own scanner on a thread of its
    // own; and from a source, which is read whole. Large documents are read in pieces by the reads
    // above already, and read slowly under the thread sanitizer: they are read from their file
    // under two settings, and not cut.
    bool large = document.size() > (std::size_t{1} << 20);
    if (large && settings != 0 && settings != 5) continue;
    int ways = large || (settings != 0 && settings != 3 && settings != 5) ? 1 : 4;
    for (int way = 0; way < ways; ++way) {
      if (way == 1) orvane::detail::setPieceThresholds(1, 64, 4);
      if (way == 3) {
        // On this thread: reads on two threads are proved elsewhere, and a thread per read is
        // slow under the thread sanitizer.
        orvane::detail::setPieceThresholds(0, 0, 0);
        orvane::detail::setReadAheadThreshold(UINT64_MAX);
      }
      orvane::XMLParseError otherError;
      orvane::XMLParser other =
          way == 1   ? orvane::XMLParser(document)
          : way == 3 ? orvane::XMLParser::fromSource(std::make_unique<TextSource>(document))
                     : orvane::XMLParser::fromFile(*file);
      orvane::Dictionary otherTree = reader.dictionaryWithParser(other, otherError);
      if (way == 3) {
        // A source is read once, so an error's element path is followed as it is read, and its
        // position may differ from a read from memory: the comparison is with expat reading a
        // source as it always has.
        orvane::XMLParser expatSource =
            orvane::XMLParser::fromSource(std::make_unique<TextSource>(document));
        expatSource.setEventSource(orvane::XMLParser::EventSource::Expat);
        expatTree = reader.dictionaryWithParser(expatSource, expatError);
      }
      EXPECT_TRUE(sameRead(otherTree, otherError, expatTree, expatError))
          << label << " read the " << way << ". other way under settings " << settings << ": "
          << otherError.message << " " << otherError.line << ":" << otherError.column << " against "
          << expatError.message << " " << expatError.line << ":" << expatError.column;
    }
    orvane::detail::setPieceThresholds(0, 0, 0);
    orvane::detail::setReadAheadThreshold(0);
  }
}

// A document the scanner reads (scanned), with expat's events, or hands over, with expat's verdict
// (wellFormed); either way read alike by the reader under each of the limits.
struct SubsetCase {
  const char* document;
  bool scanned;
  bool wellFormed;
};

void expectSubsetCases(const std::vector<SubsetCase>& cases,
                       std::initializer_list<orvane::XMLLimits> limits) {
  for (const SubsetCase& c : cases) {
    if (c.scanned) {
      EXPECT_TRUE(expectAgreement(c.document, c.document)) << "handed over: " << c.document;
    } else {
      EXPECT_FALSE(readWithScanner(c.document).wellFormed) << c.document;
      EXPECT_EQ(readWithExpat(c.document).wellFormed, c.wellFormed) << c.document;
    }
    for (const orvane::XMLLimits& limit : limits) expectSameReads(c.document, c.document, limit);
  }
}

// Under limits the scanner gives up where one would be reached, so expat reports it, where it is
// reached, and the partial tree is expat's.
TEST(SubsetScanner, LeavesEveryLimitToExpat) {
  auto limited = [](auto set) {
    orvane::XMLLimits limits;
    set(limits);
    return limits;
  };
  const std::vector<orvane::XMLLimits> presets = {
      limited([](auto& l) { l.depth = 2; }),
      limited([](auto& l) { l.elements = 3; }),
      limited([](auto& l) { l.textBytes = 6; }),
      limited([](auto& l) { l.attributes = 1; }),
      limited([](auto& l) { l.nameBytes = 2; }),
      limited([](auto& l) { l.documentBytes = 30; }),
      orvane::XMLLimits::untrusted(),
      // expat counts a predefined entity's character as amplification.
      limited([](auto& l) {
        l.amplificationFactor = 1.0;
        l.amplificationThreshold = 1;
      }),
  };
  const std::vector<std::string> documents = {
      "<r><a><b>deep</b></a></r>",
      "<r><a/><b/><c/><d/></r>",
      "<r>12345<!--c-->6<![CDATA[7]]></r>",
      "<r>abc&amp;de<x/>abcdef</r>",
      "<r x=\"1234567\"/>",
      "<r x=\"1\" y=\"2\"/>",
      "<abc/>",
      "<r a=\"1\"><bc>t</bc></r>",
      "<r>\n<item>one</item>\n<item>two</item>\n</r>\n",
      // Limits reached inside an entity's text.
      "<!DOCTYPE r [<!ENTITY e \"<x y='1' z='2'>abc</x>\"><!ENTITY f \"<a>&e;</a>\">]>"
      "<r>&f;&e;12&e;</r>",
  };
  for (const std::string& document : documents) {
    for (const orvane::XMLLimits& limits : presets) expectSameReads(document, document, limits);
  }
}

// Documents the scanner must read itself, with expat's events.
TEST(SubsetScanner, ReadsTheCommonSubsetWithExpatsEvents) {
  const std::vector<std::string> documents = {
      "<a/>",
      "<a></a>",
      "\xEF\xBB\xBF<a/>",
      "<?xml version=\"1.0\"?><a/>",
      "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<a/>",
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>&#xE9;</a>",
      "<?xml\tversion = \"1.0\"\r\nstandalone=\"no\"?><a/>",
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
      "<!-- before --><?target data?>\n<a/>\n<!--after--><?end?> \r\n",
      "<a x=\"1\" y='2' z = \"'\" w='\"'/>",
      "<a x=\"&lt;&amp;&gt;&quot;&apos;\" y=\"&#65;&#x42;&#x10FFFF;\"/>",
      "<a x=\"tab\there\nline\r\ncrlf\rcr\"/>",
      "<a x=\"&#9;&#10;&#13;\"/>",
      "<a>text &amp; more &#60;tag&#62; &#x1F600;</a>",
      "<a>line\r\nbreaks\rhere\n\r</a>",
      "<a><![CDATA[<not a tag> & ]] ]>\r\n]]></a>",
      "<a><![CDATA[]]></a>",
      "<a>]] ] ]></a>",
      "<a>caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD \x7F</a>",
      "<a><!-- a - comment -> --><!----><!-- \r\n --></a>",
      "<a><?pi  with\r\ndata ?><?xml-stylesheet href=\"x\"?><?x?></a>",
      "<a:b c:d=\"1\" xmlns:a=\"u\"><_x.y-z/></a:b>",
      "<a\n\tb='1'\r\n></a\n>",
      "<r><a><b><c/></b></a><a/></r>",
      "<r>\n  <item id=\"1\">one</item>\n  <item id=\"2\">two</item>\n</r>\n",
      "<!DOCTYPE a><a/>",
      "<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE a SYSTEM \"a.dtd\" >\n<?p?><a>&amp;</a>",
      "<!DOCTYPE a PUBLIC '-//A//DTD x 1.0//EN' 'http://example.com/a.dtd'><a/>",
      "<!DOCTYPE a PUBLIC \"-//A//DTD x'y//EN\"\n'x'><a/>",
  };
  for (const std::string& document : documents) {
    EXPECT_TRUE(expectAgreement(document, document)) << "handed over: " << document;
    expectSameReads(document, document);
  }
}

// A document read in pieces has each piece scanned on its own: one the scanner hands over, in
// the first, a middle or the last piece, is read again by expat from the piece's start while
// the others stay the scanner's, and the tree or the error is that of expat alone.
TEST(SubsetScanner, HandsOverOnePieceOfADocumentReadInPieces) {
  for (std::size_t odd : {3, 20, 37}) {
    for (const char* inside : {"<n\xC3\xA9>x</n\xC3\xA9>", "<n>x</m>", "<n>&e;</n>"}) {
      std::string document = "<?xml version=\"1.0\"?>\n<list kind=\"k\">\n";
      for (std::size_t i = 0; i < 40; ++i) {
        document += "<item n=\"" + std::to_string(i) + "\"><v>value</v>";
        if (i == odd) document += inside;
        document += "</item>\n";
      }
      document += "</list>\n";
      expectSameReads(document, "item " + std::to_string(odd) + " holding " + inside);
    }
  }
}

// Documents the scanner must hand to expat: outside its subset (expat reads them), or malformed
// (expat refuses them).
TEST(SubsetScanner, HandsOverWhatLiesOutsideItsSubsetAndEveryError) {
  struct Case {
    const char* document;
    bool wellFormed;
  };
  const std::vector<Case> cases = {
      // Outside the subset.
      {"<!DOCTYPE a SYSTEM \"a.dtd\"><a>&undeclared;</a>", true},
      {"<!DOCTYPE a SYSTEM \"caf\xC3\xA9.dtd\"><a/>", true},
      {"<!DOCTYPE a SYSTEM \"a.dtd#x\"><a/>", true},
      {"<!DOCTYPE \xC3\xA9><a/>", true},
      {"<\xC3\xA9/>", true},
      {"<a \xC3\xA9=\"1\"/>", true},
      {"<a\xC3\xA9/>", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", true},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xC3\xA9</a>", false},
      {"<?xml version=\"1.1\"?><a/>", true},
      {"<?\xC3\xA9?><a/>", true},
      // Structure.
      {"", false},
      {"  ", false},
      {"<a>", false},
      {"<a></b>", false},
      {"<a><b></a></b>", false},
      {"<a></a ", false},
      {"<a/><b/>", false},
      {"text<a/>", false},
      {"<a/>text", false},
      {"< a/>", false},
      {"<a/ >", false},
      {"<a></ab>", false},
      {"<ab></a>", false},
      {"<1/>", false},
      // Attributes.
      {"<a x=\"1\" x=\"2\"/>", false},
      {"<a x=\"1\"y=\"2\"/>", false},
      {"<a x=1/>", false},
      {"<a x/>", false},
      {"<a x=\"<\"/>", false},
      {"<a x=\"&\"/>", false},
      {"<a x=\"1/>", false},
      // References.
      {"<a>&unknown;</a>", false},
      {"<a>&amp</a>", false},
      {"<a>&#0;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a>&#xFFFE;</a>", false},
      {"<a>&#x110000;</a>", false},
      {"<a>&#99999999999;</a>", false},
      {"<a>&#X41;</a>", false},
      {"<a>&#;</a>", false},
      {"<a>&#x;</a>", false},
      // Characters.
      {"<a>\x01</a>", false},
      {"<a>\x0C</a>", false},
      {"<a x=\"\x1F\"/>", false},
      {"<a>\xC0\x80</a>", false},
      {"<a>\xE0\x80\x80</a>", false},
      {"<a>\xED\xA0\x80</a>", false},
      {"<a>\xEF\xBF\xBE</a>", false},
      {"<a>\xF4\x90\x80\x80</a>", false},
      {"<a>\xF8</a>", false},
      {"<a>\xC3</a>", false},
      {"<a>]]></a>", false},
      // Comments, instructions, sections, the declaration.
      {"<a><!-- -- --></a>", false},
      {"<a><!-- ---></a>", false},
      {"<a><!- x --></a>", false},
      {"<a><?xml version=\"1.0\"?></a>", false},
      {"<a><?XmL x?></a>", false},
      {"<a><?pi\x01?></a>", false},
      {"<a><?pi\"?></a>", false},
      {"<![CDATA[x]]><a/>", false},
      {"<a><![CDATA[x</a>", false},
      {"<a><!ELEMENT a ANY></a>", false},
      {" <?xml version=\"1.0\"?><a/>", false},
      {"<?xml?><a/>", false},
      {"<?xml encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", false},
      {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>", false},
      {"<a/><?xml version=\"1.0\"?>", false},
      {"<!DOCTYPE a><!DOCTYPE a><a/>", false},
      {"<a/><!DOCTYPE a>", false},
      {"<!DOCTYPE a PUBLIC \"x\"><a/>", false},
      {"<!DOCTYPE a PUBLIC \"x{\" \"y\"><a/>", false},
      {"<!DOCTYPE a SYSTEM\"y\"><a/>", false},
      {"<!DOCTYPE a SYSTEM \"y\"\x01><a/>", false},
      {"<!DOCTYPEa><a/>", false},
      {"<!DOCTYPE a SYSTEM \"y><a/>", false},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(readWithScanner(c.document).wellFormed) << c.document;
    EXPECT_EQ(readWithExpat(c.document).wellFormed, c.wellFormed) << c.document;
    expectSameReads(c.document, c.document);
  }
}

// An internal subset of comments, instructions and entity declarations is read; anything else in
// it, and every error of its grammar, is expat's. Under the untrusted limits and a tight
// amplification factor too, which the entities' values, only declared, never reach.
TEST(SubsetScanner, ReadsAnInternalSubsetOfEntityDeclarationsOnly) {
  const std::vector<SubsetCase> cases = {
      // Read, with expat's comments and instructions, in their order.
      {"<!DOCTYPE a [ ]><a/>", true, true},
      {"<!DOCTYPE a[]><a/>", true, true},
      {"<!DOCTYPE a[<!ENTITY e \"x\">] ><a/>", true, true},
      {"<!DOCTYPE a SYSTEM \"a.dtd\"[<!-- in -->]><a/>", true, true},
      {"<!--0--><!DOCTYPE a [\n<!-- 1 -->\r\n<?p d\r\n?><!--2\r3-->\t<!ENTITY e "
       "'v'>]>\n<!--4--><a/>",
       true, true},
      {"<!DOCTYPE rss [<!ENTITY % HTMLlat1 PUBLIC \"-//W3C//ENTITIES Latin 1 for XHTML//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml-lat1.ent\">]><rss>&amp;&#65;</rss>",
       true, true},
      {"<!DOCTYPE xsl:stylesheet [\n<!ENTITY xorgcss SYSTEM \"xorg.css\">\n]>\n<xsl:stylesheet/>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY e \"<b>]]> &amp; &e; &x:y; &#38;#0; &#x10FFFF; it's\r\n\t\">"
       "<!ENTITY f '\"caf\xC3\xA9\" &#37;'>]><a/>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"x\" NDATA n><!ENTITY f PUBLIC \"-//p\" 'y'\nNDATA n:m >"
       "<!ENTITY  %  p  SYSTEM  ''  >]><a/>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY e '"
       "......................................................................................"
       "'>]><a>&amp;</a>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY e \"1\"><!ENTITY e \"2\"><!ENTITY % lt \"x\"><!ENTITY :b ''>]><a/>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a><!-- ps & pdf --><b c=\"&lt;\">&amp;&#38;</b></a>", true,
       true},
      {"<!DOCTYPE a [<!ENTITY % p \"x\">]><a><!-- &e; --></a>", true, true},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a><b/><b/><b>&e;</b></a>", true, true},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a><!-- &e; --></a>", true, true},
      // Outside the subset.
      {"<!DOCTYPE a [<!ENTITY % p \"\"> %p;]><a/>", false, true},
      {"<!DOCTYPE a [<!ENTITY amp \"&#38;#38;\">]><a/>", false, true},
      {"<!DOCTYPE a [<!ENTITY quot \"x\">]><a>&quot;</a>", false, true},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"x#y\">]><a/>", false, true},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"caf\xC3\xA9\">]><a/>", false, true},
      {"<!DOCTYPE a [<!ENTITY \xC3\xA9 \"x\">]><a/>", false, true},
      {"<!DOCTYPE a [<!ENTITY e \"&\xC3\xA9;\">]><a/>", false, true},
      {"<!DOCTYPE a [<!ENTITY e PUBLIC \"p\" \"s\" NDATA \xC3\xA9>]><a/>", false, true},
      // The subset's grammar.
      {"<!DOCTYPE a [<!ENTITY e \"v\"]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\">><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]<a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\">] SYSTEM \"y\"><a/>", false, false},
      {"<!DOCTYPE a [] []><a/>", false, false},
      {"<!DOCTYPE a PUBLIC \"p\"[]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e 'x'>", false, false},
      {"<!DOCTYPE a [ x ]><a/>", false, false},
      {"<!DOCTYPE a [<![INCLUDE[]]>]><a/>", false, false},
      {"<!DOCTYPE a [ <?xml version=\"1.0\"?> ]><a/>", false, false},
      {"<!DOCTYPE a [<!-- -- -->]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY% e \"v\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY %e \"v\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITYe \"v\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e\"v\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e>]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\" \"y\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\"<!--c-->>]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x>]><a/>", false, false},
      // External ids and notations.
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"x\"NDATA n>]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY % e SYSTEM \"x\" NDATA n>]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\" NDATA n>]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"x\" NDATA>]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"x\" NDATAn>]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e PUBLIC \"x\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e PUBLIC \"x\"\"y\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e PUBLIC \"{\" \"y\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e PUBLIC \"\t\" \"y\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM>]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM\"x\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEMS \"x\">]><a/>", false, false},
      // Values.
      {"<!DOCTYPE a [<!ENTITY e \"&#0;\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&#xD800;\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&#1114112;\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&#;\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&#X41;\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"%p;\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"% \">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&x\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"& x;\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"\x01\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"\xC3\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"\xEF\xBF\xBE\">]><a/>", false, false},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><!DOCTYPE a [<!ENTITY e \"\xC3\xA9\">]><a/>",
       false, false},
  };
  // The tightest amplification under which the scanner reads.
  orvane::XMLLimits tight = orvane::XMLLimits::untrusted();
  tight.amplificationFactor = 1.5;
  tight.amplificationThreshold = 1;
  expectSubsetCases(cases, {{}, orvane::XMLLimits::untrusted(), tight});
}

// A reference in content to an entity the internal subset declares is read as expat reads it: an
// internal entity's replacement text as content in its place, an external one skipped. Whatever
// expat judges otherwise (recursion, content that does not balance within the entity, unparsed
// and undeclared entities, references in attribute values) is handed over.
TEST(SubsetScanner, ReadsDeclaredEntitiesInContent) {
  const std::vector<SubsetCase> cases = {
      // Read in place, text and markup, one within another, declared before or after.
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", true, true},
      {"<!DOCTYPE a [<!ENTITY e '<b c=\"1\" d=\"&amp;&#65;\">t&lt;</b>'>]><a>1&e;2&e;</a>", true,
       true},
      {"<!DOCTYPE a [<!ENTITY d \"D &g;/&g;\"><!ENTITY g \"<i>G&h;</i>\"><!ENTITY h \"H\">]>"
       "<a><b>&d;</b>&h;</a>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY e \"<![CDATA[<x>]]><!--c--><?p d?>\">]><a>&e;</a>", true, true},
      {"<!DOCTYPE a [<!ENTITY e \"\">]><a>&e;<b>&e;</b>&e;</a>", true, true},
      {"<!DOCTYPE a [<!ENTITY e \"]]\">]><a>&e;>]&e;</a>", true, true},
      // Character references are replaced as the entity is declared, so they may make markup
      // and references; line ends become line feeds, then and again as the text is read.
      {"<!DOCTYPE a [<!ENTITY e \"&#60;b>&#38;amp;&#38;#60;&#38;#38;&#60;/b>\">]><a>&e;</a>", true,
       true},
      {"<!DOCTYPE a [<!ENTITY e \"1\r\n2\r3&#13;4&#13;&#10;5&#10;6\t\">]><a>&e;\r</a>", true, true},
      {"<!DOCTYPE a [<!ENTITY e \"<b x='&#13;&#10;&#9;|&#38;#13;|\r\n'/>\">]><a>&e;</a>", true,
       true},
      {"<!DOCTYPE a [<!ENTITY e \"<!--&#13;&#10;--><?p "
       "&#13;&#10;x&#13;y?><![CDATA[&#13;&#10;]]>\">]>"
       "<a>&e;</a>",
       true, true},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><!DOCTYPE a [<!ENTITY e \"caf&#233;\">]>"
       "<a>&e;</a>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY e \"caf\xC3\xA9 \xF0\x9F\x98\x80\">]><a>&e;</a>", true, true},
      // The first declaration holds; an external entity, which expat never reads, is skipped,
      // with or without an external subset.
      {"<!DOCTYPE a [<!ENTITY e \"1\"><!ENTITY e \"2\">]><a>&e;</a>", true, true},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"e.ent\"><!ENTITY e \"2\">]><a>1&e;2</a>", true, true},
      {"<!DOCTYPE a SYSTEM \"a.dtd\" [<!ENTITY x PUBLIC \"-//p\" \"x.ent\"><!ENTITY i \"&x;\">]>"
       "<a>&x;<b>&i;</b></a>",
       true, true},
      {"<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE a SYSTEM \"a.dtd\" "
       "[<!ENTITY x SYSTEM \"x\">]><a>&x;</a>",
       true, true},
      // In attribute values: white space a space each, quotes as characters, markup an error.
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a b=\"&e;\"/>", true, true},
      {"<!DOCTYPE a [<!ENTITY q '\"q\" it&apos;s'><!ENTITY o \"[&i;|&i;]\">"
       "<!ENTITY i \" I&#9;&#13;&#10;\r\nj &amp;&#38;#60; \">]><a b=\"1&q;2\" c='&q;' d=\"&o;\"/>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY t \"<b c='&v;&v;'>&v;</b>\"><!ENTITY v \"V\">]><a>&t;</a>", true,
       true},
      {"<!DOCTYPE a [<!ENTITY l \"&#60;\">]><a b=\"&l;\"/>", false, false},
      {"<!DOCTYPE a [<!ENTITY l \"<b/>\">]><a b=\"&l;\"/>", false, false},
      {"<!DOCTYPE a [<!ENTITY r \"x&r;\">]><a b=\"&r;\"/>", false, false},
      {"<!DOCTYPE a [<!ENTITY r \"&s;\"><!ENTITY s \"&r;\">]><a b=\"&r;\"/>", false, false},
      {"<!DOCTYPE a [<!ENTITY n SYSTEM \"x\" NDATA g>]><a b=\"&n;\"/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&f;\">]><a b=\"&e;\"/>", false, false},
      // Left to expat: undeclared, unparsed, too many.
      {"<!DOCTYPE a SYSTEM \"a.dtd\" [<!ENTITY e \"x\">]><a>&e;&f;</a>", false, true},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&f;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&f;\">]><a>&e;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"x\">]><a b=\"&e;\"/>", false, false},
      {"<!DOCTYPE a [<!ENTITY n SYSTEM \"x\" NDATA g>]><a>&n;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY n SYSTEM \"x\" NDATA g><!ENTITY e \"&n;\">]><a>&e;</a>", false,
       false},
      // Errors in the text, found only where it is read.
      {"<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"<b>&f;</b>\"><!ENTITY f \"&e;\">]><a>&e;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&e;\">]><a/>", true, true},
      {"<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;</b></a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"</a>\">]><a>&e;", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"</b><b>\">]><a><b>&e;</b></a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"<b>\"><!ENTITY f \"</b>\">]><a>&e;&f;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"]]>\">]><a>&e;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"<?xml version='1.0'?>\">]><a>&e;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&#60;\">]><a>&e;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"&#38;\">]><a>&e;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"<b x='1' x='2'/>\">]><a>&e;</a>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]>&e;<a/>", false, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>&e;", false, false},
  };
  orvane::XMLLimits tight = orvane::XMLLimits::untrusted();
  tight.amplificationFactor = 1.5;
  tight.amplificationThreshold = 1;
  expectSubsetCases(cases, {{}, orvane::XMLLimits::untrusted(), tight});
}

// An attribute-list declaration gives the start tags of its element the defaults they lack, after
// their own attributes and in the order declared, and collapses the spaces of the values of
// attributes declared with another type than CDATA, given or default; its grammar's errors are
// expat's.
TEST(SubsetScanner, ReadsAttributeListDeclarations) {
  const std::vector<SubsetCase> cases = {
      {"<!DOCTYPE a [<!ATTLIST a b CDATA \"d\">]><a/>", true, true},
      {"<!DOCTYPE doc [<!ATTLIST e9 attr CDATA \"default\">]><doc><e9/><e9 attr=\"x\"/></doc>",
       true, true},
      {"<!DOCTYPE a [<!ATTLIST a z CDATA #IMPLIED y CDATA #REQUIRED x CDATA #FIXED 'f' w CDATA "
       "' 1  2 '>\n<!ATTLIST a v (p|q) 'q' x CDATA 'second' u NMTOKENS '  t1   t2 '>]>"
       "<a y=\"1\"><a w=\"given\" u=\" g  h \"/></a>",
       true, true},
      {"<!DOCTYPE a [<!ATTLIST a t ID #IMPLIED n NMTOKEN #IMPLIED s IDREFS #IMPLIED e ENTITY "
       "#IMPLIED f ENTITIES #IMPLIED r IDREF #IMPLIED k NOTATION ( n1 | n2 ) #IMPLIED c CDATA "
       "#IMPLIED>]><a t=\" x \" n=\"  y\" s=\"a  b  \" e=\"e\" f=\" \" r=\"r\" k=\" n1\" c=\" c  "
       "\"/>",
       true, true},
      {"<!DOCTYPE a [<!ATTLIST a t NMTOKEN #IMPLIED>]><a t=\"&#32;x&#32;&#32;y&#9;&#32;\"/>", true,
       true},
      {"<!DOCTYPE a [<!ATTLIST a t NMTOKENS ' a\tb\r\nc '>]><a/>", true, true},
      {"<!DOCTYPE a [<!ENTITY e \" in  e \"><!ATTLIST a t NMTOKENS '&e;&#32;&lt;' c CDATA "
       "'&e;'>]><a><a t='&e;' c='&e;'/></a>",
       true, true},
      {"<!DOCTYPE a [<!ENTITY e \" e&#13;  1\r\"><!ATTLIST a t NMTOKEN '&e;' c CDATA '&e;'>]><a/>",
       true, true},
      {"<!DOCTYPE a [<!ATTLIST a t NMTOKEN #IMPLIED><!ATTLIST a t CDATA 'later'><!ATTLIST b t "
       "CDATA "
       "'b'>]><a t=\" 1  2 \"><b/></a>",
       true, true},
      {"<!DOCTYPE a [<!ATTLIST a t CDATA 'first'><!ATTLIST a t NMTOKEN ' second '>]><a/>", true,
       true},
      {"<!DOCTYPE a [<!ATTLIST a>]><a/>", true, true},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA #IMPLIED >]><a b='1'/>", true, true},
      // Its grammar.
      {"<!DOCTYPE a [<!ATTLIST a b CDATA>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b \"d\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDAT \"d\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA \"<\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA \"&u;\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA \"&e;\"><!ENTITY e \"x\">]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA #FIXED>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA #DEFAULT 'x'>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b () #IMPLIED>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b (x|) #IMPLIED>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b (x y) #IMPLIED>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b NOTATION (1x) #IMPLIED>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA 'x'c CDATA 'y'>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA #IMPLIEDc CDATA 'y'>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA 'x'>", false, false},
      {"<!DOCTYPE a [<!ATTLIST>]><a/>", false, false},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA \"d\">]><a b='1' b='2'/>", false, false},
  };
  orvane::XMLLimits tight = orvane::XMLLimits::untrusted();
  tight.attributes = 2;
  expectSubsetCases(cases, {{}, tight});
}

// Element and notation declarations change no event; only their grammar is checked, as expat
// checks it.
TEST(SubsetScanner, ReadsElementAndNotationDeclarations) {
  const std::vector<SubsetCase> cases = {
      {"<!DOCTYPE a [<!ELEMENT a ANY><!ELEMENT b EMPTY >\n<!ELEMENT c (#PCDATA)>"
       "<!ELEMENT d (#PCDATA)*><!ELEMENT e ( #PCDATA | a | b )*><!ELEMENT f (a)>"
       "<!ELEMENT g (a,b?,c*,d+)><!ELEMENT h (a|(b,c)*|(d|e)+)?><!ELEMENT i ( a , ( b | c ) )+>"
       "<!ELEMENT j ((((a))))*><!ELEMENT k (#PCDATA|a|a)*><!ATTLIST a x CDATA 'y'>]><a/>",
       true, true},
      {"<!DOCTYPE a [<!NOTATION n SYSTEM \"x\"><!NOTATION p PUBLIC '-//p'><!NOTATION q PUBLIC "
       "'-//q' 'q.exe' ><!ENTITY u SYSTEM 'u' NDATA q>]><a/>",
       true, true},
      {"<!DOCTYPE a [<!NOTATION n>]><a/>", false, false},
      {"<!DOCTYPE a [<!NOTATION n SYSTEM>]><a/>", false, false},
      {"<!DOCTYPE a [<!NOTATION n PUBLIC 'p''s'>]><a/>", false, false},
      {"<!DOCTYPE a [<!NOTATION n PUBLIC 'p' 's' 't'>]><a/>", false, false},
      {"<!DOCTYPE a [<!NOTATION n SYSTEM 's' 't'>]><a/>", false, false},
      {"<!DOCTYPE a [<!NOTATIONn SYSTEM 's'>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a EMPTY ANY>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a empty>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a ()>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b|)>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (,b)>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b,c|d)>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b) *>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b *)>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)+>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)+>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (#PCDATA,b)*>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b|#PCDATA)*>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a ((#PCDATA))>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b)(c)>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b)c>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b c)>]><a/>", false, false},
      {"<!DOCTYPE a [<!ELEMENT a (b)", false, false},
  };
  expectSubsetCases(cases, {{}});
}

// Expansion is bounded: entities nested deeper than the scanner follows, more of them than its
// table holds, and expansions that near expat's amplification threshold are expat's, which
// reads them or stops them.
TEST(SubsetScanner, LeavesLargeExpansionsToExpat) {
  // The last of levels entities, each referencing the one before fanOut times, referenced in
  // content or in an attribute's value.
  auto chain = [](int levels, const std::string& leaf, int fanOut, bool inValue = false) {
    std::string subset = "<!ENTITY e0 \"" + leaf + "\">";
    for (int level = 1; level < levels; ++level) {
      subset += "<!ENTITY e" + std::to_string(level) + " \"";
      for (int i = 0; i < fanOut; ++i) subset += "&e" + std::to_string(level - 1) + ";";
      subset += "\">";
    }
    std::string reference = "&e" + std::to_string(levels - 1) + ";";
    return "<!DOCTYPE a [" + subset + "]>" +
           (inValue ? "<a b=\"" + reference + "\"/>" : "<a>" + reference + "</a>");
  };
  const std::string deepEnough = chain(32, "x", 1);
  const std::string tooDeep = chain(33, "x", 1);
  std::string manyEntities = "<!DOCTYPE a [";
  for (int i = 0; i < 65; ++i) manyEntities += "<!ENTITY n" + std::to_string(i) + " \"v\">";
  const std::string firstOfMany = manyEntities + "]><a>&n0;&n63;</a>";
  const std::string lastOfMany = manyEntities + "]><a>&n0;&n64;</a>";
  // 10^9 expansions, which expat stops; and 4^10 of 64 bytes (64 MiB), past the threshold too.
  const std::string laughs = chain(10, "lol", 10);
  const std::string laughsInValue = chain(10, "lol", 10, true);
  const std::string wide = chain(11, std::string(64, 'w'), 4);
  // 4^7 of 64 bytes: 1 MiB, read under expat's threshold, but not under a tighter one.
  const std::string megabyte = chain(8, std::string(64, 'm'), 4);
  orvane::XMLLimits tight;
  tight.amplificationThreshold = 1 << 20;

  EXPECT_TRUE(expectAgreement(deepEnough, "32 levels"));
  EXPECT_FALSE(readWithScanner(tooDeep).wellFormed);
  EXPECT_TRUE(readWithExpat(tooDeep).wellFormed);
  EXPECT_TRUE(expectAgreement(firstOfMany, "64 entities"));
  EXPECT_FALSE(readWithScanner(lastOfMany).wellFormed);
  EXPECT_TRUE(readWithExpat(lastOfMany).wellFormed);
  EXPECT_FALSE(readWithScanner(laughs).wellFormed);
  EXPECT_FALSE(readWithExpat(laughs).wellFormed);
  EXPECT_FALSE(readWithScanner(laughsInValue).wellFormed);
  EXPECT_FALSE(readWithExpat(laughsInValue).wellFormed);
  EXPECT_TRUE(expectAgreement(chain(32, "v", 1, true), "32 levels in a value"));
  EXPECT_FALSE(readWithScanner(chain(33, "v", 1, true)).wellFormed);
  EXPECT_FALSE(readWithScanner(wide).wellFormed);
  EXPECT_TRUE(expectAgreement(megabyte, "a megabyte expanded"));
  for (const std::string* document : {&deepEnough, &tooDeep, &lastOfMany, &laughs, &megabyte}) {
    expectSameReads(*document, document->substr(0, 40));
    expectSameReads(*document, document->substr(0, 40), tight);
  }
}

// A tag of many attributes is read in time that grows with their number only, and a repeated
// name is found however far apart the two stand.
TEST(SubsetScanner, ChecksManyAttributesForRepeatedNames) {
  auto tag = [](std::size_t count, std::size_t repeated) {
    std::string document = "<a";
    for (std::size_t i = 0; i < count; ++i) {
      document += " n" + std::to_string(i == repeated ? 7 : i) + "=\"" + std::to_string(i) + "\"";
    }
    return document + "/>";
  };
  EXPECT_TRUE(expectAgreement(tag(300, SIZE_MAX), "300 attributes"));
  for (std::size_t repeated : {8, 16, 17, 40, 299}) {
    EXPECT_FALSE(readWithScanner(tag(300, repeated)).wellFormed) << repeated;
  }
  EXPECT_TRUE(readWithScanner(tag(200000, SIZE_MAX)).wellFormed);
}

// A document cut anywhere is either still well-formed and read alike, or handed over.
TEST(SubsetScanner, HandsOverEveryCutOfADocument) {
  const std::string document =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!--c--><!DOCTYPE r SYSTEM 's' [<!ENTITY e \"v&#38;&e;\">"
      "<!--d--><?q?><!ENTITY % p PUBLIC '-//p' \"s\"><!ENTITY n SYSTEM 'n' NDATA m>] >"
      "<r a=\"&amp;\r\n\" b='x'><i>t&#233;\xC3\xA9]"
      "<![CDATA[c]]></i><?p d?></r>";
  ASSERT_TRUE(expectAgreement(document, "whole"));
  for (std::size_t size = 0; size < document.size(); ++size) {
    EXPECT_FALSE(readWithScanner(document.substr(0, size)).wellFormed) << size;
    expectSameReads(document.substr(0, size), std::to_string(size));
  }
}

// Every document of the suite (its malformed ones are what matter) and of the corpus.
void expectAgreementUnder(const fs::path& root, std::size_t& documents, std::size_t& read) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    if (extension != ".xml" && extension != ".xhtml" && extension != ".svg") continue;
    ++documents;
    std::string document = readFile(entry.path());
    if (expectAgreement(document, entry.path().string())) ++read;
    expectSameReads(document, entry.path().string(), {}, &entry.path());
  }
}

TEST(SubsetScanner, AgreesWithExpatOnTheW3CSuite) {
  fs::path root = fs::path(ORVANE_SHARED_DIR) / "xmlconf";
  if (!fs::exists(root)) GTEST_SKIP() << "no conformance suite under " << ORVANE_SHARED_DIR;
  std::size_t documents = 0, read = 0;
  expectAgreementUnder(root, documents, read);
  std::cout << documents << " documents, " << read << " read by the scanner\n";
  EXPECT_GT(documents, 2000u);
  EXPECT_GT(read, 300u);
}

TEST(SubsetScanner, ReadsTheCorpusAsExpatDoes) {
  fs::path root = fs::path(ORVANE_SHARED_DIR) / "corpus";
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus under " << ORVANE_SHARED_DIR;
  std::size_t documents = 0, read = 0;
  expectAgreementUnder(root, documents, read);
  std::cout << documents << " documents, " << read << " read by the scanner\n";
  EXPECT_GT(read * 2, documents);
}

}  // namespace
