// A settings save that fails is told, never dropped: at start-up the
// controller keeps the reason for its front end, and the preferences
// checkbox brings up an alert. A file or a directory where the store's
// directory or the store should be makes the save fail for every user, root
// included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>

#include "foundation/file_manager.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SettingsSaveTest : public ::testing::Test {
 protected:
  ApplicationDelegate& launch() {
    frontEnd_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    ApplicationDelegate& controller = frontEnd_->start();
    frontEnd_->application.runPostedCalls();
    return controller;
  }
  std::string configDirectory() const { return bundle_.root + "/config"; }

  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> frontEnd_;
};

TEST_F(SettingsSaveTest, AFailedSaveAtStartUpIsKeptForTheFrontEndAndTheRunGoesOn) {
  ASSERT_TRUE(writeContentsToFile(configDirectory(), "a file where the settings directory should be").ok());
  ApplicationDelegate& controller = launch();

  ASSERT_TRUE(controller.settingsSaveProblem());
  EXPECT_THAT(*controller.settingsSaveProblem(), HasSubstr("the settings could not be saved"));
  EXPECT_THAT(*controller.settingsSaveProblem(),
              HasSubstr(configDirectory() + "/unfurl: " + std::strerror(ENOTDIR)));
  EXPECT_FALSE(controller.initializationFailed());
  EXPECT_TRUE(controller.appWorkingDirectory());
  // The shipped defaults hold for this run all the same.
  EXPECT_TRUE(frontEnd_->defaults.stringForKey("TempFilesDirectory"));
  EXPECT_THAT(frontEnd_->alerts.shown, IsEmpty()) << "the front end tells it, as it tells the other settings problems";
}

TEST_F(SettingsSaveTest, ASuccessfulStartHasNoSaveProblem) {
  ApplicationDelegate& controller = launch();
  EXPECT_EQ(controller.settingsSaveProblem(), std::nullopt);
  EXPECT_TRUE(fileExistsAtPath(bundle_.settingsPath));
}

TEST_F(SettingsSaveTest, TheCheckboxTellsAFailedSaveInAnAlert) {
  ApplicationDelegate& controller = launch();
  ASSERT_EQ(controller.settingsSaveProblem(), std::nullopt);
  frontEnd_->requests->setDeleteTempFilesOnQuit(true);
  EXPECT_THAT(frontEnd_->alerts.shown, IsEmpty()) << "a save that worked is not reported";

  // The store's place is taken by a directory: the new file cannot be
  // renamed over it.
  ASSERT_TRUE(removeItem(bundle_.settingsPath).ok());
  ASSERT_TRUE(createDirectory(bundle_.settingsPath).ok());
  frontEnd_->requests->setDeleteTempFilesOnQuit(false);
  ASSERT_EQ(frontEnd_->alerts.shown.size(), 1u);
  const test::AlertRecord& alert = frontEnd_->alerts.shown[0];
  EXPECT_EQ(alert.title, "Unfurl");
  EXPECT_THAT(alert.message, HasSubstr(bundle_.settingsPath + ": " + std::strerror(EISDIR)));
  EXPECT_THAT(alert.message, HasSubstr("for this run only"));
  EXPECT_EQ(alert.alternateButton, std::nullopt);
  EXPECT_FALSE(frontEnd_->defaults.boolForKey("DeleteTempFilesOnQuit")) << "the choice holds for this run";
  EXPECT_EQ(contentsOfDirectory(configDirectory() + "/unfurl").optional(), std::vector<std::string>{"settings.plist"})
      << "the temporary file of the failed save is gone";
}

}  // namespace
}  // namespace unfurl
