// Archives whose names are in a legacy code page, opened by the real binary
// with the shipped configuration: zips as Windows and DOS write them (the
// names' bytes in the machine's code page, no UTF-8 flag), made with
// Python's zipfile writing those bytes, LHA archives from Japan (written
// here byte by byte, as no Debian tool writes them), and a tar with
// Latin-1 names made by GNU tar. The names come out in UTF-8 when they can all be read; names
// that were UTF-8 keep their bytes; when the names cannot be told or would
// collide, every byte stays as it was and the report says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Writes a zip of members "CODEC:NAME" (NAME in UTF-8, written in Python's
// CODEC without the UTF-8 flag; "utf8" writes it in UTF-8 with the flag),
// each holding its own name and a newline.
constexpr const char* kZipWriter = R"(
import sys, zipfile
class RawInfo(zipfile.ZipInfo):
    raw = None
    def _encodeFilenameFlags(self):
        if self.raw is None:
            return super()._encodeFilenameFlags()
        return self.raw, self.flag_bits
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for member in sys.argv[2:]:
        codec, name = member.split(":", 1)
        info = RawInfo(name)
        info.create_system = 0
        if codec != "utf8":
            info.raw = name.encode(codec)
        archive.writestr(info, name.rsplit("/", 1)[-1] + "\n")
)";

// Writes an LHA archive of stored (-lh0-) members with level-0 headers, as
// MS-DOS LHarc wrote them: "CODEC:NAME", the name's bytes in CODEC, its
// folders separated by backslashes.
constexpr const char* kLzhWriter = R"(
import struct, sys
def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
out = bytearray()
for member in sys.argv[2:]:
    codec, name = member.split(":", 1)
    raw = name.encode(codec).replace(b"/", b"\\")
    data = (name.rsplit("/", 1)[-1] + "\n").encode()
    body = b"-lh0-" + struct.pack("<IIIBBB", len(data), len(data), 0x5A210000, 0x20, 0, len(raw)) + raw
    body += struct.pack("<H", crc16(data))
    out += bytes([len(body), sum(body) & 0xFF]) + body + data
out += b"\0"
open(sys.argv[1], "wb").write(out)
)";

void makeZip(const std::string& path, const std::vector<std::string>& members) {
  std::vector<std::string> argv{"python3", "-c", kZipWriter, path};
  argv.insert(argv.end(), members.begin(), members.end());
  runSampleTool(argv);
}

void makeLzh(const std::string& path, const std::vector<std::string>& members) {
  std::vector<std::string> argv{"python3", "-c", kLzhWriter, path};
  argv.insert(argv.end(), members.begin(), members.end());
  runSampleTool(argv);
}

struct NamesCase {
  const char* label;
  const char* extension;              // ".zip" or ".lzh"
  std::vector<std::string> members;   // "CODEC:NAME"
  const char* encoding;               // what the report names
  std::vector<std::string> expected;  // listTree of the result
};

void PrintTo(const NamesCase& row, std::ostream* out) { *out << row.label; }

class LegacyArchiveNamesTest : public ::testing::TestWithParam<NamesCase> {
 protected:
  TempDir dir_{"unfurl-names"};
};

