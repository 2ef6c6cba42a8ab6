// Namespace mapping: names stored under the caller's prefixes whatever prefixes a document uses,
// the policies for namespaces outside the map, and the same trees on every read path.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <orvane/orvane.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reader/parser_internal.hpp"
#include "reader/read_ahead.hpp"
#include "reader/read_in_pieces.hpp"
#include "reader/tree_builder.hpp"

namespace {

using orvane::Dictionary;
using orvane::NamespaceMap;
using orvane::UnmappedNamespaces;
using orvane::Value;
using orvane::XMLParseError;
using orvane::XMLParser;
using orvane::XMLURLParser;

constexpr const char* kSoap = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kAtom = "http://www.w3.org/2005/Atom";
constexpr const char* kWordTransitional =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kWordStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";

XMLURLParser readerWith(const NamespaceMap& namespaces,
                        UnmappedNamespaces unmapped = UnmappedNamespaces::AsWritten) {
  XMLURLParser reader;
  reader.setNamespaces(namespaces);
  reader.setUnmappedNamespaces(unmapped);
  return reader;
}

std::string json(const Dictionary& tree) { return orvane::toJSON(tree); }

std::string withURIs(std::string text) {
  for (auto [name, uri] : {std::pair{"$SOAP", kSoap}, std::pair{"$ATOM", kAtom},
                           std::pair{"$WT", kWordTransitional}, std::pair{"$WS", kWordStrict}}) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, std::string_view(name).size(), uri);
    }
  }
  return text;
}

// --- one tree whatever the prefixes -------------------------------------------------------------

struct Spellings {
  const char* family;
  std::vector<const char*> documents;  // $SOAP, $ATOM, $WT and $WS stand for the URIs
  NamespaceMap namespaces;
  const char* tree;
  const char* keyPath;
  const char* atKeyPath;
};

// Each document spells the same content its own way: other prefixes, a default namespace, a
// prefix declared again deeper, a prefix bound to another URI in a subtree, both forms of a
// standard in one document.
TEST(Namespaces, EverySpellingGivesOneTree) {
  const std::vector<Spellings> families = {
      {"SOAP",
       {R"(<soap:Envelope xmlns:soap="$SOAP"><soap:Header/><soap:Body><m:GetPriceResponse xmlns:m="urn:stock"><m:Price m:currency="EUR" scale="2">34.5</m:Price></m:GetPriceResponse></soap:Body></soap:Envelope>)",
        R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="$SOAP"><SOAP-ENV:Header/><SOAP-ENV:Body><GetPriceResponse xmlns="urn:stock" xmlns:st="urn:stock"><Price st:currency="EUR" scale="2">34.5</Price></GetPriceResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
        R"(<Envelope xmlns="$SOAP" xmlns:s="urn:other"><Header/><Body><s:GetPriceResponse xmlns:s="urn:stock"><s:Price s:currency="EUR" scale="2">34.5</s:Price></s:GetPriceResponse></Body></Envelope>)",
        R"(<ns0:Envelope xmlns:ns0="$SOAP" xmlns:ns1="urn:stock"><ns0:Body><ns1:GetPriceResponse><ns1:Price ns1:currency="EUR" scale="2">34.5</ns1:Price></ns1:GetPriceResponse></ns0:Body></ns0:Envelope>)"},
       {{kSoap, "soap"}, {"urn:stock", "m"}},
       R"({"__name":"soap:Envelope","soap:Body":{"m:GetPriceResponse":{"m:Price":{"_m:currency":"EUR","_scale":"2","__text":"34.5"}}}})",
       "soap:Body.m:GetPriceResponse.m:Price._m:currency",
       "EUR"},
      {"Atom",
       {R"(<feed xmlns="$ATOM" xml:lang="en"><title>T</title><entry><id>1</id><link href="/a" rel="alternate"/></entry></feed>)",
        R"(<a:feed xmlns:a="$ATOM" xml:lang="en"><a:title>T</a:title><a:entry><a:id>1</a:id><a:link href="/a" rel="alternate"/></a:entry></a:feed>)",
        R"(<atom:feed xmlns:atom="$ATOM" xmlns="urn:unrelated" xml:lang="en"><atom:title>T</atom:title><entry xmlns="$ATOM"><id>1</id><link href="/a" rel="alternate"/></entry></atom:feed>)"},
       {{kAtom, ""}},
       R"({"__name":"feed","_xml:lang":"en","title":"T","entry":{"id":"1","link":{"_href":"/a","_rel":"alternate"}}})",
       "entry.link._href",
       "/a"},
      {"OOXML",
       {R"(<w:document xmlns:w="$WT"><w:body><w:p><w:r><w:t xml:space="preserve">Hi </w:t></w:r></w:p></w:body></w:document>)",
        R"(<w:document xmlns:w="$WS"><w:body><w:p><w:r><w:t xml:space="preserve">Hi </w:t></w:r></w:p></w:body></w:document>)",
        R"(<x:document xmlns:x="$WS"><x:body><p xmlns="$WT"><r><t xml:space="preserve">Hi </t></r></p></x:body></x:document>)"},
       {{kWordTransitional, "w"}, {kWordStrict, "w"}},
       R"({"__name":"w:document","w:body":{"w:p":{"w:r":{"w:t":{"_xml:space":"preserve","__text":"Hi"}}}}})",
       "w:body.w:p.w:r.w:t._xml:space",
       "preserve"},
  };
  for (const Spellings& family : families) {
    XMLURLParser reader = readerWith(family.namespaces, UnmappedNamespaces::Error);
    for (const char* document : family.documents) {
      XMLParseError error;
      Dictionary tree = reader.dictionaryWithString(withURIs(document), error);
      EXPECT_FALSE(error) << family.family << ": " << error.message << "\n" << document;
      EXPECT_EQ(json(tree), family.tree) << family.family << ": " << document;
      EXPECT_EQ(tree.stringValueForKeyPath(family.keyPath), Value(family.atKeyPath)) << document;
    }
  }
}

