// A zip's modification times through the real `unfurl --terminal`: Info-ZIP
// writes the DOS time (local, without a zone) and a UTC time in its "UT"
// extra field; the file comes out at the UTC time whatever zone the zip
// was made in and whatever zone Unfurl runs in. A zip with the DOS time
// alone comes out at that local time in the zone Unfurl runs in, summer
// or winter, whichever season it is opened in.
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

TEST(ZipTimes, ADosTimeAloneIsTheLocalTimeOfItsOwnDate) {
  // Noon in Berlin in summer (CEST) and in winter (CET), a folder in
  // summer too: 7-Zip reads each with today's offset, so one season is an
  // hour off whenever the test runs.
  struct Dated {
    const char* name;
    time_t time;
  };
  const Dated dated[] = {{"summer.txt", 1719828000},   // 2024-07-01 12:00 CEST
                         {"winter.txt", 1704106800},   // 2024-01-01 12:00 CET
                         {"folder", 1719831600}};      // 2024-07-01 13:00 CEST
  TempDir root;
  makeTree(root / "source", {{TreeEntry::Kind::File, "summer.txt", "s\n"},
                             {TreeEntry::Kind::File, "winter.txt", "w\n"},
                             {TreeEntry::Kind::Directory, "folder", ""}});
  for (const Dated& entry : dated) {
    runSampleTool({"touch", "-d", "@" + std::to_string(entry.time), root / ("source/" + std::string(entry.name))});
  }
  makeDirectories(root / "archives");
  // -X: no "UT" field, only the DOS time.
  runSampleTool({"env", "TZ=Europe/Berlin", "zip", "-q", "-X", "-r", root / "archives/t.zip", "summer.txt",
                 "winter.txt", "folder"},
                root / "source");
  OpenedArchive opened = openWithUnfurl(root.path(), root / "archives/t.zip", {{"TZ", "Europe/Berlin"}});
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  for (const Dated& entry : dated) {
    struct stat status {};
    ASSERT_EQ(::stat((opened.directory + "/" + entry.name).c_str(), &status), 0) << entry.name;
    EXPECT_EQ(status.st_mtime, entry.time) << entry.name;
  }
}

}  // namespace
}  // namespace unfurl::test
