// The compression service: files selected in the file manager become an
// archive of the kind the chosen action names, saved where the user says.
#include "app/application_delegate.h"
#include "app/traces.h"
#include "config/posix_shell.h"
#include "compression/compression_command.h"
#include "platform/foundation/format.h"
#include "platform/foundation/process_info.h"
#include "utils/string_utils.h"
#include "utils/task.h"

namespace unfurl {
namespace {

// A command that names the items by their bare names runs in one folder,
// where an item of another folder would be missing or, worse, a different
// file of the same name. A file manager's selection comes from one folder;
// one that does not is refused before anything runs. The first item's folder
// and the first other one, when the selection is refused.
std::optional<std::pair<std::string, std::string>> refusedFolders(const std::vector<std::string>& files,
                                                                  const ServiceConfig& entry) {
  auto command = entry.find("command");
  if (command != entry.end() && command->second.isString() && commandNamesItemsOnlyByPath(command->second.string())) {
    return std::nullopt;
  }
  return differentFolders(files);
}

}  // namespace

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

RequestOutcome ApplicationDelegate::compressFilesWithFileExtension(const std::vector<std::string>& files,
                                                                   const std::string& userData) {
  RequestOutcome outcome;
  auto it = servicesDictionary_ ? servicesDictionary_->find(userData) : PlistDictionary::const_iterator();
  if (!servicesDictionary_ || it == servicesDictionary_->end() || !it->second.isDictionary()) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = "no service is named '" + userData + "'";
    return outcome;
  }
  const ServiceConfig& entry = it->second.dictionary();
  const std::string& extension = entry.at("file_extension").string();
  std::string fileType = extension.empty() ? extension : extension.substr(1);
  // Refused before the user is asked where to save it.
  if (auto folders = refusedFolders(files, entry)) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = stringWithFormat(localized("SelectionFromSeveralFolders"), {folders->first, folders->second});
    showErrorMessage(outcome.message, "");
    return outcome;
  }

  ui::SavePanel& panel = platform_.savePanel;
  panel.setTitle(stringWithFormat(localized("CompressFilesToArchiveOfType"), {fileType}));
  panel.setRequiredFileType(fileType);
  if (panel.runModalForDirectory(homeDirectory(), "") != 1) return outcome;
  return compressFilesIntoArchiveUsingConfig(files, panel.filename(), entry);
}

RequestOutcome ApplicationDelegate::compressFilesIntoArchiveUsingConfig(const std::vector<std::string>& files,
                                                                        const std::string& archive,
                                                                        const ServiceConfig& entry) {
  RequestOutcome outcome;
  outcome.subject = archive;
  if (auto folders = refusedFolders(files, entry)) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = stringWithFormat(localized("SelectionFromSeveralFolders"), {folders->first, folders->second});
    showErrorMessage(outcome.message, "");
    return outcome;
  }
  std::optional<std::string> shellPath = shellPathUsingConfiguration(entry);
  std::vector<std::string> shellArgs = shellArgsUsingConfiguration(entry);

  CompressionSubstitutions substitutions =
      compressionSubstitutions(files, archive, wrappedProgramsUsingConfiguration(entry));
  const std::string& sourceDirectory = substitutions.sourceDirectory;
  const std::string& command = entry.at("command").string();

  std::vector<std::string> taskArgs = shellArgs;
  taskArgs.push_back(stringByReplacingValuesInArray(command, substitutions.searches, substitutions.values));

  bool runTask = platform_.userDefaults.boolForKey("RunTask");
  if (platform_.userDefaults.boolForKey("Debug")) {
    showDebugTrace(compressionTrace(sourceDirectory, {shellPath, shellArgs, command, substitutions.searches,
                                                       substitutions.values, taskArgs, runTask}));
  }
  if (!runTask) return outcome;

  TaskResult result;
  if (shellPath && readsPosixShellQuoting(*shellPath)) {
    result = platform_.taskRunner.run(TaskRequest{*shellPath, sourceDirectory, taskArgs});
  } else if (shellPath) {
    // Nothing runs: the quoted names would not be one word to this shell.
    result.terminationStatus = 1;
    result.standardError = nonPosixShellText(*shellPath);
  } else {
    result.terminationStatus = 1;
    result.standardError = noShellConfiguredText();
  }
  if (result.terminationStatus != 0) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = stringWithFormat(localized("ErrorWhileCompressing"), {archive});
    outcome.details = result.standardError;
    showErrorMessage(outcome.message, outcome.details);
    return outcome;
  }
  platform_.workspace.noteFileSystemChanged();
  platform_.workspace.selectFile(archive, stringByDeletingLastPathComponent(archive));
  outcome.status = RequestOutcome::Status::Done;
  outcome.result = archive;
  return outcome;
}

}  // namespace unfurl