// Two URIs under one prefix are one name: siblings of either join one array.
TEST(Namespaces, URIsSharingAPrefixJoinOneArray) {
  XMLURLParser reader = readerWith({{"urn:a", "p"}, {"urn:b", "p"}});
  Dictionary tree = reader.dictionaryWithString(
      R"(<r xmlns:a="urn:a" xmlns:b="urn:b"><a:id>1</a:id><b:id>2</b:id><id xmlns="urn:b">3</id></r>)");
  EXPECT_EQ(json(tree), R"({"__name":"r","p:id":["1","2","3"]})");
}

// --- the policies -------------------------------------------------------------------------------

TEST(Namespaces, PoliciesNameWhatTheMapDoesNot) {
  const char* document =
      R"(<r xmlns="urn:d" xmlns:k="urn:known" xmlns:u="urn:unknown" xml:lang="fr" plain="1" u:at="2" k:at="3"><u:x>a</u:x><k:x>b</k:x><y>c</y></r>)";
  struct Case {
    NamespaceMap namespaces;
    UnmappedNamespaces unmapped;
    const char* tree;
  };
  const NamespaceMap known{{"urn:known", "known"}};
  const Case cases[] = {
      // The defaults: names as written, declarations as attributes.
      {{},
       UnmappedNamespaces::AsWritten,
       R"({"__name":"r","_xmlns":"urn:d","_xmlns:k":"urn:known","_xmlns:u":"urn:unknown","_xml:lang":"fr","_plain":"1","_u:at":"2","_k:at":"3","u:x":"a","k:x":"b","y":"c"})"},
      {known, UnmappedNamespaces::AsWritten,
       R"({"__name":"r","_xml:lang":"fr","_plain":"1","_u:at":"2","_known:at":"3","u:x":"a","known:x":"b","y":"c"})"},
      {known, UnmappedNamespaces::Clark,
       R"({"__name":"{urn:d}r","_xml:lang":"fr","_plain":"1","_{urn:unknown}at":"2","_known:at":"3","{urn:unknown}x":"a","known:x":"b","{urn:d}y":"c"})"},
      {known, UnmappedNamespaces::LocalName,
       R"({"__name":"r","_xml:lang":"fr","_plain":"1","_at":"2","_known:at":"3","x":"a","known:x":"b","y":"c"})"},
      // A policy alone, with no map, resolves names too.
      {{},
       UnmappedNamespaces::Clark,
       R"({"__name":"{urn:d}r","_xml:lang":"fr","_plain":"1","_{urn:unknown}at":"2","_{urn:known}at":"3","{urn:unknown}x":"a","{urn:known}x":"b","{urn:d}y":"c"})"},
      // The XML namespace keeps "xml" unless the map names it.
      {{{"urn:known", "known"},
        {"urn:unknown", ""},
        {"urn:d", "d"},
        {"http://www.w3.org/XML/1998/namespace", ""}},
       UnmappedNamespaces::Error,
       R"({"__name":"d:r","_lang":"fr","_plain":"1","_at":"2","_known:at":"3","x":"a","known:x":"b","d:y":"c"})"},
  };
  for (const Case& c : cases) {
    XMLParseError error;
    Dictionary tree = readerWith(c.namespaces, c.unmapped).dictionaryWithString(document, error);
    EXPECT_FALSE(error) << error.message;
    EXPECT_EQ(json(tree), c.tree);
  }
}

