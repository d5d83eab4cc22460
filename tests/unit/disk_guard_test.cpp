// The disk guard's reserve setting and its decisions from samples of the
// space left.
#include "utils/disk_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace unfurl {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

struct ReserveCase {
  const char* text;
  // The reserve on a disk of 100 GiB and on one of 1 GiB.
  std::uint64_t onALargeDisk;
  std::uint64_t onASmallDisk;
};

class ReserveSettingTest : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ReserveSettingTest, GivesTheSmallerOfItsAmounts) {
  const ReserveCase& c = GetParam();
  const std::optional<DiskReserve> reserve = parseDiskReserve(c.text);
  ASSERT_TRUE(reserve) << c.text;
  EXPECT_EQ(reserve->bytesFor(100 * GiB), c.onALargeDisk) << c.text;
  EXPECT_EQ(reserve->bytesFor(1 * GiB), c.onASmallDisk) << c.text;
  EXPECT_EQ(reserve->off(), c.onALargeDisk == 0) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReserveSettingTest,
    ::testing::Values(ReserveCase{"5% 1G", 1 * GiB, GiB / 20},  // the shipped default
                      ReserveCase{"1G 5%", 1 * GiB, GiB / 20}, ReserveCase{"5%,1G", 1 * GiB, GiB / 20},
                      ReserveCase{"  5% ,  1GiB ", 1 * GiB, GiB / 20}, ReserveCase{"10%", 10 * GiB, GiB / 10},
                      ReserveCase{"100%", 100 * GiB, 1 * GiB}, ReserveCase{"2.5%", 5 * GiB / 2, GiB / 40},
                      ReserveCase{"512M", 512 * MiB, 512 * MiB}, ReserveCase{"512mb", 512 * MiB, 512 * MiB},
                      ReserveCase{"1.5G", 3 * GiB / 2, 3 * GiB / 2}, ReserveCase{"2t", 2048 * GiB, 2048 * GiB},
                      ReserveCase{"4096", 4096, 4096}, ReserveCase{"4096B", 4096, 4096},
                      ReserveCase{"64K 1M", 64 * KiB, 64 * KiB},
                      // Off: a zero, whatever else is given.
                      ReserveCase{"0", 0, 0}, ReserveCase{"0%", 0, 0}, ReserveCase{"5% 0", 0, 0},
                      ReserveCase{"0M", 0, 0}));

TEST(ReserveSettingTest, RefusesWhatIsNoReserve) {
  for (const char* text : {"", "   ", "abc", "-1", "5%%", "101%", "1X", "1 2 3", "1,", ",1", "1,,2", "1G5", ".%", "%",
                           "1e3", "G", "1 GB", "5 %", "99999999999T", "1.5.5G", "YES"}) {
    EXPECT_FALSE(parseDiskReserve(text)) << "\"" << text << "\"";
  }
}

// ---------------------------------------------------------------------------
// The decisions.

using Verdict = DiskWatch::Verdict;

// A tool writing `bytesPerSecond` from `start` bytes left, sampled every
// `interval` seconds: the space left at the sample that stopped it, or
// nullopt when none did before the disk was full.
std::optional<std::uint64_t> spaceLeftAtStop(DiskWatch& watch, std::uint64_t start, double bytesPerSecond,
                                             double interval) {
  for (int sample = 0;; ++sample) {
    const double seconds = sample * interval;
    const double written = bytesPerSecond * seconds;
    if (written >= static_cast<double>(start)) return std::nullopt;
    const auto left = start - static_cast<std::uint64_t>(written);
    if (watch.add(seconds, left) == Verdict::Stop) return left;
  }
}

struct WriterCase {
  const char* name;
  double bytesPerSecond;
  double interval;
};

class DiskWatchTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(DiskWatchTest, StopsAWriterWithATenthOfASecondOfItsSpeedToSpare) {
  const WriterCase& c = GetParam();
  const std::uint64_t reserve = 100 * MiB;
  DiskWatch watch(reserve);
  const std::optional<std::uint64_t> left = spaceLeftAtStop(watch, 20 * GiB, c.bytesPerSecond, c.interval);
  ASSERT_TRUE(left) << "the disk filled up";
  EXPECT_TRUE(watch.stopped());
  EXPECT_EQ(watch.availableAtStop(), *left);
  // Stopped at the first sample within the reserve, the slack and a tenth
  // of a second of writing (a KiB allowed for the rounding of the speed)...
  const double threshold =
      static_cast<double>(reserve + kDiskGuardSlackBytes) + c.bytesPerSecond * kDiskGuardLookAheadSeconds;
  EXPECT_LT(static_cast<double>(*left), threshold + KiB);
  EXPECT_GE(static_cast<double>(*left) + c.bytesPerSecond * c.interval + KiB, threshold);
  // ...so that what it writes until the next sample leaves the reserve and
  // the slack whole.
  EXPECT_GE(static_cast<double>(*left) - c.bytesPerSecond * c.interval,
            static_cast<double>(reserve + kDiskGuardSlackBytes));
}

INSTANTIATE_TEST_SUITE_P(Writers, DiskWatchTest,
                         ::testing::Values(WriterCase{"AHardDisk", 150e6, kDiskGuardIntervalSeconds},
                                           WriterCase{"MemoryAtFullSpeed", 2e9, kDiskGuardIntervalSeconds},
                                           // A watcher held up: samples 50 ms apart.
                                           WriterCase{"SampledLate", 400e6, 0.05}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(DiskWatchTest, ADiskAtItsReserveStopsTheRunAtTheFirstSample) {
  DiskWatch watch(100 * MiB);
  EXPECT_EQ(watch.add(0, 100 * MiB + kDiskGuardSlackBytes - 1), Verdict::Stop);
  EXPECT_EQ(watch.availableAtStop(), 100 * MiB + kDiskGuardSlackBytes - 1);
}

TEST(DiskWatchTest, AToolThatWritesNothingIsNeverStopped) {
  DiskWatch watch(100 * MiB);
  for (int sample = 0; sample < 1000; ++sample) {
    ASSERT_EQ(watch.add(sample * 0.002, 100 * MiB + kDiskGuardSlackBytes), Verdict::Go) << sample;
  }
  EXPECT_FALSE(watch.stopped());
  EXPECT_EQ(watch.headroom(), kDiskGuardSlackBytes);
}

TEST(DiskWatchTest, AStoppedRunThatGoesOnWritingIsKilledOnce) {
  DiskWatch watch(100 * MiB);
  ASSERT_EQ(watch.add(0, 101 * MiB), Verdict::Stop);
  EXPECT_EQ(watch.add(0.002, 101 * MiB - kDiskGuardSlackBytes), Verdict::Go);
  EXPECT_EQ(watch.add(0.004, 101 * MiB - kDiskGuardSlackBytes - 1), Verdict::Kill);
  EXPECT_EQ(watch.add(0.006, 90 * MiB), Verdict::Go);
}

TEST(DiskWatchTest, AStoppedRunThatCleansUpIsLeftToEnd) {
  DiskWatch watch(100 * MiB);
  ASSERT_EQ(watch.add(0, 101 * MiB), Verdict::Stop);
  for (int sample = 1; sample < 100; ++sample) EXPECT_EQ(watch.add(sample * 0.002, 101 * MiB + sample * MiB), Verdict::Go);
}

// A burst measured over a short gap between a late sample and a prompt
// one counts over the sampling interval, not as an endless speed.
TEST(DiskWatchTest, SamplesCloserThanTheIntervalMakeNoEndlessSpeed) {
  DiskWatch watch(1 * MiB);
  ASSERT_EQ(watch.add(0, 10 * GiB), Verdict::Go);
  ASSERT_EQ(watch.add(0.0000001, 10 * GiB - MiB), Verdict::Go);
  EXPECT_EQ(watch.headroom(),
            kDiskGuardSlackBytes + static_cast<std::uint64_t>(MiB / kDiskGuardIntervalSeconds * kDiskGuardLookAheadSeconds));
}

}  // namespace
}  // namespace unfurl
