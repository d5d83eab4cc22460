#include "utils/error_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace unfurl {
namespace {

constexpr std::size_t kHead = kStandardErrorHeadBytes;
constexpr std::size_t kTail = kStandardErrorTailBytes;

// `size` bytes that differ from place to place, so that a byte kept from
// the wrong place shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

std::string kept(const std::string& written) {
  if (written.size() <= kHead + kTail) return written;
  return written.substr(0, kHead) + standardErrorLeftOutLine(written.size() - kHead - kTail) +
         written.substr(written.size() - kTail);
}

// Whatever the sizes of the pieces it comes in (one byte, a whole ring and
// more, pieces that wrap the ring), the first and the last bytes are kept
// with the count of those between.
TEST(ErrorBufferTest, KeepsTheFirstAndTheLastBytesInPiecesOfAnySize) {
  const std::size_t sizes[] = {0, 1, kHead - 1, kHead, kHead + 1, kHead + kTail, kHead + kTail + 1,
                               3 * (kHead + kTail) + 12345};
  std::mt19937 random(7);
  for (const std::size_t size : sizes) {
    for (const std::size_t largest : {std::size_t{1} << 10, std::size_t{1} << 16, 3 * kTail}) {
      if (largest == (std::size_t{1} << 10) && size > kHead + kTail + 1) continue;  // slow, and nothing new
      const std::string written = pattern(size);
      ErrorBuffer buffer;
      std::size_t at = 0;
      while (at < size) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + random() % largest);
        buffer.append(written.data() + at, piece);
        at += piece;
      }
      std::string out = "before|";
      buffer.moveInto(out);
      EXPECT_TRUE(out == "before|" + kept(written)) << size << " bytes in pieces of up to " << largest;
      std::string again;
      buffer.moveInto(again);
      EXPECT_EQ(again, "") << "moveInto empties the buffer";
    }
  }
}

}  // namespace
}  // namespace unfurl
