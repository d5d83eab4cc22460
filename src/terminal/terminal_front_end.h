// The terminal front end: the user interface for scripts and terminals,
// with no Qt at all.
//
// Reports go to standard error (the alert's message after "Unfurl: ", the
// texts of the report windows as they are), the file viewer's work to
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
#include "ui/ui.h"

namespace unfurl::terminal {

/// A report window: its text views write what the report puts into it, so
/// bringing it up shows nothing more.
class StreamWindow : public ui::Window {
 public:
  void makeKeyAndOrderFront() override {}
};

class StreamTextView : public ui::TextView {
 public:
  explicit StreamTextView(std::ostream& out) : out_(out) {}
  void setString(const std::string& text) override;
  std::string string() const override { return text_; }
  void setFont(const ui::Font&) override {}
  void setBackgroundColor(const ui::Color&) override {}

 private:
  std::ostream& out_;
  std::string text_;
};

class StreamTextField : public ui::TextField {
 public:
  StreamTextField(std::ostream& out, std::string prefix, std::string initialText = "")
      : out_(out), prefix_(std::move(prefix)), text_(std::move(initialText)) {}
  void setStringValue(const std::string& text) override;
  std::string stringValue() const override { return text_; }

 private:
  std::ostream& out_;
  std::string prefix_;
  std::string text_;
};

class SilentCheckbox : public ui::Checkbox {
 public:
  void setIntValue(int value) override { value_ = value; }
  int intValue() const override { return value_; }

 private:
  int value_ = 0;
};

/// The information table, printed with aligned columns when its panel is
/// brought up; a fourth column says whether the row's tools are installed.
class PrintingTableView : public ui::TableView {
 public:
  void setBackgroundColor(const ui::Color&) override {}
  bool hasTableColumnWithIdentifier(const std::string& identifier) const override;
  void setHeaderFont(const std::string&, const ui::Font&) override {}
  void setDataCellFont(const std::string&, const ui::Font&) override {}
  void setDataSource(const ui::TableDataSource* source) override { source_ = source; }
  void reloadData() override {}
  /// The table as text: a header line, then one line per row.
  std::string text(const Bundle& bundle) const;

 private:
  const ui::TableDataSource* source_ = nullptr;
};

class InfoPanelWindow : public ui::Window {
 public:
  InfoPanelWindow(std::ostream& out, const PrintingTableView& table, const Bundle& bundle)
      : out_(out), table_(table), bundle_(bundle) {}
  void makeKeyAndOrderFront() override;

 private:
  std::ostream& out_;
  const PrintingTableView& table_;
  const Bundle& bundle_;
};

/// The report windows on standard error, the information panel on standard
/// output; named as the outlets they are.
struct TerminalWindows {
  TerminalWindows(std::ostream& out, std::ostream& err, const Bundle& bundle)
      : infoPanel(out, infoTableView, bundle),
        errorTextView(err),
        debugTextView(err),
        errorTextField(err, "Unfurl: "),
        infoPanelTextField(out, "", "Unfurl %@") {}

  StreamWindow errorWindow, debugWindow, preferencesWindow;
  PrintingTableView infoTableView;
  InfoPanelWindow infoPanel;
  StreamTextView errorTextView, debugTextView;
  StreamTextField errorTextField, infoPanelTextField;
  SilentCheckbox deleteFilesCheckbox;
};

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
  int runModalForDirectory(const std::string&, const std::optional<std::string>&,
                           const std::vector<std::string>&) override {
    return 0;
  }
  std::vector<std::string> filenames() const override { return {}; }
};

/// Answered by --save-as; without it, asks on a terminal; otherwise the
/// panel counts as cancelled.
class TerminalSavePanel : public ui::SavePanel {
 public:
  TerminalSavePanel(std::optional<std::string> answer, std::ostream& err) : answer_(std::move(answer)), err_(err) {}
  void setTitle(const std::string& title) override { title_ = title; }
  void setRequiredFileType(const std::string& type) override { type_ = type; }
  int runModalForDirectory(const std::string& directory, const std::string& file) override;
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
  void setDelegate(ui::ApplicationDelegateInterface* delegate) { delegate_ = delegate; }
  void terminate() override;
  void performAfterDelay(std::function<void()> call) override { posted_.push_back(std::move(call)); }
  /// Compression requests come from the command line, not from a file
  /// manager's service menu.
  void setServicesProvider(ui::ServicesProvider*) override {}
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
