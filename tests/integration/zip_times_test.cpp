// A zip's modification times through the real `unfurl --terminal`: Info-ZIP
// writes the DOS time (local, without a zone) and a UTC time in its "UT"
// extra field; the file comes out at the UTC time whatever zone the zip
// was made in and whatever zone Unfurl runs in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

TEST(ZipTimes, TheUtcTimeOfTheExtraFieldIsTaken) {
  constexpr time_t kNoonUtc = 1591012800;  // 2020-06-01 12:00:00 UTC
  for (const char* madeIn : {"Europe/Berlin", "America/New_York"}) {
    for (const char* openedIn : {"UTC", "Asia/Tokyo"}) {
      SCOPED_TRACE(std::string("made in ") + madeIn + ", opened in " + openedIn);
      TempDir root;
      makeTree(root / "source", {{TreeEntry::Kind::File, "f.txt", "x\n"}});
      runSampleTool({"touch", "-d", "@1591012800", root / "source/f.txt"});
      makeDirectories(root / "archives");
      runSampleTool({"env", std::string("TZ=") + madeIn, "zip", "-q", root / "archives/t.zip", "f.txt"},
                    root / "source");
      OpenedArchive opened = openWithUnfurl(root.path(), root / "archives/t.zip", {{"TZ", openedIn}});
      ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
      struct stat status {};
      ASSERT_EQ(::stat((opened.directory + "/f.txt").c_str(), &status), 0);
      EXPECT_EQ(status.st_mtime, kNoonUtc);
    }
  }
}

}  // namespace
}  // namespace unfurl::test
