// Reading names that are not UTF-8: which encoding a set of names is told
// to be in, and what a name becomes in UTF-8.
#include <gtest/gtest.h>

#include <iconv.h>

#include <ostream>
#include <string>
#include <vector>

#include "decompression/name_encoding.h"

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
        EncodingCase{"EucJp", "EUC-JP", {"日本語のファイル.txt", "写真", "東京タワー.jpg"}, "EUC-JP"},
        EncodingCase{"Gbk", "GBK", {"中文文件.txt", "照片", "北京天安门.jpg"}, "GB18030"},
        EncodingCase{"Big5", "BIG5", {"中文檔案.txt", "照片", "台北車站.jpg"}, "CP950"},
        EncodingCase{"Cp1251", "CP1251", {"Привет мир.txt", "Документы", "отчёт.doc"}, "WINDOWS-1251"},
        EncodingCase{"Cp866", "CP866", {"Привет мир.txt", "Документы", "отчёт.doc"}, "IBM866"},
        // One short Japanese name reads as Latin letters no better than as
        // anything: it is left as it is, not guessed.
        EncodingCase{"LoneShortShiftJis", "CP932", {"資料.doc"}, ""},
        // Two bytes that a detector takes for UTF-16's byte-order mark,
        // and that read as two rare Latin letters: too little to tell.
        EncodingCase{"ByteOrderMarkLike", "WINDOWS-1252", {"ÿþ.txt"}, ""},
        EncodingCase{"TwoLatinOneLetters", "ISO-8859-1", {"Größe"}, ""}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.label); });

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

}  // namespace
}  // namespace unfurl
