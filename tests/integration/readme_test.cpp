// The README's "Using it" examples, run as written: the line that puts the
// built program on PATH, then each example in a shell of its own, beside
// the files it names, in a home of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;
using ::testing::HasSubstr;

/// The lines of the sh blocks of the README's section `heading`, comments
/// after " # " left out, one list per block.
std::vector<std::vector<std::string>> shellBlocks(const std::string& heading) {
  std::vector<std::vector<std::string>> blocks;
  std::istringstream lines(contentsOfFile(std::string(UNFURL_SOURCE_DIR) + "/README.md").value_or(""));
  bool inSection = false;
  bool inBlock = false;
  for (std::string line; std::getline(lines, line);) {
    if (!inBlock && line.rfind("## ", 0) == 0) inSection = line == heading;
    if (!inSection) continue;
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock && line == "```sh";
      if (inBlock) blocks.emplace_back();
      continue;
    }
    if (!inBlock) continue;
    if (std::size_t comment = line.find(" # "); comment != std::string::npos) line.erase(comment);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) blocks.back().push_back(line);
  }
  return blocks;
}

void makeTar(const std::string& archive, const std::string& directory, const std::string& member,
             const char* compression = "-z") {
  ProcessResult tar = runProcess({"tar", compression, "-cf", archive, "-C", directory, member});
  ASSERT_EQ(tar.exitStatus, 0) << tar.describe();
}

TEST(Readme, UsingItExamplesRunAsWritten) {
  std::vector<std::vector<std::string>> blocks = shellBlocks("## Using it");
  ASSERT_GE(blocks.size(), 2u) << "no sh blocks under \"## Using it\"";
  ASSERT_EQ(blocks[0].size(), 1u) << "the first block puts the program on PATH";
  const std::string& pathLine = blocks[0][0];
  const std::vector<std::string>& examples = blocks[1];
  ASSERT_FALSE(examples.empty());

  // What the examples name: archives in ~/Downloads and here, a folder to
  // make an archive of.
  TempDir work("unfurl-readme");
  const std::string home = work / "home";
  const std::string here = work / "here";
  ASSERT_EQ(runProcess({"mkdir", "-p", home + "/Downloads", home + "/.config/unfurl", here + "/photos",
                        work / "content/proj", work / "tmp"})
                .exitStatus,
            0);
  ASSERT_TRUE(writeContentsToFile(work / "content/proj/notes.txt", "notes\n").ok());
  ASSERT_TRUE(writeContentsToFile(here + "/photos/a.jpg", "jpeg\n").ok());
  makeTar(home + "/Downloads/a.tar.gz", work / "content", "proj");
  makeTar(home + "/Downloads/proj.tar.gz", work / "content", "proj");
  makeTar(here + "/a.tar.gz", work / "content", "proj");
  makeTar(here + "/-odd-name.tar", work / "content", "proj", "--no-auto-compress");
  ASSERT_EQ(runProcess({"7z", "a", "-bd", "-bso0", here + "/b.7z", work / "content/proj"}).exitStatus, 0);
  ProcessOptions zipIn;
  zipIn.workingDirectory = work / "content";
  ASSERT_EQ(runProcess({"zip", "-q", "-r", here + "/a.zip", "proj"}, zipIn).exitStatus, 0);
  // The build tree where the README's first command leaves it.
  ASSERT_EQ(::symlink((std::string(UNFURL_BUNDLE_DIR) + "/..").c_str(), (here + "/build").c_str()), 0);
  // Unpacked into the test's directory, not /tmp.
  ASSERT_TRUE(writeContentsToFile(home + "/.config/unfurl/settings.plist",
                                  "{ TempFilesDirectory = \"" + (work / "tmp") + "\"; }")
                  .ok());

  ProcessOptions options;
  options.environment = {{"HOME", home}};
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  options.workingDirectory = here;
  for (const std::string& example : examples) {
    ProcessResult run = runProcess({"bash", "-c", "set -eo pipefail\n" + pathLine + "\n" + example}, options);
    EXPECT_EQ(run.exitStatus, 0) << example << "\n" << run.describe();
  }
  // What they say they do.
  EXPECT_TRUE(fileExistsAtPath(home + "/Downloads/proj/notes.txt")) << "--here unpacked nothing beside the archive";
  EXPECT_TRUE(fileExistsAtPath(home + "/photos.tar.gz")) << "--service made no archive";
  ProcessResult help = runProcess({"bash", "-c", pathLine + "\nunfurl --help"}, options);
  EXPECT_THAT(help.out, HasSubstr("usage: unfurl"));
}

}  // namespace
}  // namespace unfurl
