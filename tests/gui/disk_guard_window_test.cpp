// The disk guard in the desktop: a tool that would fill the small disk
// holding the working directory (a tmpfs private to the test) is stopped
// while the progress window is up, the error window says why, nothing is
// shown and nothing is kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include "gui_support.h"
#include "foundation/file_manager.h"
#include "support/private_disk.h"
#include "support/tree.h"

namespace unfurl::desktop::test {
namespace {

using unfurl::test::LeastFreeSpace;
using unfurl::test::PrivateDisk;

class DiskGuardWindowTest : public DesktopTest {};

TEST_F(DiskGuardWindowTest, AToolFillingTheDiskIsStoppedReportedAndNeitherShownNorKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private tmpfs needs root";
  const std::string disk = bundle.root + "/disk";
  PrivateDisk mounted(disk, "256m");
  ASSERT_TRUE(mounted.mounted()) << "root cannot mount a private tmpfs at " << disk << ": " << mounted.error();
  unfurl::test::writeFile(disk + "/kept", "kept\n");
  // The shipped texts, for the message the user reads.
  bundle.writeResource("en.lproj/Localizable.strings",
                       unfurl::test::readFile(std::string(UNFURL_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings"));
  start("({ file_extension = .bomb; command = \"head -c 2G /dev/zero > out\"; })", "{}",
        {{"TempFilesDirectory", disk}});
  const std::string archive = makeFile("big.bomb");

  LeastFreeSpace sampler(disk);
  frontEnd().submit(Request{{archive}, {}, {}, {}, false});
  ASSERT_TRUE(runUntil([&] { return frontEnd().errorWindow().isVisible() && !frontEnd().application().busy(); }, 60000));
  EXPECT_GE(sampler.least(), mounted.defaultReserve());

  const RequestEntry& entry = frontEnd().requestList().entryAt(0);
  EXPECT_EQ(entry.state, RequestEntry::State::Failed);
  EXPECT_EQ(entry.message.rfind("Unpacking big.bomb stopped: it would fill the disk holding " + disk + "/unfurl_", 0), 0u)
      << entry.message;
  EXPECT_FALSE(entry.result) << *entry.result;
  EXPECT_TRUE(shown.empty()) << shown.front();
  EXPECT_FALSE(frontEnd().progress().window().isVisible());
  Result<std::vector<std::string>> left = contentsOfDirectory(*controller().appWorkingDirectory());
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty()) << "the partial output was kept: " << left->front();
  EXPECT_EQ(unfurl::test::readFile(disk + "/kept"), "kept\n");
}

}  // namespace
}  // namespace unfurl::desktop::test
