/*
 * Finds out, before a request runs, what would already make it fail, and words it from the
 * bundle's tables. The checks come in pairs: one function finds the plain fact (a FileProblem, a
 * list of programs) and another turns it into a message, where nullopt means that nothing stands
 * in the way. openingProblem chains them for an archive and returns the first message, in the
 * order split parts, programs, disk reserve. The answers hold for the moment of the look, since no
 * file is kept open.
 */
#include "app/preflight.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "app/command_run.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

bool isInstalled(const std::string& program, const Bundle& bundle) {
  // A name with a slash is a path and is tested as it stands; a bare name such as "unar" is looked
  // up in the bundle first, then on PATH.
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  return bundle.pathForResource(program, "").has_value() || !findExecutableOnPath(program).empty();
}

// "a", "a and b", "a, b and c", with the bundle's word for "and".
std::string listed(const std::vector<std::string>& items, const Bundle& bundle) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With three items, i = 1 adds a comma and i = 2, where i + 1 equals the size, adds the word
    // for "and". A single item gets no separator.
    if (i > 0) text += i + 1 == items.size() ? " " + bundle.localizedString("ListAnd", "", "") + " " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

FileProblem fileProblem(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // A missing link target is as missing as a missing file; a folder on
    // the way that may not be searched makes the file unreadable.
    return errno == ENOENT || errno == ENOTDIR ? FileProblem::Missing : FileProblem::Unreadable;
  }
  // The kinds are told apart before the permission is tested, so a folder that may not be read is
  // still reported as a folder.
  if (S_ISDIR(status.st_mode)) return FileProblem::Folder;
  if (S_ISFIFO(status.st_mode)) return FileProblem::Fifo;
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return FileProblem::Device;
  if (S_ISSOCK(status.st_mode)) return FileProblem::Socket;
  // AT_EACCESS asks for the effective user, where plain access() would ask for the real one.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return FileProblem::Unreadable;
  return FileProblem::None;
}

std::optional<std::string> fileProblemMessage(FileProblem problem, const std::string& path, const Bundle& bundle) {
  const char* key = nullptr;
  switch (problem) {
    case FileProblem::None: return std::nullopt;
    case FileProblem::Missing: key = "FileDoesNotExist"; break;
    case FileProblem::Unreadable: key = "FileCannotBeRead"; break;
    case FileProblem::Folder: key = "FileIsFolder"; break;
    case FileProblem::Fifo: key = "FileIsFifo"; break;
    case FileProblem::Device: key = "FileIsDevice"; break;
    case FileProblem::Socket: key = "FileIsSocket"; break;
  }
  // Reached with a null key only by a value outside the enumerators, since the switch has no
  // default.
  if (key == nullptr) return std::nullopt;
  return stringWithFormat(bundle.localizedString(key, "", ""), {path});
}

std::vector<std::string> missingPrograms(const CommandSettings& entry, const Bundle& bundle) {
  std::vector<std::string> missing;
  std::set<std::string> seen;
  for (const std::string& name : entry.wrappedPrograms) {
    std::string program = name;
    // A tool already chosen settles the matter: its program alone is tested, and the other
    // alternatives are not looked at.
    if (auto chosen = entry.chosenTools.find(name); chosen != entry.chosenTools.end()) {
      program = chosen->second.program;
    } else if (auto alternatives = entry.toolAlternatives.find(name); alternatives != entry.toolAlternatives.end()) {
      // Not chosen yet (an entry read on its own): the program itself is
      // the last alternative, and any one installed will do.
      bool any = false;
      for (const std::string& alternative : alternatives->second) {
        // An alternative may carry arguments: "7z x" is cut at its first space to "7z", and one
        // without a space stays whole because substr takes npos as "to the end". Once one is
        // found, the rest are not looked up.
        any = any || isInstalled(alternative.substr(0, alternative.find(' ')), bundle);
      }
      if (any) continue;
      // back() needs a list with at least one alternative.
      program = alternatives->second.back().substr(0, alternatives->second.back().find(' '));
    }
    // Two wrapped names can lead to the same program, which is then listed once, at its first
    // place. Installed programs never enter `seen`.
    if (!isInstalled(program, bundle) && seen.insert(program).second) missing.push_back(program);
  }
  return missing;
}

