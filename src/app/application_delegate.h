// The controller: one instance per run, created when the user interface is
// loaded (app/interface_loader.h). It owns the loaded configuration, the
// working directory's path and the information panel's rows; the outlets and
// the platform services belong to the front end and are only referred to.
//
// Its work is split by concern over several source files:
//   app/           start-up, quit, report windows
//   config/        the typed configuration; shell, shell arguments and
//                  wrapped programs of one entry
//   compression/   the compression service
//   infopanel/     the supported-types panel
// Every operation runs on the main thread, one request at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bundle.h"
#include "foundation/journal.h"
#include "foundation/property_list.h"
#include "foundation/user_defaults.h"
#include "app/request_outcome.h"
#include "config/configuration.h"
#include "config/wrapped_program.h"
#include "decompression/opening.h"
#include "ui/ui.h"
#include "utils/task.h"
#include "utils/unique_directory.h"

namespace unfurl {

/// One value of the services dictionary as it was read.
using ServiceConfig = PlistDictionary;

/// The platform services the controller uses; all owned by the front end.
struct Platform {
  UserDefaults& userDefaults;
  const Bundle& mainBundle;
  ui::Application& application;
  ui::AlertPanels& alertPanels;
  ui::OpenPanel& openPanel;
  ui::SavePanel& savePanel;
  ui::Workspace& workspace;
  /// Runs the tools; owned by the front end like the rest.
  TaskRunner& taskRunner;
  /// Asks for an archive's password; none: no one can be asked.
  ui::PasswordPanel* passwordPanel = nullptr;
};

class ApplicationDelegate : public ui::ApplicationDelegateInterface, public ui::ServicesProvider, public ui::Reports {
 public:
  ApplicationDelegate(Platform platform, ui::Outlets outlets);
  ~ApplicationDelegate() override;
  ApplicationDelegate(const ApplicationDelegate&) = delete;
  ApplicationDelegate& operator=(const ApplicationDelegate&) = delete;

  // --- start-up and quit (app/) ---

  /// Start-up: completes the settings, loads the configuration, makes the
  /// working directory and styles the report views. A failure is scheduled
  /// for report from the main loop, never shown here.
  void awakeFromNib();
  void setupUserDefaults();
  void applicationDidFinishLaunching() override;
  /// Shows the start-up failure alert, then asks the application to quit.
  void initializationFailure(const std::string& message);

  bool applicationShouldTerminate() override;
  /// The preferences checkbox's action: stores its state and saves at once;
  /// a save that fails is told in an alert (the setting then holds for this
  /// run only).
  void selectedDeleteTempFilesOnQuit(const ui::Checkbox& sender);
  /// Why the settings could not be saved at start-up (the path and the
  /// system's reason), for the front end to tell as it tells other settings
  /// problems; empty when they were saved.
  const std::optional<std::string>& settingsSaveProblem() const { return settingsSaveProblem_; }

  // The reports, shown in the report windows of the outlets.
  void showFailure(const std::string& message, const std::string& details) override;
  void showTrace(const std::string& trace) override;
  ui::Reports& reports() { return *this; }

  // --- configuration (config/) ---

  /// The entry's shell, else the setting DefaultShell; none when neither
  /// is a string.
  std::optional<std::string> shellPathUsingConfiguration(const CommandSettings& entry) const;
  /// The entry's shell arguments, else the setting DefaultShellArgs as one
  /// argument, else none.
  std::vector<std::string> shellArgsUsingConfiguration(const CommandSettings& entry) const;
  /// Each wrapped program's placeholder, and its path in the bundle's
  /// resources (its bare name when the bundle does not carry it).
  WrappedPrograms wrappedProgramsUsingConfiguration(const CommandSettings& entry) const;
  /// The same for an entry as it was read (see commandSettingsFrom).
  std::optional<std::string> shellPathUsingConfiguration(const PlistDictionary& entry) const;
  std::vector<std::string> shellArgsUsingConfiguration(const PlistDictionary& entry) const;
  WrappedPrograms wrappedProgramsUsingConfiguration(const PlistDictionary& entry) const;

  // --- opening archives (decompression/opening.h) ---

  /// What opening an archive needs of the controller and the platform.
  OpeningContext openingContext();

  // --- compression service (compression/) ---

