// The compression service: files selected in the file manager become an
// archive of the kind the chosen action names, saved where the user says.
#include <fcntl.h>

#include "app/application_delegate.h"
#include "app/command_run.h"
#include "app/preflight.h"
#include "compression/compression_command.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "foundation/file_manager.h"
#include "foundation/journal.h"
#include "utils/string_utils.h"
#include "utils/task.h"
#include "utils/unique_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace unfurl {
namespace {

// A confined tool may write only in the save's private directory, which it
// cannot make beside the destination itself: Unfurl makes it before the run
// (unfurl-save writes the archive there), puts the archive in place after a
// run that succeeded (with unfurl-save --finish, unconfined) and removes it
// in every case.
class SaveDirectory {
 public:
  ~SaveDirectory() {
    if (!path_.empty()) (void)removeItem(path_);
  }
  /// Makes it beside `archive`, noted in the journal until it goes (so a
  /// start after this process was killed removes it); false with errno set
  /// when it cannot be made.
  bool make(const std::string& archive) {
    std::string pattern = pathWithComponents(stringByDeletingLastPathComponent(archive), ".unfurl-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    if (!path_.empty() && path_.front() == '/') note_ = JournalNote::record(JournalKind::kPrivate, path_);
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  JournalNote note_;  // after path_: forgotten once the directory is gone
};

}  // namespace

bool ApplicationDelegate::refuseBadDiskReserve(RequestOutcome& outcome) {
  const std::optional<std::string> problem = diskReserveProblem();
  if (!problem) return false;
  outcome.status = RequestOutcome::Status::Failed;
  outcome.message = *problem;
  showFailure(outcome.message, "");
  return true;
}

// A command that names the items by their bare names runs in one folder,
// where an item of another folder would be missing or, worse, a different
// file of the same name. A file manager's selection comes from one folder;
// one that does not is refused before anything runs, naming the first
// item's folder and the first other one.
bool ApplicationDelegate::refuseSelectionFromSeveralFolders(const std::vector<std::string>& files,
                                                            const Service& service, RequestOutcome& outcome) {
  if (commandNamesItemsOnlyByPath(service.command)) return false;
  std::optional<std::pair<std::string, std::string>> folders = differentFolders(files);
  if (!folders) return false;
  outcome.status = RequestOutcome::Status::Failed;
  outcome.message = stringWithFormat(localized("SelectionFromSeveralFolders"), {folders->first, folders->second});
  showFailure(outcome.message, "");
  return true;
}

void ApplicationDelegate::compressFilesUserDataError(const ui::Pasteboard& pasteboard, const std::string& userData,
                                                     std::string* error) {
  std::vector<std::string> types = pasteboard.types();
  bool hasFilenames = false;
  for (const std::string& type : types) hasFilenames = hasFilenames || type == ui::kFilenamesPboardType;
  std::optional<PlistValue> list = hasFilenames ? pasteboard.propertyListForType(ui::kFilenamesPboardType)
                                                : std::nullopt;
  if (!list || !list->isArray()) {
    if (error != nullptr) *error = localized("ErrorCompressingFiles");
    return;
  }
  std::vector<std::string> files;
  for (const PlistValue& file : list->array()) {
    if (file.isString()) files.push_back(file.string());
  }
  compressFilesWithFileExtension(files, userData);
}

bool ApplicationDelegate::refuseBeforeSaving(const std::vector<std::string>& files, const Service& service,
                                             RequestOutcome& outcome) {
  if (refuseSelectionFromSeveralFolders(files, service, outcome)) return true;
  if (platform_.userDefaults.boolForKey("RunTask")) {
    if (std::optional<std::string> problem =
            missingProgramsMessage(service, false, service.extension, platform_.mainBundle)) {
      outcome.status = RequestOutcome::Status::Failed;
      outcome.message = *problem;
      platform_.alertPanels.runAlertPanel("Unfurl", outcome.message, localized("DecompressionFailedOK"), std::nullopt,
                                          std::nullopt);
      return true;
    }
  }
  return refuseBadDiskReserve(outcome);
}

RequestOutcome ApplicationDelegate::compressFilesToArchive(const std::vector<std::string>& files,
                                                           const std::string& key, const std::string& archive,
                                                           const Secret* password, const std::string& volumeSize) {
  RequestOutcome outcome;
  outcome.subject = archive;
  const Service* service = configuration_.service(key);
  if (service == nullptr) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = "no service is named '" + key + "'";
    return outcome;
  }
  if (refuseBeforeSaving(files, *service, outcome)) return outcome;
  return compressFilesIntoArchiveUsingConfig(files, archive, *service, password, volumeSize);
}

RequestOutcome ApplicationDelegate::compressFilesWithFileExtension(const std::vector<std::string>& files,
                                                                   const std::string& userData) {
  RequestOutcome outcome;
  const Service* service = configuration_.service(userData);
  if (service == nullptr) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = "no service is named '" + userData + "'";
    return outcome;
  }
  const std::string fileType = service->extension.substr(1);
  // Refused before the user is asked where to save it.
  if (refuseBeforeSaving(files, *service, outcome)) return outcome;

