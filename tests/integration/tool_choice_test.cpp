// Which tool runs for a wrapped program that has alternatives
// ("tool_alternatives"): the first one installed, chosen once at start-up,
// with its own flags, named in the debug trace and the supported-types
// panel; a broken key refuses start-up. And the shipped configuration on a
// machine without the fast tools (a PATH of links to everything but them):
// every service still makes its archive and Unfurl opens it again, through
// the classic tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/property_list.h"
#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// The built bundle's resources copied to <root>/Unfurl.app, for
/// UNFURL_BUNDLE; a test replaces what it needs.
std::string copyBundle(const TempDir& root) {
  const std::string bundle = root / "Unfurl.app";
  // The directory must exist before cp runs. With an existing target, cp -R puts the tree at
  // Unfurl.app/Resources; without one it would make Unfurl.app itself the copy, and the tests'
  // writes below bundle + "/Resources" would miss it.
  makeDirectories(bundle);
  ProcessResult copied = runProcess({"cp", "-R", "--", std::string(UNFURL_BUNDLE_DIR) + "/Resources", bundle});
  // ADD_FAILURE, because an ASSERT macro needs a function that returns void. The test is marked
  // failed but goes on with the path.
  if (copied.exitStatus != 0) ADD_FAILURE() << copied.describe();
  return bundle;
}

// An empty `bundle` means the shipped configuration, so UNFURL_BUNDLE is then removed from the
// child's environment rather than set to an empty string. Entries of `environment` are applied
// after the bundle's and win over it.
ProcessResult runUnfurlWith(const TempDir& root, const std::string& bundle, std::vector<std::string> arguments,
                            const std::map<std::string, std::string>& environment = {}) {
  makeDirectories(root / "unfurl-temp");
  ProcessOptions options = unfurlRunOptions(root.path());
  if (!bundle.empty()) options.environment["UNFURL_BUNDLE"] = bundle;
  for (const auto& [name, value] : environment) options.environment[name] = value;
  if (bundle.empty()) options.unsetEnvironment.push_back("UNFURL_BUNDLE");
  options.deadlineSeconds = 120;
  // "keep" leaves the unpacked directory in place after the process ends, so that the tests can
  // read it. "--print0" ends the printed path with a NUL byte, which callers must strip.
  std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--on-quit", "keep", "--print0", "-TempFilesDirectory",
                                root / "unfurl-temp"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProcess(argv, options);
}

/// A filesConfig whose one type, .probe, runs the alternative chosen for
/// "tool" with its flags, writing what it prints to the file "chosen".
std::string probeConfig(const std::string& alternatives) {
  // `alternatives` is pasted as it stands between the parentheses, so the caller writes the quotes
  // and commas: "fast-tool -x", "echo plain" (each in quotes) becomes an array of two strings. The
  // command redirects to a relative path, so "chosen" appears in the directory that the run
  // prints.
  return "( { file_extension = \".probe\"; command = \"%%WRAPPED_PROGRAM_TOOL%% %%WRAPPED_FLAGS_TOOL%% > chosen\"; "
         "wrapped_programs = (\"tool\"); tool_alternatives = { tool = (" +
         alternatives + "); }; Comments = \"a probe\"; } )\n";
}

// Each test gets its own copy of the bundle, because configure() overwrites a file in it. Call
// configure() before running anything; until then the copy holds the shipped filesConfig.
class ToolChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = copyBundle(root_);
    // The file can be empty, since the probe command never reads it; only its extension matters.
    writeFile(root_ / "x.probe", "");
  }
  void configure(const std::string& alternatives) {
    writeFile(bundle_ + "/Resources/filesConfig.plist", probeConfig(alternatives));
  }
  /// Opens x.probe; what the command wrote to "chosen", or nullopt.
  std::optional<std::string> chosen(ProcessResult& result, std::vector<std::string> settings = {}) {
    // `settings` must hold options only: the "--" added here ends them, and what follows is taken
    // as a file. `result` is handed back for the exit status, the trace and failure messages.
    settings.push_back("--");
    settings.push_back(root_ / "x.probe");
    result = runUnfurlWith(root_, bundle_, settings);
    std::string directory = result.out;
    // Left in place, the NUL would sit in the middle of directory + "/chosen", and a system call
    // given that string would stop at it.
    if (!directory.empty() && directory.back() == '\0') directory.pop_back();
    // nullopt stands for both a run that printed no directory and one whose command never created
    // the file. A command that ran but printed nothing gives an empty string instead.
    if (directory.empty() || !pathExists(directory + "/chosen")) return std::nullopt;
    return readFile(directory + "/chosen");
  }

  TempDir root_{"unfurl-tool-choice"};
  std::string bundle_;
};

