#include "compression/making.h"

#include <fcntl.h>

#include "app/command_run.h"
#include "app/preflight.h"
#include "compression/compression_command.h"
#include "config/shell_resolution.h"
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

std::string localized(const MakingContext& context, const std::string& key) {
  return context.bundle.localizedString(key, "", "");
}

RequestOutcome failed(std::string message,
                      RequestOutcome::Presentation presentation = RequestOutcome::Presentation::Report) {
  RequestOutcome outcome;
  outcome.status = RequestOutcome::Status::Failed;
  outcome.message = std::move(message);
  outcome.presentation = presentation;
  return outcome;
}

}  // namespace

// A command that names the items by their bare names runs in one folder,
// where an item of another folder would be missing or, worse, a different
// file of the same name. A file manager's selection comes from one folder;
// one that does not is refused before anything runs, naming the first
// item's folder and the first other one.
std::optional<RequestOutcome> refuseBeforeSaving(const MakingContext& context, const std::vector<std::string>& files,
                                                 const Service& service) {
  if (!commandNamesItemsOnlyByPath(service.command)) {
    if (std::optional<std::pair<std::string, std::string>> folders = differentFolders(files)) {
      return failed(stringWithFormat(localized(context, "SelectionFromSeveralFolders"),
                                     {folders->first, folders->second}));
    }
  }
  if (context.settings.boolForKey("RunTask")) {
    if (std::optional<std::string> problem =
            missingProgramsMessage(service, false, service.extension, context.bundle)) {
      return failed(*problem, RequestOutcome::Presentation::Alert);
    }
  }
  if (std::optional<std::string> problem = diskReserveProblem(context.settings, context.bundle)) return failed(*problem);
  return std::nullopt;
}

RequestOutcome compressFilesWithFileExtension(const MakingContext& context, ui::SavePanel& panel,
                                              const std::vector<std::string>& files, const Service& service) {
  const std::string fileType = service.extension.substr(1);
  panel.setTitle(stringWithFormat(localized(context, "CompressFilesToArchiveOfType"), {fileType}));
  panel.setRequiredFileType(fileType);
  panel.setOffersEncryption(service.passwordCommand.has_value());
  if (panel.run(homeDirectory(), suggestedArchiveName(files, service.extension)) != 1) return RequestOutcome{};
  const std::optional<Secret> password = panel.takeEncryptionPassword();
  return compressFilesIntoArchiveUsingConfig(context, files, panel.filename(), service,
                                             password ? &*password : nullptr);
}