  ui::SavePanel& panel = platform_.savePanel;
  panel.setTitle(stringWithFormat(localized("CompressFilesToArchiveOfType"), {fileType}));
  panel.setRequiredFileType(fileType);
  panel.setOffersEncryption(service->passwordCommand.has_value());
  if (panel.runModalForDirectory(homeDirectory(), suggestedArchiveName(files, service->extension)) != 1) {
    return outcome;
  }
  const std::optional<Secret> password = panel.takeEncryptionPassword();
  return compressFilesIntoArchiveUsingConfig(files, panel.filename(), *service, password ? &*password : nullptr);
}

RequestOutcome ApplicationDelegate::compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files,
                                                                        const std::string& archive,
                                                                        const Service& service) {
  return compressFilesIntoArchiveUsingConfig(files, archive, service, nullptr);
}

RequestOutcome ApplicationDelegate::compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files,
                                                                        const std::string& archive,
                                                                        const Service& service,
                                                                        const Secret* password) {
  return compressFilesIntoArchiveUsingConfig(files, archive, service, password, std::string());
}

RequestOutcome ApplicationDelegate::compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files,
                                                                        const std::string& archive,
                                                                        const Service& service,
                                                                        const Secret* password,
                                                                        const std::string& volumeSize) {
  RequestOutcome outcome;
  outcome.subject = archive;
  const std::string serviceName = service.key.empty() ? service.extension : service.key;
  auto refuse = [&](std::string message) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = std::move(message);
    showFailure(outcome.message, "");
    return outcome;
  };
  // Never an archive without the protection asked for, nor one file where
  // parts were asked for.
  if (password != nullptr && !service.passwordCommand) {
    return refuse(stringWithFormat(localized("ServiceCannotEncrypt"), {serviceName}));
  }
  const bool split = !volumeSize.empty();
  if (split && !isVolumeSize(volumeSize)) return refuse(stringWithFormat(localized("BadVolumeSize"), {volumeSize}));
  if (split && service.volumesCommand(password != nullptr) == nullptr) {
    return refuse(stringWithFormat(localized(password != nullptr && service.splitsIntoVolumes()
                                                 ? "ServiceCannotSplitEncrypted"
                                                 : "ServiceCannotSplit"),
                                   {serviceName}));
  }
  if (refuseSelectionFromSeveralFolders(files, service, outcome)) return outcome;
  if (refuseBadDiskReserve(outcome)) return outcome;
  // With a password, the entry's password command makes the archive, and
  // the tool reads the password on its standard input as one line.
  const std::string& commandTemplate = split ? *service.volumesCommand(password != nullptr)
                                       : password != nullptr ? *service.passwordCommand
                                                             : service.command;
  std::optional<Secret> passwordLine;
  if (password != nullptr) {
    passwordLine = *password;
    passwordLine->push_back('\n');
  }
  const WrappedPrograms wrapped = wrappedProgramsUsingConfiguration(service);
  // The size is traced only for a command that can split.
  CompressionSubstitutions substitutions = compressionSubstitutions(
      files, archive, wrapped,
      commandTemplate.find(kVolumeSizePlaceholder) != std::string::npos ? std::optional(volumeSize) : std::nullopt);
  std::string filled = stringByReplacingValuesInArray(commandTemplate, substitutions.searches, substitutions.values);
  ShellCommand command{shellPathUsingConfiguration(service),
                       shellArgsUsingConfiguration(service),
                       commandTemplate,
                       std::move(substitutions.searches),
                       std::move(substitutions.values),
                       std::move(filled),
                       substitutions.sourceDirectory,
                       -1,
                       wrapped.choices,
                       // One file made into an archive: how far the tool has
                       // read it is how far it has come.
                       files.size() == 1 ? files.front() : std::string()};
  if (passwordLine) command.standardInput = &*passwordLine;
  // The archive is written beside its destination (see unfurl-save): the
  // disk guard watches the disk holding that folder.
  const std::string destinationFolder = stringByDeletingLastPathComponent(archive);
  const DirectoryHandle destination(destinationFolder,
                                    ::open(destinationFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  command.diskGuardDescriptor = destination.descriptor();
  // The tool reads the selection and writes only the save's directory.
  command.confinement = toolConfinement(platform_.userDefaults, platform_.mainBundle.bundlePath(), wrapped.values,
                                        appWorkingDirectory_, appWorkingDirectoryDescriptor());
  command.confinement.readable = files;
  // 7-Zip finds each named item by listing its folder.
  if (!command.directory.empty()) command.confinement.listable = {command.directory};
  SaveDirectory saveDirectory;
  if (command.confinement.enabled && platform_.userDefaults.boolForKey("RunTask") &&
      confinementSupport().kind != ConfinementSupport::Kind::None) {
    if (!saveDirectory.make(archive)) {
      outcome.status = RequestOutcome::Status::Failed;
      outcome.message = stringWithFormat(localized("ErrorWhileCompressing"), {archive});
      outcome.details = "unfurl: cannot make a private directory beside " + archive + ": " + std::strerror(errno) + "\n";
      showFailure(outcome.message, outcome.details);
      return outcome;
    }
    command.confinement.writable = {saveDirectory.path()};
    command.confinement.environment = {"UNFURL_SAVE_DIRECTORY=" + saveDirectory.path()};
  }
  std::optional<TaskResult> result =
      runCommand(command, CommandKind::Compression, platform_.userDefaults, platform_.mainBundle, platform_.taskRunner,
                 [this](const std::string& trace) { showTrace(trace); });
  if (!result) return outcome;
  if (result->diskSpaceLeft) {
    // Stopped before the disk filled up; the service's own cleanup removes
    // its unfinished archive, and an old one at the destination stays.
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = diskGuardMessage("DiskGuardStoppedMaking", lastPathComponent(archive), destinationFolder,
                                       *result->diskSpaceLeft);
    outcome.details = result->standardError;
    showFailure(outcome.message, outcome.details);
    return outcome;
  }
  if (result->cancelled) {
    // The service's own cleanup removes its unfinished archive.
    outcome.status = RequestOutcome::Status::Cancelled;
    outcome.details = result->standardError;
    return outcome;
  }
  if (result->terminationStatus == 0 && !saveDirectory.path().empty() &&
      !contentsOfDirectory(saveDirectory.path()).value_or(std::vector<std::string>{}).empty()) {
    const std::string saver = pathWithComponents(platform_.mainBundle.resourcePath(), "unfurl-save");
    TaskResult finished = performTask(saver, saveDirectory.path(),
                                      split ? std::vector<std::string>{"--finish", "--volumes", saveDirectory.path(), archive}
                                            : std::vector<std::string>{"--finish", saveDirectory.path(), archive});
    result->terminationStatus = finished.terminationStatus;
    result->standardError += finished.standardError;
  }
  if (result->terminationStatus != 0) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = stringWithFormat(localized("ErrorWhileCompressing"), {archive});
    outcome.details = result->standardError;
    if (const std::string confined = confinementReportLine(command.confinement, *result,
                                                           [this](const std::string& key) { return localized(key); });
        !confined.empty()) {
      if (!outcome.details.empty() && outcome.details.back() != '\n') outcome.details += '\n';
      outcome.details += confined + "\n";
    }
    showFailure(outcome.message, outcome.details);
    return outcome;
  }
  // A split archive is shown by its first part, the one that opens it.
  const std::string made = split ? archive + ".001" : archive;
  platform_.workspace.noteFileSystemChanged();
  platform_.workspace.selectFile(made, stringByDeletingLastPathComponent(made));
  outcome.status = RequestOutcome::Status::Done;
  outcome.result = made;
  return outcome;
}

RequestOutcome ApplicationDelegate::compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files,
                                                                        const std::string& archive,
                                                                        const ServiceConfig& entry) {
  Service service;
  static_cast<CommandSettings&>(service) = commandSettingsFrom(entry);
  if (auto it = entry.find("file_extension"); it != entry.end() && it->second.isString()) {
    service.extension = it->second.string();
  }
  return compressFilesIntoArchiveUsingConfig(files, archive, service);
}

}  // namespace unfurl
