#include "decompression/opening.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

#include "app/command_run.h"
#include "app/preflight.h"
#include "decompression/backslash_names.h"
#include "decompression/zip_directory.h"
#include "decompression/zip_times.h"
#include "decompression/extracted_tree.h"
#include "decompression/name_encoding.h"
#include "decompression/opening_command.h"
#include "decompression/outside_links.h"
#include "decompression/password_retry.h"
#include "decompression/unpack_here.h"
#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "foundation/path.h"
#include "foundation/process_info.h"
#include "utils/string_utils.h"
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

// One request to open a matched archive, step by step; each step either
// hands on to the next or settles the outcome.
class ArchiveOpening {
 public:
  ArchiveOpening(const OpeningContext& context, const FileMatch& match)
      : context_(context), match_(match), type_(*match.type) {
    outcome_.subject = match.path;
  }

  RequestOutcome open() {
    if (std::optional<std::string> problem = openingProblem(match_, context_.settings, context_.bundle)) {
      return refused(*problem);
    }
    if (std::optional<std::string> problem = prepare()) return refused(*problem);
    std::optional<TaskResult> result = runWithPasswordRetry();
    if (!result) return outcome_;
    if (result->diskSpaceLeft) return stoppedByDiskGuard(*result);
    if (result->cancelled) {
      // The user stopped it: what the tool wrote so far goes.
      outcome_.status = RequestOutcome::Status::Cancelled;
      outcome_.details = result->standardError + discardDirectory();
      return outcome_;
    }
    if (check(*result)) place();
    return outcome_;
  }

 private:
  std::string localized(const std::string& key) const { return context_.bundle.localizedString(key, "", ""); }
  std::string directory() const { return handle_->path(); }

  // What is told before anything is made or run, in an alert.
  RequestOutcome refused(const std::string& message) {
    outcome_.status = RequestOutcome::Status::Failed;
    outcome_.message = message;
    outcome_.presentation = RequestOutcome::Presentation::Alert;
    return outcome_;
  }

  // A failure told in the report window with its details.
  void fail(const std::string& message, const std::string& details) {
    outcome_.status = RequestOutcome::Status::Failed;
    outcome_.message = message;
    outcome_.details = details;
  }

  // Removes the extraction directory of a request that ended before its
  // result was kept, through the working directory's descriptor without
  // following any link in it (a private directory beside the archive goes
  // with `beside_`). What stopped the removal, as a line of the details.
  std::string discardDirectory() {
    if (beside_) return {};
    const Status removed = removeItemAt(context_.workingDirectoryDescriptor, lastPathComponent(directory()));
    return removed.ok() ? std::string() : "unfurl: " + removed.describe() + "\n";
  }

  // Unpacked next to the archive: into a private directory beside it, whose
  // result is moved into place once the tool has finished (and which goes,
  // with whatever is in it, when the request ends otherwise). In a folder
  // that is not safe for that the working directory is used, and the
  // outcome says why; a refusal's message when the folder cannot be used.
  std::optional<std::string> prepareBeside() {
    const std::string& path = match_.path;
    UnpackHere::Refusal refusal;
    DirectoryHandle work;
    beside_ = UnpackHere::prepare(path, &work, &refusal);
    if (beside_) {
      handle_ = std::move(work);
    } else if (!refusal.unsafeReason.empty()) {
      hereNote_ = "unfurl: " +
                  stringWithFormat(localized("UnpackHereFolderUnsafe"), {path, refusal.folder, refusal.unsafeReason}) +
                  "\n";
    } else {
      return refusal.errorNumber == EACCES || refusal.errorNumber == EPERM || refusal.errorNumber == EROFS
                 ? stringWithFormat(localized("UnpackHereFolderNotWritable"), {path, refusal.folder})
                 : stringWithFormat(localized("UnpackHereFolderFailed"),
                                    {path, refusal.folder, std::strerror(refusal.errorNumber)});
    }
    return std::nullopt;
  }

