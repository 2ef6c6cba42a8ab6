// Drives the built orvane program as a user would: arguments and standard input in; exit status,
// standard output and standard error out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <orvane/orvane.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compress.hpp"

// POSIX leaves this declaration to the program. start() hands it to posix_spawn, so the tool runs
// with the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

#ifdef ORVANE_TOOL_PATH
// The path is set by the build. Where it is not, the null below makes the fixture skip each test
// and makes start() return 0.
constexpr const char* kToolPath = ORVANE_TOOL_PATH;
#else
constexpr const char* kToolPath = nullptr;
#endif

// Joins a name to the test data folder. The name may be a folder itself: data("tool") serves as an
// input that opens but cannot be read.
std::string data(const std::string& name) { return std::string(ORVANE_TEST_DATA) + "/" + name; }

// Gives the bytes unchanged, up to the end of the stream rather than up to a reported size, so it
// also works for files under /proc, which report a size of 0. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string readWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// What one run left behind. A status of -1 means the tool never started: an exit status lies in 0
// to 255 and a signal shows as more than 128, so neither can be mistaken for it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool with arguments, input on its standard input, and its output caught in files.
class ToolRunner {
 public:
  // mkdtemp writes the chosen letters over the Xs, so the pattern has to be a writable array and
  // not a literal. Each runner gets a folder of its own, which keeps tests that run at the same
  // time from overwriting each other's files.
  ToolRunner() {
    char pattern[] = "/tmp/orvane-tool-test-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  ~ToolRunner() {
    // The overload taking an error code does not report a failed removal by throwing; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // output: where standard output goes; by default a file whose text the outcome holds.
  Outcome run(const std::vector<std::string>& arguments, const std::string& input = "",
              fs::path output = {}) {
    // Input goes through a file and not a pipe, so a large input or output cannot leave the test
    // and the tool waiting for each other. The unnamed stream is destroyed at the end of its
    // statement, which flushes and closes the file before the tool starts.
    fs::path in = folder_ / "in";
    std::ofstream(in, std::ios::binary) << input;
    return finish(start(arguments, in, output), output);
  }

  // The tool reading its standard input from the file (or folder, or pipe) at path.
  Outcome runWithInputFrom(const std::vector<std::string>& arguments, const fs::path& path) {
    // Blocks while the tool runs. If path is a named pipe, opening it for reading also waits until
    // somebody opens the other end, so the caller needs a writer on another thread.
    return finish(start(arguments, path, {}), {});
  }

  // Starts the tool without waiting for it; finish() waits. Gives 0 when it could not start.
  pid_t start(const std::vector<std::string>& arguments, const fs::path& in,
              const fs::path& output = {}) {
    const char* tool = kToolPath;
    if (tool == nullptr) return 0;
    // Only standard output can be sent elsewhere; standard error is caught in the folder on each
    // run. Both names are reused from run to run, so an outcome must be collected by finish()
    // before the next start.
    fs::path out = output.empty() ? folder_ / "out" : output, err = folder_ / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in the order they were added, before the tool's own code runs.
    // O_TRUNC matters because the files are reused: without it a short output would be followed by
    // the tail of a longer earlier one.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The array borrows the characters of the arguments, which therefore have to stay alive until
    // posix_spawn returns. The casts only satisfy its signature; it does not write to the strings.
    // The first entry is the program's own name, and a null pointer must close the list.
    std::vector<char*> argv{const_cast<char*>(tool)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns an error number and leaves the child's id unspecified when it fails, so
    // the id is set back to 0, the value finish() takes as not started.
    if (posix_spawn(&child, tool, &actions, nullptr, argv.data(), environ) != 0) child = 0;
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  // A signal shows as 128 + its number, as a shell shows it.
  Outcome finish(pid_t child, const fs::path& output = {}) {
    // Waits for the child, which also frees its process entry, and then gathers the files. The
    // output must be the same as the one given to start(): left out, finish() would read the file
    // named out, which may be missing or belong to an earlier run.
    Outcome outcome;
    // An id of 0 must not reach waitpid, which would take it to mean any child of the process
    // group. The status then stays at -1.
    if (child != 0) {
      int wait = 0;
      waitpid(child, &wait, 0);
      // A tool that exits with 1 gives 1. One killed by SIGSEGV, signal 11, gives 139, so a crash
      // cannot pass for an ordinary refusal.
      outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    }
    // With an output of the caller's choice the outcome's text stays empty, and the caller reads
    // the file itself. This also keeps devices such as /dev/full from being read here.
    if (output.empty()) outcome.out = readWhole(folder_ / "out");
    outcome.err = readWhole(folder_ / "err");
    return outcome;
  }

  // Tests put their own files here so that the destructor removes them too. The names in, out and
  // err are taken by the runs.
  fs::path folder() const { return folder_; }

 private:
  fs::path folder_;
};

// GoogleTest builds a new fixture object for each test, so every test has a fresh runner and an
// empty folder, and no files pass from one test to the next.
class Tool : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can build shell commands
    // from kToolPath without checking it for null.
    if (kToolPath == nullptr) GTEST_SKIP() << "the tool is not built in this configuration";
  }
  ToolRunner runner_;
};

// Prefix serves where the rest of the text is of no concern to the case, such as the usage lines
// that follow an error message.
enum class Match { Exact, Prefix };

// Under Prefix an empty expectation matches anything, so a case that expects no output at all has
// to use Exact.
bool matches(const std::string& actual, const std::string& expected, Match match) {
  return match == Match::Exact ? actual == expected : actual.starts_with(expected);
}

// One run and what it must give. The cases fill the fields by position, so one that wants a prefix
// on standard error must first spell out Match::Exact for standard output.
struct ToolCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;
  int status;
  std::string out;
  std::string err;
  Match outMatch = Match::Exact;
  Match errMatch = Match::Exact;
};

// Runs the cases one after another in the runner's folder. The checks are EXPECT and not ASSERT,
// so one failing case does not hide those after it, and each message carries the case's name
// because the line number is the same for all of them.
void runCases(ToolRunner& runner, const std::vector<ToolCase>& cases) {
  for (const ToolCase& test : cases) {
    Outcome outcome = runner.run(test.arguments, test.input);
    EXPECT_EQ(outcome.status, test.status) << test.name << "\nstderr: " << outcome.err;
    EXPECT_TRUE(matches(outcome.out, test.out, test.outMatch))
        << test.name << "\nstdout: " << outcome.out << "\nexpected: " << test.out;
    EXPECT_TRUE(matches(outcome.err, test.err, test.errMatch))
        << test.name << "\nstderr: " << outcome.err << "\nexpected: " << test.err;
  }
}

// Root with an attribute, two text-only children of one name and an empty element.
const std::string kExample = R"(<root a="1"><item>x</item><item>y</item><empty/></root>)";
// What kExample reads as by default: the attribute takes an underscore, the two items become one
// array of plain strings, and the empty element is dropped. It is also the input of the XML tests,
// where the lost element does not come back.
const std::string kExampleJSON = R"({"__name":"root","_a":"1","item":["x","y"]})";
// An element with both an attribute and a text cannot collapse to a plain string, so it stays an
// object in which a node name may or may not appear.
const std::string kNested = R"(<r><c k="v">t</c></r>)";

