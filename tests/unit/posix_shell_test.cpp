// Only shells that read POSIX quoting run Unfurl's commands: which names
// pass, how links are followed, and that a request with another shell is
// reported with nothing run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/traces.h"
#include "utils/posix_shell.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;

// The last part of the path decides, and the file need not exist: "/no/such/dir/sh" and a bare
// "sh" both pass.
TEST(PosixShell, AcceptsTheShellsThatReadPosixQuotingByName) {
  for (const char* path : {"/bin/sh", "/bin/dash", "/usr/bin/bash", "/bin/ksh", "/usr/bin/ksh93", "/bin/mksh",
                           "/bin/lksh", "/usr/bin/pdksh", "/usr/bin/oksh", "/usr/bin/zsh", "/usr/bin/yash",
                           "/bin/posh", "/bin/ash", "/bin/busybox", "/no/such/dir/sh", "sh"}) {
    EXPECT_TRUE(readsPosixShellQuoting(path)) << path;
  }
}

// The name has to match as a whole and in the same case, so "shx", "sh.tcsh", "SH" and "bash5" are
// refused although they resemble accepted names. An empty path or one ending in a slash has no
// name to match.
TEST(PosixShell, RefusesEveryOtherShellAndUnknownNames) {
  for (const char* path : {"/bin/csh", "/bin/tcsh", "/usr/bin/fish", "/usr/bin/rc", "/usr/bin/nu", "/usr/bin/pwsh",
                           "/usr/bin/elvish", "/usr/bin/xonsh", "/usr/bin/python3", "/no/such/shell", "", "/",
                           "/bin/", "/bin/shx", "/bin/sh.tcsh", "/bin/SH", "/usr/bin/bash5"}) {
    EXPECT_FALSE(readsPosixShellQuoting(path)) << path;
  }
}

// A path passes if its own name is accepted or if the file at the end of its links has an accepted
// name. So "sh" passes although it leads to tcsh, while "my-shell" fails on both counts.
TEST(PosixShell, FollowsSymbolicLinksToTheFileTheyName) {
  const std::string dir = test::makeTempDirectory();
  // ASSERT macros need a function that returns void, which these lambdas are. A failure leaves
  // only the lambda, and the test goes on but is marked as failed.
  const auto file = [&](const std::string& name) {
    ASSERT_TRUE(writeContentsToFile(dir + "/" + name, "#!/bin/sh\n").ok());
    ::chmod((dir + "/" + name).c_str(), 0755);
  };
  const auto link = [&](const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + name).c_str()), 0) << name;
  };
  // Both files get the same content, so only their names can tell them apart.
  file("tcsh");
  file("ksh93");
  link("/bin/sh", "login-shell");  // a link with another name to a POSIX shell
  link("ksh93", "b");
  // Mixes an absolute link with a relative one: a leads to b by its full path, and b leads to
  // ksh93, which is read from the folder b lies in.
  link(dir + "/b", "a");           // a chain of links ending at ksh93
  link("tcsh", "my-shell");        // a link with another name to tcsh
  link("tcsh", "sh");              // a link whose own name is a POSIX shell's
  link("missing", "dangling");

  EXPECT_TRUE(readsPosixShellQuoting(dir + "/login-shell"));
  EXPECT_TRUE(readsPosixShellQuoting(dir + "/a"));
  EXPECT_TRUE(readsPosixShellQuoting(dir + "/sh"));
  EXPECT_FALSE(readsPosixShellQuoting(dir + "/my-shell"));
  EXPECT_FALSE(readsPosixShellQuoting(dir + "/tcsh"));
  EXPECT_FALSE(readsPosixShellQuoting(dir + "/dangling"));
  removeItem(dir).ok();
}

TEST(PosixShell, TheRefusalNamesTheShellAndWhatToDo) {
  test::TestBundle bundle;
  EXPECT_EQ(nonPosixShellText(Bundle(bundle.bundlePath, {}), "/bin/tcsh"),
            "unfurl: /bin/tcsh does not read POSIX shell quoting, so Unfurl will not run commands with it; set "
            "DefaultShell (or the entry's \"shell\") to a POSIX shell such as /bin/sh\n");
}

