// Matching a file to its archive type by the end of its name, and opening
// (unpacking) it into a fresh directory that the file viewer then shows.
#include "app/application_delegate.h"
#include "app/traces.h"
#include "config/posix_shell.h"
#include "decompression/extracted_tree.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/format.h"
#include "platform/foundation/process_info.h"
#include "utils/string_utils.h"
#include "utils/task.h"
#include "utils/unique_directory.h"

#include <fcntl.h>

namespace unfurl {
namespace {

constexpr const char* kDirectoryViewFile = ".dir5_0.wmd";

// The extensions of "file_extension": a list as it is, anything else as a
// list of that one value.
std::vector<std::string> extensionList(const PlistValue& extensions) {
  if (!extensions.isArray()) return {extensions.isString() ? extensions.string() : std::string()};
  std::vector<std::string> list;
  for (const PlistValue& extension : extensions.array()) {
    if (extension.isString()) list.push_back(extension.string());
  }
  return list;
}

}  // namespace

std::vector<std::string> ApplicationDelegate::allSupportedFileExtensions() const {
  std::vector<std::string> types;
  if (!fileTypeConfigArray_) return types;
  for (const PlistValue& entry : *fileTypeConfigArray_) {
    const PlistValue* extensions = entry.objectForKey("file_extension");
    if (extensions == nullptr) continue;
    for (const std::string& extension : extensionList(*extensions)) {
      types.push_back(extension.empty() ? extension : extension.substr(1));
    }
  }
  return types;
}

std::optional<std::string> ApplicationDelegate::fileExtensionIn(const PlistValue& extensions,
                                                               const std::string& matchingString) {
  for (const std::string& extension : extensionList(extensions)) {
    if (stringByDeletingSuffix(matchingString, extension)) return extension;
  }
  return std::nullopt;
}

const FileTypeConfig* ApplicationDelegate::matchFileToConfig(const std::string& path) const {
  if (!fileTypeConfigArray_) return nullptr;
  std::string name = lastPathComponent(path);
  for (const PlistValue& entry : *fileTypeConfigArray_) {
    const PlistValue* extensions = entry.objectForKey("file_extension");
    if (extensions != nullptr && fileExtensionIn(*extensions, name)) return &entry.dictionary();
  }
  return nullptr;
}

void ApplicationDelegate::openArchive() {
  ui::OpenPanel& panel = platform_.openPanel;
  panel.setAllowsMultipleSelection(true);
  std::vector<std::string> types = allSupportedFileExtensions();
  if (panel.runModalForDirectory(homeDirectory(), std::nullopt, types) != 1) return;
  for (const std::string& file : panel.filenames()) decompressFile(file);
}

void ApplicationDelegate::decompressFile(const std::string& path) {
  const FileTypeConfig* entry = matchFileToConfig(path);
  if (entry == nullptr) return;

  std::optional<std::string> shellPath = shellPathUsingConfiguration(*entry);
  std::vector<std::string> shellArgs = shellArgsUsingConfiguration(*entry);

  std::string extension = fileExtensionIn(entry->at("file_extension"), path).value_or("");
  std::string fileName = lastPathComponent(path);
  std::string bundlePath = platform_.mainBundle.bundlePath();
  std::string resourcePath = platform_.mainBundle.resourcePath();
  std::string pathWithoutExtension = stringByDeletingSuffix(path, extension).value_or(path);
  std::string nameWithoutExtension = stringByDeletingSuffix(fileName, extension).value_or(fileName);

  std::string pattern =
      stringWithFormat("U_%@_%%@", {escapePercentForPattern(stringByReplacing(nameWithoutExtension, ".", "_"))});
  std::optional<std::string> directory;
  if (appWorkingDirectory_) directory = createUniqueDirectoryAtPath(*appWorkingDirectory_, pattern, {});
  if (!directory) {
    platform_.alertPanels.runAlertPanel(
        "Unfurl",
        stringWithFormat(localized("DecompressionFailedTempDirectoryFailed"), {appWorkingDirectory_.value_or("(null)")}),
        localized("DecompressionFailedOK"), std::nullopt, std::nullopt);
    return;
  }

  WrappedPrograms wrapped = wrappedProgramsUsingConfiguration(*entry);
  const std::string& command = entry->at("command").string();

  std::vector<std::string> searches = {"%%FILE%%",
                                       "%%FILENAME-WITHOUT_PATH%%",
                                       "%%FILENAME-WITHOUT_FILE_EXTENSION%%",
                                       "%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%%",
                                       "%%FILE_EXTENSION%%",
                                       "%%TEMPORARY_DIRECTORY%%",
                                       "%%APP_BUNDLE_DIRECTORY%%",
                                       "%%APP_RESOURCE_DIRECTORY%%"};
  std::vector<std::string> values = {stringWithShellCharactersQuoted(path),
                                     stringWithShellCharactersQuoted(fileName),
                                     stringWithShellCharactersQuoted(pathWithoutExtension),
                                     stringWithShellCharactersQuoted(nameWithoutExtension),
                                     extension,
                                     stringWithShellCharactersQuoted(*directory),
                                     stringWithShellCharactersQuoted(bundlePath),
                                     stringWithShellCharactersQuoted(resourcePath)};
  searches.insert(searches.end(), wrapped.keys.begin(), wrapped.keys.end());
  values.insert(values.end(), wrapped.values.begin(), wrapped.values.end());

  std::string filledCommand = stringByReplacingValuesInArray(command, searches, values);
  std::vector<std::string> taskArgs = shellArgs;
  taskArgs.push_back(filledCommand);

  bool runTask = platform_.userDefaults.boolForKey("RunTask");
  if (platform_.userDefaults.boolForKey("Debug")) {
    showDebugTrace(decompressionTrace({shellPath, shellArgs, command, searches, values, taskArgs, runTask}));
  }
  if (!runTask) return;

  // Opened before the run: a member "./" may take the owner's access to it.
  DirectoryHandle extracted(*directory, ::open(directory->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  TaskResult result;
  if (shellPath && readsPosixShellQuoting(*shellPath)) {
    result = performTask(*shellPath, *directory, taskArgs);
  } else if (shellPath) {
    // Nothing runs: the quoted names would not be one word to this shell.
    result.terminationStatus = 1;
    result.standardError = nonPosixShellText(*shellPath);
  } else {
    result.terminationStatus = 1;
    result.standardError = noShellConfiguredText();
  }
  result.standardError += extracted.descriptor() >= 0 ? cleanExtractedTree(extracted.descriptor())
                                                      : "unfurl: could not check the unpacked files\n";
  if (!result.standardError.empty() || result.terminationStatus != 0) {
    showErrorMessage(stringWithFormat(localized("ErrorWhileDecompressing"), {path}), result.standardError);
  }

  std::optional<std::vector<std::string>> contents = directoryContentsAtPath(*directory);
  if (!contents || contents->empty()) return;

  if (platform_.userDefaults.boolForKey("RhapsodyDirHack")) {
    PlistDictionary view;
    view["RootNode"] = *directory;
    view["ViewName"] = platform_.userDefaults.stringForKey("RhapsodyDirViewName").value_or("");
    writeFile(stringWithFormat("%@/" + std::string(kDirectoryViewFile), {*directory}), writePropertyList(view));
  }
  platform_.workspace.openFile(*directory, "Workspace");
}

bool ApplicationDelegate::applicationOpenFile(const std::string& path) {
  decompressFile(path);
  return true;
}

bool ApplicationDelegate::applicationOpenTempFile(const std::string& path) { return applicationOpenFile(path); }

}  // namespace unfurl