// Most cases change one option against the same input, so the difference from kExampleJSON is that
// option's effect. The modes go by name or by number: 2 is bare and, for node names, 1 is every. A
// number that names no mode, such as 7 or -1, acts as none and is not refused, unlike an unknown
// word.
TEST_F(Tool, JsonCommandAndReaderOptions) {
  // The file must read as the same tree as kExample, since the cases with a file operand here and
  // in GetCommand expect the same output.
  const std::string sample = data("tool/sample.xml");
  runCases(runner_,
           {
               {"pretty by default",
                {"json"},
                kExample,
                0,
                "{\n  \"__name\": \"root\",\n  \"_a\": \"1\",\n  \"item\": [\n    \"x\",\n    "
                "\"y\"\n  ]\n}\n",
                ""},
               {"--compact", {"json", "--compact"}, kExample, 0, kExampleJSON + "\n", ""},
               {"-c", {"json", "-c"}, kExample, 0, kExampleJSON + "\n", ""},
               {"file operand", {"json", "-c", sample}, "", 0, kExampleJSON + "\n", ""},
               {"options after the file", {"json", sample, "-c"}, "", 0, kExampleJSON + "\n", ""},
               {"- is standard input", {"json", "-c", "-"}, kExample, 0, kExampleJSON + "\n", ""},
               {"--no-collapse-text-nodes",
                {"json", "-c", "--no-collapse-text-nodes"},
                kExample,
                0,
                R"({"__name":"root","_a":"1","item":[{"__text":"x"},{"__text":"y"}]})"
                "\n",
                ""},
               {"--no-strip-empty-nodes",
                {"json", "-c", "--no-strip-empty-nodes"},
                kExample,
                0,
                R"({"__name":"root","_a":"1","item":["x","y"],"empty":{}})"
                "\n",
                ""},
               {"both off",
                {"json", "-c", "--no-strip-empty-nodes", "--no-collapse-text-nodes"},
                "<r><e/></r>",
                0,
                R"({"__name":"r","e":{"__text":""}})"
                "\n",
                ""},
               {"trimmed by default",
                {"json", "-c"},
                "<r><i> a </i></r>",
                0,
                R"({"__name":"r","i":"a"})"
                "\n",
                ""},
               {"--no-trim-white-space",
                {"json", "-c", "--no-trim-white-space"},
                "<r><i> a </i></r>",
                0,
                R"({"__name":"r","i":" a "})"
                "\n",
                ""},
               {"--always-use-arrays",
                {"json", "-c", "--always-use-arrays"},
                kExample,
                0,
                R"({"__name":"root","_a":"1","item":["x","y"],"empty":[]})"
                "\n",
                ""},
               {"comments dropped by default",
                {"json", "-c"},
                "<r><!--c--><i>x</i></r>",
                0,
                R"({"__name":"r","i":"x"})"
                "\n",
                ""},
               {"--preserve-comments",
                {"json", "-c", "--preserve-comments"},
                "<r><!--c--><i>x</i></r>",
                0,
                R"({"__name":"r","__comments":["c"],"i":"x"})"
                "\n",
                ""},
               {"--wrap-root-node",
                {"json", "-c", "--wrap-root-node"},
                kExample,
                0,
                R"({"root":)" + kExampleJSON + "}\n",
                ""},
               {"--attributes-mode=underscore",
                {"json", "-c", "--attributes-mode=underscore"},
                kExample,
                0,
                kExampleJSON + "\n",
                ""},
               {"--attributes-mode=table",
                {"json", "-c", "--attributes-mode=table"},
                kExample,
                0,
                R"({"__name":"root","__attributes":{"a":"1"},"item":["x","y"]})"
                "\n",
                ""},
               {"--attributes-mode table",
                {"json", "-c", "--attributes-mode", "table"},
                kExample,
                0,
                R"({"__name":"root","__attributes":{"a":"1"},"item":["x","y"]})"
                "\n",
                ""},
               {"--attributes-mode=bare",
                {"json", "-c", "--attributes-mode=bare"},
                kExample,
                0,
                R"({"__name":"root","a":"1","item":["x","y"]})"
                "\n",
                ""},
               {"--attributes-mode=2",
                {"json", "-c", "--attributes-mode=2"},
                kExample,
                0,
                R"({"__name":"root","a":"1","item":["x","y"]})"
                "\n",
                ""},
               {"--attributes-mode=none",
                {"json", "-c", "--attributes-mode=none"},
                kExample,
                0,
                R"({"__name":"root","item":["x","y"]})"
                "\n",
                ""},
               {"--attributes-mode=7",
                {"json", "-c", "--attributes-mode=7"},
                kExample,
                0,
                R"({"__name":"root","item":["x","y"]})"
                "\n",
                ""},
               {"--attributes-mode -1",
                {"json", "-c", "--attributes-mode", "-1"},
                kExample,
                0,
                R"({"__name":"root","item":["x","y"]})"
                "\n",
                ""},
               {"--node-name-mode=top",
                {"json", "-c", "--node-name-mode=top"},
                kNested,
                0,
                R"({"__name":"r","c":{"_k":"v","__text":"t"}})"
                "\n",
                ""},
               {"--node-name-mode=every",
                {"json", "-c", "--node-name-mode=every"},
                kNested,
                0,
                R"({"__name":"r","c":{"__name":"c","_k":"v","__text":"t"}})"
                "\n",
                ""},
               {"--node-name-mode=1",
                {"json", "-c", "--node-name-mode=1"},
                kNested,
                0,
                R"({"__name":"r","c":{"__name":"c","_k":"v","__text":"t"}})"
                "\n",
                ""},
               {"--node-name-mode=none",
                {"json", "-c", "--node-name-mode=none"},
                kNested,
                0,
                R"({"c":{"_k":"v","__text":"t"}})"
                "\n",
                ""},
               {"--node-name-mode 5",
                {"json", "-c", "--node-name-mode", "5"},
                kNested,
                0,
                R"({"c":{"_k":"v","__text":"t"}})"
                "\n",
                ""},
               {"text escaped as JSON",
                {"json", "-c"},
                "<r>a&quot;b&#10;c&#9;\xC3\xA9</r>",
                0,
                "{\"__name\":\"r\",\"__text\":\"a\\\"b\\nc\\t\xC3\xA9\"}\n",
                ""},
           });
}

