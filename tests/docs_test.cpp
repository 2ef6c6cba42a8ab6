// The documentation's examples, run against the built tool so they cannot drift from what it
// does: every ```console block of docs/tool.md (commands after "$ ", each followed by its output),
// the README's table of reader settings, and the options the tool's help lists.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if defined(ORVANE_TOOL_PATH) && defined(ORVANE_SOURCE_DIR)
const fs::path kTool = ORVANE_TOOL_PATH;
const fs::path kSource = ORVANE_SOURCE_DIR;
#else
const fs::path kTool;
const fs::path kSource;
#endif

std::string readWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A shell script run in examples/ with the built tool first on PATH; standard error is merged
// into the output, as a terminal shows it.
class ScriptRunner {
 public:
  ScriptRunner() {
    char pattern[] = "/tmp/orvane-docs-test-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  ~ScriptRunner() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  std::string run(const std::string& script) {
    fs::path file = folder_ / "script.sh";
    std::ofstream(file, std::ios::binary) << "exec 2>&1\n" << script;
    std::string command = "cd " + quoted((kSource / "examples").string()) +
                          " && PATH=" + quoted(kTool.parent_path().string()) + ":\"$PATH\" sh " +
                          quoted(file.string());
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
      pclose(pipe);
    }
    return output;
  }

  fs::path write(const std::string& name, const std::string& text) {
    fs::path file = folder_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  fs::path folder_;
};

// One ```console block: its commands in order and the output they give together.
struct Transcript {
  std::size_t line = 0;  // 1-based line of the opening fence
  std::string script;
  std::string expected;
};

std::vector<Transcript> transcriptsOf(const std::string& markdown) {
  std::vector<Transcript> transcripts;
  std::vector<std::string> lines = linesOf(markdown);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```console") continue;
    Transcript transcript;
    transcript.line = i + 1;
    for (++i; i < lines.size() && lines[i] != "```"; ++i) {
      if (lines[i].starts_with("$ ")) {
        transcript.script += lines[i].substr(2) + "\n";
      } else {
        transcript.expected += lines[i] + "\n";
      }
    }
    transcripts.push_back(transcript);
  }
  return transcripts;
}

class DocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kTool.empty() || !fs::exists(kTool)) GTEST_SKIP() << "the orvane tool is not built";
  }
  ScriptRunner runner_;
};

TEST_F(DocsTest, ToolPageTranscriptsMatchTheTool) {
  std::vector<Transcript> transcripts = transcriptsOf(readWhole(kSource / "docs" / "tool.md"));
  ASSERT_FALSE(transcripts.empty());
  for (const Transcript& transcript : transcripts) {
    SCOPED_TRACE("docs/tool.md:" + std::to_string(transcript.line));
    EXPECT_EQ(runner_.run(transcript.script), transcript.expected) << transcript.script;
  }
}

TEST_F(DocsTest, ToolPageNamesEveryOptionOfTheHelp) {
  std::string page = readWhole(kSource / "docs" / "tool.md");
  std::string help = runner_.run("orvane --help\n");
  std::regex option("--[a-z][a-z-]*");
  std::set<std::string> options;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  ASSERT_GE(options.size(), 10u);
  for (const std::string& name : options) {
    EXPECT_NE(page.find("`" + name), std::string::npos) << name << " is not documented";
  }
}

// The README shows one document and, per setting, the tree the reader gives for it, as
// "| setting | `--option` | `tree` |" rows below the "## Reader settings" heading.
TEST_F(DocsTest, ReadmeSettingsTableMatchesTheReader) {
  std::vector<std::string> lines = linesOf(readWhole(kSource / "README.md"));
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != "## Reader settings") ++at;
  ASSERT_LT(at, lines.size()) << "README.md has no \"## Reader settings\" section";
  while (at < lines.size() && lines[at] != "```xml") ++at;
  ASSERT_LT(at + 1, lines.size());
  fs::path document = runner_.write("settings.xml", lines[at + 1] + "\n");

  std::regex row(R"(^\| *(.*?) *\| *`?([^`|]*)`? *\| *`(\{.*\})` *\|$)");
  std::size_t rows = 0;
  for (++at; at < lines.size() && !lines[at].starts_with("## "); ++at) {
    std::smatch match;
    if (!std::regex_match(lines[at], match, row)) continue;
    ++rows;
    SCOPED_TRACE("README.md:" + std::to_string(at + 1));
    std::string command =
        "orvane json --compact " + match[2].str() + " " + quoted(document.string()) + "\n";
    EXPECT_EQ(runner_.run(command), match[3].str() + "\n") << command;
  }
  EXPECT_GE(rows, 9u);  // the defaults and the eight settings
}

// The README's first program and its output are the example program and the output its test
// expects, verbatim.
TEST(ReadmeTest, ShowsTheFirstProgramAndItsOutputAsTheyAre) {
  if (kSource.empty()) GTEST_SKIP() << "the source folder is not known";
  std::string readme = readWhole(kSource / "README.md");
  std::string program = readWhole(kSource / "examples" / "read_feed.cpp");
  std::string output = readWhole(kSource / "examples" / "expected" / "read_feed.txt");
  ASSERT_FALSE(program.empty());
  EXPECT_NE(readme.find("```cpp\n" + program + "```"), std::string::npos);
  EXPECT_NE(readme.find("```text\n" + output + "```"), std::string::npos);
}

// The public functions of a header: declarations at namespace level or in a class's public part,
// outside namespace detail, named by the identifier before their first parenthesis.
std::set<std::string> publicFunctionsOf(const fs::path& header) {
  static const std::set<std::string> kNotNames = {
      "bool", "requires", "alignas", "static_assert", "noexcept", "sizeof", "decltype"};
  std::regex name(R"(([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::set<std::string> names;
  bool inDetail = false;
  bool inPrivate = false;
  for (const std::string& line : linesOf(readWhole(header))) {
    if (line.starts_with("namespace detail")) inDetail = true;
    if (line.starts_with("}  // namespace detail")) inDetail = false;
    if (line == " private:") inPrivate = true;
    if (line == " public:" || line.starts_with("};")) inPrivate = false;
    bool memberOrFree = line.starts_with("  ") ? !line.starts_with("   ") : !line.starts_with(" ");
    if (inDetail || inPrivate || !memberOrFree || line.find('(') == std::string::npos) continue;
    std::string_view text = std::string_view(line).substr(line.find_first_not_of(' '));
    if (text.starts_with("//") || text.starts_with("#") || text.starts_with("}")) continue;
    // Only the declaration: no trailing comment, no inline body.
    std::string declaration = line.substr(0, std::min(line.find("//"), line.find(" {")));
    std::smatch match;
    if (!std::regex_search(declaration, match, name)) continue;
    std::string found = match[1].str();
    if (!kNotNames.contains(found) && !found.ends_with("_")) names.insert(found);
  }
  return names;
}

// Every public function of every header has an entry: its name appears in the reference with
// its parameter list or in backticks.
TEST(ReferenceTest, NamesEveryPublicFunctionOfTheHeaders) {
  if (kSource.empty()) GTEST_SKIP() << "the source folder is not known";
  std::string page = readWhole(kSource / "docs" / "reference.md");
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(kSource / "include" / "orvane")) {
    for (const std::string& name : publicFunctionsOf(entry.path())) {
      ++checked;
      bool named = page.find(name + "(") != std::string::npos ||
                   page.find("`" + name + "`") != std::string::npos;
      EXPECT_TRUE(named) << name << " (" << entry.path().filename().string()
                         << ") is not in docs/reference.md";
    }
  }
  EXPECT_GT(checked, 50u);
}

}  // namespace