TEST_F(ToolChoiceTest, TheFirstInstalledAlternativeRunsWithItsOwnFlags) {
  // The first name is not installed and the other two are, so "never" in the output would mean
  // that the last was taken, or that flags were mixed up. The command becomes `echo from-echo >
  // chosen`, which writes "from-echo" and a newline.
  configure("\"unfurl-no-such-tool --never\", \"echo from-echo\", \"printf never\"");
  ProcessResult result;
  std::optional<std::string> text = chosen(result, {"-Debug", "YES"});
  ASSERT_TRUE(text) << result.describe();
  EXPECT_EQ(*text, "from-echo\n");
  // Chosen before the command was built: the line names the tool itself,
  // with no lookup of its own.
  EXPECT_THAT(result.err, HasSubstr("echo from-echo > chosen"));
  EXPECT_THAT(result.err, Not(HasSubstr("command -v")));
  // The chosen tool is shown with its flags, the list in parentheses with program names alone.
  // Only alternatives listed before the chosen one count as faster, so printf is not among them.
  EXPECT_THAT(result.err, HasSubstr("tool: echo from-echo runs (first installed of unfurl-no-such-tool, echo, "
                                    "printf); faster when installed: unfurl-no-such-tool"));
}

TEST_F(ToolChoiceTest, ABundledAlternativeRunsFromTheBundle) {
  writeFile(bundle_ + "/Resources/fast-tool", "#!/bin/sh\necho \"bundled $*\"\n");
  // The alternative is started as a program, so the script needs its execute bits.
  ASSERT_EQ(::chmod((bundle_ + "/Resources/fast-tool").c_str(), 0755), 0);
  // The second alternative would print "plain", so a lookup that skipped the bundle would show up
  // in the text. From the bundle, the script gets "-x" as its only argument and prints "bundled
  // -x".
  configure("\"fast-tool -x\", \"echo plain\"");
  ProcessResult result;
  std::optional<std::string> text = chosen(result);
  ASSERT_TRUE(text) << result.describe();
  EXPECT_EQ(*text, "bundled -x\n");
}

TEST_F(ToolChoiceTest, WithNoneInstalledTheLastRunsAndTheRunFailsNamingIt) {
  configure("\"unfurl-missing-fast\", \"unfurl-missing-classic\"");
  ProcessResult result;
  chosen(result);
  // Status 1 is a failed run. A configuration that is refused at start-up gives 3, as
  // BrokenAlternativesTest expects, so a missing tool is not treated as a broken key.
  EXPECT_EQ(result.exitStatus, 1) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("unfurl-missing-classic"));
}

