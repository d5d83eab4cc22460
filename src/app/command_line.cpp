/*
 * Turns the argument vector into a CommandLine, or into the text and exit status that end the run
 * at once. parseOrAnswer is the outer step: it has parseCommandLine walk the arguments, then
 * prints the refusal, the help or the version, or hands the parsed line on. The walk takes
 * arguments one by one and leaves checks on combinations until the end, so options may come in any
 * order. Names of settings are held against the dictionary in the bundle's defaults.plist twice:
 * parsing refuses an unknown one whose value is an existing file, and warnOfUnknownSettings merely
 * remarks on the others. When that list cannot be read, both let every name pass.
 */
#include "app/command_line.h"

#include <cctype>
#include <cerrno>
#include <ostream>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "foundation/format.h"

namespace unfurl {

// This text doubles as the fallback of the overload below, so a change to an option here leaves
// the translated tables to be changed separately. The parser does not read it either: the branches
// of parseCommandLine and its list of names for suggestions are kept by hand.
std::string usageText() {
  return "usage: unfurl [--terminal] [--here] [--on-quit keep|delete] [--password-file FILE [--allow-visible-password]] [--print0] [--no-wait] [--jobs N] [-Key Value ...] [--] [FILE ...]\n"
         "       unfurl [--terminal] --service KEY [--save-as PATH] [--password-file FILE] [--print0] [--no-wait] [-Key Value ...] [--] FILE ...\n"
         "       unfurl --compress [--no-wait] [-Key Value ...] [--] FILE ...\n"
         "       unfurl [--terminal] --info\n"
         "       unfurl --install-desktop-integration [--set-default-handler]\n"
         "       unfurl --uninstall-desktop-integration\n"
         "       unfurl --help | --version\n"
         "\n"
         "Opens (unpacks) each FILE into a new directory inside Unfurl's working directory,\n"
         "or, with --service, compresses the FILEs into an archive of the kind KEY names.\n"
         "\n"
         "  --terminal           run without windows, even when a display is available\n"
         "  --here               unpack next to each FILE instead of into the working directory:\n"
         "                       one top-level item as it is, several in a folder named after\n"
         "                       the archive, a taken name numbered (\"proj (2)\")\n"
         "  --on-quit keep|delete  what to do with unpacked files at quit, for this run over\n"
         "                       the setting DeleteTempFilesOnQuit (default: the setting, else keep)\n"
         "  --service KEY        compress the FILEs (KEY: an archive type such as tar.gz)\n"
         "  --save-as PATH       where to save the new archive\n"
         "  --compress           choose in the desktop's Compress dialog how to compress the FILEs:\n"
         "                       name, folder, kind, password and volume size (in the terminal:\n"
         "                       --service)\n"
         "  --password-file FILE the password of the archives opened, or of the new archive\n"
         "                       with --service: the first line of FILE (- for standard input);\n"
         "                       without it, a password is asked for on the terminal\n"
         "  --allow-visible-password\n"
         "                       let the password of --password-file go on the command line of\n"
         "                       a tool that takes it only there (unar, for RAR), where other\n"
         "                       users of this computer can see it while the tool runs\n"
         "  --info               list the supported archive types\n"
         "  --print0             print each path as it is, ended by a NUL byte instead of a\n"
         "                       newline (by default a path is one line: a backslash prints\n"
         "                       as \\\\, newline and tab as \\n and \\t, other control bytes and\n"
         "                       bytes that are not UTF-8 as \\xHH)\n"
         "  --no-wait            when a running Unfurl takes the request, return at once\n"
         "                       (by default: wait for it and exit with its status)\n"
         "  --jobs N             in the terminal, open up to N of the FILEs at a time, each\n"
         "                       in a run of its own, results in the order given (0: one per\n"
         "                       core; default: the setting Jobs, else 1)\n"
         "  --install-desktop-integration [--set-default-handler]\n"
         "                       add Unfurl to the file managers of this user\n"
         "  --uninstall-desktop-integration\n"
         "                       remove exactly what the installation wrote\n"
         "  -Key Value           use a setting for this run only (e.g. -Debug YES)\n"
         "  --                   end of options: what follows are files\n";
}

// A table of its own, not Localizable: the English text is the one above,
// and a translation holds the whole text.
std::string usageText(const Bundle& bundle) { return bundle.localizedString("Usage", usageText(), "Usage"); }

// An empty result means go on, with *line filled in; a number is the exit status to end with, 0
// after help or version and 2 after a refusal. In those cases *line is left as it was.
std::optional<int> parseOrAnswer(int argc, const char* const* argv, CommandLine* line, std::ostream& out,
                                 std::ostream& err) {
  const Bundle bundle = Bundle::mainBundle();
  // The bundle goes along for two reasons: refusals come out in the user's language, and names of
  // settings can be checked against its defaults.
  Result<CommandLine> parsed = parseCommandLine(argc, argv, &bundle);
  if (!parsed) {
    err << "unfurl: " << parsed.status().describe() << "\n"
        << bundle.localizedString("CommandLineTryHelp", "Try 'unfurl --help' for the options.", "") << "\n";
    return 2;
  }
  // Reached only when the whole line parsed, so --help beside an unknown option still ends with
  // status 2. With both --help and --version, only the help is printed.
  if (parsed->help) {
    out << usageText(bundle);
    return 0;
  }
  if (parsed->version) {
    out << "Unfurl " << UNFURL_VERSION << "\n";
    return 0;
  }
  *line = std::move(*parsed);
  return std::nullopt;
}

// Picks the name that takes the fewest single-byte insertions, deletions and replacements to
// reach, ignoring case, and returns it in its own spelling. There is no limit on the distance, so
// some name comes back however far off it is; the result is empty only when `known` is empty or
// holds an empty name that wins.
std::string nearestName(const std::string& name, const std::vector<std::string>& known) {
  auto lower = [](std::string text) {
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string wanted = lower(name);
  std::string nearest;
  std::size_t best = SIZE_MAX;
  for (const std::string& candidate : known) {
    const std::string other = lower(candidate);
    // Edit distance, one row at a time.
    std::vector<std::size_t> row(other.size() + 1);
    // The row for an empty `wanted`: reaching the first j bytes of `other` takes j insertions.
    for (std::size_t j = 0; j <= other.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= wanted.size(); ++i) {
      // `diagonal` carries the previous row's value one column to the left, which the single row
      // is about to overwrite. Column 0 becomes i, the deletions that reduce i bytes to nothing.
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= other.size(); ++j) {
        const std::size_t above = row[j];
        // Here row[j] is still the previous row and row[j - 1] already the current one, so the
        // three choices are delete, insert, and keep or replace. For "ab" against "b" the row
        // starts as 0 1, becomes 1 1 after 'a', and 2 1 after 'b', where the match takes the
        // diagonal 1 plus 0: distance 1.
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (wanted[i - 1] == other[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    // Strictly less, so on a tie the earlier name stays. "--heer" is 2 away from both "--here" and
    // "--help", and the option list has "--here" first.
    if (row[other.size()] < best) {
      best = row[other.size()];
      nearest = candidate;
    }
  }
  return nearest;
}

namespace {

// The settings the bundle's defaults name; empty when they cannot be read.
std::vector<std::string> knownSettings(const Bundle& bundle) {
  std::vector<std::string> known;
  if (std::optional<std::string> path = bundle.pathForResource("defaults", "plist")) {
    // An unreadable file and one that is not a dictionary both leave the list empty, which callers
    // take as "cannot tell" rather than "no settings exist".
    if (Result<PlistValue> defaults = readPropertyListFile(*path); defaults && defaults->isDictionary()) {
      for (const auto& [key, value] : defaults->dictionary()) known.push_back(key);
    }
  }
  return known;
}

}  // namespace

// Only writes to `err`: the unknown setting stays in `line` and the run goes on.
void warnOfUnknownSettings(const CommandLine& line, const Bundle& bundle, std::ostream& err) {
  if (line.settings.empty()) return;
  const std::vector<std::string> known = knownSettings(bundle);
  // With nothing to compare against, each setting would be reported as unknown, with an empty
  // suggestion.
  if (known.empty()) return;
  for (const auto& [key, value] : line.settings) {
    // The comparison is exact, case included. A name that differs from a known one only in case is
    // therefore reported, and nearestName then finds the right spelling at distance 0.
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    err << "unfurl: "
        << stringWithFormat(bundle.localizedString("CommandLineUnknownSetting",
                                                   "-%@ is not a setting (did you mean -%@?); going on", ""),
                            {key, nearestName(key, known)})
        << "\n";
  }
}

// Puts the current directory in front of a relative path by text alone: links and ".." are not
// resolved, and the file need not exist. In /data, "./a.zip" and "a.zip" both give "/data/a.zip".
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  // The program never changes its directory, so it is asked once.
  static const std::string cwd = [] {
    // If getcwd fails, the empty string is remembered for the rest of the run.
    char buf[PATH_MAX];
    return std::string(::getcwd(buf, sizeof buf) != nullptr ? buf : "");
  }();
  // Without a current directory the path goes back as given, so callers can still receive a
  // relative one.
  if (cwd.empty()) return path;
  if (path.empty() || path == ".") return cwd;
  // The root already ends in a slash, so adding another would give "//a.zip". Only one leading
  // "./" is dropped.
  return (cwd == "/" ? cwd : cwd + "/") + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

namespace {

// Whether `key` is one of `known`, the settings of the bundle's defaults;
// true when that cannot be told (no bundle, or no defaults to read).
bool isKnownSetting(const std::string& key, const std::vector<std::string>& known) {
  return known.empty() || std::find(known.begin(), known.end(), key) != known.end();
}

}  // namespace

// Accepts a whole decimal number from 0 to kMostJobs and nothing after it: "4x" is refused.
// Leading blanks and a plus sign pass, because strtol skips them.
std::optional<long> parseJobs(const std::string& text) {
  // strtol would stop at once on the terminating NUL and return 0, so an empty text would pass as
  // "one per core".
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success; a value left from an earlier
  // call would refuse a good number.
  errno = 0;
  const long jobs = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || jobs < 0 || jobs > kMostJobs) return std::nullopt;
  return jobs;
}

// Stops at the first argument it cannot accept. A repeated option or setting overwrites the
// earlier value, while files add up in the order given. `bundle` may be null: messages are then
// English, and no setting is refused for being unknown.
Result<CommandLine> parseCommandLine(int argc, const char* const* argv, const Bundle* bundle) {
  CommandLine line;
  // The reason by its key in the strings tables, English without a bundle.
  auto fail = [&](const char* key, const char* english, std::initializer_list<std::string_view> arguments = {}) {
    return Status::Error(
        stringWithFormat(bundle != nullptr ? bundle->localizedString(key, english, "") : english, arguments));
  };
  bool optionsEnded = false;
  // The bundle's defaults, read at the first setting given.
  std::optional<std::vector<std::string>> known;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument whatever it looks like and moves `i` past it, so the loop does not
    // see it again: "--save-as --here" saves to a file named "--here". Gives nothing when the
    // option is the last argument.
    auto value = [&](const char* option) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)option;
      return std::string(argv[++i]);
    };
    // Kept before a branch can advance `i`, so that the option and its value can be recorded
    // together below.
    const int first = i;
    // Holds after "--" as well. An empty value is consumed along with its option and does not come
    // through here, so a setting may be given an empty value.
    if (arg.empty()) {
      // Not the current directory, which absolutePath would make of it.
      return fail("CommandLineEmptyArgument", "argument %@ is empty: it names no file", {std::to_string(i)});
    }
    // A lone "-" counts as a file here. Files and options may be mixed: "a.zip --here b.zip" gives
    // two files and one option.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--terminal") {
      line.terminal = true;
    } else if (arg == "--here") {
      // Turned into a setting after the loop, and so wins over a -UnpackNextToArchive given
      // anywhere on the line.
      line.here = true;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--info") {
      line.info = true;
    } else if (arg == "--install-desktop-integration") {
      line.installDesktopIntegration = true;
    } else if (arg == "--uninstall-desktop-integration") {
      line.uninstallDesktopIntegration = true;
    } else if (arg == "--print0") {
      line.print0 = true;
    } else if (arg == "--no-wait") {
      line.noWait = true;
    } else if (arg == "--set-default-handler") {
      line.setDefaultHandler = true;
    } else if (arg == "--on-quit") {
      std::optional<std::string> answer = value("--on-quit");
      if (!answer) return fail("CommandLineOnQuitNeedsValue", "--on-quit needs a value: keep or delete");
      line.onQuitGiven = true;
      if (*answer == "keep") {
        line.onQuit = CommandLine::OnQuit::Keep;
      } else if (*answer == "delete") {
        line.onQuit = CommandLine::OnQuit::Delete;
      } else {
        return fail("CommandLineOnQuitValue", "--on-quit takes keep or delete, not '%@'", {*answer});
      }
    } else if (arg == "--jobs") {
      const std::optional<std::string> count = value("--jobs");
      const std::optional<long> jobs = count ? parseJobs(*count) : std::nullopt;
      // A missing count and a malformed one share this refusal; the missing one is shown as ''.
      if (!jobs) {
        return fail("CommandLineJobsValue",
                    "--jobs takes how many archives to open at once (0 to %@; 0: one per core), not '%@'",
                    {std::to_string(kMostJobs), count.value_or("")});
      }
      line.jobs = *jobs;
    } else if (arg == "--compress") {
      line.compress = true;
    } else if (arg == "--service") {
      line.service = value("--service");
      if (!line.service) {
        return fail("CommandLineServiceNeedsValue", "--service needs a value: the kind of archive, such as tar.gz");
      }
    } else if (arg == "--password-file") {
      line.passwordFile = value("--password-file");
      // An empty name is refused just like a missing one. "-" is stored as it stands; nothing is
      // opened or read while parsing.
      if (!line.passwordFile || line.passwordFile->empty()) {
        return fail("CommandLinePasswordFileNeedsValue", "--password-file needs a file (or - for standard input)");
      }
    } else if (arg == "--allow-visible-password") {
      line.allowVisiblePassword = true;
    } else if (arg == "--save-as") {
      line.saveAs = value("--save-as");
      if (!line.saveAs || line.saveAs->empty()) return fail("CommandLineSaveAsNeedsValue", "--save-as needs a path");
    } else if (arg[1] != '-' && std::isalpha(static_cast<unsigned char>(arg[1]))) {
      // One dash and a letter make a setting, so "-h" had to be matched earlier, and "-5" falls
      // through to the unknown options.
      std::optional<std::string> setting = value(arg.c_str());
      if (!setting) return fail("CommandLineSettingNeedsValue", "the setting %@ needs a value", {arg});
      // "-x a.tar.gz", "'-Debug YES' a.tar.gz": a file taken as the value
      // of something that is no setting would be opened by no one.
      if (!known) known = bundle != nullptr ? knownSettings(*bundle) : std::vector<std::string>{};
      // All three must hold: an unknown name, a value, and a file at that path. An unknown name
      // with some other value is accepted here and left to warnOfUnknownSettings.
      if (!isKnownSetting(arg.substr(1), *known) && !setting->empty() && fileExistsAtPath(*setting)) {
        return fail("CommandLineSettingValueIsAFile",
                    "%@ is no setting, and %@ after it is a file: put -- before a file to open", {arg, *setting});
      }
      line.settings[arg.substr(1)] = *setting;
    } else {
      // Serves only the suggestion below; an option missing from it still parses but is not
      // proposed.
      static const std::vector<std::string> options{"--terminal", "--here", "--help", "--version", "--info",
                                                    "--print0", "--no-wait", "--jobs", "--on-quit", "--service", "--compress",
                                                    "--password-file", "--allow-visible-password", "--save-as", "--install-desktop-integration",
                                                    "--uninstall-desktop-integration", "--set-default-handler"};
      return fail("CommandLineUnknownOption",
                  "unknown option '%@' (did you mean %@? use -- before a file whose name begins with '-')",
                  {arg, nearestName(arg, options)});
    }
    // Options are kept with the values they took, as given.
    if (arg == "--") continue;
    // For "unfurl a.zip --jobs 4", `first` is 2 and `i` is 3, so "--jobs" and "4" are both kept.
    // Files have left the loop body earlier and are not among them.
    for (int k = first; k <= i; ++k) line.optionArguments.push_back(argv[k]);
  }
  // These checks wait for the end of the loop because the partner option may come later. Help and
  // version do not excuse a bad combination, only missing files.
  if (line.setDefaultHandler && !line.installDesktopIntegration) {
    return fail("CommandLineSetDefaultHandlerAlone", "--set-default-handler goes with --install-desktop-integration");
  }
  if (line.saveAs && !line.service) return fail("CommandLineSaveAsWithoutService", "--save-as goes with --service");
  if (line.here && line.service) {
    return fail("CommandLineHereWithService", "--here goes with files to open, not with --service");
  }
  // --save-as needs no check of its own here: without --service it was refused above, and with it
  // the next test refuses the pair.
  if (line.compress) {
    if (line.service) {
      return fail("CommandLineCompressWithService",
                  "--compress opens the Compress dialog, which chooses the kind itself: give --compress or "
                  "--service, not both");
    }
    if (line.here) return fail("CommandLineHereWithCompress", "--here goes with files to open, not with --compress");
    if (line.files.empty() && !line.help && !line.version) {
      return fail("CommandLineCompressWithoutFiles", "--compress needs the files to compress");
    }
  }
  // Carried as the setting it stands for, for this run (or, handed over,
  // this request) only.
  if (line.here) line.settings["UnpackNextToArchive"] = "YES";
  // Help and version are let through without files, since parseOrAnswer answers them and nothing
  // is compressed.
  if (line.service && line.files.empty() && !line.help && !line.version) {
    return fail("CommandLineServiceWithoutFiles", "--service needs the files to compress");
  }
  return line;
}

}  // namespace unfurl