// Faults a namespace-aware read finds, each where it is, with the tree read before it.
TEST(Namespaces, FaultsStopTheReadWhereTheyAre) {
  struct Case {
    const char* document;
    NamespaceMap namespaces;
    UnmappedNamespaces unmapped;
    int code;
    std::uint64_t line, column;
    const char* tree;
  };
  const Case cases[] = {
      {"<s:E xmlns:s=\"urn:s\">\n  <s:B>1</s:B>\n  <x:B xmlns:x=\"urn:x\"/></s:E>",
       {{"urn:s", "s"}},
       UnmappedNamespaces::Error,
       XMLParseError::kUnmappedNamespace,
       3,
       3,
       R"({"__name":"s:E","s:B":"1"})"},
      // An attribute counts as much as an element.
      {"<s:E xmlns:s=\"urn:s\" xmlns:x=\"urn:x\"><s:B x:a=\"1\"/></s:E>",
       {{"urn:s", "s"}},
       UnmappedNamespaces::Error,
       XMLParseError::kUnmappedNamespace,
       1,
       38,
       R"({"__name":"s:E"})"},
      // Two attributes the map or the policy give one name.
      {"<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><e a:id=\"1\" b:id=\"2\"/></r>",
       {{"urn:a", "p"}, {"urn:b", "p"}},
       UnmappedNamespaces::AsWritten,
       XML_ERROR_DUPLICATE_ATTRIBUTE,
       1,
       36,
       R"({"__name":"r"})"},
      {"<r xmlns:a=\"urn:a\"><e a:href=\"1\" href=\"2\"/></r>",
       {},
       UnmappedNamespaces::LocalName,
       XML_ERROR_DUPLICATE_ATTRIBUTE,
       1,
       20,
       R"({"__name":"r"})"},
      // A prefix nobody declared has no namespace to map.
      {"<r><u:e/></r>",
       {{"urn:u", "u"}},
       UnmappedNamespaces::AsWritten,
       XML_ERROR_UNBOUND_PREFIX,
       1,
       4,
       R"({"__name":"r"})"},
  };
  for (const Case& c : cases) {
    XMLParseError error;
    Dictionary tree = readerWith(c.namespaces, c.unmapped).dictionaryWithString(c.document, error);
    EXPECT_EQ(error.code, c.code) << c.document;
    EXPECT_EQ(error.line, c.line) << c.document;
    EXPECT_EQ(error.column, c.column) << c.document;
    EXPECT_EQ(json(tree), c.tree) << c.document;
  }
  EXPECT_TRUE(readerWith({}, UnmappedNamespaces::Error)
                  .dictionaryWithString("<e xmlns='urn:e'/>")
                  .isAbsent());
}

// Clark names are keys like any other, but a key path splits at every dot, also one inside the
// braces: a URI with a dot is reached by subscript only.
TEST(Namespaces, ClarkNamesAndKeyPaths) {
  XMLURLParser reader = readerWith({}, UnmappedNamespaces::Clark);
  Dictionary tree = reader.dictionaryWithString(withURIs(
      R"(<r><a:entry xmlns:a="urn:example:a"><a:id>1</a:id></a:entry><feed xmlns="$ATOM"><title>T</title></feed></r>)"));
  EXPECT_EQ(tree.stringValueForKeyPath("{urn:example:a}entry.{urn:example:a}id"), Value("1"));
  EXPECT_FALSE(tree.valueForKeyPath("{http://www.w3.org/2005/Atom}feed"));
  Value title = tree["{http://www.w3.org/2005/Atom}feed"]["{http://www.w3.org/2005/Atom}title"];
  EXPECT_EQ(title, Value("T"));
}

// --- the setting --------------------------------------------------------------------------------