TEST_F(ToolChoiceTest, ThePanelNamesTheToolThatRunsAndTheFasterOneMissing) {
  configure("\"unfurl-no-such-tool\", \"echo\"");
  ProcessResult result = runUnfurlWith(root_, bundle_, {"--info"});
  ASSERT_EQ(result.exitStatus, 0) << result.describe();
  // The leading newline ties the match to the start of a row, and " +" lets the column widths
  // vary. The tool's text follows the type's own Comments value after a semicolon.
  EXPECT_THAT(result.out, ::testing::ContainsRegex("\n\\.probe +echo +yes +a probe; tool: echo runs \\(first "
                                                   "installed of unfurl-no-such-tool, echo\\); faster when "
                                                   "installed: unfurl-no-such-tool"));
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
// `message` is the text right after "entry 1: ".
struct BrokenAlternatives {
  std::string name;
  std::string value;    ///< the value of "tool_alternatives"
  std::string message;  ///< what the refusal says
};

// GoogleTest finds this by the argument's namespace, so it must stay beside the type; without it a
// failure would print the struct's raw bytes.
void PrintTo(const BrokenAlternatives& b, std::ostream* out) { *out << b.name; }

class BrokenAlternativesTest : public ::testing::TestWithParam<BrokenAlternatives> {};

TEST_P(BrokenAlternativesTest, StartUpIsRefusedNamingTheKey) {
  TempDir root("unfurl-tool-choice");
  const std::string bundle = copyBundle(root);
  // `value` is pasted unquoted as the whole value of the key. For "NoTool" the entry ends in
  // `tool_alternatives = { tool = (); }; } )`, and the refusal must hold `entry 1:
  // "tool_alternatives" of "tool" lists no tool`.
  writeFile(bundle + "/Resources/filesConfig.plist",
            "( { file_extension = \".probe\"; command = \"%%WRAPPED_PROGRAM_TOOL%%\"; wrapped_programs = (\"tool\"); "
            "tool_alternatives = " +
                GetParam().value + "; } )\n");
  writeFile(root / "x.probe", "");
  ProcessResult result = runUnfurlWith(root, bundle, {"--", root / "x.probe"});
  EXPECT_EQ(result.exitStatus, 3) << result.describe();
  EXPECT_THAT(result.err, HasSubstr("entry 1: " + GetParam().message)) << result.describe();
}

// Each value is a well-formed property list that breaks one rule, so the refusal comes from
// checking the key and not from parsing the file. In the last case the string starts with a space:
// it has a flag but no program before it.
INSTANTIATE_TEST_SUITE_P(
    Keys, BrokenAlternativesTest,
    ::testing::Values(
        BrokenAlternatives{"NotADictionary", "(\"echo\")", "\"tool_alternatives\" must be a dictionary"},
        BrokenAlternatives{"NotAWrappedProgram", "{ other = (\"echo\"); }",
                           "\"tool_alternatives\" of \"other\": \"other\" is not one of \"wrapped_programs\""},
        BrokenAlternatives{"NoTool", "{ tool = (); }", "\"tool_alternatives\" of \"tool\" lists no tool"},
        BrokenAlternatives{"NotStrings", "{ tool = { a = b; }; }",
                           "\"tool_alternatives\" of \"tool\" must be a string or an array of strings"},
        BrokenAlternatives{"NoProgram", "{ tool = (\" -x\"); }",
                           "\"tool_alternatives\" of \"tool\" holds an alternative without a program"}),
    [](const ::testing::TestParamInfo<BrokenAlternatives>& test) { return test.param.name; });

// ---- the shipped configuration without the fast tools ---------------------------

const std::set<std::string> kFastTools = {"pigz",    "unpigz",   "igzip",  "lbzip2", "lbunzip2",
                                          "lbzcat",  "pbzip2",   "pbunzip2", "pbzcat", "plzip"};

/// A directory of links to every program on PATH but the `hidden` ones.
std::string pathWithout(const TempDir& root, const std::set<std::string>& hidden, const std::string& name = "bin") {
  // Calls that share a root need different names. Links from an earlier call would stay in the
  // directory and could bring back a program that this call hides.
  const std::string bin = root / name;
  makeDirectories(bin);
  std::set<std::string> linked;
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
  size_t start = 0;
  // The end of the string closes the last piece, and `start` then moves one past the size, which
  // ends the loop. For "/a:/b" the pieces start at 0 and 3, then `start` is 6 against a size of 5.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      const std::string program = e->d_name;
      // Directories are read in PATH order and the first link for a name is kept, so the result
      // picks the same program as a normal lookup. A name counts as linked only once its link is
      // made, so a file that is not executable does not block a later one that is.
      if (program == "." || program == ".." || hidden.count(program) || linked.count(program)) continue;
      const std::string target = dir + "/" + program;
      if (::access(target.c_str(), X_OK) != 0) continue;
      if (::symlink(target.c_str(), (bin + "/" + program).c_str()) == 0) linked.insert(program);
    }
    closedir(d);
  }
  return bin;
}

