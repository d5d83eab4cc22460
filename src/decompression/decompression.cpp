// Matching a file to its archive type (by the end of its name, then the
// same ignoring case, then by its content), and opening (unpacking) it into
// a fresh directory that the file viewer then shows.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <magic.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "app/application_delegate.h"
#include "app/command_run.h"
#include "app/preflight.h"
#include "app/traces.h"
#include "decompression/backslash_names.h"
#include "decompression/compressed_tar.h"
#include "decompression/extracted_tree.h"
#include "decompression/name_encoding.h"
#include "decompression/outside_links.h"
#include "decompression/opening_command.h"
#include "decompression/volume_set.h"
#include "decompression/unpack_here.h"
#include "decompression/password_retry.h"
#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "foundation/path.h"
#include "foundation/process_info.h"
#include "utils/string_utils.h"
#include "utils/task.h"
#include "utils/unique_directory.h"

namespace unfurl {
namespace {

constexpr const char* kDirectoryViewFile = ".dir5_0.wmd";

// Whether the file system holding the open directory is full: no block
// (or less than 64 KiB) left to an ordinary user, or no inode left.
bool diskIsFull(int directoryFd) {
  struct statvfs status {};
  if (::fstatvfs(directoryFd, &status) != 0) return false;
  const unsigned long long available =
      static_cast<unsigned long long>(status.f_bavail) * (status.f_frsize != 0 ? status.f_frsize : status.f_bsize);
  return available < 64 * 1024 || (status.f_files != 0 && status.f_favail == 0);
}

// The content type libmagic reads in the file at `path` ("application/zip"),
// empty when it cannot say. Only a regular file is read, opened so that a
// FIFO put in its place is not waited on, and libmagic does not look into
// compressed data, so that a .tar.gz reads as application/gzip. The magic
// database is opened once and kept; a cookie serves one call at a time.
std::string contentTypeOf(const std::string& path) {
  static std::mutex mutex;
  static magic_t cookie = [] {
    magic_t opened = ::magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_ENCODING);
    if (opened != nullptr && ::magic_load(opened, nullptr) != 0) {
      ::magic_close(opened);
      opened = nullptr;
    }
    return opened;
  }();
  if (cookie == nullptr) return {};
  // A device is never opened (opening some has effects of its own); the
  // descriptor is checked again, as the name may change in between.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string type;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    std::lock_guard<std::mutex> lock(mutex);
    if (const char* found = ::magic_descriptor(cookie, fd)) type = found;
    // A file of one type that holds another (MacBinary around StuffIt)
    // can be reported as several lines: the first is the file's own.
    type = type.substr(0, type.find('\n'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\r')) type.pop_back();
  }
  ::close(fd);
  return type;
}

// The first kSignatureReach bytes of the regular file at `path` (all of a
// shorter one); empty when it cannot be read.
std::string fileHead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string head;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    head.resize(kSignatureReach);
    std::size_t filled = 0;
    while (filled < head.size()) {
      const ssize_t n = ::read(fd, head.data() + filled, head.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    head.resize(filled);
  }
  ::close(fd);
  return head;
}

// The archive type of a file, the extension the placeholders cut off its
// name, and how it was found.
struct FileMatch {
  const ArchiveType* type = nullptr;
  std::string extension;
  MatchKind kind = MatchKind::ByName;
  std::string mimeType;
};

// The program that decodes `compression` for the tar form `tarForm`: the
// tool chosen for its wrapped program, or its bundled copy, or its name.
std::string tarDecoder(const ArchiveType& tarForm, const std::string& compression, const Bundle& bundle) {
  auto it = tarForm.compressedTarTypes.find(compression);
  if (it == tarForm.compressedTarTypes.end()) return {};
  if (auto tool = tarForm.chosenTools.find(it->second); tool != tarForm.chosenTools.end()) return tool->second.program;
  return bundle.pathForResource(it->second, "").value_or(it->second);
}

// The entry that opens the file as the compressed tar it is, when its
// content type `compression` is one a tar form lists and a tar is inside;
// `compression` must be one of `allowed` when that is given.
const ArchiveType* tarFormHolding(const Configuration& configuration, const std::string& path,
                                  const std::string& compression, const Bundle& bundle,
                                  const std::vector<std::string>* allowed = nullptr) {
  const ArchiveType* tarForm = configuration.tarFormFor(compression);
  if (tarForm == nullptr) return nullptr;
  if (allowed != nullptr && std::find(allowed->begin(), allowed->end(), compression) == allowed->end()) return nullptr;
  return holdsTar(path, compression, tarDecoder(*tarForm, compression, bundle)) ? tarForm : nullptr;
}

// Whether some tar form lists one of the content types of `type`, which
// is not one itself: a plain compressed file (".gz") that may hold a tar.
bool mayHoldTar(const Configuration& configuration, const ArchiveType& type) {
  if (!type.compressedTarTypes.empty()) return false;
  return std::any_of(type.mimeTypes.begin(), type.mimeTypes.end(),
                     [&](const std::string& mime) { return configuration.tarFormFor(mime) != nullptr; });
}

// By the end of the name as the entries spell it, the first entry winning;
// failing that the same ignoring case; failing that by the content type.
// A file found as a plain compressed one, by either, that holds a tar opens
// as that compressed tar, the extension of its name still cut.
FileMatch matchFile(const Configuration& configuration, const std::string& path, const Bundle& bundle) {
  FileMatch match;
  const std::string name = lastPathComponent(path);
  if ((match.type = configuration.archiveTypeFor(path))) {
    match.extension = match.type->extensionEnding(path).value_or("");
  } else if ((match.type = configuration.archiveTypeIgnoringCaseFor(path))) {
    match.kind = MatchKind::ByNameIgnoringCase;
    match.extension = match.type->extensionEndingIgnoringCase(name).value_or("");
  }
  if (match.type != nullptr) {
    if (mayHoldTar(configuration, *match.type)) {
      const std::string compression = contentTypeOf(path);
      if (const ArchiveType* tarForm =
              tarFormHolding(configuration, path, compression, bundle, &match.type->mimeTypes)) {
        match.type = tarForm;
        match.mimeType = std::string("application/x-tar in ") + compression;
      }
    }
    return match;
  }
  match.kind = MatchKind::ByContent;
  match.mimeType = contentTypeOf(path);
  if (const ArchiveType* tarForm = tarFormHolding(configuration, path, match.mimeType, bundle)) {
    match.type = tarForm;
    match.mimeType = "application/x-tar in " + match.mimeType;
    return match;
  }
  match.type = configuration.archiveTypeForMimeType(match.mimeType);
  if (match.type == nullptr) {
    // A format libmagic has no name for: the entries' own signatures.
    const auto [type, signature] = configuration.archiveTypeForSignature(fileHead(path));
    if (type != nullptr) {
      match.type = type;
      match.mimeType += (match.mimeType.empty() ? "" : ", ") + std::string("signature ") + signature->text;
    }
  }
  return match;
}

// What the tool may read of the user's: the archive, and beside it the
// other parts a split set may have, the files whose names are the
// archive's up to its first dot, then a dot or a digit, with a digit
// after that ("a.7z.002", "a.part2.rar", "a.z01", "a.r00", "a2.swm").
std::vector<std::string> requestFiles(const std::string& archive) {
  std::vector<std::string> files{archive};
  const std::string name = lastPathComponent(archive);
  const std::string stem = name.substr(0, name.find('.'));
  if (stem.empty()) return files;
  const std::string folder = stringByDeletingLastPathComponent(archive);
  const Result<std::vector<std::string>> siblings = contentsOfDirectory(folder.empty() ? "." : folder);
  if (!siblings) return files;
  for (const std::string& sibling : *siblings) {
    if (sibling == name || sibling.size() <= stem.size() || sibling.compare(0, stem.size(), stem) != 0) continue;
    const char next = sibling[stem.size()];
    if (next != '.' && (next < '0' || next > '9')) continue;
    if (sibling.find_first_of("0123456789", stem.size()) == std::string::npos) continue;
    files.push_back(pathWithComponents(folder, sibling));
  }
  return files;
}

}  // namespace

std::string ApplicationDelegate::toolWarningsNote(const ArchiveType& type, const TaskResult& result) const {
  if (result.cancelled || !type.onlyWarns(result.standardError, result.terminationStatus)) return {};
  std::string note;
  std::size_t start = 0;
  while (start < result.standardError.size()) {
    std::size_t end = result.standardError.find('\n', start);
    if (end == std::string::npos) end = result.standardError.size();
    const std::string line = result.standardError.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    note += "unfurl: " + stringWithFormat(localized("ToolOnlyWarned"), {line}) + "\n";
  }
  return note;
}

std::string ApplicationDelegate::describeBackslashSplit(const BackslashSplit& split) const {
  if (split.left.empty()) return {};
  std::string names;
  for (const std::string& name : split.left) names += (names.empty() ? "" : ", ") + stringEscapedAsOneLine(name);
  return "unfurl: " + stringWithFormat(localized("BackslashNamesLeft"), {std::to_string(split.left.size()), names}) +
         "\n";
}

std::vector<std::string> ApplicationDelegate::allSupportedFileExtensions() const {
  std::vector<std::string> types;
  if (!configuration_.archiveTypes) return types;
  std::set<std::string> listed;
  for (const ArchiveType& type : *configuration_.archiveTypes) {
    for (const std::string& extension : type.extensions) {
      if (listed.insert(extension).second) types.push_back(extension.substr(1));
    }
  }
  return types;
}

std::optional<std::string> ApplicationDelegate::fileExtensionIn(const PlistValue& extensions,
                                                               const std::string& matchingString) {
  ArchiveType type;
  type.extensions = stringList(extensions);
  return type.extensionEnding(matchingString);
}

const ArchiveType* ApplicationDelegate::matchFileToConfig(const std::string& path) const {
  // A later part of a split archive is of the type of the set's first part.
  const std::optional<VolumeSet> volumes = volumeSetFor(path, fileSystemVolumeProbe());
  return matchFile(configuration_, volumes ? volumes->firstPart : path, platform_.mainBundle).type;
}

std::vector<std::string> ApplicationDelegate::chooseArchivesToOpen() {
  ui::OpenPanel& panel = platform_.openPanel;
  panel.setAllowsMultipleSelection(true);
  std::vector<std::string> types = allSupportedFileExtensions();
  if (panel.runModalForDirectory(homeDirectory(), std::nullopt, types) != 1) return {};
  return panel.filenames();
}

void ApplicationDelegate::openArchive() {
  for (const std::string& file : chooseArchivesToOpen()) decompressFile(file);
}

RequestOutcome ApplicationDelegate::decompressFile(const std::string& opened) {
  // A split archive opens from its first part, and only with every part.
  const std::optional<VolumeSet> volumes = volumeSetFor(opened, fileSystemVolumeProbe());
  const std::string& path = volumes ? volumes->firstPart : opened;
  RequestOutcome outcome;
  outcome.subject = path;
  // What can be told before anything is made or run.
  auto refuse = [this, &outcome](const std::string& message) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = message;
    platform_.alertPanels.runAlertPanel("Unfurl", outcome.message, localized("DecompressionFailedOK"), std::nullopt,
                                        std::nullopt);
    return outcome;
  };
  if (volumes && volumes->missingCount > volumes->missingParts.size()) {
    return refuse(stringWithFormat(localized("SplitArchivePartsMissing"),
                                   {opened, std::to_string(volumes->missingCount),
                                    componentsJoinedByString(volumes->missingParts, ", ")}));
  }
  if (volumes && !volumes->missingParts.empty()) {
    return refuse(stringWithFormat(localized("SplitArchivePartMissing"),
                                   {opened, componentsJoinedByString(volumes->missingParts, ", ")}));
  }
  // Every part is read by the tool: one that is a FIFO, a device or a
  // folder would keep it waiting or reading for ever.
  if (volumes) {
    for (const std::string& part : volumes->parts) {
      if (std::optional<std::string> problem = fileProblemMessage(fileProblem(part), part, platform_.mainBundle)) {
        return refuse(stringWithFormat(localized("SplitArchivePartProblem"), {opened, *problem}));
      }
    }
  }
  const FileMatch match = matchFile(configuration_, path, platform_.mainBundle);
  const ArchiveType* type = match.type;
  if (type == nullptr) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = path + ": no archive type matches this file's name";
    return outcome;
  }
  const OpeningNames names = openingNames(path, match.extension);
  if (platform_.userDefaults.boolForKey("RunTask")) {
    const std::string extension = !match.extension.empty() ? match.extension : type->extensions.front();
    if (std::optional<std::string> problem = missingProgramsMessage(*type, true, extension, platform_.mainBundle)) {
      return refuse(*problem);
    }
  }
  if (std::optional<std::string> problem = diskReserveProblem()) return refuse(*problem);

  // Made and then used through its descriptor. Mode 0755 whatever the
  // umask: a directory that group or others may write to is refused.
  std::optional<DirectoryHandle> handle;
  // Unpacked next to the archive: into a private directory beside it,
  // whose result is moved into place once the tool has finished (and
  // which goes, with whatever is in it, when the request ends otherwise).
  std::optional<UnpackHere> beside;
  // Said with the outcome when the archive's folder was not safe for that.
  std::string hereNote;
  if (platform_.userDefaults.boolForKey("UnpackNextToArchive")) {
    UnpackHere::Refusal refusal;
    DirectoryHandle work;
    beside = UnpackHere::prepare(path, &work, &refusal);
    if (beside) {
      handle = std::move(work);
    } else if (!refusal.unsafeReason.empty()) {
      hereNote = "unfurl: " +
                 stringWithFormat(localized("UnpackHereFolderUnsafe"), {path, refusal.folder, refusal.unsafeReason}) +
                 "\n";
    } else {
      return refuse(refusal.errorNumber == EACCES || refusal.errorNumber == EPERM || refusal.errorNumber == EROFS
                        ? stringWithFormat(localized("UnpackHereFolderNotWritable"), {path, refusal.folder})
                        : stringWithFormat(localized("UnpackHereFolderFailed"),
                                           {path, refusal.folder, std::strerror(refusal.errorNumber)}));
    }
  }
  if (!handle && !beside && appWorkingDirectory_ && appWorkingDirectoryDescriptor() >= 0) {
    handle = createUniqueDirectoryAt(appWorkingDirectoryDescriptor(), *appWorkingDirectory_, names.directoryPattern,
                                     DirectoryAttributes{0755})
                 .optional();
  }
  if (!handle) {
    return refuse(
        stringWithFormat(localized("DecompressionFailedTempDirectoryFailed"), {appWorkingDirectory_.value_or("(null)")}));
  }
  const std::string directory = handle->path();

  const WrappedPrograms wrapped = wrappedProgramsUsingConfiguration(*type);
  const OpeningCommand opening =
      openingCommand(type->command, names, directory,
                     {platform_.mainBundle.bundlePath(), platform_.mainBundle.resourcePath()}, wrapped);
  ShellCommand command{shellPathUsingConfiguration(*type),
                             shellArgsUsingConfiguration(*type),
                             type->command,
                             opening.searches,
                             opening.values,
                             opening.command,
                             directory,
                             handle->descriptor(),
                             wrapped.choices,
                             path,
                             nullptr,
                             // The disk the tool fills is the one holding its directory.
                             handle->descriptor()};
  // The tool writes only in its directory and reads only the archive's parts.
  command.confinement = toolConfinement(platform_.userDefaults, platform_.mainBundle.bundlePath(), wrapped.values,
                                        appWorkingDirectory_, appWorkingDirectoryDescriptor());
  command.confinement.writable = {directory};
  command.confinement.readable = requestFiles(path);
  // 7-Zip and wimlib look for a set's parts in the folder, and 7-Zip takes
  // a name with * ? or [ as a pattern: they may list the folder.
  if (command.confinement.readable.size() > 1 || lastPathComponent(path).find_first_of("*?[") != std::string::npos) {
    command.confinement.listable = {stringByDeletingLastPathComponent(path)};
  }
  // The trace of each run (with a password too) says how the type was found.
  const auto showMatchTrace = [this, &match](const std::string& trace) {
    showTrace(withMatchLine(trace, matchText(match.kind, match.mimeType)));
  };
  std::optional<TaskResult> run =
      runCommand(command, CommandKind::Opening, platform_.userDefaults, platform_.taskRunner, showMatchTrace);
  if (!run) return outcome;
  TaskResult& result = *run;
  // The disk guard stopped the run before the disk filled up: what it
  // wrote goes (a private directory beside the archive goes with
  // `beside`), and nothing is shown.
  const auto stoppedByDiskGuard = [&](const TaskResult& stopped) {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message =
        diskGuardMessage("DiskGuardStoppedUnpacking", lastPathComponent(path),
                         beside ? beside->folder() : stringByDeletingLastPathComponent(directory), *stopped.diskSpaceLeft);
    outcome.details = stopped.standardError;
    if (!beside) {
      const Status removed = removeItemAt(appWorkingDirectoryDescriptor(), lastPathComponent(directory));
      if (!removed.ok()) outcome.details += "unfurl: " + removed.describe() + "\n";
    }
    showFailure(outcome.message, outcome.details);
    return outcome;
  };
  if (result.diskSpaceLeft) return stoppedByDiskGuard(result);
  // The tool said a password is missing: ask for one and run again with it
  // (what the failed run wrote goes first). Failing that, nothing is kept.
  // A password route whose tool may write outside is taken only confined.
  const bool passwordRoute =
      type->passwordCommand &&
      (!type->passwordNeedsConfinement ||
       (command.confinement.enabled && confinementSupport().kind != ConfinementSupport::Kind::None));
  if (passwordRoute && type->reportsPasswordProblem(result.standardError)) {
    const std::string name = lastPathComponent(path);
    const OpeningCommand withPassword =
        openingCommand(*type->passwordCommand, names, directory,
                       {platform_.mainBundle.bundlePath(), platform_.mainBundle.resourcePath()}, wrapped);
    PasswordRetry retry = retryWithPassword(
        platform_.passwordPanel, name, *type, type->passwordOnCommandLine && !otherUsersCannotSeeProcesses(),
        [&handle] { removeDirectoryContents(handle->descriptor()); },
        [&](const Secret& password) {
          ShellCommand again = command;
          again.commandTemplate = *type->passwordCommand;
          again.placeholders = withPassword.searches;
          again.values = withPassword.values;
          again.command = withPassword.command;
          if (type->passwordOnCommandLine) {
            // Traced as Secret::kShownAs; filled in only for the run.
            again.placeholders.push_back(kPasswordPlaceholder);
            again.values.push_back(stringWithShellCharactersQuoted(Secret::kShownAs));
            again.command = stringByReplacingValuesInArray(again.commandTemplate, again.placeholders, again.values);
            again.commandLinePassword = &password;
          } else {
            again.standardInput = &password;
          }
          return runCommand(again, CommandKind::Opening, platform_.userDefaults, platform_.taskRunner, showMatchTrace);
        });
    if (retry.ending == PasswordRetry::Ending::Ran) {
      result = std::move(*retry.result);
      if (result.diskSpaceLeft) return stoppedByDiskGuard(result);
    } else {
      // A private directory beside the archive goes with `beside`.
      if (!beside) {
        const Status removed = removeItemAt(appWorkingDirectoryDescriptor(), lastPathComponent(directory));
        if (!removed.ok()) outcome.details = "unfurl: " + removed.describe() + "\n";
      }
      if (retry.ending == PasswordRetry::Ending::Cancelled) {
        outcome.status = RequestOutcome::Status::Cancelled;
      } else if (retry.ending != PasswordRetry::Ending::NotRun) {
        outcome.status = RequestOutcome::Status::Failed;
        outcome.message = stringWithFormat(
            localized(retry.ending == PasswordRetry::Ending::NoPassword ? "ArchiveNeedsPassword" : "WrongPasswordFor"),
            {name});
        showFailure(outcome.message, outcome.details);
      }
      return outcome;
    }
  }
  if (result.cancelled) {
    // The user stopped it: what the tool wrote so far goes, removed through
    // the working directory's descriptor without following any link in it
    // (a private directory beside the archive goes with `beside`).
    outcome.status = RequestOutcome::Status::Cancelled;
    outcome.details = result.standardError;
    if (!beside) {
      const Status removed = removeItemAt(appWorkingDirectoryDescriptor(), lastPathComponent(directory));
      if (!removed.ok()) outcome.details += "unfurl: " + removed.describe() + "\n";
    }
    return outcome;
  }
  // A tool that only warned about an archive it unpacked whole has done
  // its work: its lines become the outcome's note.
  const std::string warningsNote = toolWarningsNote(*type, result);
  const bool onlyWarned = !warningsNote.empty();
  const std::string warnings = onlyWarned ? result.standardError : std::string();
  if (onlyWarned) result.standardError.clear();
  // The directory was opened before the run, so a member "./" that takes
  // the owner's access to it cannot keep the check out. A zip from Windows
  // with "\\" between its folders gets the folders first (through
  // descriptors, never through a link, never over an entry), so that the
  // walk sees the tree as it stays. One walk then gives the extraction
  // directory back to its owner and every entry the modes of the user's
  // umask whatever the tool kept, renames names in a legacy encoding to
  // UTF-8 (or says they are left), and names the links that point out
  // (links are kept as stored). 7-Zip makes an absolute link point below
  // the directory it runs in: it gets its stored target back.
  const std::string backslashNote =
      type->windowsBackslashNames && zipUsesBackslashSeparators(path)
          ? describeBackslashSplit(splitBackslashNames(handle->descriptor()))
          : std::string();
  const bool prefixesAbsoluteLinks =
      std::find(type->wrappedPrograms.begin(), type->wrappedPrograms.end(), "7z") != type->wrappedPrograms.end();
  const ExtractedTreeCheck check = checkExtractedTree(
      handle->descriptor(), currentUmask(),
      prefixesAbsoluteLinks ? std::optional<std::string>(canonicalDirectoryPath(handle->descriptor(), directory))
                            : std::nullopt);
  result.standardError += check.report;
  result.standardError += check.links.problems;
  const std::string otherNotes =
      backslashNote + describeNameRepair(check.names, [this](const std::string& key) { return localized(key); }) +
      describeLinksOut(check.links, [this](const std::string& key) { return localized(key); });
  const std::string notes = warningsNote + otherNotes;
  const std::optional<bool> unpacked = check.hasEntries;
  const int readError = check.readError;
  // A run fails by its words or its status, and a run that unpacked
  // nothing has failed too, whatever it said.
  if (!result.standardError.empty() || (result.terminationStatus != 0 && !onlyWarned) || unpacked != true) {
    // A failed run reports the tool's warnings as it wrote them.
    std::string report = warnings + result.standardError + otherNotes;
    auto addLine = [&report](const std::string& line) {
      if (!report.empty() && report.back() != '\n') report += '\n';
      report += line + "\n";
    };
    if (const std::string confined =
            confinementReportLine(command.confinement, result, [this](const std::string& key) { return localized(key); });
        !confined.empty()) {
      addLine(confined);
    }
    if (!unpacked) {
      addLine("unfurl: " + directory + " cannot be read: " + std::strerror(readError));
    } else if (!*unpacked && report.empty()) {
      report = localized("NothingWasUnpacked");
    }
    const bool diskFull = diskIsFull(handle->descriptor());
    if (report.find("No space left on device") == std::string::npos && diskFull) {
      addLine("unfurl: the disk holding " + directory + " is full");
    }
    outcome.status = RequestOutcome::Status::Failed;
    // The cause in plain words stands before the tool's: a full disk
    // whatever the tool said, or what the entry's texts make of its words.
    const std::optional<ErrorReason> reason = diskFull ? ErrorReason::DiskFull : type->errorReasonIn(report);
    if (reason) {
      const std::string format = (match.extension.empty() ? type->extensions.front() : match.extension).substr(1);
      outcome.reason = stringWithFormat(localized(errorReasonKey(*reason)), {lastPathComponent(path), format});
    }
    outcome.message =
        outcome.reason.empty() ? stringWithFormat(localized("ErrorWhileDecompressing"), {path}) : outcome.reason;
    outcome.details = hereNote + report;
    showFailure(outcome.message, outcome.details);
  } else {
    outcome.status = RequestOutcome::Status::Done;
    outcome.details = hereNote + notes;
  }
  if (unpacked != true) return outcome;
  // A failure leaves nothing beside the archive.
  if (beside && outcome.failed()) return outcome;

  std::string shown = directory;
  // Whether `shown` is a folder Unfurl made (not an item of the archive's
  // own, which gets no file of Unfurl's put into it).
  bool ownFolder = true;
  if (beside) {
    std::optional<PlacedResult> placed = beside->moveIntoPlace(handle->descriptor(), names.nameWithoutExtension);
    if (!placed) {
      const int moveError = errno;
      outcome.status = RequestOutcome::Status::Failed;
      outcome.message = stringWithFormat(localized(moveError == ESTALE ? "UnpackHereFolderChanged" : "UnpackHereMoveFailed"),
                                         {path, beside->folder()});
      outcome.details = moveError == ESTALE ? std::string() : "unfurl: " + std::string(std::strerror(moveError)) + "\n";
      showFailure(outcome.message, outcome.details);
      return outcome;
    }
    shown = placed->path;
    ownFolder = placed->madeFolder;
  } else if (std::optional<std::string> now = currentPathOfDirectory(handle->descriptor())) {
    // Where the result is now: a folder above it may have been renamed
    // while the tool ran.
    shown = *now;
  } else {
    outcome.status = RequestOutcome::Status::Failed;
    outcome.message = stringWithFormat(localized("ResultGone"), {path, directory});
    outcome.details = std::string();
    showFailure(outcome.message, outcome.details);
    return outcome;
  }

  if (ownFolder && platform_.userDefaults.boolForKey("RhapsodyDirHack")) {
    PlistDictionary view;
    view["RootNode"] = shown;
    view["ViewName"] = platform_.userDefaults.stringForKey("RhapsodyDirViewName").value_or("");
    (void)writeNewFileAt(handle->descriptor(), kDirectoryViewFile, writePropertyList(view));
  }
  if (ownFolder || isDirectoryAtPath(shown)) {
    platform_.workspace.openFile(shown, "Workspace");
  } else {
    platform_.workspace.selectFile(shown, stringByDeletingLastPathComponent(shown));
  }
  outcome.result = shown;
  return outcome;
}

bool ApplicationDelegate::applicationOpenFile(const std::string& path) {
  decompressFile(path);
  return true;
}

bool ApplicationDelegate::applicationOpenTempFile(const std::string& path) { return applicationOpenFile(path); }

}  // namespace unfurl