std::optional<std::string> missingProgramsMessage(const CommandSettings& entry, bool opening,
                                                  const std::string& extension, const Bundle& bundle) {
  const std::vector<std::string> missing = missingPrograms(entry, bundle);
  if (missing.empty()) return std::nullopt;
  const bool one = missing.size() == 1;
  // Makes one of four keys, such as "OpeningNeedsProgram" for one missing program or
  // "MakingNeedsPrograms" for several; the strings tables need them all.
  std::string key = std::string(opening ? "Opening" : "Making") + (one ? "NeedsProgram" : "NeedsPrograms");
  std::string message = stringWithFormat(bundle.localizedString(key, "", ""), {extension, listed(missing, bundle)});
  std::vector<std::string> packages;
  std::set<std::string> seen;
  for (const std::string& program : missing) {
    // Packages are looked up by bare name: "/usr/bin/unar" gives "unar". Without a slash, npos + 1
    // wraps to 0 and the whole name is kept.
    const std::string name = program.substr(program.rfind('/') + 1);
    auto package = entry.debianPackages.find(name);
    // Two programs of one package name it once, so the wording below follows the number of
    // packages, not of programs. A program with no package listed adds nothing to the hint.
    if (package != entry.debianPackages.end() && seen.insert(package->second).second) packages.push_back(package->second);
  }
  if (!packages.empty()) {
    message += " " + stringWithFormat(bundle.localizedString(packages.size() == 1 ? "InstallDebianPackage"
                                                                                : "InstallDebianPackages",
                                                             "", ""),
                                      {listed(packages, bundle)});
  }
  return message;
}

std::optional<std::string> diskReserveProblem(const UserDefaults& settings, const Bundle& bundle) {
  if (!settings.boolForKey("RunTask") || diskReserveSetting(settings)) return std::nullopt;
  // The setting is free text, so it is escaped to keep the message on one line.
  return stringWithFormat(bundle.localizedString("MinimumFreeDiskSpaceInvalid", "", ""),
                          {stringEscapedAsOneLine(diskReserveSettingText(settings))});
}

std::optional<std::string> openingProblem(const FileMatch& match, const UserDefaults& settings, const Bundle& bundle) {
  // A split archive opens only with every part.
  if (const std::optional<VolumeSet>& volumes = match.volumes) {
    // The set may count more missing parts than it names: with 120 missing and 10 named, the
    // message gives the total beside the names. Otherwise the names alone tell everything, and the
    // next case serves.
    if (volumes->missingCount > volumes->missingParts.size()) {
      return stringWithFormat(bundle.localizedString("SplitArchivePartsMissing", "", ""),
                              {match.opened, std::to_string(volumes->missingCount),
                               componentsJoinedByString(volumes->missingParts, ", ")});
    }
    if (!volumes->missingParts.empty()) {
      return stringWithFormat(bundle.localizedString("SplitArchivePartMissing", "", ""),
                              {match.opened, componentsJoinedByString(volumes->missingParts, ", ")});
    }
    // Every part is read by the tool: one that is a FIFO, a device or a
    // folder would keep it waiting or reading for ever.
    for (const std::string& part : volumes->parts) {
      // The caller has checked the opened file before matching it, so it is not looked at twice.
      if (part == match.opened) continue;
      if (std::optional<std::string> problem = fileProblemMessage(fileProblem(part), part, bundle)) {
        return stringWithFormat(bundle.localizedString("SplitArchivePartProblem", "", ""), {match.opened, *problem});
      }
    }
  }
  if (settings.boolForKey("RunTask")) {
    // Without a matched extension the type's first one stands in for the message, so the type must
    // have at least one.
    const std::string extension = !match.extension.empty() ? match.extension : match.type->extensions.front();
    if (std::optional<std::string> problem = missingProgramsMessage(*match.type, true, extension, bundle)) {
      return problem;
    }
  }
  // Comes last, so a missing part or program is reported before a bad reserve.
  return diskReserveProblem(settings, bundle);
}

}  // namespace unfurl
