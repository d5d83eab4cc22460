// The command line shared by both front ends:
//   unfurl [--terminal] [--here] [--on-quit keep|delete] [--print0]
//          [--service KEY [--save-as PATH]] [--compress] [--info] [-Key Value ...] [--] [FILE ...]
//   unfurl --help | --version
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/status.h"

namespace unfurl {

class Bundle;

struct CommandLine {
  enum class OnQuit { Keep, Delete };

  bool terminal = false;
  /// --here: unpack next to each file (the setting UnpackNextToArchive,
  /// which it sets in `settings`).
  bool here = false;
  bool help = false;
  bool version = false;
  bool info = false;
  /// Desktop integration for the current user: install, uninstall, and
  /// whether to make Unfurl the default handler of its types.
  bool installDesktopIntegration = false;
  bool uninstallDesktopIntegration = false;
  bool setDefaultHandler = false;
  OnQuit onQuit = OnQuit::Keep;
  /// Whether --on-quit was given: it then decides for this run over the
  /// setting DeleteTempFilesOnQuit.
  bool onQuitGiven = false;
  /// Print each path raw and ended by a NUL byte instead of escaped on a
  /// line of its own.
  bool print0 = false;
  /// A start that hands its request to a running Unfurl returns at once
  /// instead of waiting for the request's outcome and exiting with it.
  bool noWait = false;
  std::optional<std::string> service;
  /// --compress: the desktop's Compress dialog for the files (the kind,
  /// name, folder, password and volumes chosen there).
  bool compress = false;
  std::optional<std::string> saveAs;
  /// --password-file: where the password is read (its first line; "-" for
  /// standard input).
  std::optional<std::string> passwordFile;
  /// --allow-visible-password: the password of --password-file may go on
  /// a tool's command line (see ArchiveType::passwordOnCommandLine).
  bool allowVisiblePassword = false;
  /// `-Key Value` pairs: settings for this run only.
  std::map<std::string, std::string> settings;
  /// The files, as given.
  std::vector<std::string> files;
  /// --jobs: how many requests to open at once in the terminal (0: one per
  /// core); without it, the setting Jobs.
  std::optional<long> jobs;
  /// Every argument that is not a file, in order, with the values taken:
  /// the command line of one request run on its own.
  std::vector<std::string> optionArguments;
};

/// The most archives the terminal opens at once (--jobs, the setting Jobs).
inline constexpr long kMostJobs = 4096;

/// How many archives to open at once, as --jobs and the setting Jobs say
/// it: a whole number from 0 (one per core) to kMostJobs; nullopt for
/// anything else (an empty text, a sign below zero, more than kMostJobs).
std::optional<long> parseJobs(const std::string& text);

/// Parses argv[1..]. Bad usage is a failure with a one-line reason, in the
/// language of `bundle`'s strings tables when one is given.
Result<CommandLine> parseCommandLine(int argc, const char* const* argv, const Bundle* bundle = nullptr);

/// Parses the command line and answers what ends the run at once: bad usage
/// (a reason and the usage on `err`, status 2), --help and --version (on
/// `out`, status 0), in the user's language. Returns that status, or
/// nothing when `line` is to run.
std::optional<int> parseOrAnswer(int argc, const char* const* argv, CommandLine* line, std::ostream& out,
                                 std::ostream& err);

/// For each `-Key Value` of `line` whose key is none of the settings of
/// `bundle`'s defaults, a warning on `err` naming the nearest setting (the
/// run goes on, with the key as given).
void warnOfUnknownSettings(const CommandLine& line, const Bundle& bundle, std::ostream& err);

/// The name of `known` nearest to `name` (a setting, an option): the fewest
/// letters to add, remove or change, ignoring case; empty when `known` is.
std::string nearestName(const std::string& name, const std::vector<std::string>& known);

/// The usage text, ending in a newline: English, and in another language
/// the "Usage" text of `bundle`'s Usage table when it has one.
std::string usageText();
std::string usageText(const Bundle& bundle);

/// `path` made absolute against the current directory (not resolved: links
/// and ".." stay as they are).
std::string absolutePath(const std::string& path);

}  // namespace unfurl