// A fault in the input ends with status 1 and nothing on standard output. Under --lenient the same
// message still goes to standard error, but the status is 0 and the tree built so far is printed.
// That covers faults in the text only: a file that cannot be opened gives 1 either way.
TEST_F(Tool, MalformedAndUnreadableXML) {
  const std::string malformed = data("tool/malformed.xml");
  const std::string folder = data("tool");
  // A mismatched tag is reported at the name inside the end tag. In <a><b></a> the end tag starts
  // at column 7, so its name stands at column 9. The path lists the elements still open there, the
  // one left unclosed included, hence /a/b.
  runCases(
      runner_,
      {
          {"malformed on standard input",
           {"json"},
           "<a><b></a>",
           1,
           "",
           "orvane: <stdin>:1:9: mismatched tag (in /a/b)\n"},
          {"malformed file",
           {"json", malformed},
           "",
           1,
           "",
           "orvane: " + malformed + ":3:3: mismatched tag (in /root/open)\n"},
          {"empty input", {"json"}, "", 1, "", "orvane: <stdin>:1:1: no element found\n"},
          {"undefined entity",
           {"json"},
           "<a>\n<b>&bad;</b></a>",
           1,
           "",
           "orvane: <stdin>:2:4: undefined entity (in /a/b)\n"},
          {"--lenient prints the partial tree",
           {"json", "-c", "--lenient"},
           "<a><b>x</b><c></a>",
           0,
           R"({"__name":"a","b":"x","c":{}})"
           "\n",
           "orvane: <stdin>:1:17: mismatched tag (in /a/c)\n"},
          {"--lenient prints null for no tree",
           {"json", "--lenient"},
           "",
           0,
           "null\n",
           "orvane: <stdin>:1:1: no element found\n"},
          {"get is strict too",
           {"get", "b"},
           "<a><b>x</b><c></a>",
           1,
           "",
           "orvane: <stdin>:1:17: mismatched tag (in /a/c)\n"},
          {"get --lenient",
           {"get", "--lenient", "b"},
           "<a><b>x</b><c></a>",
           0,
           "\"x\"\n",
           "orvane: <stdin>:1:17: mismatched tag (in /a/c)\n"},
          {"missing file",
           {"json", "/nonexistent/none.xml"},
           "",
           1,
           "",
           "orvane: /nonexistent/none.xml: No such file or directory\n"},
          {"missing file, even when lenient",
           {"json", "--lenient", "/nonexistent/none.xml"},
           "",
           1,
           "",
           "orvane: /nonexistent/none.xml: No such file or directory\n"},
          {"a folder", {"json", folder}, "", 1, "", "orvane: " + folder + ": Is a directory\n"},
          {"-- ends the options",
           {"json", "--", "-no-such.xml"},
           "",
           1,
           "",
           "orvane: -no-such.xml: No such file or directory\n"},
      });
}

// Sibling elements are parted by a line feed, and one more ends the output, except that null
// writes nothing at all. The three keys without a __name come out inside an element called root,
// while in XmlWriteOptions an object whose single key is a gives a as the top element.
TEST_F(Tool, XmlCommand) {
  const std::string sampleJSON = data("tool/sample.json");
  // XML handed to the command that wants JSON, on purpose.
  const std::string notJSON = data("tool/malformed.xml");
  // The hint that the input is XML depends on the first character after white space. With a line
  // feed and two spaces ahead, the < stands at 2:3 and the hint is given; in [1, <a/>] it stands
  // at column 5, after JSON has begun, and the ordinary parse error is expected.
  runCases(
      runner_,
      {
          {"object to XML",
           {"xml"},
           kExampleJSON,
           0,
           "<root a=\"1\"><item>x</item>\n<item>y</item></root>\n",
           ""},
          {"pretty JSON reads the same",
           {"xml"},
           "{\n  \"__name\": \"root\",\n  \"item\": [\n    \"x\",\n    \"y\"\n  ]\n}\n",
           0,
           "<root><item>x</item>\n<item>y</item></root>\n",
           ""},
          {"file operand",
           {"xml", sampleJSON},
           "",
           0,
           "<feed v=\"2\"><title>T &amp; &lt;b&gt;</title></feed>\n",
           ""},
          {"--name writes any value as an element",
           {"xml", "--name", "entry"},
           R"(["x","y"])",
           0,
           "<entry>x</entry>\n<entry>y</entry>\n",
           ""},
          {"--name=NAME", {"xml", "--name=n"}, R"("a<b")", 0, "<n>a&lt;b</n>\n", ""},
          {"--inner", {"xml", "--inner"}, kExampleJSON, 0, "<item>x</item>\n<item>y</item>\n", ""},
          {"numbers and booleans",
           {"xml"},
           R"({"n":1,"d":2.5,"b":true})",
           0,
           "<root><n>1</n>\n<d>2.5</d>\n<b>true</b></root>\n",
           ""},
          {"null writes nothing", {"xml"}, "null", 0, "", ""},
          {"not an object",
           {"xml"},
           "[1,2]",
           1,
           "",
           "orvane: <stdin>: the tree is not an object; --name NAME writes any value as one "
           "element\n"},
          {"malformed JSON",
           {"xml"},
           "{\"a\":\n  }",
           1,
           "",
           "orvane: <stdin>:2:3: Invalid value.\n"},
          {"malformed JSON file",
           {"xml", notJSON},
           "",
           1,
           "",
           "orvane: " + notJSON + ":1:1: JSON expected, but this is XML (orvane json reads XML)\n"},
          {"XML given to xml, after white space",
           {"xml"},
           "\n  <a>x</a>",
           1,
           "",
           "orvane: <stdin>:2:3: JSON expected, but this is XML (orvane json reads XML)\n"},
          {"JSON that goes wrong later is not taken for XML",
           {"xml"},
           "[1, <a/>]",
           1,
           "",
           "orvane: <stdin>:1:5: Invalid value.\n"},
          {"empty input", {"xml"}, "", 1, "", "orvane: <stdin>:1:1: The document is empty.\n"},
          {"missing file",
           {"xml", "/nonexistent/none.json"},
           "",
           1,
           "",
           "orvane: /nonexistent/none.json: No such file or directory\n"},
      });
}

TEST_F(Tool, XmlWriteOptions) {
  // In a raw string these backslashes reach the tool as JSON escapes, so its tree holds a real tab
  // and a real carriage return. Written as they are, an XML reader would turn the tab in the
  // attribute into a space and the carriage return into a line feed; written as references, both
  // survive.
  const std::string tree = R"({"__name":"r","_a":"x\ty","b":{"c":"1"},"t":"a\rb"})";
  // Indentation goes only where an element holds other elements: c keeps its text on one line, as
  // added white space would become part of it. The widest indent allowed is 64, so 65 is the first
  // value refused, and as a usage error it gives status 2, not 1.
  runCases(runner_, {
                        {"--indent",
                         {"xml", "--indent", "2"},
                         tree,
                         0,
                         "<r a=\"x\ty\">\n  <b>\n    <c>1</c>\n  </b>\n  <t>a\rb</t>\n</r>\n",
                         ""},
                        {"--indent=0 is the default",
                         {"xml", "--indent=0"},
                         R"({"a":{"b":"1"}})",
                         0,
                         "<a><b>1</b></a>\n",
                         ""},
                        {"--declaration",
                         {"xml", "--declaration", "--inner"},
                         R"({"a":"1","b":"2"})",
                         0,
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>1</a>\n<b>2</b>\n",
                         ""},
                        {"--character-references",
                         {"xml", "--character-references"},
                         tree,
                         0,
                         "<r a=\"x&#9;y\"><b><c>1</c></b>\n<t>a&#13;b</t></r>\n",
                         ""},
                        {"--indent too wide",
                         {"xml", "--indent", "65"},
                         tree,
                         2,
                         "",
                         "orvane: invalid --indent '65' (a number of spaces, 0 to 64)\n",
                         Match::Exact,
                         Match::Prefix},
                        {"--indent not a number",
                         {"xml", "--indent=two"},
                         tree,
                         2,
                         "",
                         "orvane: invalid --indent 'two'",
                         Match::Exact,
                         Match::Prefix},
                        {"--indent is for xml",
                         {"json", "--indent", "2"},
                         "<a/>",
                         2,
                         "",
                         "orvane: unknown option '--indent'\n",
                         Match::Exact,
                         Match::Prefix},
                    });
}