RequestOutcome compressFilesIntoArchiveUsingConfig(const MakingContext& context, const std::vector<std::string>& files,
                                                   const std::string& archive, const Service& service,
                                                   const Secret* password, const std::string& volumeSize) {
  RequestOutcome outcome;
  outcome.subject = archive;
  const std::string serviceName = service.key.empty() ? service.extension : service.key;
  auto refuse = [&](std::string message) {
    RequestOutcome refused = failed(std::move(message));
    refused.subject = archive;
    return refused;
  };
  // Never an archive without the protection asked for, nor one file where
  // parts were asked for.
  if (password != nullptr && !service.passwordCommand) {
    return refuse(stringWithFormat(localized(context, "ServiceCannotEncrypt"), {serviceName}));
  }
  const bool split = !volumeSize.empty();
  if (split && !isVolumeSize(volumeSize)) {
    return refuse(stringWithFormat(localized(context, "BadVolumeSize"), {volumeSize}));
  }
  if (split && service.volumesCommand(password != nullptr) == nullptr) {
    return refuse(stringWithFormat(localized(context, password != nullptr && service.splitsIntoVolumes()
                                                 ? "ServiceCannotSplitEncrypted"
                                                 : "ServiceCannotSplit"),
                                   {serviceName}));
  }
  // With a password, the entry's password command makes the archive, and
  // the tool reads the password on its standard input as one line.
  const std::string& commandTemplate = split ? *service.volumesCommand(password != nullptr)
                                       : password != nullptr ? *service.passwordCommand
                                                             : service.command;
  const std::optional<Secret> passwordLine =
      password != nullptr ? std::optional<Secret>(standardInputLine(*password)) : std::nullopt;
  const WrappedPrograms wrapped = wrappedProgramsUsingConfiguration(service, context.bundle);
  // The size is traced only for a command that can split.
  CompressionSubstitutions substitutions = compressionSubstitutions(
      files, archive, wrapped,
      commandTemplate.find(kVolumeSizePlaceholder) != std::string::npos ? std::optional(volumeSize) : std::nullopt);
  std::string filled = stringByReplacingValuesInArray(commandTemplate, substitutions.searches, substitutions.values);
  ShellCommand command{shellPathUsingConfiguration(service, context.settings),
                       shellArgsUsingConfiguration(service, context.settings),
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
  command.confinement = toolConfinement(context.settings, context.bundle.bundlePath(), wrapped.values,
                                        context.workingDirectory, context.workingDirectoryDescriptor);
  command.confinement.readable = files;
  // 7-Zip finds each named item by listing its folder.
  if (!command.directory.empty()) command.confinement.listable = {command.directory};
  SaveDirectory saveDirectory;
  if (command.confinement.enabled && context.settings.boolForKey("RunTask") &&
      confinementSupport().kind != ConfinementSupport::Kind::None) {
    if (!saveDirectory.make(archive)) {
      outcome.status = RequestOutcome::Status::Failed;
      outcome.message = stringWithFormat(localized(context, "ErrorWhileCompressing"), {archive});
      outcome.details = "unfurl: cannot make a private directory beside " + archive + ": " + std::strerror(errno) + "\n";
      return outcome;
    }
    command.confinement.writable = {saveDirectory.path()};
    command.confinement.environment = {"UNFURL_SAVE_DIRECTORY=" + saveDirectory.path()};
  }
  std::optional<TaskResult> result =
      runCommand(command, CommandKind::Compression, context.settings, context.bundle, context.taskRunner,
                 [&context](const std::string& trace) { context.reports.showTrace(trace); });
  if (!result) return outcome;
  if (result->diskSpaceLeft) {
    // Stopped before the disk filled up; the service's own cleanup removes
    // its unfinished archive, and an old one at the destination stays.
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = diskGuardMessage(context.bundle, "DiskGuardStoppedMaking", lastPathComponent(archive),
                                       destinationFolder, *result->diskSpaceLeft);
    outcome.details = result->standardError;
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
    const std::string saver = pathWithComponents(context.bundle.resourcePath(), "unfurl-save");
    TaskResult finished = performTask(saver, saveDirectory.path(),
                                      split ? std::vector<std::string>{"--finish", "--volumes", saveDirectory.path(), archive}
                                            : std::vector<std::string>{"--finish", saveDirectory.path(), archive});
    result->terminationStatus = finished.terminationStatus;
    result->standardError += finished.standardError;
  }
  if (result->terminationStatus != 0) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = stringWithFormat(localized(context, "ErrorWhileCompressing"), {archive});
    outcome.details = result->standardError;
    if (const std::string confined =
            confinementReportLine(command.confinement, *result,
                                  [&context](const std::string& key) { return localized(context, key); });
        !confined.empty()) {
      if (!outcome.details.empty() && outcome.details.back() != '\n') outcome.details += '\n';
      outcome.details += confined + "\n";
    }
    return outcome;
  }
  // A split archive is shown by its first part, the one that opens it.
  const std::string made = split ? archive + ".001" : archive;
  context.workspace.noteFileSystemChanged();
  context.workspace.selectFile(made, stringByDeletingLastPathComponent(made));
  outcome.status = RequestOutcome::Status::Done;
  outcome.result = made;
  return outcome;
}

}  // namespace unfurl