/// A directory of links to every program on PATH but the fast tools.
std::string pathWithoutFastTools(const TempDir& root) { return pathWithout(root, kFastTools); }

struct ShippedService {
  std::string key;
  std::string extension;
};

// This is called while the tests are being registered, before any test body runs, so it cannot
// assert. An unreadable file gives an empty list, and an entry without a string extension is left
// out, as the test needs one to name its archive.
std::vector<ShippedService> shippedServices() {
  std::vector<ShippedService> services;
  Result<PlistValue> list = readPropertyListFile(std::string(UNFURL_SOURCE_DIR) + "/resources/servicesConfig.plist");
  if (!list || !list->isDictionary()) return services;
  for (const auto& [key, entry] : list->dictionary()) {
    const PlistValue* extension = entry.objectForKey("file_extension");
    if (extension != nullptr && extension->isString()) services.push_back({key, extension->string()});
  }
  return services;
}

// The text is the same on every call, so tests compare against a fresh call instead of keeping a
// copy. It stops after the first whole line that brings it to 3,000,000 bytes or more.
std::string bigText() {
  std::string data;
  for (int line = 0; data.size() < 3'000'000; ++line) data += "line " + std::to_string(line) + " of a big file\n";
  return data;
}

void PrintTo(const ShippedService& s, std::ostream* out) { *out << s.key; }

class WithoutFastTools : public ::testing::TestWithParam<ShippedService> {};