// A tree the writer cannot write as XML is reported with the key path of the fault, exit 1.
TEST_F(Tool, XmlRefusesWhatWouldNotReadBack) {
  // Key paths count from 0 and leave out the root's own name: item[2] is the third item, and rss
  // does not appear. An attribute is checked without its underscore: _1st would be a fine XML
  // name, but the 1st that would be written is not. When the whole value is an array, the path
  // begins with the index, as in [1].
  runCases(
      runner_,
      {
          {"control character",
           {"xml"},
           R"({"__name":"rss","channel":{"item":["a","b",{"title":"x\u0001y"}]}})",
           1,
           "",
           "orvane: <stdin>: key path channel.item[2].title: U+0001 cannot be written in XML\n"},
          {"key that is no name",
           {"xml"},
           R"({"a b":"1"})",
           1,
           "",
           "orvane: <stdin>: key path a b: not an XML name\n"},
          {"attribute name",
           {"xml", "--inner"},
           R"({"x":{"_1st":"v"}})",
           1,
           "",
           "orvane: <stdin>: key path x._1st: not an XML name\n"},
          {"several top elements",
           {"xml"},
           R"({"item":["a","b"]})",
           1,
           "",
           "orvane: <stdin>: key path item[1]: the tree gives more than one top element, which "
           "is no document\n"},
          {"--inner writes several",
           {"xml", "--inner"},
           R"({"item":["a","b"]})",
           0,
           "<item>a</item>\n<item>b</item>\n",
           ""},
          {"no element",
           {"xml"},
           R"({"__text":"t"})",
           1,
           "",
           "orvane: <stdin>: the tree gives no element to write as a document\n"},
          {"--name that is no name",
           {"xml", "--name", "a b"},
           R"("x")",
           1,
           "",
           "orvane: <stdin>: --name 'a b': not an XML name\n"},
          {"U+FFFF",
           {"xml", "--name", "v"},
           R"(["ok","\uffff"])",
           1,
           "",
           "orvane: <stdin>: key path [1]: U+FFFF cannot be written in XML\n"},
      });
}

// Nothing is left half-written, in a file or through a pipe, when the fault comes after more
// text than the writer holds at once; a tree without a fault comes out whole both ways.
TEST_F(Tool, XmlRefusalLeavesNothingWritten) {
  std::string json = R"({"__name":"r","v":[)";
  // Each string comes out as an element of about 53 bytes: 7 for its tags, 40 letters, up to 5
  // digits and a line feed. All 60000 together make some 3.17 million bytes, just above the
  // 3145728 checked below, so a shorter loop would fail that check.
  for (int i = 0; i < 60000; ++i) {
    json += '"';
    json += std::to_string(i);
    json += std::string(40, 'x');
    json += "\",";
  }
  // The two texts differ only in the last string. The loop fills places 0 to 59999, so the fault
  // sits at v[60000], after everything else could have been written.
  const std::string good = json + R"("last"]})";
  const std::string bad = json + R"("\u0002"]})";
  fs::path file = runner_.folder() / "written.xml";
  Outcome whole = runner_.run({"xml"}, good, file);
  ASSERT_EQ(whole.status, 0) << whole.err;
  // The outcome holds no text when the output goes to a named file, so it is read here, before the
  // next run truncates the file.
  const std::string expected = readWhole(file);
  EXPECT_GT(expected.size(), std::size_t{3} << 20);
  Outcome refused = runner_.run({"xml"}, bad, file);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "orvane: <stdin>: key path v[60000]: U+0002 cannot be written in XML\n");
  // The file was emptied when it was opened for this run, so any size above 0 would be text that
  // the refused run left behind.
  EXPECT_EQ(fs::file_size(file), 0u);

  // Standard output a pipe: popen reads it.
  for (const std::string* input : {&good, &bad}) {
    fs::path in = runner_.folder() / "pipe-in";
    std::ofstream(in, std::ios::binary) << *input;
    // The refusal itself was checked above, so its message is thrown away here to keep it out of
    // the test's own output.
    std::string command = std::string(kToolPath) + " xml < " + in.string() + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string piped;
    char buffer[65536];
    // The pipe is read until it ends before pclose is called. Closing it earlier could make the
    // tool fail on a broken pipe and change the status under test.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      piped.append(buffer, got);
    }
    // The value is a wait status like that of waitpid, so it has to be taken apart with the macros
    // before it can be compared.
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    if (input == &good) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 3 MB on a
      // mismatch.
      EXPECT_TRUE(piped == expected);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(piped, "");
    }
  }
}

// Covers inputs that open but then fail or end early: a file whose read gives an error, a folder
// on standard input, and a pipe cut off in the middle of a document. The first two must be
// reported as system errors, the last as a fault in the text at the place where it stops.
TEST_F(Tool, InputThatFailsWhileRead) {
  // Reading /proc/self/mem from its start fails with EIO: address 0 is never mapped.
  if (fs::exists("/proc/self/mem")) {
    // The lenient run is among them because leniency covers faults in the text, not a read that
    // fails.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"json", "/proc/self/mem"},
          {"get", "a", "/proc/self/mem"},
          {"xml", "/proc/self/mem"},
          {"json", "--lenient", "/proc/self/mem"}}) {
      Outcome outcome = runner_.run(arguments);
      EXPECT_EQ(outcome.status, 1) << arguments[0];
      EXPECT_EQ(outcome.err, "orvane: /proc/self/mem: Input/output error\n") << arguments[0];
    }
  }
  for (const char* command : {"json", "xml"}) {
    // A folder can be opened for reading, so the tool does start; the error comes only when it
    // reads.
    Outcome outcome = runner_.runWithInputFrom({command}, data("tool"));
    EXPECT_EQ(outcome.status, 1) << command;
    EXPECT_EQ(outcome.err, "orvane: <stdin>: Is a directory\n") << command;
  }

  // A named pipe whose writer goes away early: on standard input it is not opened again (which
  // would wait for a writer that never comes), and it ends as a truncated document.
  const fs::path fifo = runner_.folder() / "fifo";
  // The pipe lies in the runner's folder, so it is removed with it. It can be used for all the
  // cases, as a pipe keeps nothing once both ends are closed.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The flag tells how the tool meets the pipe: as its standard input, or as a file named in its
  // arguments.
  struct PipeCase {
    std::vector<std::string> arguments;
    bool onStandardInput;
    std::string written;
    std::string err;
  };
  // The column is one past the last byte: <a><b> has 6 bytes and fails at column 7, and the 5
  // bytes of the JSON text fail at column 6.
  const PipeCase cases[] = {
      {{"json"}, true, "<a><b>", "orvane: <stdin>:1:7: no element found (in /a/b)\n"},
      {{"json", fifo.string()},
       false,
       "<a><b>",
       "orvane: " + fifo.string() + ":1:7: no element found (in /a/b)\n"},
      {{"xml"}, true, R"({"a":)", "orvane: <stdin>:1:6: Invalid value.\n"},
  };
  for (const PipeCase& test : cases) {
    // Opening either end of a named pipe waits for the other, so the writer needs a thread of its
    // own; opened on this one, it would wait for a tool not yet started. The ASSERT leaves only
    // the lambda, not the test.
    std::thread writer([&] {
      int end = open(fifo.c_str(), O_WRONLY);
      ASSERT_GE(end, 0);
      EXPECT_EQ(write(end, test.written.data(), test.written.size()),
                static_cast<ssize_t>(test.written.size()));
      // Closing the only writing end is what makes the tool see the end of its input.
      close(end);
    });
    // When the pipe is named in the arguments, standard input is /dev/null, so text can have come
    // only by way of the name.
    Outcome outcome = test.onStandardInput ? runner_.runWithInputFrom(test.arguments, fifo)
                                           : runner_.runWithInputFrom(test.arguments, "/dev/null");
    // The thread uses the loop's variables by reference and must end before they do; destroying it
    // unjoined would also terminate the program.
    writer.join();
    EXPECT_EQ(outcome.status, 1) << test.err;
    EXPECT_EQ(outcome.err, test.err);
  }
}

