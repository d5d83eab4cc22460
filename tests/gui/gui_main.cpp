// One QApplication for the whole test program, on the offscreen platform
// unless the environment names another (tests never need a display).
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_ACCESSIBILITY", "0", 0);
  // The windows' texts come from the bundle's strings tables: the built
  // bundle's, unless a test makes its own.
  ::setenv("UNFURL_BUNDLE", UNFURL_BUNDLE_DIR, 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
