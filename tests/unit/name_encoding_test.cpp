// Reading names that are not UTF-8: which encoding a set of names is told
// to be in, and what a name becomes in UTF-8.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "decompression/encoding_detection.h"
#include "decompression/name_encoding.h"
#include "support/process.h"
#include "support/tree.h"

namespace unfurl {
namespace {

// `text` (UTF-8) written in `encoding`, as an archive of that code page
// holds it.
std::string encoded(const std::string& text, const char* encoding) {
  iconv_t converter = ::iconv_open(encoding, "UTF-8");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << encoding;
  std::string input = text;
  std::string output(input.size() * 4 + 8, '\0');
  char* in = input.data();
  char* out = output.data();
  std::size_t inLeft = input.size();
  std::size_t outLeft = output.size();
  EXPECT_NE(::iconv(converter, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1)) << text;
  ::iconv_close(converter);
  output.resize(output.size() - outLeft);
  return output;
}

struct EncodingCase {
  const char* label;
  const char* writtenIn;           // the code page the names are written in
  std::vector<std::string> names;  // in UTF-8
  const char* expected;            // what they are read as; "" when left
};

void PrintTo(const EncodingCase& row, std::ostream* out) { *out << row.label; }

class EncodingOfNamesTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingOfNamesTest, ReadsTheNamesBackAsTheyWere) {
  const EncodingCase& row = GetParam();
  std::vector<std::string> names;
  for (const std::string& name : row.names) names.push_back(encoded(name, row.writtenIn));
  const std::string encoding = encodingOfNames(names);
  EXPECT_EQ(encoding, row.expected) << "libuchardet said " << detectedCharset(names);
  if (encoding.empty() || std::string(row.expected).empty()) return;
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(nameInUtf8(names[i], encoding), row.names[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodingOfNamesTest,
    ::testing::Values(
        // Western names from DOS and Windows: libuchardet knows no DOS code
        // page; the Latin reading decides.
        EncodingCase{"Cp437", "CP437", {"Müller café.txt", "Größe", "Übersicht.txt"}, "CP437"},
        EncodingCase{"Cp437Alone", "CP437", {"Müller café.txt"}, "CP437"},
        EncodingCase{"Cp850", "CP850", {"Ñandú.txt", "Çà et là", "Øresund.jpg"}, "CP850"},
        EncodingCase{"Windows1252", "WINDOWS-1252", {"Müller café.txt", "Größe", "naïve.doc"}, "WINDOWS-1252"},
        EncodingCase{"Latin1", "ISO-8859-1", {"Bücher für Kinder", "Straße.txt"}, "WINDOWS-1252"},
        // East Asian and Cyrillic names: libuchardet's answer, the Windows
        // superset where there is one.
        EncodingCase{"ShiftJis", "CP932", {"日本語のファイル.txt", "写真", "東京タワー.jpg"}, "CP932"},
        // ASCII stays ASCII: "~" and "\\" are no overline and no yen sign.
        EncodingCase{"ShiftJisKeepsAscii", "CP932", {"日本語~1.txt", "写真\\東京", "資料 (2).doc"}, "CP932"},
        EncodingCase{"EucJp", "EUC-JP", {"日本語のファイル.txt", "写真", "東京タワー.jpg"}, "EUC-JP"},
        EncodingCase{"Gbk", "GBK", {"中文文件.txt", "照片", "北京天安门.jpg"}, "GB18030"},
        EncodingCase{"Big5", "BIG5", {"中文檔案.txt", "照片", "台北車站.jpg"}, "CP950"},
        EncodingCase{"Cp1251", "CP1251", {"Привет мир.txt", "Документы", "отчёт.doc"}, "WINDOWS-1251"},
        EncodingCase{"Cp866", "CP866", {"Привет мир.txt", "Документы", "отчёт.doc"}, "IBM866"},
        // The Cyrillic code pages against each other: KOI8-R, which
        // libuchardet can take for Hebrew, and each of the three with names
        // in small letters, with capitals and all in capitals.
        EncodingCase{"Koi8r", "KOI8-R", {"Привет мир.txt", "Документы", "отчёт.doc"}, "KOI8-R"},
        EncodingCase{"Koi8rSmallLetters", "KOI8-R", {"документы", "фотографии с дачи", "письмо.txt"}, "KOI8-R"},
        EncodingCase{"Koi8rOneName", "KOI8-R", {"Фотографии с дачи.jpg"}, "KOI8-R"},
        EncodingCase{"Cp1251SmallLetters", "CP1251", {"документы", "фотографии с дачи", "письмо.txt"},
                     "WINDOWS-1251"},
        EncodingCase{"Cp866SmallLetters", "CP866", {"документы", "фотографии с дачи", "письмо.txt"}, "IBM866"},
        // All in capitals in one Cyrillic code page is all in small letters
        // in another, and in Greek, which libuchardet answers here: too
        // close to tell, so left.
        EncodingCase{"Koi8rAllCapitals", "KOI8-R", {"ДОКУМЕНТЫ", "ФОТОГРАФИИ"}, ""},
        // Among the Cyrillic code pages the vowels tell: Windows-1251
        // capitals read as KOI8-R are small letters with hardly a vowel.
        EncodingCase{"Cp1251AllCapitals", "CP1251", {"ДОКУМЕНТЫ", "ФОТОГРАФИИ"}, "WINDOWS-1251"},
        // Windows-1251 that libuchardet takes for Hebrew (ISO-8859-8) reads
        // as well as Hebrew as it does as Russian: left, not renamed to
        // Hebrew.
        EncodingCase{"Cp1251TakenForHebrew", "CP1251", {"отчет за год.doc"}, ""},
        // Hebrew stays Hebrew, Greek Greek.
        EncodingCase{"Cp1255", "CP1255", {"מסמכים חשובים.txt", "תמונות מהחופשה", "מכתב.doc"}, "WINDOWS-1255"},
        EncodingCase{"Cp1253", "CP1253", {"Έγγραφα εργασίας.txt", "Φωτογραφίες", "επιστολή.doc"}, "ISO-8859-7"},
        // One short Japanese name reads as Latin letters no better than as
        // anything: it is left as it is, not guessed.
        EncodingCase{"LoneShortShiftJis", "CP932", {"資料.doc"}, ""},
        // Two bytes that a detector takes for UTF-16's byte-order mark,
        // and that read as two rare Latin letters: too little to tell.
        EncodingCase{"ByteOrderMarkLike", "WINDOWS-1252", {"ÿþ.txt"}, ""},
        EncodingCase{"TwoLatinOneLetters", "ISO-8859-1", {"Größe"}, ""},
        EncodingCase{"Cp437AloneShort", "CP437", {"Ärger.txt"}, "CP437"},
        // One short name, which libuchardet takes for Hebrew or Greek.
        EncodingCase{"LoneShortCp1251", "CP1251", {"файл.txt"}, ""},
        EncodingCase{"LoneShortGbk", "GBK", {"资料.doc"}, ""}),
    [](const ::testing::TestParamInfo<EncodingCase>& test) { return std::string(test.param.label); });

TEST(NameInUtf8Test, RefusesWhatNoNameMayHold) {
  EXPECT_EQ(nameInUtf8("M\x81ller", "CP437"), "Müller");
  // Not valid in the encoding.
  EXPECT_EQ(nameInUtf8("\x81", "WINDOWS-1252"), std::nullopt);
  EXPECT_EQ(nameInUtf8("\x82\xff", "CP932"), std::nullopt);
  // A control character (ISO-8859-1's C1 range) is no name.
  EXPECT_EQ(nameInUtf8("a\x85" "b", "ISO-8859-1"), std::nullopt);
  // Nor is nothing, nor an encoding iconv does not know.
  EXPECT_EQ(nameInUtf8("", "CP437"), std::nullopt);
  EXPECT_EQ(nameInUtf8("a\x81", "NO-SUCH-ENCODING"), std::nullopt);
}

// A tree deeper than any descriptor limit, with legacy names near its
// bottom and half-way down: all are found and renamed, and what they hold
// stays where it was.
TEST(RepairNameEncodingTest, RenamesAtAnyDepth) {
  test::TempDir dir("unfurl-names", test::memoryTemporaryDirectoryBase());
  const std::string top = dir / "top";
  test::makeDirectories(top);
  std::string path = top;
  for (int depth = 0; depth < 1500; ++depth) {
    path += depth == 700 ? "/Gr\x94\xe1" "e" : "/d";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << depth;
  }
  test::writeFile(path + "/M\x81ller caf\x82.txt", "deep\n");
  test::writeFile(top + "/\x9a" "bersicht.txt", "top\n");
  const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const NameRepair repair = repairNameEncoding(fd);
  ::close(fd);
  EXPECT_EQ(repair.outcome, NameRepair::Outcome::Renamed);
  EXPECT_EQ(repair.encoding, "CP437");
  EXPECT_EQ(repair.count, 3u);
  EXPECT_EQ(repair.renamed, 3u);
  std::string renamed = top;
  for (int depth = 0; depth < 1500; ++depth) renamed += depth == 700 ? "/Größe" : "/d";
  EXPECT_EQ(test::readFile(renamed + "/Müller café.txt"), "deep\n");
  EXPECT_EQ(test::readFile(top + "/Übersicht.txt"), "top\n");
}

TEST(RepairNameEncodingTest, LeavesEverythingWhenTwoWouldCollide) {
  test::TempDir dir("unfurl-names");
  test::makeDirectories(dir / "top/a");
  test::makeDirectories(dir / "top/b");
  test::writeFile(dir / "top/a/M\x81ller.txt", "1\n");
  test::writeFile(dir / "top/b/M\x81ller.txt", "2\n");  // no clash: another folder
  test::writeFile(dir / "top/b/Müller.txt", "3\n");
  const int fd = ::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const NameRepair repair = repairNameEncoding(fd);
  ::close(fd);
  EXPECT_EQ(repair.outcome, NameRepair::Outcome::Left);
  EXPECT_EQ(repair.reason, NameRepair::Reason::SameName);
  EXPECT_EQ(repair.renamed, 0u);
  EXPECT_TRUE(test::pathExists(dir / "top/a/M\x81ller.txt"));
  EXPECT_FALSE(test::pathExists(dir / "top/a/Müller.txt"));
  const std::string note = describeNameRepair(repair, [](const std::string& key) {
    return key == "NamesLeftSameName" ? std::string("%@|%@|%@|%@|%@") : std::string("?");
  });
  EXPECT_EQ(note, "unfurl: 2|CP437|b/Müller.txt|b/M\\x81ller.txt|b/Müller.txt\n");
}

}  // namespace
}  // namespace unfurl