// orvane xml maps a regular file; another process truncating it while it is read takes the
// mapped pages away, which must give an error, not SIGBUS.
TEST_F(Tool, FileThatShrinksWhileReadIsAnError) {
  const fs::path path = runner_.folder() / "large.json";
  {
    // The inner block closes the stream, so the whole text is in the file before the tool starts.
    std::ofstream file(path, std::ios::binary);
    file << R"({"r":{"item":[)";
    const std::string filler(64, 'x');
    // Each entry takes about 86 bytes, 64 of them filler, so the file comes to some 43 MB: large
    // enough that the tool is still reading when the file is cut.
    for (int i = 0; i < 500000; ++i) {
      file << (i == 0 ? "" : ",") << R"({"a":")" << i << R"(","b":")" << filler << "\"}";
    }
    file << "]}}";
  }
  // The output goes to /dev/null because the text does not matter here, and finish() below must be
  // given the same path.
  pid_t child = runner_.start({"xml", path.string()}, "/dev/null", "/dev/null");
  ASSERT_NE(child, 0);
  // Truncated as soon as the tool has mapped it: the read of 40 MB has barely begun then.
  const std::string maps = "/proc/" + std::to_string(child) + "/maps";
  bool mapped = false;
  // The loop does not sleep, so the cut follows the mapping closely. The time limit ends it if the
  // mapping never shows, for instance because the tool has already exited. Until finish() waits
  // for the child its id cannot be given to another process, so the maps read are the tool's own.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !mapped && std::chrono::steady_clock::now() < until;) {
    // The kernel lists each mapping with the path of its file. A maps file that cannot be read
    // gives an empty string, which counts as not mapped yet.
    mapped = readWhole(maps).find(path.string()) != std::string::npos;
  }
  fs::resize_file(path, 1000);
  // Waits before checking mapped: a failed ASSERT returns from the test at once and would leave
  // the child running without anyone to wait for it.
  Outcome outcome = runner_.finish(child, "/dev/null");
  ASSERT_TRUE(mapped) << outcome.err;
  // Had the signal killed the tool, the status would be 128 plus its number.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "orvane: " + path.string() + ": file shrank while it was read\n");
}

// The key path comes first and the file second, with options allowed anywhere around them. --as
// converts what the path finds: for the two items, string gives the first one and dictionary puts
// that one under __text, while array wraps the single attribute value. A path that leads nowhere
// prints null with status 0, so scripts cannot tell it from the status.
TEST_F(Tool, GetCommand) {
  runCases(runner_,
           {
               {"value, pretty", {"get", "item"}, kExample, 0, "[\n  \"x\",\n  \"y\"\n]\n", ""},
               {"--as value",
                {"get", "-c", "--as", "value", "item"},
                kExample,
                0,
                "[\"x\",\"y\"]\n",
                ""},
               {"--as string", {"get", "-c", "--as", "string", "item"}, kExample, 0, "\"x\"\n", ""},
               {"--as=array", {"get", "-c", "--as=array", "_a"}, kExample, 0, "[\"1\"]\n", ""},
               {"--as dictionary",
                {"get", "-c", "--as", "dictionary", "item"},
                kExample,
                0,
                R"({"__text":"x"})"
                "\n",
                ""},
               {"a deeper path", {"get", "c._k"}, kNested, 0, "\"v\"\n", ""},
               {"missing path is null", {"get", "nothing.here"}, kExample, 0, "null\n", ""},
               {"reader options apply",
                {"get", "-c", "--attributes-mode=bare", "a"},
                kExample,
                0,
                "\"1\"\n",
                ""},
               {"file operand",
                {"get", "item", data("tool/sample.xml"), "-c"},
                "",
                0,
                "[\"x\",\"y\"]\n",
                ""},
           });
}

// Two spellings of one envelope: one key path reads both once their namespaces are mapped.
TEST_F(Tool, NamespaceOptions) {
  // Both texts hold the same names in the same namespaces; this one uses the prefixes s and q, the
  // next a default namespace and p. The xml:lang attribute needs no mapping, and its prefix stays
  // as written.
  const std::string one =
      R"(<s:E xmlns:s="urn:soap" xmlns:q="urn:q" xml:lang="en"><s:B><q:x q:k="1">t</q:x></s:B></s:E>)";
  const std::string other =
      R"(<E xmlns="urn:soap"><B><p:x xmlns:p="urn:q" p:k="1">t</p:x></B></E>)";
  // The leading line feed makes the prefix match prove that the message ends right there and that
  // the usage text follows.
  const std::string usage = "\nUsage: orvane json";
  // A mapping splits at its first equals sign, and an empty prefix asks for the bare local name,
  // so =urn:q turns p:x into x. An unmapped namespace is an error at the start of its element: q:x
  // opens at column 60, and the path names only its parents, in the document's own spelling. When
  // writing, the mappings become declarations on the top element, and the empty prefix becomes the
  // default namespace.
  runCases(runner_,
           {
               {"mapped",
                {"json", "-c", "--namespace", "soap=urn:soap", "--namespace=m=urn:q"},
                one,
                0,
                R"({"__name":"soap:E","_xml:lang":"en","soap:B":{"m:x":{"_m:k":"1","__text":"t"}}})"
                "\n",
                ""},
               {"get, =URI for the local name, the other spelling",
                {"get", "--namespace", "soap=urn:soap", "--namespace", "=urn:q", "soap:B.x._k"},
                other,
                0,
                "\"1\"\n",
                ""},
               {"clark",
                {"json", "-c", "--unmapped-namespaces", "clark", "--namespace", "=urn:soap"},
                other,
                0,
                R"({"__name":"E","B":{"{urn:q}x":{"_{urn:q}k":"1","__text":"t"}}})"
                "\n",
                ""},
               {"local",
                {"get", "-c", "--unmapped-namespaces=local", "B"},
                other,
                0,
                R"({"x":{"_k":"1","__text":"t"}})"
                "\n",
                ""},
               {"error, at the element",
                {"json", "--namespace", "soap=urn:soap", "--unmapped-namespaces=error"},
                one,
                1,
                "",
                "orvane: <stdin>:1:60: namespace not in the map (in /s:E/s:B)\n"},
               {"no =",
                {"json", "--namespace", "soap"},
                one,
                2,
                "",
                "orvane: invalid --namespace 'soap': needs PREFIX=URI" + usage,
                Match::Exact,
                Match::Prefix},
               {"no URI",
                {"json", "--namespace", "soap="},
                one,
                2,
                "",
                "orvane: invalid --namespace 'soap=': has no URI" + usage,
                Match::Exact,
                Match::Prefix},
               {"a colon in the prefix",
                {"get", "--namespace", "a:b=urn:x", "k"},
                one,
                2,
                "",
                "orvane: invalid --namespace 'a:b=urn:x': has a colon in its prefix",
                Match::Exact,
                Match::Prefix},
               {"xmlns",
                {"json", "--namespace", "xmlns=urn:x"},
                one,
                2,
                "",
                "orvane: invalid --namespace 'xmlns=urn:x': uses the reserved prefix xmlns",
                Match::Exact,
                Match::Prefix},
               {"unknown policy",
                {"json", "--unmapped-namespaces=drop"},
                one,
                2,
                "",
                "orvane: invalid --unmapped-namespaces 'drop' (as-written, clark, local or error)" +
                    usage,
                Match::Exact,
                Match::Prefix},
               {"streamed, in either spelling",
                {"json", "--stream", "soap:B", "--namespace", "soap=urn:soap", "-c"},
                R"(<E xmlns="urn:soap"><B><r>1</r></B><x:B xmlns:x="urn:soap"><r>2</r></x:B></E>)",
                0,
                "{\"soap:r\":\"1\"}\n{\"soap:r\":\"2\"}\n",
                ""},
               {"not for xml",
                {"xml", "--unmapped-namespaces=clark"},
                "{}",
                2,
                "",
                "orvane: unknown option '--unmapped-namespaces=clark'",
                Match::Exact,
                Match::Prefix},
               {"written with declarations",
                {"xml", "--namespace", "soap=urn:soap", "--namespace", "=urn:d"},
                R"({"__name":"soap:E","soap:B":["1","2"],"c":"3"})",
                0,
                "<soap:E xmlns:soap=\"urn:soap\" xmlns=\"urn:d\"><soap:B>1</soap:B>\n"
                "<soap:B>2</soap:B>\n<c>3</c></soap:E>\n",
                ""},
               {"written, an unknown prefix refused",
                {"xml", "--namespace", "soap=urn:soap"},
                R"({"__name":"soap:E","q:B":"1"})",
                1,
                "",
                "orvane: <stdin>: key path q:B: a prefix the namespace map does not know\n"},
           });
}