// Requests whose shell is the entry's "shell" or the setting "DefaultShell";
// the command would leave a marker file if it ran.
class NonPosixShellRequest : public ::testing::Test {
 protected:
  // Has to be called first in a test, since ui_ is null until then. An empty shellKey leaves the
  // "shell" key out of both entries, so that the DefaultShell setting decides.
  void start(const std::string& shellKey) {
    marker_ = bundle_.root + "/ran";
    const std::string command = "touch '" + marker_ + "'";
    PlistDictionary open{{"file_extension", PlistValue(".zip")}, {"command", PlistValue(command)}};
    PlistDictionary service{{"file_extension", PlistValue(".zip")}, {"command", PlistValue(command)}};
    if (!shellKey.empty()) {
      open["shell"] = PlistValue(shellKey);
      service["shell"] = PlistValue(shellKey);
    }
    // Opening and compressing read different files of different shape, a list of entries and a
    // dictionary keyed by format, so both are written.
    bundle_.writeResource("filesConfig.plist", writePropertyList(PlistValue(PlistArray{PlistValue(open)})));
    bundle_.writeResource("servicesConfig.plist",
                          writePropertyList(PlistValue(PlistDictionary{{"zip", PlistValue(service)}})));
    ui_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    ui_->start();
    ui_->application.runPostedCalls();
    ASSERT_TRUE(ui_->alerts.shown.empty()) << "start-up failed";
  }
  // Set after start-up and still obeyed, so the shell is looked up for each request and not once
  // at the start.
  void defaultShell(const std::string& path) { ui_->defaults.setArgumentDomain({{"DefaultShell", path}}); }
  void compress() {
    // The panel's answer is set before the request that asks for it. The source is never created,
    // as the command only touches the marker.
    ui_->savePanel.chosen = bundle_.root + "/out.zip";
    ui_->requests->compress({bundle_.root + "/source"}, "zip");
  }
  bool ran() const { return access(marker_.c_str(), F_OK) == 0; }
  // Opens a stand-in a.zip as a front end does.
  std::string openZip() {
    // The outcome of the request is not checked here; the tests look at the error texts and the
    // marker.
    const std::string archive = bundle_.root + "/a.zip";
    EXPECT_TRUE(writeContentsToFile(archive, "x").ok());
    ui_->requests->open(archive);
    return archive;
  }

  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> ui_;
  std::string marker_;
};

TEST_F(NonPosixShellRequest, OpeningWithTheDefaultShellTcshRunsNothingAndSaysWhy) {
  start("");
  defaultShell("/bin/tcsh");
  const std::string archive = openZip();
  EXPECT_EQ(ui_->errorTextField.text, "EWD " + archive);
  // Only the beginning is compared, so further text may follow the refusal. The compressing test
  // below compares the whole text.
  EXPECT_THAT(ui_->errorTextView.text, ::testing::StartsWith(nonPosixShellText(ui_->bundle, "/bin/tcsh")));
  EXPECT_FALSE(ran());
}

TEST_F(NonPosixShellRequest, OpeningWithAnEntrysFishRunsNothingAndSaysWhy) {
  // No DefaultShell is set, so the refusal can only come from the entry's own key.
  start("/usr/bin/fish");
  const std::string archive = openZip();
  EXPECT_EQ(ui_->errorTextField.text, "EWD " + archive);
  EXPECT_THAT(ui_->errorTextView.text, ::testing::StartsWith(nonPosixShellText(ui_->bundle, "/usr/bin/fish")));
  EXPECT_FALSE(ran());
}

TEST_F(NonPosixShellRequest, CompressingWithTheDefaultShellCshRunsNothingAndSaysWhy) {
  start("");
  defaultShell("/bin/csh");
  compress();
  // The error names the archive that was to be written, not the source.
  EXPECT_EQ(ui_->errorTextField.text, "EWC " + bundle_.root + "/out.zip");
  EXPECT_EQ(ui_->errorTextView.text, nonPosixShellText(ui_->bundle, "/bin/csh"));
  EXPECT_FALSE(ran());
}

// Shows that the command does create the marker when it runs. Without this, a broken command would
// let the refusal tests pass.
TEST_F(NonPosixShellRequest, APosixShellRunsTheSameRequests) {
  start("");
  defaultShell("/bin/sh");
  compress();
  EXPECT_TRUE(ran());
  // The marker must go before the second request, or ran() would still be true from the first.
  ASSERT_TRUE(removeItem(marker_).ok());
  openZip();
  EXPECT_TRUE(ran());
}

}  // namespace
}  // namespace unfurl
