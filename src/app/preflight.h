// What is checked before a request makes or runs anything: that the file
// to open (and every part of a split archive) is there, a regular file and
// readable, and that every program the entry's
// command runs is installed. Each problem is said in the user's words
// ("photos.tar.gz does not exist", "Opening .rar needs unar, which is not
// installed") instead of a tool's or the shell's ("sh: 1: unar: not found").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "decompression/matching.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"

namespace unfurl {

/// What stands in the way of reading a file. A folder, a FIFO, a device or
/// a socket is no archive: a tool reading a FIFO or a terminal would wait
/// for ever, and one reading /dev/zero would never end.
enum class FileProblem { None, Missing, Unreadable, Folder, Fifo, Device, Socket };

/// Whether the file at `path` is there (links followed), a regular file,
/// and readable by the effective user. Only looks (stat and access): the
/// file is not opened.
FileProblem fileProblem(const std::string& path);

/// The message for `problem` of the file at `path`, in the bundle's words;
/// nullopt for FileProblem::None.
std::optional<std::string> fileProblemMessage(FileProblem problem, const std::string& path, const Bundle& bundle);

/// The programs the command of `entry` runs that are neither in the
/// bundle's resources nor executables on PATH, in the order the entry
/// names them: for a wrapped program with alternatives the one chosen (the
/// last, when none was installed at start-up).
std::vector<std::string> missingPrograms(const CommandSettings& entry, const Bundle& bundle);

/// What to tell the user when programs of `entry` are missing: "Opening
/// .rar needs unar, which is not installed." (or "Making .tar.gz needs
/// ..." for a service), then the Debian packages to install where the
/// entry names them. Nullopt when nothing is missing.
std::optional<std::string> missingProgramsMessage(const CommandSettings& entry, bool opening,
                                                  const std::string& extension, const Bundle& bundle);

/// The refusal of a setting MinimumFreeDiskSpace that is no reserve, in
/// the bundle's words; nullopt when it is one, or when nothing is to run
/// (RunTask off).
std::optional<std::string> diskReserveProblem(const UserDefaults& settings, const Bundle& bundle);

/// What refuses opening `match` (whose type is not null) before anything
/// is made: a part of its split set missing, or one that is no readable
/// regular file (the file opened is checked before it is matched, with
/// fileProblem); a program of its entry not installed (when RunTask is
/// on); a disk reserve that is none. Nullopt when nothing does.
std::optional<std::string> openingProblem(const FileMatch& match, const UserDefaults& settings, const Bundle& bundle);

}  // namespace unfurl