TEST_F(Tool, LimitOptions) {
  std::string deep;
  // 1001 levels is one more than the preset allows. Every start tag takes 3 bytes, so the first
  // one refused begins at column 3001, and the path in the message has the 1000 elements already
  // open.
  for (int i = 0; i < 1001; ++i) deep += "<a>";
  for (int i = 0; i < 1001; ++i) deep += "</a>";
  std::string deepPath;
  for (int i = 0; i < 1000; ++i) deepPath += "/a";
  // One byte over 1K. The text starts at column 7, so its byte number 1025, the first over the
  // limit, stands at column 1031.
  const std::string text = "<r><t>" + std::string(1025, 'x') + "</t></r>";
  // A limit is the largest value still accepted: with --max-text-bytes=1 the one-byte "x" is read.
  // A limit given by itself wins over the preset even when it comes first, as the --max-depth=1001
  // case shows. An element with too many attributes is left out of the lenient tree altogether,
  // and its fault is placed at the start of its tag.
  runCases(
      runner_,
      {
          {"the preset stops a document too deep",
           {"json", "--limits=untrusted"},
           deep,
           1,
           "",
           "orvane: <stdin>:1:3001: depth limit of 1000 elements exceeded (in " + deepPath + ")\n"},
          {"without it the document reads",
           {"json", "-c", "--limits=none"},
           deep,
           0,
           "{",
           "",
           Match::Prefix},
          {"one limit loosens the preset, before or after it",
           {"json", "-c", "--max-depth=1001", "--limits", "untrusted"},
           deep,
           0,
           "{",
           "",
           Match::Prefix},
          {"sizes take K, M and G",
           {"json", "--max-text-bytes=1K"},
           text,
           1,
           "",
           "orvane: <stdin>:1:1031: text limit of 1024 bytes exceeded (in /r/t)\n"},
          {"get takes them too",
           {"get", "--max-elements", "1", "t"},
           text,
           1,
           "",
           "orvane: <stdin>:1:4: element count limit of 1 elements exceeded (in /r)\n"},
          {"--lenient prints the tree so far",
           {"json", "-c", "--lenient", "--max-attributes=1"},
           R"(<r><a x="1"/><b x="1" y="2"/></r>)",
           0,
           R"({"__name":"r","a":{"_x":"1"}})"
           "\n",
           "orvane: <stdin>:1:14: attribute limit of 1 attributes per element exceeded (in /r)\n"},
          {"xml limits the JSON it reads",
           {"xml", "--limits=untrusted", "--max-depth=2"},
           R"([[["x"]]])",
           1,
           "",
           "orvane: <stdin>:1:3: depth limit of 2 exceeded\n"},
          {"and reads it whole within them",
           {"xml", "--max-text-bytes=1", "--name", "a"},
           R"(["x"])",
           0,
           "<a>x</a>\n",
           ""},
          {"an unknown preset",
           {"json", "--limits=paranoid"},
           "",
           2,
           "",
           "orvane: invalid --limits 'paranoid' (untrusted or none)\n",
           Match::Exact,
           Match::Prefix},
          {"a size that is not one",
           {"json", "--max-name-bytes=12Q"},
           "",
           2,
           "",
           "orvane: invalid --max-name-bytes '12Q' (a count, or bytes with K, M or G)\n",
           Match::Exact,
           Match::Prefix},
          {"an amplification below 1",
           {"json", "--max-amplification=0.5"},
           "",
           2,
           "",
           "orvane: invalid --max-amplification '0.5' (a number of 1 or more)\n",
           Match::Exact,
           Match::Prefix},
      });
}

