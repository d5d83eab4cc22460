// The terminal's progress line: what runs, then the percent, speed and time
// left, or the time it has run; never wider than the terminal.
#include <gtest/gtest.h>

#include "terminal/terminal_progress.h"

namespace unfurl::terminal {
namespace {

TEST(TerminalProgressLineTest, KnownAndUnknownProgress) {
  struct Case {
    ProgressEstimate estimate;
    double elapsed;
    const char* line;
  };
  const Case cases[] = {
      {{0.423, 38.1e6, 7.2}, 3, "Unpacking a.tar.gz  42%  38.1 MB/s  0:07 left"},
      {{0.05, std::nullopt, std::nullopt}, 1, "Unpacking a.tar.gz  5%"},
      {{1.7, 10.0, std::nullopt}, 1, "Unpacking a.tar.gz  100%  10 B/s"},
      {{0.99, 0.0, std::nullopt}, 1, "Unpacking a.tar.gz  99%"},
      {{}, 65, "Unpacking a.tar.gz  running for 1:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressLine("Unpacking a.tar.gz", c.estimate, c.elapsed, {}, 200), c.line);
}

TEST(TerminalProgressLineTest, TheWordsAreTheLanguagesAndTheLineIsCutToTheWidth) {
  const ProgressWords german{"noch %@", "läuft seit %@"};
  EXPECT_EQ(progressLine("x", {0.5, 1000.0, 5.0}, 2, german, 80), "x  50%  1.0 kB/s  noch 0:05");
  EXPECT_EQ(progressLine("Entpacken", {}, 2, german, 80), "Entpacken  läuft seit 0:02");
  // Counted in characters, and never cut inside one.
  EXPECT_EQ(progressLine("Entpacken", {}, 2, german, 19), "Entpacken  läuft se");
  EXPECT_EQ(progressLine("ääää", {}, 2, german, 3), "äää");
}

}  // namespace
}  // namespace unfurl::terminal
