// The terminal path never loads Qt: `unfurl` links no Qt library, and a
// run in the terminal (asked for, or for want of a display) has no Qt
// mapped while its tool runs.
#include <gtest/gtest.h>

#include "gui_support.h"
#include "support/process.h"
#include "support/test_bundle.h"

namespace unfurl::desktop::test {
namespace {

TEST(HeadlessPath, UnfurlLinksNoQt) {
  unfurl::test::ProcessResult ldd = unfurl::test::runProcess({"ldd", UNFURL_BINARY});
  ASSERT_EQ(ldd.exitStatus, 0) << ldd.describe();
  EXPECT_EQ(ldd.out.find("libQt"), std::string::npos) << ldd.out;
}

TEST(HeadlessPath, ATerminalRunHasNoQtLoadedWhileItsToolRuns) {
  unfurl::test::TestBundle bundle;
  // The tool's parent is unfurl itself: the tool copies its memory map, and
  // unpacks one file so that the run counts as a success.
  bundle.writeResource("filesConfig.plist", "( { file_extension = .maps; command = \"cat /proc/$PPID/maps > " +
                                                bundle.root + "/maps; echo > unpacked\"; } )");
  std::string archive = bundle.root + "/x.maps";
  unfurl::test::runProcess({"touch", archive});
  struct Case {
    const char* situation;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::vector<std::string> unset;
  };
  const std::vector<Case> cases = {
      {"--terminal with a display", {"--terminal", archive}, {{"DISPLAY", ":99"}}, {}},
      {"no display", {archive}, {}, {"DISPLAY", "WAYLAND_DISPLAY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    std::remove((bundle.root + "/maps").c_str());
    unfurl::test::ProcessOptions options;
    options.environment = unfurl::test::isolatedEnvironment(bundle.root + "/scratch");
    options.environment["UNFURL_BUNDLE"] = bundle.bundlePath;
    for (const auto& [name, value] : c.environment) options.environment[name] = value;
    options.unsetEnvironment = c.unset;
    options.deadlineSeconds = 60;
    std::vector<std::string> argv = {UNFURL_BINARY, "-TempFilesDirectory", bundle.tempFiles};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    unfurl::test::ProcessResult run = unfurl::test::runProcess(argv, options);
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    std::string maps = readText(bundle.root + "/maps");
    ASSERT_NE(maps.find("Unfurl.app/unfurl"), std::string::npos) << "not unfurl's map:\n" << maps;
    EXPECT_EQ(maps.find("libQt"), std::string::npos) << maps;
  }
}

}  // namespace
}  // namespace unfurl::desktop::test
