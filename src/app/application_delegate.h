// The controller: one instance per run, created by the request handler
// (app/requests.h) when the user interface is loaded, and the delegate of
// the application object. It owns the loaded configuration and the working
// directory; the platform services belong to the front end and are only
// referred to. It holds the start-up and the quit; opening an archive
// (decompression/opening.h), making one (compression/making.h), an entry's
// shell (config/shell_resolution.h) and the supported-types panel
// (infopanel/supported_types.h) are modules of their own, which the request
// handler calls with what they need.
// Every operation runs on the main thread, one request at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/journal.h"
#include "app/platform.h"
#include "config/configuration.h"
#include "ui/ui.h"
#include "utils/unique_directory.h"

namespace unfurl {

class ApplicationDelegate : public ui::ApplicationDelegateInterface {
 public:
  explicit ApplicationDelegate(Platform platform);
  ~ApplicationDelegate() override;
  ApplicationDelegate(const ApplicationDelegate&) = delete;
  ApplicationDelegate& operator=(const ApplicationDelegate&) = delete;

  // --- start-up and quit (app/) ---

  /// Start-up: completes the settings, loads the configuration and makes
  /// the working directory. A failure is scheduled for report from the
  /// main loop, never shown here.
  void startUp();
  void setupUserDefaults();
  /// Shows the start-up failure alert, then asks the application to quit.
  void initializationFailure(const std::string& message);

  bool applicationShouldTerminate() override;
  /// The setting DeleteTempFilesOnQuit as this run has it.
  bool deletesTempFilesOnQuit() const;
  /// Stores the setting DeleteTempFilesOnQuit (the preferences' checkbox)
  /// and saves at once; a save that fails is told in an alert (the setting
  /// then holds for this run only).
  void setDeleteTempFilesOnQuit(bool on);
  /// Why the settings could not be saved at start-up (the path and the
  /// system's reason), for the front end to tell as it tells other settings
  /// problems; empty when they were saved.
  const std::optional<std::string>& settingsSaveProblem() const { return settingsSaveProblem_; }

  // --- state, for the front ends and tests ---

  const std::optional<std::string>& appWorkingDirectory() const { return appWorkingDirectory_; }
  /// The working directory's descriptor; negative when there is none.
  int appWorkingDirectoryDescriptor() const {
    return appWorkingDirectoryHandle_ ? appWorkingDirectoryHandle_->descriptor() : -1;
  }
  /// The configuration loaded at start-up.
  const Configuration& configuration() const { return configuration_; }
  /// Whether start-up scheduled a failure report.
  bool initializationFailed() const { return initializationFailed_; }
  /// Details of configuration files that could not be used (file, line or
  /// entry, what was wrong), for the front end to show beside the alert.
  const std::vector<std::string>& startupProblems() const { return startupProblems_; }

 private:
  std::string localized(const std::string& key) const;

  Platform platform_;

  std::optional<std::string> appWorkingDirectory_;
  /// The working directory held open; extraction directories are made
  /// inside it through this descriptor.
  std::optional<DirectoryHandle> appWorkingDirectoryHandle_;
  /// The working directory in the journal, until the quit decision.
  JournalNote workingDirectoryNote_;
  Configuration configuration_;

  bool initializationFailed_ = false;
  std::vector<std::string> startupProblems_;
  /// Settings of the wrong kind, found before the configuration is read.
  std::vector<std::string> settingsTypeProblems_;
  std::optional<std::string> settingsSaveProblem_;
};

}  // namespace unfurl
