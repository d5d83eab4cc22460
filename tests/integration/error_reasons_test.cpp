// A failed opening says why in plain words before the tool's own: archives
// damaged, cut short, missing a part or packed with a method the tool does
// not know, made here with the real tools and opened with the real binary
// and the shipped configuration. The reason is the first line the terminal
// prints, in the user's language, and the tool's words follow unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Bytes no compressor shrinks, so that cutting a compressed file cuts its
// data and not only its padding.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class ErrorReasonTest : public ::testing::Test {
 public:
  // A folder "photos" of one file, to pack.
  std::string folder() {
    makeDirectories(dir_ / "photos");
    writeFile(dir_ / "photos/picture.raw", noise(300000, 7));
    return dir_ / "photos";
  }
  // The file cut to its first `keep` bytes.
  void cut(const std::string& path, std::size_t keep) { writeFile(path, readFile(path).substr(0, keep)); }
  // picture.raw compressed by `tool` (which adds `extension` to the name
  // it is given and keeps the original), then cut; the cut file.
  std::string compressedAndCut(std::vector<std::string> tool, const std::string& extension) {
    const std::string raw = dir_ / "picture.raw";
    writeFile(raw, noise(300000, 3));
    tool.push_back(raw);
    runSampleTool(tool);
    cut(raw + extension, 100000);
    return raw + extension;
  }
  // Eight bytes in the middle of the file overwritten.
  void damage(const std::string& path) {
    std::string bytes = readFile(path);
    bytes.replace(bytes.size() / 2, 8, std::string(8, '\xff'));
    writeFile(path, bytes);
  }

  TempDir dir_{"unfurl-reasons"};
};

struct ReasonCase {
  const char* name;
  // Makes the sample in the test's directory; returns its path.
  std::function<std::string(ErrorReasonTest&, const TempDir&)> make;
  // The first line, after "Unfurl: ".
  const char* reason;
  // Words of the tool's own that follow it.
  const char* toolSays;
};

