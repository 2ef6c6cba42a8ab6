// Runs the W3C XML conformance suite through XMLParser: documents that are not well-formed must be
// rejected, and well-formed standalone documents accepted, except for the cases listed below where
// expat itself differs from the suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <orvane/parser.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvane::Dictionary;
using orvane::XMLParser;

struct SuiteCase {
  std::string id;
  std::string type;      // "valid", "invalid", "not-wf" or "error"
  std::string entities;  // "none", "general", "parameter" or "both"
  std::string recommendation;
  std::string edition;
  std::string version;
  fs::path document;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Collects the TEST elements of one catalogue; URIs resolve against the catalogue's folder and the
// xml:base of enclosing TESTCASES elements.
class CatalogueReader : public orvane::XMLParserDelegate {
 public:
  explicit CatalogueReader(fs::path folder) { bases_.push_back(std::move(folder)); }
  std::vector<SuiteCase> cases;

  void didStartElement(XMLParser&, std::string_view name, std::string_view, std::string_view,
                       const Dictionary& attributes) override {
    fs::path base = bases_.back();
    if (name == "TESTCASES") {
      std::string relative = attributes["xml:base"].str();
      bases_.push_back(relative.empty() ? base : base / relative);
      return;
    }
    if (name != "TEST") return;
    auto attribute = [&](const char* key) { return attributes[key].str(); };
    std::string entities = attribute("ENTITIES");
    cases.push_back({attribute("ID"), attribute("TYPE"), entities.empty() ? "none" : entities,
                     attribute("RECOMMENDATION"), attribute("EDITION"), attribute("VERSION"),
                     (base / attribute("URI")).lexically_normal()});
  }
  void didEndElement(XMLParser&, std::string_view name, std::string_view,
                     std::string_view) override {
    if (name == "TESTCASES") bases_.pop_back();
  }

 private:
  std::vector<fs::path> bases_;
};

// The files named by the main catalogue's <!ENTITY name SYSTEM "file"> declarations, in order.
std::vector<std::string> includedCatalogues(const std::string& main) {
  std::vector<std::string> files;
  for (std::size_t at = main.find("<!ENTITY"); at != std::string::npos;
       at = main.find("<!ENTITY", at + 1)) {
    std::size_t end = main.find('>', at);
    std::string declaration = main.substr(at, end - at);
    std::size_t system = declaration.find("SYSTEM");
    std::size_t open = declaration.find('"', system);
    std::size_t close = declaration.find('"', open + 1);
    if (system == std::string::npos || close == std::string::npos) continue;
    files.push_back(declaration.substr(open + 1, close - open - 1));
  }
  return files;
}

// The per-suite catalogues are external entities of the main one (which the parser rightly never
// loads), and some hold several TEST elements without a root; each is read wrapped in one.
std::vector<SuiteCase> readSuite(const fs::path& root) {
  std::vector<SuiteCase> all;
  for (const std::string& relative : includedCatalogues(readFile(root / "xmlconf.xml"))) {
    fs::path catalogue = root / relative;
    std::string text = readFile(catalogue);
    if (text.starts_with("<?xml")) text.erase(0, text.find("?>") + 2);
    std::string wrapped = "<TESTCASES>" + text + "</TESTCASES>";
    XMLParser parser(wrapped);
    CatalogueReader reader(catalogue.parent_path());
    parser.setDelegate(&reader);
    EXPECT_TRUE(parser.parse()) << catalogue << ": " << parser.error().message;
    all.insert(all.end(), reader.cases.begin(), reader.cases.end());
  }
  return all;
}

// What the suite covers and expat reads: XML 1.0 as up to its fourth edition (expat's name
// characters are those of the fourth edition) and namespaces 1.0.
bool isInScope(const SuiteCase& c) {
  if (c.version == "1.1" || c.recommendation == "XML1.1" || c.recommendation == "NS1.1") {
    return false;
  }
  if (!c.edition.empty() && c.edition.find('4') == std::string::npos) return false;
  return c.type != "error";
}

bool accepts(const SuiteCase& c) {
  XMLParser parser = XMLParser::fromFile(c.document);
  parser.setShouldProcessNamespaces(c.recommendation.starts_with("NS1.0"));
  return parser.parse();
}

class Conformance : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path root = fs::path(ORVANE_SHARED_DIR) / "xmlconf";
    if (!fs::exists(root / "xmlconf.xml")) return;
    suite_ = new std::vector<SuiteCase>(readSuite(root));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  void SetUp() override {
    if (!suite_) GTEST_SKIP() << "no conformance suite under " << ORVANE_SHARED_DIR;
  }

  // The IDs of in-scope cases of the given types whose outcome is not the expected one.
  static std::set<std::string> deviations(std::initializer_list<const char*> types,
                                          bool shouldAccept) {
    std::set<std::string> found;
    std::size_t checked = 0;
    for (const SuiteCase& c : *suite_) {
      if (!isInScope(c) || std::find(types.begin(), types.end(), c.type) == types.end()) continue;
      ++checked;
      if (accepts(c) != shouldAccept) found.insert(c.id);
    }
    EXPECT_GT(checked, 500u) << "the catalogues were not read";
    std::cout << checked << " documents checked, " << found.size() << " deviations\n";
    return found;
  }

  static inline std::vector<SuiteCase>* suite_ = nullptr;
};

void expectSameDeviations(const std::set<std::string>& found, const std::set<std::string>& known) {
  std::vector<std::string> fresh, gone;
  std::set_difference(found.begin(), found.end(), known.begin(), known.end(),
                      std::back_inserter(fresh));
  std::set_difference(known.begin(), known.end(), found.begin(), found.end(),
                      std::back_inserter(gone));
  auto join = [](const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += " " + id;
    return out;
  };
  EXPECT_TRUE(fresh.empty()) << "new deviations:" << join(fresh);
  EXPECT_TRUE(gone.empty()) << "listed deviations that no longer occur:" << join(gone);
}

