// Matching a file to its archive type by the end of its name, and opening
// (unpacking) it into a fresh directory that the file viewer then shows.
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

// The extraction directory is "U_" + name + "_" + number, the number at most
// three digits (500 attempts): the name keeps what fits into NAME_MAX.
constexpr std::size_t kDirectoryNameRoom = NAME_MAX - std::char_traits<char>::length("U__") - 3;

// The name part of the extraction directory: dots replaced, and cut to fit,
// never inside a UTF-8 sequence (a continuation byte is never the first
// byte left out).
std::string directoryNamePart(const std::string& nameWithoutExtension) {
  std::string name = stringByReplacing(nameWithoutExtension, ".", "_");
  if (name.size() <= kDirectoryNameRoom) return name;
  std::size_t cut = kDirectoryNameRoom;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back) --cut;
  name.resize(cut);
  return name;
}

// A file name without extension that names no file of its own ("", "." or
// ".." from "..gz" or "...gz") gets its dots replaced by "_", and an empty
// one is "_", so a command writing to DIR/NAME writes a file.
std::string usableName(const std::string& name) {
  if (name.empty()) return "_";
  if (name == "." || name == "..") return stringByReplacing(name, ".", "_");
  return name;
}

// Writes a new file `name` into the open directory `directoryFd`. Whatever
// is there under that name already (a file, a link, a FIFO the archive
// put there) is left alone and nothing is written: the file is never
// opened through a link, never waited on, never truncated.
bool writeNewFileAt(int directoryFd, const char* name, const std::string& contents) {
  const int fd = ::openat(directoryFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && written == contents.size();
}

// An archive may set the mode of its "./" member on the extraction
// directory, mode 000 included; the directory is Unfurl's own and stays
// open to its owner.
void keepOpenToOwner(int directoryFd) {
  struct stat status {};
  if (::fstat(directoryFd, &status) != 0) return;
  if ((status.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(directoryFd, (status.st_mode & 07777) | S_IRWXU);
}

// Whether the open directory has any entry; nullopt (errno set) when it
// cannot be read.
std::optional<bool> hasEntries(int directoryFd) {
  const int fd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  bool found = false;
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  const int readError = errno;
  ::closedir(directory);
  if (!found && readError != 0) {
    errno = readError;
    return std::nullopt;
  }
  return found;
}

// Whether the file system holding the open directory is full: no block
// (or less than 64 KiB) left to an ordinary user, or no inode left.
bool diskIsFull(int directoryFd) {
  struct statvfs status {};
  if (::fstatvfs(directoryFd, &status) != 0) return false;
  const unsigned long long available =
      static_cast<unsigned long long>(status.f_bavail) * (status.f_frsize != 0 ? status.f_frsize : status.f_bsize);
  return available < 64 * 1024 || (status.f_files != 0 && status.f_favail == 0);
}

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

RequestOutcome ApplicationDelegate::decompressFile(const std::string& path) {
  RequestOutcome outcome;
  outcome.subject = path;
  const FileTypeConfig* entry = matchFileToConfig(path);
  if (entry == nullptr) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = path + ": no archive type matches this file's name";
    return outcome;
  }

  std::optional<std::string> shellPath = shellPathUsingConfiguration(*entry);
  std::vector<std::string> shellArgs = shellArgsUsingConfiguration(*entry);

  std::string extension = fileExtensionIn(entry->at("file_extension"), path).value_or("");
  std::string fileName = lastPathComponent(path);
  std::string bundlePath = platform_.mainBundle.bundlePath();
  std::string resourcePath = platform_.mainBundle.resourcePath();
  std::string pathWithoutExtension = stringByDeletingSuffix(path, extension).value_or(path);
  std::string nameWithoutExtension = stringByDeletingSuffix(fileName, extension).value_or(fileName);

  std::string pattern = stringWithFormat("U_%@_%%@", {escapePercentForPattern(directoryNamePart(nameWithoutExtension))});
  if (std::string usable = usableName(nameWithoutExtension); usable != nameWithoutExtension) {
    pathWithoutExtension.replace(pathWithoutExtension.size() - nameWithoutExtension.size(), std::string::npos, usable);
    nameWithoutExtension = usable;
  }
  // Made and then used through its descriptor. Mode 0755 whatever the
  // umask: a directory that group or others may write to is refused.
  std::optional<DirectoryHandle> handle;
  if (appWorkingDirectory_ && appWorkingDirectoryDescriptor() >= 0) {
    handle = createUniqueDirectoryAt(appWorkingDirectoryDescriptor(), *appWorkingDirectory_, pattern,
                                     DirectoryAttributes{0755});
  }
  std::optional<std::string> directory;
  if (handle) directory = handle->path();
  if (!directory) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message =
        stringWithFormat(localized("DecompressionFailedTempDirectoryFailed"), {appWorkingDirectory_.value_or("(null)")});
    platform_.alertPanels.runAlertPanel("Unfurl", outcome.message, localized("DecompressionFailedOK"), std::nullopt,
                                        std::nullopt);
    return outcome;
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
  if (!runTask) return outcome;

  TaskResult result;
  if (shellPath && readsPosixShellQuoting(*shellPath)) {
    result = platform_.taskRunner.run(TaskRequest{*shellPath, *directory, taskArgs, handle->descriptor()});
  } else if (shellPath) {
    // Nothing runs: the quoted names would not be one word to this shell.
    result.terminationStatus = 1;
    result.standardError = nonPosixShellText(*shellPath);
  } else {
    result.terminationStatus = 1;
    result.standardError = noShellConfiguredText();
  }
  // The directory was opened before the run, so a member "./" that takes
  // the owner's access to it cannot keep the check out.
  result.standardError += cleanExtractedTree(handle->descriptor());
  keepOpenToOwner(handle->descriptor());
  const std::optional<bool> unpacked = hasEntries(handle->descriptor());
  const int readError = errno;
  // A run fails by its words or its status, and a run that unpacked
  // nothing has failed too, whatever it said.
  if (!result.standardError.empty() || result.terminationStatus != 0 || unpacked != true) {
    std::string report = result.standardError;
    auto addLine = [&report](const std::string& line) {
      if (!report.empty() && report.back() != '\n') report += '\n';
      report += line + "\n";
    };
    if (!unpacked) {
      addLine("unfurl: " + *directory + " cannot be read: " + std::strerror(readError));
    } else if (!*unpacked && report.empty()) {
      report = localized("NothingWasUnpacked");
    }
    if (report.find("No space left on device") == std::string::npos && diskIsFull(handle->descriptor())) {
      addLine("unfurl: the disk holding " + *directory + " is full");
    }
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = stringWithFormat(localized("ErrorWhileDecompressing"), {path});
    outcome.details = report;
    showErrorMessage(outcome.message, outcome.details);
  } else {
    outcome.status = RequestOutcome::Status::Done;
  }
  if (unpacked != true) return outcome;

  if (platform_.userDefaults.boolForKey("RhapsodyDirHack")) {
    PlistDictionary view;
    view["RootNode"] = *directory;
    view["ViewName"] = platform_.userDefaults.stringForKey("RhapsodyDirViewName").value_or("");
    writeNewFileAt(handle->descriptor(), kDirectoryViewFile, writePropertyList(view));
  }
  platform_.workspace.openFile(*directory, "Workspace");
  outcome.result = *directory;
  return outcome;
}

bool ApplicationDelegate::applicationOpenFile(const std::string& path) {
  decompressFile(path);
  return true;
}

bool ApplicationDelegate::applicationOpenTempFile(const std::string& path) { return applicationOpenFile(path); }

}  // namespace unfurl