TEST_P(WithoutFastTools, TheServiceMakesAnArchiveThatOpensAgain) {
  // Hiding a tool proves something only where it is installed, so a machine without pigz or lbzip2
  // fails here instead of passing for the wrong reason.
  for (const std::string& tool : kFastTools) {
    if (tool == "pigz" || tool == "lbzip2") {
      ASSERT_FALSE(findOnPath(tool).empty()) << tool << " is not installed (scripts/install-deps --test installs it)";
    }
  }
  TempDir root("unfurl-tool-choice");
  const std::string path = pathWithoutFastTools(root);
  ASSERT_TRUE(findOnPath("gzip").size() > 0 && !pathExists(path + "/pigz") && pathExists(path + "/gzip"));
  const ShippedService& s = GetParam();
  // These formats compress one stream and hold no tree, so they get a single file and are checked
  // by content instead of by comparing trees.
  const bool single = s.key == "gz" || s.key == "xz" || s.key == "zst";
  makeTree(root / "source", {{TreeEntry::Kind::File, "big file.txt", bigText()},
                             {TreeEntry::Kind::Directory, "folder", ""},
                             {TreeEntry::Kind::File, "folder/small.txt", "small\n"}});
  const std::string archive = root / ("made" + s.extension);
  std::vector<std::string> args{"-Debug", "YES", "--service", s.key, "--save-as", archive, "--", root / "source/big file.txt"};
  // The arguments already end in "--" and a file, so this adds a second item to pack, not an
  // option.
  if (!single) args.push_back(root / "source/folder");
  ProcessResult made = runUnfurlWith(root, "", args, {{"PATH", path}});
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  // The classic tool runs, and the trace says which faster one is missing.
  EXPECT_THAT(made.err, Not(HasSubstr("pigz runs")));
  EXPECT_THAT(made.err, Not(HasSubstr("lbzip2 runs")));
  if (s.key == "gz" || s.key == "tar.gz") {
    EXPECT_THAT(made.err, HasSubstr("gzip: gzip runs"));
  }
  if (s.key == "tar.bz2") {
    EXPECT_THAT(made.err, HasSubstr("bzip2: bzip2 runs"));
  }

  ProcessResult opened = runUnfurlWith(root, "", {"-Debug", "YES", "--", archive}, {{"PATH", path}});
  ASSERT_EQ(opened.exitStatus, 0) << opened.describe();
  std::string directory = opened.out;
  if (!directory.empty() && directory.back() == '\0') directory.pop_back();
  if (single) {
    // The result is named after the archive without its extension, "made", and not after the "big
    // file.txt" that went in.
    EXPECT_EQ(readFile(directory + "/made"), bigText());
  } else {
    // Both top-level items of the source were packed, so the unpacked directory must match the
    // source directory itself. An empty string means no difference.
    EXPECT_EQ(compareTrees(root / "source", directory), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, WithoutFastTools, ::testing::ValuesIn(shippedServices()),
                         [](const ::testing::TestParamInfo<ShippedService>& test) {
                           std::string name;
                           // Test names may not contain dots, so "tar.gz" becomes "tar_gz". The
                           // cast matters because isalnum is undefined for a negative char.
                           for (char c : test.param.key) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(FastTools, TheShippedServicesRunThemWhenInstalled) {
  for (const char* tool : {"pigz", "lbzip2"}) {
    ASSERT_FALSE(findOnPath(tool).empty()) << tool << " is not installed (scripts/install-deps --test installs it)";
  }
  TempDir root("unfurl-tool-choice");
  writeFile(root / "data.txt", bigText());
  // The name before the colon is the wrapped program, the one after it the tool chosen for it.
  // That is why "gz" and "tar.gz" expect the same line.
  for (const auto& [key, runs] : std::vector<std::pair<std::string, std::string>>{
           {"tar.gz", "gzip: pigz runs"}, {"gz", "gzip: pigz runs"}, {"tar.bz2", "bzip2: lbzip2 runs"}}) {
    const std::string archive = root / ("made." + key);
    ProcessResult made = runUnfurlWith(root, "", {"-Debug", "YES", "--service", key, "--save-as", archive, "--",
                                                  root / "data.txt"});
    ASSERT_EQ(made.exitStatus, 0) << made.describe();
    EXPECT_THAT(made.err, HasSubstr(runs));
  }
}

/// gzip and bzip2 files open through each decoder of the list as the ones
/// before it are taken off PATH, down to the classic tool, and a file with
/// bytes after its end fails to open through every one of them, or, for
/// gzip, which decodes it whole and warns, opens with gzip's warning as the
/// note through every one of them.
TEST(FastTools, GzipAndBzip2FilesOpenThroughEachDecoderAndStayStrict) {
  for (const char* tool : {"igzip", "pigz", "lbzip2", "pbzip2"}) {
    ASSERT_FALSE(findOnPath(tool).empty()) << tool << " is not installed (scripts/install-deps --test installs it)";
  }
  TempDir root("unfurl-tool-choice");
  writeFile(root / "data.txt", bigText());
  struct Step {
    std::set<std::string> hidden;
    std::string gzipRuns;
    std::string bzip2Runs;
  };
  // Each step hides the decoders that ran in the steps before it, so the next one in each list
  // takes over. One step serves both formats, so it hides tools of both.
  const std::vector<Step> steps = {
      {{}, "gzip: igzip runs", "bzip2: lbzip2 runs"},
      {{"igzip", "lbzip2"}, "gzip: pigz runs", "bzip2: pbzip2 runs"},
      {kFastTools, "gzip: gzip runs", "bzip2: bzip2 runs"},
  };
  for (const std::string& format : {std::string("gzip"), std::string("bzip2")}) {
    const std::string ext = format == "gzip" ? ".gz" : ".bz2";
    const std::string tarball = runSampleTool({"tar", "-c", "-f", "-", "--format=gnu", "data.txt"}, root.path());
    // gzip stores the name "data.txt" in this file, yet the result is expected as "b": it comes
    // from the archive's name.
    const std::string plain = runSampleTool({format, "-c", "--", root / "data.txt"});
    ProcessOptions in;
    in.input = tarball;
    const std::string tarred = runProcess({format, "-c"}, in).out;
    writeFile(root / ("a.tar" + ext), tarred);
    writeFile(root / ("b" + ext), plain);
    // The compressed data stays whole and only extra bytes follow it, so a decoder that stops
    // quietly at the end of the stream would miss them.
    writeFile(root / ("c.tar" + ext), tarred + "garbage after the end");
    writeFile(root / ("d" + ext), plain + "garbage after the end");
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE(format + ", step " + std::to_string(i));
      std::map<std::string, std::string> env;
      // The first step hides nothing and runs with the test's own PATH. The others get a directory
      // per format and step, such as "bingzip1", so that their links never mix.
      if (!step.hidden.empty()) env["PATH"] = pathWithout(root, step.hidden, "bin" + format + std::to_string(i));
      const std::string& runs = format == "gzip" ? step.gzipRuns : step.bzip2Runs;
      for (const std::string& good : {root / ("a.tar" + ext), root / ("b" + ext)}) {
        ProcessResult opened = runUnfurlWith(root, "", {"-Debug", "YES", "--", good}, env);
        ASSERT_EQ(opened.exitStatus, 0) << opened.describe();
        EXPECT_THAT(opened.err, HasSubstr(runs));
        std::string directory = opened.out;
        if (!directory.empty() && directory.back() == '\0') directory.pop_back();
        EXPECT_EQ(readFile(directory + (good == root / ("b" + ext) ? "/b" : "/data.txt")), bigText());
      }
      for (const std::string& damaged : {root / ("c.tar" + ext), root / ("d" + ext)}) {
        ProcessResult opened = runUnfurlWith(root, "", {"--", damaged}, env);
        if (format == "gzip") {
          ASSERT_EQ(opened.exitStatus, 0) << opened.describe();
          EXPECT_THAT(opened.err, HasSubstr("the tool warned: gzip: stdin: decompression OK, trailing garbage ignored"));
          std::string directory = opened.out;
          if (!directory.empty() && directory.back() == '\0') directory.pop_back();
          EXPECT_EQ(readFile(directory + (damaged == root / ("d" + ext) ? "/d" : "/data.txt")), bigText());
        } else {
          // The exact status and wording are left open, so each bzip2 decoder may report the extra
          // bytes in its own way.
          EXPECT_NE(opened.exitStatus, 0) << opened.describe();
          EXPECT_NE(opened.err, "");
        }
      }
    }
  }
}

/// .tar.lz and .lz open through plzip when it is there and lzip when not.
TEST(FastTools, LzipFilesOpenWithAndWithoutPlzip) {
  ASSERT_FALSE(findOnPath("plzip").empty()) << "plzip is not installed (scripts/install-deps --test installs it)";
  TempDir root("unfurl-tool-choice");
  // Only the runs of Unfurl get this PATH; the samples below are made with the test's own.
  const std::string path = pathWithoutFastTools(root);
  writeFile(root / "data.txt", bigText());
  runSampleTool({"tar", "-c", "-f", root / "a.tar.lz", "--lzip", "data.txt"}, root.path());
  writeFile(root / "b.lz", runSampleTool({"lzip", "-c", "--", root / "data.txt"}));
  for (const std::string& file : {root / "a.tar.lz", root / "b.lz"}) {
    for (bool hidden : {false, true}) {
      std::map<std::string, std::string> env;
      if (hidden) env["PATH"] = path;
      ProcessResult opened = runUnfurlWith(root, "", {"-Debug", "YES", "--", file}, env);
      ASSERT_EQ(opened.exitStatus, 0) << opened.describe();
      // The "lzip: " in front is needed: "lzip runs" alone would also match inside "plzip runs",
      // and the hidden case would then pass with the wrong tool.
      EXPECT_THAT(opened.err, HasSubstr(hidden ? "lzip: lzip runs" : "lzip: plzip runs"));
      std::string directory = opened.out;
      if (!directory.empty() && directory.back() == '\0') directory.pop_back();
      EXPECT_EQ(readFile(directory + (file == root / "b.lz" ? "/b" : "/data.txt")), bigText());
    }
  }
}

}  // namespace
}  // namespace unfurl::test