TEST(Namespaces, SettingIsCopiedAndReachesEveryEntryPoint) {
  const char* document = R"(<x:r xmlns:x="urn:r"><x:a>1</x:a></x:r>)";
  const char* mapped = R"({"__name":"r:r","r:a":"1"})";
  XMLURLParser reader = readerWith({{"urn:r", "r"}}, UnmappedNamespaces::Clark);
  XMLURLParser copy(reader);
  EXPECT_EQ(copy.namespaces(), NamespaceMap({{"urn:r", "r"}}));
  EXPECT_EQ(copy.unmappedNamespaces(), UnmappedNamespaces::Clark);
  EXPECT_EQ(json(copy.dictionaryWithString(document)), mapped);

  // A caller's parser: mapped whatever its own option, which the read leaves as it was, and
  // reading by itself afterwards gives the names as written.
  for (bool process : {false, true}) {
    XMLParser parser{std::string_view(document)};
    parser.setShouldProcessNamespaces(process);
    EXPECT_EQ(json(reader.dictionaryWithParser(parser)), mapped);
    EXPECT_EQ(parser.shouldProcessNamespaces(), process);
    struct Names : orvane::XMLParserDelegate {
      std::string seen;
      void didStartElement(XMLParser&, std::string_view name, std::string_view, std::string_view,
                           const Dictionary&) override {
        seen.append(name).append(" ");
      }
    } names;
    parser.setDelegate(&names);
    parser.parse();
    EXPECT_EQ(names.seen, process ? "r a " : "x:r x:a ");
  }

  XMLURLParser& shared = XMLURLParser::sharedInstance();
  shared.setNamespaces({{"urn:r", "r"}});
  EXPECT_EQ(json(orvane::dictionaryWithXMLString(document)), mapped);
  shared.setNamespaces({});
  EXPECT_EQ(json(orvane::dictionaryWithXMLString(document)),
            R"({"__name":"x:r","_xmlns:x":"urn:r","x:a":"1"})");
  reader.setUnmappedNamespaces(UnmappedNamespaces{42});
  EXPECT_EQ(reader.unmappedNamespaces(), UnmappedNamespaces::AsWritten);
}

// Copies made while another thread replaces the map read with one map or the other, whole.
TEST(Namespaces, MapMayBeReplacedWhileCopiesRead) {
  const char* document = R"(<x:r xmlns:x="urn:r"><x:a>1</x:a></x:r>)";
  XMLURLParser reader = readerWith({{"urn:r", "one"}});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) reader.setNamespaces({{"urn:r", i % 2 ? "one" : "two"}});
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      do {
        std::string tree = json(XMLURLParser(reader).dictionaryWithString(document));
        if (tree != R"({"__name":"one:r","one:a":"1"})" &&
            tree != R"({"__name":"two:r","two:a":"1"})") {
          ++wrong;
        }
      } while (!done);
    });
  }
  writer.join();
  for (std::thread& thread : readers) thread.join();
  EXPECT_EQ(wrong, 0);
}

// --- every read path ----------------------------------------------------------------------------

// Records that spell one namespace several ways, declare prefixes on the root and on records,
// bind a prefix to another URI inside a record, and use xml:lang; the record at unmappedAt (if
// any) alone uses a namespace no map names.
std::string namespacedRecords(int count, int unmappedAt = -1) {
  std::string document =
      R"(<r:feed xmlns:r="urn:root" xmlns="urn:default" xmlns:a="urn:a" xml:lang="en">)";
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    if (i == unmappedAt) {
      document += "<a:rec><z:odd xmlns:z=\"urn:nowhere\">" + n + "</z:odd></a:rec>\n";
      continue;
    }
    switch (i % 4) {
      case 0:
        document += "<a:rec a:id=\"" + n + "\" plain=\"p\"><a:v>x</a:v><w>d</w></a:rec>\n";
        break;
      case 1:
        document +=
            "<b:rec xmlns:b=\"urn:a\" b:id=\"" + n + "\"><b:v xml:lang=\"de\">y</b:v></b:rec>\n";
        break;
      case 2:
        document +=
            "<a:rec a:id=\"" + n + "\"><r:v>z</r:v><c:v xmlns:c=\"urn:a\">z2</c:v></a:rec>\n";
        break;
      default:
        document += "<rec xmlns=\"urn:a\" id=\"" + n + "\"><v>q</v><r:w/></rec>\n";
        break;
    }
  }
  return document + "</r:feed>";
}

struct Read {
  std::string tree;
  XMLParseError error;
};

Read readWith(XMLURLParser& reader, const std::string& document) {
  Read read;
  read.tree = json(reader.dictionaryWithString(document, read.error));
  return read;
}

void expectSameRead(const Read& one, const Read& other, const char* path) {
  EXPECT_EQ(one.tree, other.tree) << path;
  EXPECT_EQ(one.error.code, other.error.code) << path;
  EXPECT_EQ(one.error.line, other.error.line) << path;
  EXPECT_EQ(one.error.column, other.error.column) << path;
}