TEST_F(Tool, HelpVersionAndUsageErrors) {
  // The whole line is compared, so this text has to change together with the version the tool
  // prints.
  const std::string version = "orvane 1.0 (Orvane-1)\n";
  // Help and version go to standard output with status 0. Mistakes in the arguments go to standard
  // error with status 2, which keeps them apart from the 1 that stands for bad input. A mode
  // number may be out of range but has to fit: 99999999999999999999 is above the largest 64-bit
  // value, 18446744073709551615, and is refused, not wrapped around.
  runCases(runner_,
           {
               {"--version", {"--version"}, "", 0, version, ""},
               {"-V", {"-V"}, "", 0, version, ""},
               {"--help", {"--help"}, "", 0, "orvane: reads XML", "", Match::Prefix},
               {"-h", {"-h"}, "", 0, "orvane: reads XML", "", Match::Prefix},
               {"json --help", {"json", "--help"}, "", 0, "Usage: orvane json", "", Match::Prefix},
               {"xml --help", {"xml", "--help"}, "", 0, "Usage: orvane xml", "", Match::Prefix},
               {"get --help", {"get", "--help"}, "", 0, "Usage: orvane get", "", Match::Prefix},
               {"no arguments",
                {},
                "",
                2,
                "",
                "orvane: no command given\nUsage: orvane json",
                Match::Exact,
                Match::Prefix},
               {"unknown command",
                {"frobnicate"},
                "",
                2,
                "",
                "orvane: unknown command 'frobnicate'\nUsage: ",
                Match::Exact,
                Match::Prefix},
               {"unknown option",
                {"json", "--frob"},
                "",
                2,
                "",
                "orvane: unknown option '--frob'\nUsage: orvane json",
                Match::Exact,
                Match::Prefix},
               {"option of another command",
                {"xml", "--compact"},
                "",
                2,
                "",
                "orvane: unknown option '--compact'\nUsage: orvane xml",
                Match::Exact,
                Match::Prefix},
               {"reader option on xml",
                {"xml", "--wrap-root-node"},
                "",
                2,
                "",
                "orvane: unknown option '--wrap-root-node'\n",
                Match::Exact,
                Match::Prefix},
               {"bad mode name",
                {"json", "--attributes-mode=sideways"},
                "",
                2,
                "",
                "orvane: invalid --attributes-mode 'sideways'",
                Match::Exact,
                Match::Prefix},
               {"mode beyond 64 bits",
                {"json", "--node-name-mode=99999999999999999999"},
                "",
                2,
                "",
                "orvane: invalid --node-name-mode",
                Match::Exact,
                Match::Prefix},
               {"missing option value",
                {"json", "--node-name-mode"},
                "",
                2,
                "",
                "orvane: option '--node-name-mode' needs a value\n",
                Match::Exact,
                Match::Prefix},
               {"value on a flag",
                {"json", "--compact=yes"},
                "",
                2,
                "",
                "orvane: option '--compact' takes no value\n",
                Match::Exact,
                Match::Prefix},
               {"two files",
                {"json", "a.xml", "b.xml"},
                "",
                2,
                "",
                "orvane: unexpected argument 'b.xml'\n",
                Match::Exact,
                Match::Prefix},
               {"--name with --inner",
                {"xml", "--name", "a", "--inner"},
                "",
                2,
                "",
                "orvane: --name and --inner cannot be used together\n",
                Match::Exact,
                Match::Prefix},
               {"get without a key path",
                {"get"},
                "",
                2,
                "",
                "orvane: no KEYPATH given\nUsage: orvane get",
                Match::Exact,
                Match::Prefix},
               {"bad --as",
                {"get", "--as", "tree", "a"},
                "",
                2,
                "",
                "orvane: invalid --as 'tree'",
                Match::Exact,
                Match::Prefix},
           });
}

TEST_F(Tool, StreamWritesOneLinePerElementAndTheRestApart) {
  std::string rest = (runner_.folder() / "rest.json").string();
  // Elements go out as they are completed, so a later fault cannot take them back: the two lines
  // before it stay, and only the status tells that the document was bad. An element still open at
  // the fault is not printed, not even under --lenient. Each line is compact without -c being
  // given.
  runCases(runner_,
           {
               {"one line each", {"json", "--stream", "item"}, kExample, 0, "\"x\"\n\"y\"\n", ""},
               {"reader options apply, and no array wraps each",
                {"json", "--stream", "item", "--always-use-arrays", "--no-collapse-text-nodes"},
                kExample,
                0,
                "{\"__text\":\"x\"}\n{\"__text\":\"y\"}\n",
                ""},
               {"* for any name",
                {"json", "--stream", "*.k"},
                "<r><a><k>1</k></a><b><k>2</k></b></r>",
                0,
                "\"1\"\n\"2\"\n",
                ""},
               {"nothing at the path", {"json", "--stream", "none"}, kExample, 0, "", ""},
               {"malformed: the lines before the fault, then the error",
                {"json", "--stream", "item"},
                "<root><item>x</item><item>y</item><item>",
                1,
                "\"x\"\n\"y\"\n",
                "orvane: <stdin>:1:",
                Match::Exact,
                Match::Prefix},
               {"malformed under --lenient",
                {"json", "--stream", "item", "--lenient"},
                "<root><item>x</item><item>",
                0,
                "\"x\"\n",
                "orvane: <stdin>:1:",
                Match::Exact,
                Match::Prefix},
               {"an empty key is a usage error",
                {"json", "--stream", "a..b"},
                kExample,
                2,
                "",
                "orvane: invalid --stream 'a..b'",
                Match::Exact,
                Match::Prefix},
               {"--rest needs --stream",
                {"json", "--rest", rest},
                kExample,
                2,
                "",
                "orvane: --rest needs --stream\n",
                Match::Exact,
                Match::Prefix},
           });
  // The streamed elements are missing from the rest, which keeps the root's name and attribute.
  // The two outputs are checked apart, to show that neither leaks into the other.
  Outcome withRest = runner_.run({"json", "--stream", "item", "--rest", rest, "-c"}, kExample);
  EXPECT_EQ(withRest.status, 0) << withRest.err;
  EXPECT_EQ(withRest.out, "\"x\"\n\"y\"\n");
  EXPECT_EQ(readWhole(rest), R"({"__name":"root","_a":"1"})"
                             "\n");
  Outcome unwritable =
      runner_.run({"json", "--stream", "item", "--rest", "/nonexistent/rest.json"}, kExample);
  // A rest file that cannot be created is a failure of the system, not of the arguments, so the
  // status is 1 although --rest without --stream gives 2.
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "orvane: /nonexistent/rest.json: No such file or directory\n");
}

// A pipeline that ends only because head stops reading: an endless document, plain and gzip'd.
TEST_F(Tool, StreamEndsSoonAfterItsReaderDoes) {
  for (std::string compress : {"", " | gzip -c"}) {
    // yes never stops, and the root opened by printf is never closed, so the tool cannot wait for
    // the end of its input. Once head has its two lines and exits, the tool's next write fails,
    // and it has to end on that; otherwise the pipeline, and this test with it, would hang.
    std::string command = "yes '<r>1</r>' | (printf '<d>'; cat)" + compress + " | " +
                          std::string(kToolPath) + " json --stream r | head -n 2";
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
      // A shell pipeline gives the status of its last command, so this 0 is that of head and says
      // nothing about how the tool ended.
      EXPECT_EQ(pclose(pipe), 0) << command;
    }
    EXPECT_EQ(output, "\"1\"\n\"1\"\n") << command;
  }
}