const std::vector<ReasonCase>& reasonCases() {
  static const std::vector<ReasonCase> cases = {
      {"NotAZip",
       [](ErrorReasonTest&, const TempDir& dir) {
         writeFile(dir / "photos.zip", noise(100, 1));
         return dir / "photos.zip";
       },
       "photos.zip is damaged or not a zip archive", "Is not archive"},
      {"CutZip",
       [](ErrorReasonTest& test, const TempDir& dir) {
         test.folder();
         runSampleTool({"zip", "-q", "-r", dir / "photos.zip", "photos"}, dir.path());
         test.cut(dir / "photos.zip", 100000);
         return dir / "photos.zip";
       },
       "photos.zip is cut short: its end is missing", "Unexpected end of archive"},
      {"ZipOfAnUnknownMethod",
       [](ErrorReasonTest& test, const TempDir& dir) {
         test.folder();
         runSampleTool({"zip", "-q", "-r", dir / "photos.zip", "photos"}, dir.path());
         // Method 19 (LZ77 of IBM TERSE) in the local and the central header.
         std::string bytes = readFile(dir / "photos.zip");
         for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
           bytes[at + 8] = 19;
           bytes[at + 9] = 0;
         }
         for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
           bytes[at + 10] = 19;
           bytes[at + 11] = 0;
         }
         writeFile(dir / "photos.zip", bytes);
         return dir / "photos.zip";
       },
       "photos.zip uses a compression method the tool cannot unpack", "Unsupported Method"},
      {"CutTarGz",
       [](ErrorReasonTest& test, const TempDir& dir) {
         test.folder();
         runSampleTool({"tar", "-czf", dir / "photos.tar.gz", "photos"}, dir.path());
         test.cut(dir / "photos.tar.gz", 100000);
         return dir / "photos.tar.gz";
       },
       "photos.tar.gz is cut short: its end is missing", "gzip"},
      {"DamagedTarXz",
       [](ErrorReasonTest& test, const TempDir& dir) {
         test.folder();
         runSampleTool({"tar", "-cJf", dir / "photos.tar.xz", "photos"}, dir.path());
         test.damage(dir / "photos.tar.xz");
         return dir / "photos.tar.xz";
       },
       // tar complains of the end too, after xz: the first words count.
       "photos.tar.xz is damaged or not a tar.xz archive", "Compressed data is corrupt"},
      {"CutBzip2", [](ErrorReasonTest& test, const TempDir&) { return test.compressedAndCut({"bzip2", "-k"}, ".bz2"); },
       "picture.raw.bz2 is cut short: its end is missing", "bzip2"},
      {"CutLz4", [](ErrorReasonTest& test, const TempDir&) { return test.compressedAndCut({"lz4", "-q", "-k", "-m"}, ".lz4"); },
       "picture.raw.lz4 is cut short: its end is missing", "Unfinished stream"},
      // lzip names a cut member by the trailer it cannot find.
      {"CutLzip", [](ErrorReasonTest& test, const TempDir&) { return test.compressedAndCut({"lzip", "-k"}, ".lz"); },
       "picture.raw.lz is cut short: its end is missing", "Bad trailer"},
      {"NotATar",
       [](ErrorReasonTest&, const TempDir& dir) {
         writeFile(dir / "photos.tar", noise(5000, 2));
         return dir / "photos.tar";
       },
       "photos.tar is damaged or not a tar archive", "This does not look like a tar archive"},
      {"SplitSevenZipWithoutItsLastPart",
       [](ErrorReasonTest& test, const TempDir& dir) {
         test.folder();
         runSampleTool({"7z", "a", "-bd", "-bso0", "-v100k", dir / "photos.7z", "photos"}, dir.path());
         std::vector<std::string> parts = listDirectory(dir.path());
         std::erase_if(parts, [](const std::string& name) { return name.rfind("photos.7z.", 0) != 0; });
         EXPECT_GE(parts.size(), 3u);
         ::unlink((dir / parts.back()).c_str());
         return dir / "photos.7z.001";
       },
       "photos.7z.001 is not complete: a later part of it is missing or cut short", "Unexpected end of archive"},
  };
  return cases;
}

void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }

class ReasonTest : public ErrorReasonTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonTest, TheReasonComesFirstAndTheToolsWordsBelow) {
  const std::string file = GetParam().make(*this, dir_);
  OpenedArchive opened = openWithUnfurl(dir_ / "run", file, {{"LANG", "C.UTF-8"}});
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_EQ(firstLine(opened.result.err), std::string("Unfurl: ") + GetParam().reason) << opened.result.describe();
  EXPECT_THAT(opened.result.err.substr(opened.result.err.find('\n') + 1), HasSubstr(GetParam().toolSays));
}

INSTANTIATE_TEST_SUITE_P(Samples, ReasonTest, ::testing::ValuesIn(reasonCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ErrorReasonTest, TheReasonIsInTheUsersLanguage) {
  writeFile(dir_ / "photos.zip", noise(100, 1));
  OpenedArchive opened = openWithUnfurl(dir_ / "run", dir_ / "photos.zip", {{"LANG", "de_DE.UTF-8"}});
  EXPECT_EQ(firstLine(opened.result.err), "Unfurl: photos.zip ist beschädigt oder kein zip-Archiv")
      << opened.result.describe();
  EXPECT_THAT(opened.result.err, HasSubstr("Is not archive"));
}

TEST_F(ErrorReasonTest, WordsNoTextKnowsKeepThePlainFailure) {
  // base64 says "invalid input", which no entry maps to a reason.
  writeFile(dir_ / "note.b64", "!!!! not base64 at all !!!!\n");
  OpenedArchive opened = openWithUnfurl(dir_ / "run", dir_ / "note.b64", {{"LANG", "C.UTF-8"}});
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_EQ(firstLine(opened.result.err), "Unfurl: Error while unpacking " + dir_ / "note.b64")
      << opened.result.describe();
  EXPECT_THAT(opened.result.err, HasSubstr("base64"));
}

}  // namespace
}  // namespace unfurl::test