TEST(Namespaces, EveryReadPathGivesTheSameTree) {
  const NamespaceMap map{{"urn:root", ""}, {"urn:a", "a"}, {"urn:default", "d"}};
  const std::string documents[] = {namespacedRecords(400), namespacedRecords(400, 350),
                                   namespacedRecords(400).substr(0, 9000)};
  for (UnmappedNamespaces unmapped : {UnmappedNamespaces::AsWritten, UnmappedNamespaces::Clark,
                                      UnmappedNamespaces::LocalName, UnmappedNamespaces::Error}) {
    XMLURLParser reader = readerWith(map, unmapped);
    for (const std::string& document : documents) {
      orvane::detail::setReadAheadThreshold(UINT64_MAX);
      orvane::detail::setPieceThresholds(UINT64_MAX, 0, 0);
      Read one = readWith(reader, document);
      orvane::detail::setReadAheadThreshold(1);
      Read two = readWith(reader, document);
      orvane::detail::setReadAheadThreshold(UINT64_MAX);
      orvane::detail::setPieceThresholds(1, 16, 4);
      Read pieces = readWith(reader, document);

      // The same document is cut: its pieces resolve the root's prefixes on their own.
      orvane::detail::TreeBuilder builder(orvane::detail::ReaderSettings{});
      XMLParser parser{std::string_view(document)};
      orvane::detail::ParserAccess::setNamespaceNaming(
          parser, {std::make_shared<const NamespaceMap>(map), unmapped});
      bool cut = orvane::detail::parseInPieces(parser, builder);
      orvane::detail::setPieceThresholds(0, 0, 0);
      orvane::detail::setReadAheadThreshold(0);

      expectSameRead(one, two, "two threads");
      expectSameRead(one, pieces, "pieces");
      EXPECT_EQ(cut, !one.error) << one.error.message;
      bool faulty = &document == &documents[2] ||
                    (&document == &documents[1] && unmapped == UnmappedNamespaces::Error);
      EXPECT_EQ(bool(one.error), faulty) << one.error.message;
    }
  }
}

// Streaming sees the mapped names on one thread and on two: the elements at "a:rec" in every
// spelling, each shaped as in the whole tree, and the same fault where the policy refuses one.
TEST(Namespaces, StreamingSeesMappedNames) {
  const NamespaceMap map{{"urn:root", ""}, {"urn:a", "a"}, {"urn:default", "d"}};
  for (const std::string& document : {namespacedRecords(400), namespacedRecords(400, 350)}) {
    for (std::uint64_t threshold : {UINT64_MAX, std::uint64_t{1}}) {
      orvane::detail::setReadAheadThreshold(threshold);
      XMLURLParser reader = readerWith(map, UnmappedNamespaces::Error);
      XMLParseError wholeError, streamError;
      Dictionary whole = reader.dictionaryWithString(document, wholeError);
      std::vector<Value> streamed;
      Dictionary rest = reader.streamNodes(
          std::string_view(document), "a:rec",
          [&](const Value& node) {
            streamed.push_back(node);
            return true;
          },
          streamError);
      orvane::detail::setReadAheadThreshold(0);
      // A fault leaves the record it is in open, in the tree of the rest.
      orvane::Array records = whole["a:rec"].array();
      ASSERT_EQ(streamed.size() + (wholeError ? 1 : 0), records.count());
      for (std::size_t i = 0; i < streamed.size(); ++i) EXPECT_EQ(streamed[i], records[i]);
      EXPECT_EQ(rest.contains("a:rec"), bool(wholeError));
      EXPECT_EQ(streamError.code, wholeError.code);
      EXPECT_EQ(streamError.line, wholeError.line);
    }
  }
}

// --- writing with the map ----------------------------------------------------------------------

orvane::XMLWriteOptions writingWith(const NamespaceMap& namespaces) {
  orvane::XMLWriteOptions options;
  options.namespaces = namespaces;
  return options;
}