  void compressFilesUserDataError(const ui::Pasteboard& pasteboard, const std::string& userData,
                                  std::string* error) override;
  /// Asks where to save, then makes the archive of the service `userData`
  /// (result: the archive made; NotRun when the panel was cancelled).
  RequestOutcome compressFilesWithFileExtension(const std::vector<std::string>& files, const std::string& userData);
  /// Makes `archive` of `files` with the service `key`, where the user has
  /// chosen already (the desktop's Compress dialog): with `password` when
  /// not null, split into parts of `volumeSize` when not empty. The same
  /// checks come first as before the save panel.
  RequestOutcome compressFilesToArchive(const std::vector<std::string>& files, const std::string& key,
                                        const std::string& archive, const Secret* password,
                                        const std::string& volumeSize);
  RequestOutcome compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files, const std::string& archive,
                                                     const Service& service);
  /// The same, encrypted with `password` (when not null) through the
  /// service's "password_command"; refused for a service without one.
  RequestOutcome compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files, const std::string& archive,
                                                     const Service& service, const Secret* password);
  /// The same split into parts of `volumeSize` (7-Zip's -v form, such as
  /// "100m"; empty: one file) through the service's command for volumes;
  /// refused for a service without one. Parts are ARCHIVE.001 ..., and the
  /// result is the first.
  RequestOutcome compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files, const std::string& archive,
                                                     const Service& service, const Secret* password,
                                                     const std::string& volumeSize);
  /// The same with a service entry as it was read.
  RequestOutcome compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files, const std::string& archive,
                                                     const ServiceConfig& entry);

  // --- information panel (infopanel/) ---

  /// Fills the supported-types panel (version line once, rows built once)
  /// and brings it up.
  void showInfoPanel();
  /// The table's rows, built afresh from the archive-type list.
  PlistArray infoAboutSupportedFileExtensions() const;
  const std::optional<PlistArray>& infoPanelSupportedTypes() const { return infoPanelSupportedTypes_; }

  // --- state, for the front ends and tests ---

  const std::optional<std::string>& appWorkingDirectory() const { return appWorkingDirectory_; }
  /// The working directory's descriptor; negative when there is none.
  int appWorkingDirectoryDescriptor() const {
    return appWorkingDirectoryHandle_ ? appWorkingDirectoryHandle_->descriptor() : -1;
  }
  /// The configuration loaded at start-up.
  const Configuration& configuration() const { return configuration_; }
  /// servicesConfig as it was read; absent when it could not be used.
  const std::optional<PlistDictionary>& servicesDictionary() const { return configuration_.servicesDictionary; }
  /// Whether start-up scheduled a failure report.
  bool initializationFailed() const { return initializationFailed_; }
  /// Details of configuration files that could not be used (file, line or
  /// entry, what was wrong), for the front end to show beside the alert.
  const std::vector<std::string>& startupProblems() const { return startupProblems_; }

 private:
  std::string localized(const std::string& key) const;
  /// Refuses (fills `outcome`, shows the error window) a selection from
  /// several folders for a service that names the items by their bare names.
  bool refuseSelectionFromSeveralFolders(const std::vector<std::string>& files, const Service& service,
                                         RequestOutcome& outcome);
  /// The refusal of a MinimumFreeDiskSpace that is no reserve, in the
  /// user's language; nullopt when it is one (or nothing is to run).
  std::optional<std::string> diskReserveProblem() const;
  /// Refuses (fills `outcome`, shows the error window) a request when
  /// diskReserveProblem has something to say.
  bool refuseBadDiskReserve(RequestOutcome& outcome);
  /// What is refused before the user says where to save: a selection from
  /// several folders, a missing tool (alerted), a bad disk reserve.
  bool refuseBeforeSaving(const std::vector<std::string>& files, const Service& service, RequestOutcome& outcome);
  /// A request the disk guard stopped, told as the localized `key` with
  /// the name of what was unpacked or made, the directory whose disk it
  /// would have filled and the megabytes (10^6 bytes) left then.
  std::string diskGuardMessage(const std::string& key, const std::string& name, const std::string& directory,
                               std::uint64_t bytesLeft) const;

  Platform platform_;
  ui::Outlets outlets_;

  std::optional<std::string> appWorkingDirectory_;
  /// The working directory held open; extraction directories are made
  /// inside it through this descriptor.
  std::optional<DirectoryHandle> appWorkingDirectoryHandle_;
  /// The working directory in the journal, until the quit decision.
  JournalNote workingDirectoryNote_;
  Configuration configuration_;
  std::optional<PlistArray> infoPanelSupportedTypes_;
  std::unique_ptr<ui::TableDataSource> infoTableDataSource_;
  bool infoPanelVersionShown_ = false;

  bool initializationFailed_ = false;
  std::vector<std::string> startupProblems_;
  /// Settings of the wrong kind, found before the configuration is read.
  std::vector<std::string> settingsTypeProblems_;
  std::optional<std::string> settingsSaveProblem_;
};

}  // namespace unfurl