  // The directory the tool writes in, and its command; a refusal's message
  // when there can be none.
  std::optional<std::string> prepare() {
    names_ = openingNames(match_.path, match_.extension);
    if (context_.settings.boolForKey("UnpackNextToArchive")) {
      if (std::optional<std::string> refusal = prepareBeside()) return refusal;
    }
    // Made and then used through its descriptor. Mode 0755 whatever the
    // umask: a directory that group or others may write to is refused.
    if (!handle_ && context_.workingDirectory && context_.workingDirectoryDescriptor >= 0) {
      handle_ = createUniqueDirectoryAt(context_.workingDirectoryDescriptor, *context_.workingDirectory,
                                        names_.directoryPattern, DirectoryAttributes{0755})
                    .optional();
    }
    if (!handle_) {
      return stringWithFormat(localized("DecompressionFailedTempDirectoryFailed"),
                              {context_.workingDirectory.value_or("(null)")});
    }
    const std::string& path = match_.path;
    shell_ = context_.shellFor(type_);
    const OpeningCommand opening = openingCommand(type_.command, names_, directory(), bundleDirectories(), shell_.wrapped);
    command_ = ShellCommand{shell_.path,
                            shell_.arguments,
                            type_.command,
                            opening.searches,
                            opening.values,
                            opening.command,
                            directory(),
                            handle_->descriptor(),
                            shell_.wrapped.choices,
                            path,
                            nullptr,
                            // The disk the tool fills is the one holding its directory.
                            handle_->descriptor()};
    // The tool writes only in its directory and reads only the archive's parts.
    command_.confinement = toolConfinement(context_.settings, context_.bundle.bundlePath(), shell_.wrapped.values,
                                           context_.workingDirectory, context_.workingDirectoryDescriptor);
    command_.confinement.writable = {directory()};
    command_.confinement.readable = match_.readable;
    // 7-Zip and wimlib look for a set's parts in the folder, and 7-Zip takes
    // a name with * ? or [ as a pattern: they may list the folder.
    if (command_.confinement.readable.size() > 1 || lastPathComponent(path).find_first_of("*?[") != std::string::npos) {
      command_.confinement.listable = {stringByDeletingLastPathComponent(path)};
    }
    return std::nullopt;
  }

  BundleDirectories bundleDirectories() const {
    return {context_.bundle.bundlePath(), context_.bundle.resourcePath()};
  }

  std::optional<TaskResult> run(const ShellCommand& command) {
    // The trace of each run (with a password too) says how the type was found.
    return runCommand(
        command, CommandKind::Opening, context_.settings, context_.bundle, context_.taskRunner,
        [this](const std::string& trace) {
          context_.reports.showTrace(withMatchLine(trace, matchText(context_.bundle, match_.kind, match_.mimeType)));
        });
  }

  // The run; when the tool said a password is missing, asks for one and
  // runs again with it (what the failed run wrote goes first). A password
  // route whose tool may write outside is taken only confined. Nothing
  // when there is no result to go on with (not run, or the password
  // question ended the request: the outcome says how).
  std::optional<TaskResult> runWithPasswordRetry() {
    std::optional<TaskResult> result = run(command_);
    if (!result || result->diskSpaceLeft) return result;
    const bool passwordRoute =
        type_.passwordCommand &&
        (!type_.passwordNeedsConfinement ||
         (command_.confinement.enabled && confinementSupport().kind != ConfinementSupport::Kind::None));
    if (!passwordRoute || !type_.reportsPasswordProblem(result->standardError)) return result;
    const std::string name = lastPathComponent(match_.path);
    const OpeningCommand withPassword =
        openingCommand(*type_.passwordCommand, names_, directory(), bundleDirectories(), shell_.wrapped);
    PasswordRetry retry = retryWithPassword(
        context_.passwordPanel, name, type_, type_.passwordOnCommandLine && !otherUsersCannotSeeProcesses(),
        [this] { removeDirectoryContents(handle_->descriptor()); },
        [&](const Secret& password) {
          ShellCommand again = command_;
          again.commandTemplate = *type_.passwordCommand;
          again.placeholders = withPassword.searches;
          again.values = withPassword.values;
          again.command = withPassword.command;
          if (type_.passwordOnCommandLine) {
            // Traced as Secret::kShownAs; filled in only for the run.
            again.placeholders.push_back(kPasswordPlaceholder);
            again.values.push_back(stringWithShellCharactersQuoted(Secret::kShownAs));
            again.command = stringByReplacingValuesInArray(again.commandTemplate, again.placeholders, again.values);
            again.commandLinePassword = &password;
          } else {
            again.standardInput = &password;
          }
          return run(again);
        });
    if (retry.ending == PasswordRetry::Ending::Ran) return std::move(retry.result);
    // Failing a password, nothing is kept.
    outcome_.details = discardDirectory();
    if (retry.ending == PasswordRetry::Ending::Cancelled) {
      outcome_.status = RequestOutcome::Status::Cancelled;
    } else if (retry.ending != PasswordRetry::Ending::NotRun) {
      fail(stringWithFormat(localized(retry.ending == PasswordRetry::Ending::NoPassword ? "ArchiveNeedsPassword"
                                                                                          : "WrongPasswordFor"),
                            {name}),
           outcome_.details);
    }
    return std::nullopt;
  }

