// The decoder that shows whether a compressed file holds a tar runs under
// the tools' confinement: it reads its standard input and writes only to
// Unfurl's pipe, whatever it tries besides.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "decompression/compressed_tar.h"
#include "support/process.h"
#include "support/tree.h"
#include "utils/confinement.h"

namespace unfurl {
namespace {

class DecoderProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tar behind four bytes libmagic cannot read, and a "decoder" that
    // drops them, after trying to leave a mark beside the file.
    test::makeDirectories(dir_ / "content");
    test::writeFile(dir_ / "content/a.txt", "some text\n");
    test::runSampleTool({"tar", "-cf", dir_ / "inner.tar", "-C", dir_ / "content", "a.txt"});
    test::writeFile(archive_, "XXXX" + test::readFile(dir_ / "inner.tar"));
    test::writeFile(decoder_, "#!/bin/sh\necho escaped > '" + mark_ + "'\nexec tail -c +5\n");
    ASSERT_EQ(::chmod(decoder_.c_str(), 0755), 0);
  }

  test::TempDir dir_{"unfurl-probe"};
  const std::string archive_ = dir_ / "t.zst";
  const std::string decoder_ = dir_ / "decoder";
  const std::string mark_ = dir_ / "mark";
};

TEST_F(DecoderProbeTest, UnconfinedTheDecoderReachesTheFolder) {
  EXPECT_TRUE(holdsTar(archive_, "application/zstd", decoder_));
  EXPECT_TRUE(test::pathExists(mark_));
}

TEST_F(DecoderProbeTest, ConfinedItStillDecodesButWritesNothing) {
  if (confinementSupport().kind == ConfinementSupport::Kind::None) GTEST_SKIP() << "no confinement on this system";
  ConfinementRequest confinement;
  confinement.enabled = true;
  confinement.programs = {decoder_};
  // A writable directory in the request is not the probe's to use.
  confinement.writable = {dir_.path()};
  EXPECT_TRUE(holdsTar(archive_, "application/zstd", decoder_, confinement));
  EXPECT_FALSE(test::pathExists(mark_));
}

TEST_F(DecoderProbeTest, ADecoderThatCannotRunTellsNothing) {
  EXPECT_FALSE(holdsTar(archive_, "application/zstd", dir_ / "missing-decoder"));
  EXPECT_FALSE(holdsTar(archive_, "application/zstd", "no-such-decoder-anywhere"));
}

}  // namespace
}  // namespace unfurl