// Runs every command on compressed input in each format of the shared helper, whole and cut short.
// The text is the familiar example without its empty element, so the expected outputs are the same
// as for plain input.
TEST_F(Tool, CompressedInputForEveryCommand) {
  const std::string xmlText = R"(<root a="1"><item>x</item><item>y</item></root>)";
  fs::path file = runner_.folder() / "document";  // no extension tells the format
  for (const auto& format : orvane::test::kFormats) {
    std::string compressed = format.compress(xmlText);
    std::ofstream(file, std::ios::binary) << compressed;
    // The same bytes go in once as a file and once on standard input, since the two may be opened
    // and read in different ways.
    for (const Outcome& outcome :
         {runner_.run({"json", "-c", file.string()}), runner_.run({"json", "-c"}, compressed)}) {
      EXPECT_EQ(outcome.out, kExampleJSON + "\n") << format.name << ": " << outcome.err;
    }
    EXPECT_EQ(runner_.run({"get", "-c", "item", file.string()}).out, "[\"x\",\"y\"]\n")
        << format.name;
    EXPECT_EQ(runner_.run({"json", "--stream", "item"}, compressed).out, "\"x\"\n\"y\"\n")
        << format.name;
    // Here the compressed text is JSON: recognising the format must not depend on XML being
    // inside.
    Outcome xml = runner_.run({"xml"}, format.compress(kExampleJSON));
    EXPECT_EQ(xml.out, "<root a=\"1\"><item>x</item>\n<item>y</item></root>\n")
        << format.name << ": " << xml.err;

    // Compressed JSON over the size limit is refused without being decompressed whole.
    std::string large = "[\"" + std::string(8 << 20, 'x') + "\"]";
    Outcome refused = runner_.run({"xml", "--max-document-bytes", "1000"}, format.compress(large));
    EXPECT_EQ(refused.status, 1) << format.name << ": " << refused.err;

    // Half of the compressed bytes break off inside the stream. The message must name the format
    // and a byte position in place of the line and column of a parse error.
    Outcome cut = runner_.run({"json"}, compressed.substr(0, compressed.size() / 2));
    EXPECT_EQ(cut.status, 1) << format.name;
    EXPECT_TRUE(cut.err.starts_with("orvane: <stdin>: " + std::string(format.name) + " data "))
        << cut.err;
    EXPECT_NE(cut.err.find(" at byte "), std::string::npos) << cut.err;
  }
}

TEST_F(Tool, OutputThatCannotBeWrittenIsAnError) {
  // Each write to this device fails for lack of space. Systems without it skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // These outputs are short, so a buffered writer would meet the error only at its last flush; a
  // tool that ignored that result would report success. The help text is included because it is
  // output like any other.
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"json"}, kExample}, {{"xml"}, kExampleJSON}, {{"get", "item"}, kExample}, {{"--help"}, ""}};
  for (const auto& [arguments, input] : runs) {
    Outcome outcome = runner_.run(arguments, input, "/dev/full");
    EXPECT_EQ(outcome.status, 1) << arguments[0];
    EXPECT_EQ(outcome.err, "orvane: standard output: No space left on device\n") << arguments[0];
  }
}

// At this depth a walk that called itself once per level would overrun a stack of the usual size,
// so reading, writing and freeing the tree all have to do without that. The test goes from XML to
// JSON and back, and the final text must equal the first.
TEST_F(Tool, MillionLevelsDeepBothWays) {
  constexpr int kDeep = 1000000;
  std::string xml;
  for (int i = 0; i < kDeep; ++i) xml += "<a>";
  xml += "x";
  for (int i = 0; i < kDeep; ++i) xml += "</a>";
  // Pretty by default, but so deep a tree is written compact rather than with its indentation.
  Outcome json = runner_.run({"json"}, xml);
  // An ASSERT, because the output is the input of the second half, which would only fail again for
  // the same reason.
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with(R"({"__name":"a","a":{"a":{"a":)")) << json.out.substr(0, 80);
  // The innermost element collapses to the string "x" and opens no brace, so there is one brace
  // fewer than there are elements: three levels would give {"__name":"a","a":{"a":"x"}}, with two.
  EXPECT_TRUE(json.out.ends_with("\"x\"" + std::string(kDeep - 1, '}') + "\n"));

  Outcome back = runner_.run({"xml"}, json.out);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, xml + "\n");
}

// The other usage cases compare only the start of standard error; this one pins its last line,
// which names the command that was tried.
TEST_F(Tool, UsageErrorEndsWithAPointerToHelp) {
  Outcome outcome = runner_.run({"json", "--frob"});
  EXPECT_TRUE(outcome.err.ends_with("Try 'orvane json --help' for more information.\n"))
      << outcome.err;
}

// The shared corpus: JSON from the tool must read back into the very tree the library builds,
// and the JSON -> XML leg must write what the library's writer writes for that tree.
fs::path corpusFolder() { return fs::path(ORVANE_SHARED_DIR) / "corpus"; }

// Lists only the folder itself, so the malformed documents in their subfolder stay out of the
// round trip. Files ending in .md are passed over as not being documents.
std::vector<fs::path> documentsIn(const fs::path& folder) {
  std::vector<fs::path> documents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
      documents.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the documents run in the same order everywhere.
  std::sort(documents.begin(), documents.end());
  return documents;
}

TEST_F(Tool, CorpusRoundTrip) {
  if (!fs::is_directory(corpusFolder())) GTEST_SKIP() << "no shared corpus";
  for (const fs::path& document : documentsIn(corpusFolder())) {
    // Adds the document's name to each failure reported within this turn of the loop.
    SCOPED_TRACE(document.filename().string());
    // The library reads the same file inside the test with its default options, and the tool gets
    // no reader options either, so the two trees must agree.
    orvane::Dictionary tree = orvane::dictionaryWithXMLFile(document);
    for (bool compact : {true, false}) {
      std::vector<std::string> arguments{"json", document.string()};
      if (compact) arguments.push_back("--compact");
      Outcome json = runner_.run(arguments);
      ASSERT_EQ(json.status, 0) << json.err;
      orvane::JSONParseError error;
      EXPECT_EQ(orvane::fromJSON(json.out, error), orvane::Value(tree)) << error.message;
      // The compact and the indented JSON have both been shown to hold the same tree, so the way
      // back to XML is tried with one of them only.
      if (!compact) continue;
      Outcome xml = runner_.run({"xml"}, json.out);
      ASSERT_EQ(xml.status, 0) << xml.err;
      // The tool adds one line feed to what the library's writer gives.
      EXPECT_EQ(xml.out, orvane::XMLString(tree) + "\n");
    }
  }
}

// Builds the expected message from the library's own error and compares it with the tool's, so no
// positions are written down here and new documents can be added to the folder without touching
// the test.
TEST_F(Tool, CorpusMalformedDocuments) {
  fs::path folder = corpusFolder() / "malformed";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no shared corpus";
  for (const fs::path& document : documentsIn(folder)) {
    SCOPED_TRACE(document.filename().string());
    Outcome strict = runner_.run({"json", document.string()});
    EXPECT_EQ(strict.status, 1);
    // A strict run prints no part of the tree, even if the fault comes at the very end.
    EXPECT_TRUE(strict.out.empty());
    orvane::XMLParseError error;
    orvane::dictionaryWithXMLFile(document, error);
    std::string where = document.string() + ":" + std::to_string(error.line) + ":" +
                        std::to_string(error.column) + ": " + error.message;
    // A fault outside every element, as in an empty document, has no path, and the tool then
    // leaves the parentheses out.
    if (!error.elementPath.empty()) where += " (in " + error.elementPath + ")";
    where += "\n";
    EXPECT_EQ(strict.err, "orvane: " + where);

    Outcome lenient = runner_.run({"json", "--lenient", "-c", document.string()});
    EXPECT_EQ(lenient.status, 0);
    // Compares the partial tree the tool printed with the one the library returns for the same
    // file. If no tree came of a document, the tool prints null, which must equal the Value made
    // of the library's result.
    EXPECT_EQ(orvane::fromJSON(lenient.out),
              orvane::Value(orvane::dictionaryWithXMLFile(document)));
  }
}

}  // namespace