// Each top element declares the map's prefixes the tree uses, in the map's order, the first URI
// of a shared prefix, the default namespace for names without a prefix; never xml, nor what the
// element declares itself.
TEST(Namespaces, WritingDeclaresThePrefixesTheTreeUses) {
  const NamespaceMap map{{"urn:unused", "z"}, {"urn:s", "s"},
                         {"urn:s2", "s"},     {"urn:d", ""},
                         {"urn:m", "m"},      {std::string(orvane::kXMLNamespaceURI), "xml"}};
  const orvane::XMLWriteOptions options = writingWith(map);
  Dictionary body = Dictionary::make({{"_xml:lang", "en"}, {"m:x", "1"}});
  Dictionary envelope = Dictionary::make({{"__name", "s:E"}, {"s:B", body}});
  EXPECT_EQ(orvane::XMLString(envelope, options),
            R"(<s:E xmlns:s="urn:s" xmlns:m="urn:m"><s:B xml:lang="en"><m:x>1</m:x></s:B></s:E>)");
  Dictionary plain = Dictionary::make({{"__name", "feed"}, {"_m:a", "1"}, {"e", "t"}});
  EXPECT_EQ(orvane::XMLString(plain, options),
            R"(<feed xmlns="urn:d" xmlns:m="urn:m" m:a="1"><e>t</e></feed>)");
  // innerXML and an array: every top element; a text element too.
  Dictionary two = Dictionary::make({{"s:a", "1"}, {"b", Dictionary::make({{"_x", "y"}})}});
  EXPECT_EQ(orvane::innerXML(two, options),
            "<s:a xmlns:s=\"urn:s\" xmlns=\"urn:d\">1</s:a>\n<b xmlns:s=\"urn:s\" xmlns=\"urn:d\" "
            "x=\"y\"/>");
  EXPECT_EQ(XMLURLParser::XMLStringForNode(orvane::Array::make({"1", "2"}), Value("m:v"), options),
            "<m:v xmlns:m=\"urn:m\">1</m:v>\n<m:v xmlns:m=\"urn:m\">2</m:v>");
  // A declaration the element makes itself is not made twice.
  Dictionary declared = Dictionary::make({{"__name", "s:E"}, {"_xmlns:s", "urn:other"}});
  EXPECT_EQ(orvane::XMLString(declared, options), R"(<s:E xmlns:s="urn:other"/>)");
  // The XML namespace under a prefix of its own cannot be declared: names with it are refused.
  const NamespaceMap own{{std::string(orvane::kXMLNamespaceURI), "x"}, {"urn:s", "s"}};
  Dictionary lang = Dictionary::make({{"__name", "s:E"}, {"_x:lang", "en"}});
  EXPECT_EQ(orvane::XMLString(lang, writingWith(own)), R"(<s:E xmlns:s="urn:s" x:lang="en"/>)");
  orvane::XMLWriteError refusedLang;
  orvane::XMLString(lang, writingWith(own), refusedLang);
  EXPECT_EQ(refusedLang.code, orvane::XMLWriteError::kUnknownPrefix);
  // Without a map, nothing changes.
  EXPECT_EQ(orvane::XMLString(envelope, {}), orvane::XMLString(envelope));

  // A prefix the map does not know is written as it is; the checked form refuses it.
  Dictionary unknown =
      Dictionary::make({{"__name", "s:E"}, {"s:B", Dictionary::make({{"_q:k", "1"}})}});
  EXPECT_EQ(orvane::XMLString(unknown, options), R"(<s:E xmlns:s="urn:s"><s:B q:k="1"/></s:E>)");
  struct Refused {
    Dictionary tree;
    const char* keyPath;
  };
  for (const Refused& refused :
       {Refused{unknown, "s:B._q:k"}, Refused{Dictionary::make({{"__name", "q:E"}}), "__name"},
        Refused{Dictionary::make({{"__name", "E"}, {"q:c", "1"}}), "q:c"}}) {
    orvane::XMLWriteError error;
    EXPECT_EQ(orvane::XMLString(refused.tree, options, error), "");
    EXPECT_EQ(error.code, orvane::XMLWriteError::kUnknownPrefix);
    EXPECT_EQ(error.keyPath, refused.keyPath);
  }
}

// Read with a map, written with it, read again: the same tree, for every spelling of each family.
TEST(Namespaces, ReadWriteReadGivesTheSameTree) {
  const NamespaceMap map{{kSoap, "soap"},
                         {"urn:stock", "m"},
                         {kAtom, ""},
                         {kWordTransitional, "w"},
                         {kWordStrict, "w"}};
  XMLURLParser reader = readerWith(map, UnmappedNamespaces::Error);
  for (
      const char* document :
      {R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="$SOAP"><SOAP-ENV:Body><GetPriceResponse xmlns="urn:stock" xmlns:st="urn:stock"><Price st:currency="EUR" scale="2">34.5</Price></GetPriceResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       R"(<atom:feed xmlns:atom="$ATOM" xml:lang="en"><atom:title>T</atom:title><entry xmlns="$ATOM"><id>1</id><link href="/a"/></entry></atom:feed>)",
       R"(<x:document xmlns:x="$WS"><x:body><p xmlns="$WT"><r><t xml:space="preserve">Hi</t></r></p></x:body></x:document>)"}) {
    Dictionary tree = reader.dictionaryWithString(withURIs(document));
    orvane::XMLWriteError writeError;
    std::string written = orvane::XMLString(tree, writingWith(map), writeError);
    EXPECT_FALSE(writeError) << writeError.message << " at " << writeError.keyPath;
    XMLParseError readError;
    EXPECT_EQ(json(reader.dictionaryWithString(written, readError)), json(tree)) << written;
    EXPECT_FALSE(readError) << readError.message << "\n" << written;
  }
}

