#include "terminal/terminal_front_end.h"

#include "foundation/file_manager.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <unistd.h>

#include "app/requests.h"
#include "infopanel/installed_tools.h"
#include "foundation/bundle.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "foundation/user_defaults.h"
#include "terminal/parallel_opening.h"
#include "terminal/terminal_password.h"
#include "terminal/terminal_progress.h"
#include "utils/array_data_source.h"
#include "utils/string_utils.h"

namespace unfurl::terminal {
namespace {

void writeText(std::ostream& out, const std::string& text) {
  if (text.empty()) return;
  out << text;
  if (text.back() != '\n') out << '\n';
  out.flush();
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void TerminalReports::showTrace(const std::string& trace) { writeText(err_, trace); }

void TerminalReports::showFailure(const std::string& message, const std::string& details) {
  writeText(err_, "Unfurl: " + message);
  writeText(err_, details);
}

std::string supportedTypesTable(const PlistArray& rows, const Bundle& bundle) {
  std::vector<std::array<std::string, 4>> lines{{bundle.localizedString("ToolsColumnExtensions", "extensions", ""),
                                                  bundle.localizedString("ToolsColumnTools", "tools", ""),
                                                  bundle.localizedString("ToolsColumnInstalled", "installed", ""),
                                                  bundle.localizedString("ToolsColumnComments", "comments", "")}};
  const ArrayTableDataSource source(rows);
  for (int row = 0; row < source.rowCount(); ++row) {
    auto cell = [&](const char* column) { return source.cellValue(column, row).value_or(""); };
    std::optional<bool> installed = toolsAreInstalled(cell("tools"), bundle);
    std::string shown = !installed ? "-"
                        : *installed ? bundle.localizedString("ToolsInstalledYes", "yes", "")
                                     : bundle.localizedString("ToolsInstalledNo", "no", "");
    lines.push_back({cell("extensions"), cell("tools"), shown, cell("comments")});
  }
  std::array<size_t, 4> widths{};
  for (const auto& line : lines) {
    for (size_t i = 0; i < 3; ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (size_t i = 0; i < 3; ++i) text += line[i] + std::string(widths[i] - line[i].size() + 2, ' ');
    text += line[3];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}

int TerminalAlertPanels::runAlertPanel(const std::string& title, const std::string& message,
                                       const std::string& defaultButton,
                                       const std::optional<std::string>& alternateButton,
                                       const std::optional<std::string>& otherButton) {
  if (!alternateButton && !otherButton) {
    writeText(err_, title + ": " + message);
    return 1;
  }
  bool remove = onQuit_ == CommandLine::OnQuit::Delete;
  const std::string& chosen = remove ? defaultButton : alternateButton.value_or(defaultButton);
  writeText(err_, title + ": " + message + " [" + chosen + "]");
  return remove ? 1 : 0;
}

int TerminalSavePanel::run(const std::string& directory, const std::string& file) {
  (void)file;
  std::string answer;
  if (answer_) {
    answer = *answer_;
  } else if (::isatty(STDIN_FILENO)) {
    std::string hint = bundle_ != nullptr ? bundle_->localizedString("SavePathPrompt", "(a path; empty to cancel)", "")
                                          : "(a path; empty to cancel)";
    err_ << title_ << " " << hint << ": " << std::flush;
    std::getline(std::cin, answer);
  }
  if (answer.empty()) {
    cancelled_ = true;
    return 0;
  }
  // A relative answer is taken from the current directory when given on the
  // command line, from the panel's directory when typed at its prompt.
  if (answer[0] != '/') answer = answer_ ? absolutePath(answer) : pathWithComponents(directory, answer);
  if (!type_.empty() && !endsWith(answer, "." + type_)) answer += "." + type_;
  filename_ = answer;
  return 1;
}

void PrintingWorkspace::print(const std::string& path) {
  if (format_ == Format::NulTerminated) {
    out_ << path << '\0';
  } else {
    out_ << stringEscapedAsOneLine(path) << '\n';
  }
  out_.flush();
}

bool PrintingWorkspace::openFile(const std::string& path, const std::string& application) {
  (void)application;
  print(path);
  return true;
}

bool PrintingWorkspace::selectFile(const std::string& path, const std::string& rootedAt) {
  (void)rootedAt;
  print(path);
  return true;
}

void TerminalApplication::terminate() {
  if (delegate_ == nullptr || delegate_->applicationShouldTerminate()) terminated_ = true;
}

void TerminalApplication::runPostedCalls() {
  while (!posted_.empty() && !terminated_) {
    std::vector<std::function<void()>> calls;
    calls.swap(posted_);
    for (auto& call : calls) {
      if (terminated_) break;
      call();
    }
  }
}

namespace {

// Presents a request refused before it reached the controller; the
// controller shows its own reports.
void reportRefusal(std::ostream& err, const HandledRequest& handled) {
  if (handled.refused()) writeText(err, "Unfurl: " + handled.message);
}

// The first setting of the command line whose value is a file (not a
// folder), with that value: what "nothing to open" names.
std::optional<std::pair<std::string, std::string>> fileTakenAsASetting(const CommandLine& line) {
  for (const auto& [key, value] : line.settings)
    if (!value.empty() && fileExistsAtPath(value) && !isDirectoryAtPath(value)) return std::make_pair(key, value);
  return std::nullopt;
}

// The setting Jobs: how many archives to open at once (0: one per core);
// 1 when it is missing or empty, and nullopt when it is no such number.
std::optional<long> jobsSetting(const UserDefaults& defaults) {
  const std::optional<std::string> value = defaults.stringForKey("Jobs");
  if (!value || value->empty()) return 1;
  return parseJobs(*value);
}

}  // namespace

int runTerminal(const CommandLine& commandLine, std::ostream& out, std::ostream& err) {
  // The dialog needs windows; nothing is started for it.
  if (commandLine.compress) {
    writeText(err, "unfurl: " + Bundle::mainBundle().localizedString(
                                    "CompressNeedsDesktop",
                                    "--compress opens the desktop's Compress dialog, and there are no windows here: "
                                    "in the terminal use --service KEY --save-as PATH (unfurl --info lists the kinds)",
                                    ""));
    return 2;
  }
  Result<std::string> storePath = UserDefaults::defaultStorePath();
  if (!storePath.ok()) {
    writeText(err, "Unfurl: " + stringWithFormat(Bundle::mainBundle().localizedString(
                                                     "CannotStartWithoutSettings",
                                                     "cannot start: %@, so the settings have no place", ""),
                                                 {storePath.status().describe()}));
    return 3;
  }
  UserDefaults defaults(*storePath);
  if (const Status loaded = defaults.load(); !loaded.ok()) writeText(err, "Unfurl: " + loaded.describe());
  // An explicit --on-quit decides this run's quit over the saved setting;
  // in the argument domain it is never saved.
  std::map<std::string, std::string> settings = commandLine.settings;
  if (commandLine.onQuitGiven) {
    settings["DeleteTempFilesOnQuit"] = commandLine.onQuit == CommandLine::OnQuit::Delete ? "YES" : "NO";
  }
  defaults.setArgumentDomain(std::move(settings));
  Bundle bundle = Bundle::mainBundle();

  // Several archives at once: each in a run of its own. A password read
  // from standard input can be read only once, so those go one by one.
  const bool severalAtOnce = commandLine.files.size() > 1 && !commandLine.service && !commandLine.info &&
                             commandLine.passwordFile.value_or("") != "-";
  std::optional<long> jobs = commandLine.jobs;
  if (severalAtOnce && !jobs) jobs = jobsSetting(defaults);
  if (severalAtOnce && !jobs) {
    writeText(err, "unfurl: " + stringWithFormat(bundle.localizedString("JobsSettingValue",
                                                                        "the setting Jobs is '%@', which is not how "
                                                                        "many archives to open at once (0 to %@; 0: "
                                                                        "one per core)",
                                                                        ""),
                                                 {stringEscapedAsOneLine(defaults.stringForKey("Jobs").value_or("")),
                                                  std::to_string(kMostJobs)}) +
                       "\n");
    return 2;
  }
  const std::size_t atOnce = severalAtOnce ? runsAtOnce(*jobs) : 1;
  if (atOnce != 1) {
    std::vector<std::string> files;
    for (const std::string& file : commandLine.files) files.push_back(absolutePath(file));
    std::vector<std::string> options = commandLine.optionArguments;
    // The runs read the password file themselves: by its full path.
    for (std::size_t k = 0; k + 1 < options.size(); ++k) {
      if (options[k] == "--password-file") options[k + 1] = absolutePath(options[k + 1]);
    }
    return openEachInItsOwnRun(options, files, std::min(atOnce, files.size()), out, err);
  }

  TerminalReports reports(err);
  TerminalAlertPanels alerts(err, commandLine.onQuit);
  CommandLineOpenPanel openPanel;
  TerminalSavePanel savePanel(commandLine.saveAs, err);
  savePanel.setBundle(&bundle);
  // The password of --password-file is read once, before any request, and
  // lives until the last one has ended.
  std::optional<Secret> password;
  if (commandLine.passwordFile) {
    Result<Secret> read = readPasswordFile(*commandLine.passwordFile, bundle);
    if (!read.ok()) {
      writeText(err, "Unfurl: " + read.status().describe());
      return 2;
    }
    password = std::move(*read);
  }
  TerminalPasswordPanel passwordPanel(password, bundle, commandLine.allowVisiblePassword);
  EncryptingSavePanel encryptingSavePanel(savePanel, password);
  PrintingWorkspace workspace(out, commandLine.print0 ? PrintingWorkspace::Format::NulTerminated
                                                    : PrintingWorkspace::Format::EscapedLines);
  TerminalApplication application;
  // Every tool runs watched: a progress line on a terminal, and a Ctrl+C
  // cancels the run (its partial result removed) instead of ending Unfurl.
  TerminalProgress progress(err, bundle);
  ProcessTaskRunner taskRunner(&progress);

  RequestHandler requests(Platform{defaults, bundle, application, alerts, openPanel, encryptingSavePanel, workspace,
                                   taskRunner, reports, &passwordPanel});
  reportStartupProblems(requests, err);

  application.runPostedCalls();
  if (requests.startFailed()) {
    if (!application.terminated()) application.terminate();
    return 3;
  }

  int status = 0;
  if (commandLine.info) {
    const SupportedTypes& types = requests.supportedTypes();
    writeText(out, types.versionLine("Unfurl %@"));
    out << supportedTypesTable(types.rows, bundle) << std::flush;
  } else if (commandLine.service) {
    std::vector<std::string> files;
    for (const std::string& file : commandLine.files) files.push_back(absolutePath(file));
    if (!files.empty()) progress.setContext("ProgressCompressing", files.front());
    HandledRequest handled = requests.compress(files, *commandLine.service);
    reportRefusal(err, handled);
    status = exitStatus(handled);
    if (handled.cancelled()) {
      reportCancelled(err, bundle, handled.subject);
    } else if (status == 0 && savePanel.wasCancelled()) {
      writeText(err, "Unfurl: " + bundle.localizedString("NoArchiveMadeWithoutSaveAs",
                                                         "no archive was made: give its path with --save-as PATH", ""));
      status = 1;
    }
  } else if (const auto eaten = fileTakenAsASetting(commandLine); commandLine.files.empty() && eaten) {
    // "-RunTask NO -RunTask a.tar.gz": the file went as a value.
    writeText(err, "unfurl: " + stringWithFormat(bundle.localizedString("NothingToOpen", "", ""),
                                                 {eaten->second, eaten->first}));
    status = 2;
  } else {
    for (const std::string& file : commandLine.files) {
      // After a Ctrl+C nothing more is begun.
      if (progress.stoppedBySignal() != 0) break;
      progress.setContext("ProgressUnpacking", file);
      HandledRequest handled = requests.open(absolutePath(file));
      reportRefusal(err, handled);
      if (handled.cancelled()) reportCancelled(err, bundle, absolutePath(file));
      // A request the user stopped (Ctrl+C at the password prompt) is no
      // error, but nothing was unpacked.
      if (exitStatus(handled) != 0) status = 1;
      // An open that worked may still carry a note (names renamed or left
      // in a legacy encoding); a failed one has shown its report already.
      if (handled.status == RequestOutcome::Status::Done) writeText(err, handled.details);
    }
  }

  if (progress.stoppedBySignal() != 0) status = 1;
  application.terminate();
  // A run stopped by Ctrl+C (or a kill) ends Unfurl by that signal once its
  // partial result is gone, so that a shell's loop around it stops too.
  if (const int signal = progress.stoppedBySignal(); signal != 0) endBySignal(signal, out, err);
  return status;
}

}  // namespace unfurl::terminal
