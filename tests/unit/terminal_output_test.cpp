// The form in which the terminal front end prints a path on a line of its
// own, read back by the shells' own printf.
#include <gtest/gtest.h>

#include <sstream>

#include "terminal/terminal_front_end.h"
#include "support/process.h"
#include "utils/string_utils.h"
#include "foundation/utf8.h"

namespace unfurl {
namespace {

using terminal::PrintingWorkspace;
using terminal::TerminalReports;

TEST(EscapedPathLine, EscapesControlBytesBackslashesAndBytesThatAreNotUtf8) {
  struct Case {
    std::string path, line;
  };
  const Case cases[] = {
      {"/tmp/unfurl_0/U_a_0", "/tmp/unfurl_0/U_a_0"},
      {"/tmp/a b/c's \"d\" $e`f`*?[g]", "/tmp/a b/c's \"d\" $e`f`*?[g]"},
      {"/x\ny", "/x\\ny"},
      {"/x\ty", "/x\\ty"},
      {"/x\\ny", "/x\\\\ny"},
      {"/x\\", "/x\\\\"},
      {"/x\ry\x1b[2J\x01\x1f", "/x\\x0dy\\x1b[2J\\x01\\x1f"},
      {"/x\x7f", "/x\\x7f"},
      {std::string("/x\0y", 4), "/x\\x00y"},
      // Valid UTF-8 above 0x7f stays as it is, up to the four-byte forms.
      {"/Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83 \xf0\x9f\x93\xa6", "/Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83 \xf0\x9f\x93\xa6"},
      // Stray and cut-off bytes, overlong forms, surrogates, beyond U+10FFFF.
      {"/x\xff\xfe", "/x\\xff\\xfe"},
      {"/x\x80y", "/x\\x80y"},
      {"/x\xc3", "/x\\xc3"},
      {"/x\xc3(", "/x\\xc3("},
      {"/x\xe2\x98", "/x\\xe2\\x98"},
      {"/x\xc0\xaf", "/x\\xc0\\xaf"},
      {"/x\xed\xa0\x80", "/x\\xed\\xa0\\x80"},
      {"/x\xf4\x90\x80\x80", "/x\\xf4\\x90\\x80\\x80"},
      {"/x\xc3\xc3\xbc", "/x\\xc3\xc3\xbc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::printable(c.path));
    EXPECT_EQ(stringEscapedAsOneLine(c.path), c.line);
  }
}

// Every byte but NUL (which no path holds), in every position, comes back
// exactly from what a script would run: printf '%b' of bash and of GNU
// coreutils.
TEST(EscapedPathLine, PrintfPercentBTurnsEveryLineBackIntoItsPath) {
  std::string allBytes;
  for (int byte = 1; byte < 256; ++byte) {
    allBytes += static_cast<char>(byte);
    allBytes += "07a";  // a digit or letter after an escape must stay itself
  }
  const std::string paths[] = {
      allBytes,
      "/tmp/unfurl_0/U_x\nevil\ny\tz_0",
      "/a\\nb\\\\n\\x41\\101",
      "/Gr\xc3\xbc\xc3\x9f" "e\xff\xc3(\xe2\x98\xed\xa0\x80\n",
  };
  for (const std::string& path : paths) {
    std::string line = stringEscapedAsOneLine(path);
    SCOPED_TRACE(test::printable(line));
    for (std::size_t i = 0; i < line.size();) {
      auto byte = static_cast<unsigned char>(line[i]);
      ASSERT_FALSE(byte < 0x20 || byte == 0x7f) << "a control byte at " << i;
      char32_t codePoint = 0;
      std::size_t length = decodeUtf8(line, i, &codePoint);
      ASSERT_NE(length, 0u) << "not UTF-8 at " << i;
      i += length;
    }
    const std::vector<std::string> decoders[] = {{"bash", "-c", "printf %b \"$1\"", "bash", line},
                                                 {"/usr/bin/printf", "%b", line}};
    for (const std::vector<std::string>& decoder : decoders) {
      test::ProcessResult decoded = test::runProcess(decoder);
      ASSERT_EQ(decoded.exitStatus, 0) << decoded.describe();
      EXPECT_EQ(decoded.out, path) << decoder[0];
    }
  }
}

TEST(PrintingWorkspace, PrintsEachPathEscapedOnALineOrRawEndedByNul) {
  const std::string directory = "/tmp/unfurl_0/U_a\nb\\c_0";
  const std::string archive = "/home/u/new\t\xff.tar.gz";
  std::ostringstream lines;
  PrintingWorkspace escaped(lines);
  EXPECT_TRUE(escaped.openFile(directory, ""));
  EXPECT_TRUE(escaped.selectFile(archive, "/home/u"));
  EXPECT_EQ(lines.str(), "/tmp/unfurl_0/U_a\\nb\\\\c_0\n/home/u/new\\t\\xff.tar.gz\n");

  std::ostringstream nul;
  PrintingWorkspace raw(nul, PrintingWorkspace::Format::NulTerminated);
  EXPECT_TRUE(raw.openFile(directory, ""));
  EXPECT_TRUE(raw.selectFile(archive, "/home/u"));
  EXPECT_EQ(nul.str(), directory + '\0' + archive + '\0');
}

// A failure as the terminal says it: its message after "Unfurl: ", then the
// tool's words as they are (a line end added, nothing for none); a trace as
// it is.
TEST(TerminalReports, PrintTheMessageThenTheDetailsAndTracesAsTheyAre) {
  std::ostringstream err;
  TerminalReports reports(err);
  reports.showFailure("could not unpack a.zip", "unzip: bad\nsecond line");
  reports.showFailure("refused", "");
  reports.showTrace("shellPath =  /bin/sh\n");
  EXPECT_EQ(err.str(),
            "Unfurl: could not unpack a.zip\nunzip: bad\nsecond line\nUnfurl: refused\nshellPath =  /bin/sh\n");
}

}  // namespace
}  // namespace unfurl