TEST_P(LegacyArchiveNamesTest, ComeOutInUtf8) {
  const NamesCase& row = GetParam();
  const std::string zip = dir_ / (std::string("legacy") + row.extension);
  (std::string(row.extension) == ".lzh" ? makeLzh : makeZip)(zip, row.members);
  const OpenedArchive opened = openWithUnfurl(dir_.path(), zip);
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(listTree(opened.directory), row.expected) << opened.result.describe();
  EXPECT_THAT(opened.result.err, HasSubstr(std::string("read as ") + row.encoding)) << opened.result.describe();
  // Each file still holds what was stored under its name.
  for (const std::string& path : row.expected) {
    if (isDirectory(opened.directory + "/" + path)) continue;
    EXPECT_EQ(readFile(opened.directory + "/" + path), path.substr(path.rfind('/') + 1) + "\n") << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LegacyArchiveNamesTest,
    ::testing::Values(
        // "M\x81ller caf\x82.txt": a zip from a Western DOS or Windows
        // machine. The UTF-8 name beside them keeps its bytes.
        NamesCase{"Cp437", ".zip",
                {"cp437:Müller café.txt", "cp437:Größe/Übersicht.txt", "utf8:naïve.txt"},
                "CP437",
                {"Größe", "Größe/Übersicht.txt", "Müller café.txt", "naïve.txt"}},
        NamesCase{"Cp850", ".zip",
                {"cp850:Ñandú.txt", "cp850:Øresund/Çà et là.txt"},
                "CP850",
                {"Ñandú.txt", "Øresund", "Øresund/Çà et là.txt"}},
        // Shift-JIS, with trail bytes that are a backslash (ソ, 表).
        NamesCase{"ShiftJis", ".zip",
                {"cp932:ソフト表.txt", "cp932:写真/東京タワー.jpg", "cp932:日本語のファイル.txt"},
                "CP932",
                {"ソフト表.txt", "写真", "写真/東京タワー.jpg", "日本語のファイル.txt"}},
        NamesCase{"EucJp", ".zip",
                {"euc_jp:日本語のファイル.txt", "euc_jp:写真/東京タワー.jpg"},
                "EUC-JP",
                {"写真", "写真/東京タワー.jpg", "日本語のファイル.txt"}},
        NamesCase{"Gbk", ".zip",
                {"gbk:中文文件.txt", "gbk:照片/北京天安门.jpg", "gbk:资料.doc"},
                "GB18030",
                {"中文文件.txt", "照片", "照片/北京天安门.jpg", "资料.doc"}},
        NamesCase{"Big5", ".zip",
                {"big5:中文檔案.txt", "big5:照片/台北車站.jpg", "big5:資料.doc"},
                "CP950",
                {"中文檔案.txt", "照片", "照片/台北車站.jpg", "資料.doc"}},
        NamesCase{"Cp1251", ".zip",
                {"cp1251:Привет мир.txt", "cp1251:Документы/отчёт.doc"},
                "WINDOWS-1251",
                {"Документы", "Документы/отчёт.doc", "Привет мир.txt"}},
        // Japanese LHA archives, as LHarc on MS-DOS and its successors
        // wrote them.
        NamesCase{"LzhShiftJis", ".lzh",
                {"cp932:日本語のファイル.txt", "cp932:写真/東京タワー.jpg", "cp932:資料.doc"},
                "CP932",
                {"写真", "写真/東京タワー.jpg", "日本語のファイル.txt", "資料.doc"}},
        NamesCase{"LzhEucJp", ".lzh",
                {"euc_jp:日本語のファイル.txt", "euc_jp:写真/東京タワー.jpg"},
                "EUC-JP",
                {"写真", "写真/東京タワー.jpg", "日本語のファイル.txt"}}),
    [](const ::testing::TestParamInfo<NamesCase>& test) { return std::string(test.param.label); });

class LegacyNamesTest : public ::testing::Test {
 protected:
  TempDir dir_{"unfurl-names"};
};

TEST_F(LegacyNamesTest, LatinOneTarNamesComeOutInUtf8) {
  const std::string content = dir_ / "content";
  makeDirectories(content + "/Gr\xf6\xdf" "e");
  writeFile(content + "/M\xfcller caf\xe9.txt", "a\n");
  writeFile(content + "/Gr\xf6\xdf" "e/\xdc" "bersicht.txt", "b\n");
  // Links to renamed entries follow them; a target that names nothing in
  // the tree keeps its bytes.
  ASSERT_EQ(::symlink("../M\xfcller caf\xe9.txt", (content + "/Gr\xf6\xdf" "e/link").c_str()), 0);
  ASSERT_EQ(::symlink("Gr\xf6\xdf" "e/\xdc" "bersicht.txt", (content + "/link-down").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere/\xe9t\xe9", (content + "/dangling").c_str()), 0);
  const std::string tar = dir_ / "latin1.tar";
  runSampleTool({"tar", "-cf", tar, "-C", content, "."});
  const OpenedArchive opened = openWithUnfurl(dir_.path(), tar);
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(listTree(opened.directory), (std::vector<std::string>{"Größe", "Größe/link", "Größe/Übersicht.txt",
                                                                  "Müller café.txt", "dangling", "link-down"}));
  EXPECT_EQ(readFile(opened.directory + "/Größe/Übersicht.txt"), "b\n");
  EXPECT_EQ(readFile(opened.directory + "/Größe/link"), "a\n");
  EXPECT_EQ(readFile(opened.directory + "/link-down"), "b\n");
  char target[256];
  const ssize_t n = ::readlink((opened.directory + "/dangling").c_str(), target, sizeof target);
  EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), "elsewhere/\xe9t\xe9");
}

// A UTF-8 name and a CP437 one that would both become "Müller.txt": nothing
// is renamed, and the report names the two.
TEST_F(LegacyNamesTest, NamesThatWouldCollideAreLeftAndNamed) {
  const std::string zip = dir_ / "clash.zip";
  makeZip(zip, {"utf8:Müller.txt", "cp437:Müller.txt", "cp437:café.txt"});
  const OpenedArchive opened = openWithUnfurl(dir_.path(), zip);
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(listTree(opened.directory), (std::vector<std::string>{"M\x81ller.txt", "Müller.txt", "caf\x82.txt"}));
  EXPECT_THAT(opened.result.err, HasSubstr("were left as they are")) << opened.result.describe();
  EXPECT_THAT(opened.result.err, HasSubstr("M\\x81ller.txt")) << opened.result.describe();
}

// One short name gives the detector nothing to go on: its bytes stay.
TEST_F(LegacyNamesTest, NamesTooFewToTellAreLeft) {
  const std::string zip = dir_ / "short.zip";
  makeZip(zip, {"cp932:資料.doc"});
  const OpenedArchive opened = openWithUnfurl(dir_.path(), zip);
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(listTree(opened.directory), (std::vector<std::string>{"\x8e\x91\x97\xbf.doc"}));
  EXPECT_THAT(opened.result.err, HasSubstr("encoding cannot be told")) << opened.result.describe();
}

// Names in UTF-8 only: nothing to say, nothing renamed.
TEST_F(LegacyNamesTest, Utf8NamesAreNotTouchedNorReported) {
  const std::string zip = dir_ / "utf8.zip";
  makeZip(zip, {"utf8:日本語.txt", "utf8:Müller/café.txt"});
  const OpenedArchive opened = openWithUnfurl(dir_.path(), zip);
  ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_EQ(listTree(opened.directory), (std::vector<std::string>{"Müller", "Müller/café.txt", "日本語.txt"}));
  EXPECT_THAT(opened.result.err, Not(HasSubstr("UTF-8"))) << opened.result.describe();
}

// A zip's Unicode-path extra field (0x7075) names a member in UTF-8 only
// when its CRC is that of the stored name: one whose CRC does not match
// (the name was changed after the field was written) is ignored, and the
// stored CP437 name is read; one that matches is taken.
TEST(UnicodePathField, IsTakenOnlyWhenItsCrcMatchesTheName) {
  struct Case {
    bool crcMatches;
    const char* expected;
  };
  for (const Case& c : {Case{true, "café-unicode.txt"}, Case{false, "café.txt"}}) {
    SCOPED_TRACE(c.crcMatches ? "CRC matches" : "CRC does not match");
    TempDir dir("unfurl-names");
    const std::string zip = dir / "unicode-path.zip";
    runSampleTool({"python3", "-c", R"(
import struct, sys, zipfile, zlib
raw = b'caf\x82.txt'
info = zipfile.ZipInfo('cafX.txt')
info.create_system = 0
crc = zlib.crc32(raw) ^ (0 if sys.argv[2] == 'yes' else 0xdeadbeef)
utf8 = 'café-unicode.txt'.encode()
info.extra = struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, crc) + utf8
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(info, b'data\n')
data = open(sys.argv[1], 'rb').read().replace(b'cafX.txt', raw)
open(sys.argv[1], 'wb').write(data)
)",
                   zip, c.crcMatches ? "yes" : "no"});
    const OpenedArchive opened = openWithUnfurl(dir.path(), zip);
    ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
    EXPECT_EQ(listTree(opened.directory), std::vector<std::string>{c.expected}) << opened.result.describe();
  }
}

}  // namespace
}  // namespace unfurl::test