TEST_F(Conformance, DocumentsThatAreNotWellFormedAreRejected) {
  // A table, packed by hand.
  // clang-format off
  const std::set<std::string> kKnown = {
      // The fault lies in an external entity or the external DTD subset, which the parser never
      // loads, so it cannot be seen.
      "cond01", "cond02", "decl01", "dtd07", "encoding07", "rmt-e2e-38",
      "ibm-not-wf-P30-ibm30n01.xml", "ibm-not-wf-P31-ibm31n01.xml", "ibm-not-wf-P61-ibm61n01.xml",
      "ibm-not-wf-P62-ibm62n01.xml", "ibm-not-wf-P62-ibm62n02.xml", "ibm-not-wf-P62-ibm62n03.xml",
      "ibm-not-wf-P62-ibm62n04.xml", "ibm-not-wf-P62-ibm62n05.xml", "ibm-not-wf-P62-ibm62n06.xml",
      "ibm-not-wf-P62-ibm62n07.xml", "ibm-not-wf-P62-ibm62n08.xml", "ibm-not-wf-P63-ibm63n01.xml",
      "ibm-not-wf-P63-ibm63n02.xml", "ibm-not-wf-P63-ibm63n03.xml", "ibm-not-wf-P63-ibm63n04.xml",
      "ibm-not-wf-P63-ibm63n05.xml", "ibm-not-wf-P63-ibm63n06.xml", "ibm-not-wf-P63-ibm63n07.xml",
      "ibm-not-wf-P64-ibm64n01.xml", "ibm-not-wf-P64-ibm64n02.xml", "ibm-not-wf-P64-ibm64n03.xml",
      "ibm-not-wf-P65-ibm65n01.xml", "ibm-not-wf-P65-ibm65n02.xml", "ibm-not-wf-P77-ibm77n01.xml",
      "ibm-not-wf-P77-ibm77n02.xml", "ibm-not-wf-P77-ibm77n03.xml", "ibm-not-wf-P77-ibm77n04.xml",
      "ibm-not-wf-P78-ibm78n01.xml", "ibm-not-wf-P78-ibm78n02.xml", "ibm-not-wf-P79-ibm79n01.xml",
      "ibm-not-wf-P79-ibm79n02.xml", "ibm-not-wf-p28a-ibm28an01.xml", "not-wf-ext-sa-001",
      "not-wf-ext-sa-002", "not-wf-ext-sa-003", "not-wf-not-sa-001", "not-wf-not-sa-002",
      "not-wf-not-sa-003", "not-wf-not-sa-004", "not-wf-not-sa-006", "not-wf-not-sa-007",
      "not-wf-not-sa-008", "not-wf-not-sa-009", "o-p09fail1", "o-p09fail2", "o-p30fail1",
      "o-p31fail1", "o-p61fail1", "o-p62fail1", "o-p62fail2", "o-p63fail1", "o-p63fail2",
      "o-p64fail1", "o-p64fail2"};
  // clang-format on
  expectSameDeviations(deviations({"not-wf"}, false), kKnown);
}

// Valid and invalid documents alike are well-formed; those that refer to external entities are
// read with the references skipped.
TEST_F(Conformance, WellFormedDocumentsAreAccepted) {
  expectSameDeviations(deviations({"valid", "invalid"}, true), {});
}

// The suite's Japanese documents come in six encodings each, which must give the same events. The
// UTF-16 copies break their lines differently, so white space is left out of the comparison.
class EventText : public orvane::XMLParserDelegate {
 public:
  std::string text;
  void didStartElement(XMLParser&, std::string_view name, std::string_view, std::string_view,
                       const Dictionary& attributes) override {
    append("<");
    append(name);
    for (const auto& entry : attributes) {
      append(" ");
      append(entry.key);
      append("=");
      append(entry.value.string());
    }
    append(">");
  }
  void didEndElement(XMLParser&, std::string_view name, std::string_view,
                     std::string_view) override {
    append("</");
    append(name);
    append(">");
  }
  void foundCharacters(XMLParser&, std::string_view characters) override { append(characters); }
  void foundComment(XMLParser&, std::string_view comment) override { append(comment); }

 private:
  void append(std::string_view piece) {
    for (char c : piece) {
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') text.push_back(c);
    }
  }
};

TEST_F(Conformance, JapaneseDocumentsGiveTheSameEventsInEveryEncoding) {
  fs::path folder = fs::path(ORVANE_SHARED_DIR) / "xmlconf" / "japanese";
  // The two UTF-16 copies of pr-xml have U+540A where the others have U+540D, so they form a
  // group of their own.
  const std::vector<std::vector<std::string>> groups = {
      {"pr-xml-utf-8", "pr-xml-euc-jp", "pr-xml-iso-2022-jp", "pr-xml-shift_jis"},
      {"pr-xml-utf-16", "pr-xml-little-endian"},
      {"weekly-utf-8", "weekly-utf-16", "weekly-little-endian", "weekly-euc-jp",
       "weekly-iso-2022-jp", "weekly-shift_jis"}};
  for (const std::vector<std::string>& group : groups) {
    std::string expected;
    for (const std::string& name : group) {
      XMLParser parser = XMLParser::fromFile(folder / (name + ".xml"));
      EventText events;
      parser.setDelegate(&events);
      EXPECT_TRUE(parser.parse()) << name << ": " << parser.error().message;
      EXPECT_GT(events.text.size(), 1000u) << name;
      if (expected.empty()) expected = events.text;
      EXPECT_TRUE(events.text == expected) << name << " differs from " << group.front();
    }
  }
}

}  // namespace