// The shared corpus's namespaced documents (WSDL, XSD, XSLT, SVG, Atom, RSS 1.0, ODF, OOXML,
// XML-DSig, SOAP, ...): each is read with a map of every namespace it declares under every
// policy, written with the map and read again. Where the plain writer gives a document's tree
// back (no text beside child elements), so must the map; elsewhere the tree read again is written
// and read back unchanged.
void collectDeclarations(const Value& value,
                         std::vector<std::pair<std::string, std::string>>& out) {
  if (Dictionary node = value.dictionary()) {
    for (const auto& entry : node) {
      std::string_view key = entry.key.string();
      if (key == "_xmlns" || key.starts_with("_xmlns:")) {
        out.emplace_back(key.size() > 6 ? std::string(key.substr(7)) : "", entry.value.str());
      } else {
        collectDeclarations(entry.value, out);
      }
    }
  } else if (orvane::Array array = value.array()) {
    for (const Value& element : array) collectDeclarations(element, out);
  }
}

// Every URI under the prefix the document gives it first, unless another URI took that prefix
// (or it is the default namespace's): then under one made up.
NamespaceMap mapOfDeclarations(const Dictionary& asWritten) {
  std::vector<std::pair<std::string, std::string>> declarations;
  collectDeclarations(Value(asWritten), declarations);
  NamespaceMap map;
  for (const auto& [prefix, uri] : declarations) {
    if (uri.empty() || map.prefixFor(uri) != nullptr) continue;
    std::string chosen = prefix;
    for (int n = 1; chosen.empty() || map.uriFor(chosen) != nullptr; ++n) {
      chosen = "ns" + std::to_string(n);
    }
    map.set(uri, chosen);
  }
  return map;
}

TEST(Namespaces, CorpusDocumentsReadAndRoundTrip) {
  std::filesystem::path corpus = std::filesystem::path(ORVANE_SHARED_DIR) / "corpus";
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no shared corpus";
  int documents = 0, identical = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Dictionary asWritten = orvane::dictionaryWithXMLFile(entry.path());
    NamespaceMap map = mapOfDeclarations(asWritten);
    if (map.empty()) continue;
    ++documents;
    // Local names alone may join an attribute to one of the same name in no namespace (SVG's
    // inkscape:label beside label), which is refused; nothing else is.
    for (UnmappedNamespaces unmapped : {UnmappedNamespaces::AsWritten, UnmappedNamespaces::Clark,
                                        UnmappedNamespaces::LocalName}) {
      XMLParseError error;
      readerWith({}, unmapped).dictionaryWithFile(entry.path(), error);
      bool joined =
          unmapped == UnmappedNamespaces::LocalName && error.code == XML_ERROR_DUPLICATE_ATTRIBUTE;
      EXPECT_TRUE(!error || joined) << error.message << " at " << error.line << ":" << error.column;
    }
    XMLURLParser reader = readerWith(map, UnmappedNamespaces::Error);
    XMLParseError error;
    Dictionary tree = reader.dictionaryWithFile(entry.path(), error);
    ASSERT_FALSE(error) << error.message << " at " << error.line << ":" << error.column;
    orvane::XMLWriteError writeError;
    std::string written = orvane::XMLString(tree, writingWith(map), writeError);
    ASSERT_FALSE(writeError) << writeError.message << " at " << writeError.keyPath;
    Dictionary again = reader.dictionaryWithString(written, error);
    ASSERT_FALSE(error) << error.message << " at " << error.line << ":" << error.column;
    if (orvane::dictionaryWithXMLString(orvane::XMLString(asWritten)) == asWritten) {
      ++identical;
      EXPECT_EQ(json(again), json(tree));
    } else {
      std::string rewritten = orvane::XMLString(again, writingWith(map));
      EXPECT_EQ(json(reader.dictionaryWithString(rewritten)), json(again));
    }
  }
  EXPECT_GE(documents, 30);
  EXPECT_GE(identical, 25);
}

// --- the parser's own resolution beside expat's --------------------------------------------------

// Documents full of what namespace processing judges: declarations and undeclarations at every
// depth, reserved prefixes and URIs, unbound prefixes, names with two colons, attributes of one
// expanded name, processing instructions, a document type now and then, truncation.
class NamespacedGenerator {
 public:
  explicit NamespacedGenerator(std::uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string out;
    if (chance(3)) out += "<!DOCTYPE r>";
    if (chance(5)) out += pick({"<?pi data?>", "<?p:i data?>"});
    element(out, 0);
    if (chance(10)) out.resize(random_() % (out.size() + 1));
    return out;
  }