  // The disk guard stopped the run before the disk filled up: what it
  // wrote goes, and nothing is shown.
  RequestOutcome stoppedByDiskGuard(const TaskResult& stopped) {
    const std::string folder = beside_ ? beside_->folder() : stringByDeletingLastPathComponent(directory());
    fail(stringWithFormat(localized("DiskGuardStoppedUnpacking"),
                          {lastPathComponent(match_.path), folder, std::to_string(*stopped.diskSpaceLeft / 1000000)}),
         stopped.standardError + discardDirectory());
    return outcome_;
  }

  // The note of a run whose standard error holds only the entry's
  // warnings, one line for each; empty when the run did more than warn.
  std::string toolWarningsNote(const TaskResult& result) const {
    if (result.cancelled || !type_.onlyWarns(result.standardError, result.terminationStatus)) return {};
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

  // The note on the names with "\" that were left as they are (empty when
  // every one became its folders).
  std::string describeBackslashSplit(const BackslashSplit& split) const {
    if (split.left.empty()) return {};
    std::string names;
    for (const std::string& name : split.left) names += (names.empty() ? "" : ", ") + stringEscapedAsOneLine(name);
    return "unfurl: " +
           stringWithFormat(localized("BackslashNamesLeft"), {std::to_string(split.left.size()), names}) + "\n";
  }

  // What the tool left, checked and made the user's, and what the run came
  // to. Whether there is a result to place.
  bool check(TaskResult& result) {
    // A tool that only warned about an archive it unpacked whole has done
    // its work: its lines become the outcome's note.
    const std::string warningsNote = toolWarningsNote(result);
    const bool onlyWarned = !warningsNote.empty();
    const std::string warnings = onlyWarned ? result.standardError : std::string();
    if (onlyWarned) result.standardError.clear();
    // The directory was opened before the run, so a member "./" that takes
    // the owner's access to it cannot keep the check out. A zip from
    // Windows with "\\" between its folders gets the folders first (through
    // descriptors, never through a link, never over an entry), so that the
    // walk sees the tree as it stays. One walk then gives the extraction
    // directory back to its owner and every entry the modes of the user's
    // umask whatever the tool kept, renames names in a legacy encoding to
    // UTF-8 (or says they are left), and names the links that point out
    // (links are kept as stored). 7-Zip makes an absolute link point below
    // the directory it runs in: it gets its stored target back.
    // The zip's central directory is read once for both fixes of 7-Zip's
    // reading of zips.
    const std::optional<std::vector<ZipDirectoryEntry>> zipEntries =
        type_.windowsBackslashNames || type_.zipLocalTimes ? readZipDirectory(match_.path) : std::nullopt;
    const std::string backslashNote =
        type_.windowsBackslashNames && zipEntries && zipUsesBackslashSeparators(*zipEntries)
            ? describeBackslashSplit(splitBackslashNames(handle_->descriptor()))
            : std::string();
    const bool prefixesAbsoluteLinks =
        std::find(type_.wrappedPrograms.begin(), type_.wrappedPrograms.end(), "7z") != type_.wrappedPrograms.end();
    const ExtractedTreeCheck tree = checkExtractedTree(
        handle_->descriptor(), currentUmask(),
        prefixesAbsoluteLinks
            ? std::optional<std::string>(currentPathOfDirectory(handle_->descriptor()).value_or(directory()))
            : std::nullopt);
    // After the walk, whose renames would date their folders anew.
    if (type_.zipLocalTimes && zipEntries) restoreZipLocalTimes(handle_->descriptor(), *zipEntries);
    result.standardError += tree.report;
    result.standardError += tree.links.problems;
    const auto localize = [this](const std::string& key) { return localized(key); };
    const std::string otherNotes =
        backslashNote + describeNameRepair(tree.names, localize) + describeLinksOut(tree.links, localize);
    const std::optional<bool> unpacked = tree.hasEntries;
    // A run fails by its words or its status, and a run that unpacked
    // nothing has failed too, whatever it said.
    if (!result.standardError.empty() || (result.terminationStatus != 0 && !onlyWarned) || unpacked != true) {
      // A failed run reports the tool's warnings as it wrote them.
      failRun(warnings + result.standardError + otherNotes, result, unpacked, tree.readError);
    } else {
      outcome_.status = RequestOutcome::Status::Done;
      outcome_.details = hereNote_ + warningsNote + otherNotes;
    }
    // A failure leaves nothing beside the archive.
    return unpacked == true && !(beside_ && outcome_.failed());
  }

  // The failure of a run whose `report` is what the tool said and the
  // notes on what it left; `unpacked` as the check of the tree found.
  void failRun(std::string report, const TaskResult& result, std::optional<bool> unpacked, int readError) {
    auto addLine = [&report](const std::string& line) {
      if (!report.empty() && report.back() != '\n') report += '\n';
      report += line + "\n";
    };
    if (const std::string confined = confinementReportLine(command_.confinement, result,
                                                           [this](const std::string& key) { return localized(key); });
        !confined.empty()) {
      addLine(confined);
    }
    if (!unpacked) {
      addLine("unfurl: " + stringWithFormat(localized("ExtractionDirectoryUnreadable"),
                                            {directory(), std::strerror(readError)}));
    } else if (!*unpacked && report.empty()) {
      report = localized("NothingWasUnpacked");
    }
    const bool diskFull = diskIsFull(handle_->descriptor());
    if (report.find("No space left on device") == std::string::npos && diskFull) {
      addLine("unfurl: " + stringWithFormat(localized("ExtractionDiskFull"), {directory()}));
    }
    // The cause in plain words stands before the tool's: a full disk
    // whatever the tool said, or what the entry's texts make of its words.
    const std::optional<ErrorReason> reason = diskFull ? ErrorReason::DiskFull : type_.errorReasonIn(report);
    if (reason) {
      const std::string format = (match_.extension.empty() ? type_.extensions.front() : match_.extension).substr(1);
      outcome_.reason = stringWithFormat(localized(errorReasonKey(*reason)), {lastPathComponent(match_.path), format});
    }
    fail(outcome_.reason.empty() ? stringWithFormat(localized("ErrorWhileDecompressing"), {match_.path})
                                 : outcome_.reason,
         hereNote_ + report);
  }

  // The result where it stays, shown in the workspace.
  void place() {
    const std::string& path = match_.path;
    std::string shown = directory();
    // Whether `shown` is a folder Unfurl made (not an item of the archive's
    // own, which gets no file of Unfurl's put into it).
    bool ownFolder = true;
    if (beside_) {
      std::optional<PlacedResult> placed = beside_->moveIntoPlace(handle_->descriptor(), names_.nameWithoutExtension);
      if (!placed) {
        const int moveError = errno;
        fail(stringWithFormat(localized(moveError == ESTALE ? "UnpackHereFolderChanged" : "UnpackHereMoveFailed"),
                              {path, beside_->folder()}),
             moveError == ESTALE ? std::string() : "unfurl: " + std::string(std::strerror(moveError)) + "\n");
        return;
      }
      shown = placed->path;
      ownFolder = placed->madeFolder;
    } else if (std::optional<std::string> now = currentPathOfDirectory(handle_->descriptor())) {
      // Where the result is now: a folder above it may have been renamed
      // while the tool ran.
      shown = *now;
    } else {
      fail(stringWithFormat(localized("ResultGone"), {path, directory()}), std::string());
      return;
    }
    if (ownFolder && context_.settings.boolForKey("RhapsodyDirHack")) {
      PlistDictionary view;
      view["RootNode"] = shown;
      view["ViewName"] = context_.settings.stringForKey("RhapsodyDirViewName").value_or("");
      (void)writeNewFileAt(handle_->descriptor(), kDirectoryViewFile, writePropertyList(view));
    }
    if (ownFolder || isDirectoryAtPath(shown)) {
      context_.workspace.openFile(shown, "Workspace");
    } else {
      context_.workspace.selectFile(shown, stringByDeletingLastPathComponent(shown));
    }
    outcome_.result = shown;
  }

  const OpeningContext& context_;
  const FileMatch& match_;
  const ArchiveType& type_;
  RequestOutcome outcome_;
  OpeningNames names_;
  std::optional<DirectoryHandle> handle_;
  std::optional<UnpackHere> beside_;
  // Said with the outcome when the archive's folder was not safe for
  // unpacking beside it.
  std::string hereNote_;
  EntryShell shell_;
  ShellCommand command_;
};

}  // namespace

RequestOutcome decompressFile(const OpeningContext& context, const FileMatch& match) {
  return ArchiveOpening(context, match).open();
}

}  // namespace unfurl
