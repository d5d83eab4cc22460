// The terminal front end: the user interface for scripts and terminals,
// with no Qt at all.
//
// Alerts and reports go to standard error (a message after "Unfurl: ", a
// failure's details and a trace as they are), the supported-types panel of
// --info to standard output, the file viewer's work to
// standard output (one absolute path for every directory shown and every
// archive selected: escaped on a line of its own, or as it is and ended by a
// NUL byte with --print0). Panels are answered from the command line: the
// quit question by --on-quit, the save panel by --save-as or, on a
// terminal, by asking.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "foundation/bundle.h"
#include "foundation/property_list.h"
#include "ui/ui.h"

namespace unfurl::terminal {

/// The reports on standard error: a failure as "Unfurl: " and its message,
/// then its details as they are; a trace as it is.
class TerminalReports : public ui::Reports {
 public:
  explicit TerminalReports(std::ostream& err) : err_(err) {}
  void showTrace(const std::string& trace) override;
  void showFailure(const std::string& message, const std::string& details) override;

 private:
  std::ostream& err_;
};

/// The supported-types table as text, for --info: a header line, then one
/// line per row, the columns aligned, with a column that says whether the
/// row's tools are installed.
std::string supportedTypesTable(const PlistArray& rows, const Bundle& bundle);

/// Alerts on standard error. A single-button alert reports a failure; an
/// alert with a choice is the quit question, answered by --on-quit.
class TerminalAlertPanels : public ui::AlertPanels {
 public:
  TerminalAlertPanels(std::ostream& err, CommandLine::OnQuit onQuit) : err_(err), onQuit_(onQuit) {}
  int runAlertPanel(const std::string& title, const std::string& message, const std::string& defaultButton,
                    const std::optional<std::string>& alternateButton,
                    const std::optional<std::string>& otherButton) override;
  bool asksTheUser() const override { return false; }

 private:
  std::ostream& err_;
  CommandLine::OnQuit onQuit_;
};

/// Files come from the command line, so the open panel is never confirmed.
class CommandLineOpenPanel : public ui::OpenPanel {
 public:
  void setAllowsMultipleSelection(bool) override {}
  int run(const std::string&, const std::optional<std::string>&, const std::vector<std::string>&) override { return 0; }
  std::vector<std::string> filenames() const override { return {}; }
};

/// Answered by --save-as; without it, asks on a terminal; otherwise the
/// panel counts as cancelled.
class TerminalSavePanel : public ui::SavePanel {
 public:
  TerminalSavePanel(std::optional<std::string> answer, std::ostream& err) : answer_(std::move(answer)), err_(err) {}
  void setTitle(const std::string& title) override { title_ = title; }
  void setRequiredFileType(const std::string& type) override { type_ = type; }
  int run(const std::string& directory, const std::string& file) override;
  std::string filename() const override { return filename_; }
  bool wasCancelled() const { return cancelled_; }
  /// The bundle whose strings the prompt is worded from; English without.
  void setBundle(const Bundle* bundle) { bundle_ = bundle; }

 private:
  const Bundle* bundle_ = nullptr;
  std::optional<std::string> answer_;
  std::ostream& err_;
  std::string title_;
  std::string type_;
  std::string filename_;
  bool cancelled_ = false;
};

/// The file viewer: prints what it is asked to show, one path per line
/// (escaped by stringEscapedAsOneLine) or, NUL-terminated, each path as it is.
class PrintingWorkspace : public ui::Workspace {
 public:
  enum class Format { EscapedLines, NulTerminated };

  explicit PrintingWorkspace(std::ostream& out, Format format = Format::EscapedLines) : out_(out), format_(format) {}
  bool openFile(const std::string& path, const std::string& application) override;
  bool selectFile(const std::string& path, const std::string& rootedAt) override;
  void noteFileSystemChanged() override {}

 private:
  void print(const std::string& path);

  std::ostream& out_;
  Format format_;
};

/// The main loop: posted calls, then the requests, then quitting.
class TerminalApplication : public ui::Application {
 public:
  void setDelegate(ui::ApplicationDelegateInterface* delegate) override { delegate_ = delegate; }
  void terminate() override;
  void performAfterDelay(std::function<void()> call) override { posted_.push_back(std::move(call)); }
  /// Runs the posted calls, including those they post in turn.
  void runPostedCalls();
  bool terminated() const { return terminated_; }

 private:
  ui::ApplicationDelegateInterface* delegate_ = nullptr;
  std::vector<std::function<void()>> posted_;
  bool terminated_ = false;
};

/// Runs Unfurl in the terminal for `commandLine`; returns the exit status:
/// 0 nothing failed, 1 a request failed, 2 bad usage, 3 start-up failed.
int runTerminal(const CommandLine& commandLine, std::ostream& out, std::ostream& err);

}  // namespace unfurl::terminal