 private:
  bool chance(unsigned percent) { return random_() % 100 < percent; }
  template <typename T>
  T pick(std::initializer_list<T> items) {
    return items.begin()[random_() % items.size()];
  }
  std::string uri() {
    if (chance(8)) {
      return pick<std::string>(
          {"", std::string(orvane::kXMLNamespaceURI), "http://www.w3.org/2000/xmlns/"});
    }
    return pick<std::string>({"urn:one", "urn:two", "urn:three"});
  }
  std::string prefix() {
    if (chance(3)) return "u";  // never declared
    return pick<std::string>({"a", "b", "c", "xml"});
  }
  std::string name(bool attribute) {
    std::string local = pick<std::string>({"x", "y", "id", "lang"});
    int kind = random_() % 100;
    if (kind < 40) return attribute ? local + std::to_string(random_() % 3) : local;
    if (kind < 98) return prefix() + ":" + local;
    return pick<std::string>({"a:b:c", ":x", "x:", "xmlns:p"});
  }

  void element(std::string& out, int depth) {
    std::string tag = name(false);
    out += "<" + tag;
    // The root binds the usual prefixes; deeper elements bind them again, or break them.
    if (depth == 0) {
      for (const char* bound : {"a", "b", "c"}) {
        out.append(" xmlns:").append(bound).append("=\"urn:").append(bound).append("\"");
      }
    }
    if (chance(30)) {
      int declarations = random_() % 3;
      for (int i = 0; i < declarations; ++i) {
        out += " xmlns";
        if (!chance(25)) out.append(":").append(chance(80) ? prefix() : pick({"xmlns", ""}));
        out.append("=\"").append(uri()).append("\"");
      }
    }
    int attributes = random_() % 4;
    for (int i = 0; i < attributes; ++i) {
      out.append(" ").append(name(true)).append("=\"v").append(std::to_string(i)).append("\"");
    }
    if (depth > 3 || chance(25)) {
      out += "/>";
      return;
    }
    out += ">";
    int children = random_() % 4;
    for (int i = 0; i < children; ++i) {
      if (chance(20)) out.append("t").append(std::to_string(i));
      if (chance(5)) out += pick({"<?pi x?>", "<?q:r x?>", "<!-- c -->"});
      element(out, depth + 1);
    }
    out += "</" + tag + ">";
  }

  std::mt19937 random_;
};

TEST(Namespaces, OwnResolutionMatchesExpats) {
  const NamespaceMap maps[] = {
      {},
      {{"urn:one", "one"}, {"urn:two", "two"}},
      {{"urn:one", "p"}, {"urn:two", "p"}, {"urn:three", ""}},
      {{"urn:one", "a"}, {"urn:two", "b"}, {std::string(orvane::kXMLNamespaceURI), "x"}},
  };
  // Elements with many attributes, where duplicates are looked for otherwise.
  std::string many = R"(<r xmlns:a="urn:one" xmlns:b="urn:two" xmlns:c="urn:one")";
  for (int i = 0; i < 20; ++i) many += " n" + std::to_string(i) + "=\"v\"";
  // More names on one element than the resolver keeps of the names it met, each read twice.
  std::string crowded;
  for (int i = 0; i < 100; ++i) {
    crowded += " a:n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  const std::string documents[] = {
      many + " a:n1=\"1\" b:n1=\"2\"/>",  // two URIs under "p" in one map
      many + " a:n1=\"1\" c:n1=\"2\"/>",  // one URI, two prefixes
      many + " a:n1=\"1\" b:n2=\"2\"><a:x/></r>",
      "<r xmlns:a=\"urn:one\"><e" + crowded + "/><e" + crowded + "/></r>",
      // Tags of the same names before, inside and after a subtree that binds their prefixes anew.
      R"(<r xmlns:a="urn:one" xmlns:b="urn:two"><e a:x="1" y="2"/><e a:x="3" y="4"/>)"
      R"(<f xmlns:a="urn:two"><e a:x="5" y="6"/><e a:x="7" y="8"/></f><e a:x="9" y="0"/>)"
      R"(<e xmlns:b="urn:one" a:x="1" b:x="2"/><e a:x="3" y="4"/></r>)",
  };
  constexpr int kFixed =
      16 * static_cast<int>(std::size(documents));  // each under every map and policy
  NamespacedGenerator generator(18);
  int resolved = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string document = i < kFixed ? documents[i / 16] : generator.document();
    XMLURLParser reader = readerWith(maps[i % 4], UnmappedNamespaces{(i / 4) % 4});
    reader.setAttributesMode(std::int64_t{i % 3});
    orvane::detail::setOwnNameResolution(false);
    Read expat = readWith(reader, document);
    orvane::detail::setOwnNameResolution(true);
    Read own = readWith(reader, document);
    ASSERT_EQ(own.tree, expat.tree) << document;
    ASSERT_EQ(own.error.code, expat.error.code) << document;
    ASSERT_EQ(own.error.line, expat.error.line) << document;
    ASSERT_EQ(own.error.column, expat.error.column) << document;
    resolved += !own.error;
  }
  // Enough of them are whole for the comparison to mean something.
  EXPECT_GT(resolved, 600);
}

}  // namespace
