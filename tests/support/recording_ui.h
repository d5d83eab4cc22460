// A recording user interface for driving the core in tests: every report,
// panel and file-viewer request is recorded in order, and the panels answer
// what the test scripted in advance.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/requests.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"
#include "ui/ui.h"
#include "support/recording_task_runner.h"

namespace unfurl::test {

/// Everything the fakes were asked to do, as lines such as
/// "errorWindow.present" or "workspace.openFile /x Workspace".
struct CallLog {
  std::vector<std::string> calls;
  void add(std::string call) { calls.push_back(std::move(call)); }
  /// How many recorded calls start with `prefix`.
  int count(const std::string& prefix) const;
};

/// The text a report last put somewhere (the error window's message or
/// text, the debug window's trace).
struct RecordedText {
  std::string text;
};

/// An alert as it was shown.
struct AlertRecord {
  std::string title, message, defaultButton;
  std::optional<std::string> alternateButton, otherButton;
};

class ScriptedAlertPanels : public ui::AlertPanels {
 public:
  explicit ScriptedAlertPanels(CallLog& log) : log_(log) {}
  int runAlertPanel(const std::string& title, const std::string& message, const std::string& defaultButton,
                    const std::optional<std::string>& alternateButton,
                    const std::optional<std::string>& otherButton) override;
  bool asksTheUser() const override { return asks; }
  /// Answers for the next alerts, in order; 1 when none is left.
  std::deque<int> answers;
  std::vector<AlertRecord> shown;
  /// False: every answer is decided beforehand, as in the terminal.
  bool asks = true;

 private:
  CallLog& log_;
};

class ScriptedOpenPanel : public ui::OpenPanel {
 public:
  explicit ScriptedOpenPanel(CallLog& log) : log_(log) {}
  void setAllowsMultipleSelection(bool allows) override { allowsMultipleSelection = allows; }
  int run(const std::string& directory, const std::optional<std::string>& file,
          const std::vector<std::string>& types) override;
  std::vector<std::string> filenames() const override { return chosen; }

  int answer = 1;
  std::vector<std::string> chosen;
  bool allowsMultipleSelection = false;
  std::string directory;
  std::vector<std::string> types;

 private:
  CallLog& log_;
};

class ScriptedSavePanel : public ui::SavePanel {
 public:
  explicit ScriptedSavePanel(CallLog& log) : log_(log) {}
  void setTitle(const std::string& t) override { title = t; }
  void setRequiredFileType(const std::string& t) override { requiredFileType = t; }
  int run(const std::string& directory, const std::string& file) override;
  std::string filename() const override { return chosen; }

  int answer = 1;
  std::string chosen;
  std::string title, requiredFileType, directory, presetFile;

 private:
  CallLog& log_;
};

/// Answers password questions as scripted; each question is logged as
/// "passwordPanel.askPassword NAME" with " afterWrongPassword" after a
/// wrong one and " shownToOtherUsers" when the password goes on a command
/// line.
class ScriptedPasswordPanel : public ui::PasswordPanel {
 public:
  explicit ScriptedPasswordPanel(CallLog& log) : log_(log) {}
  ui::PasswordAnswer askPassword(const std::string& archiveName, bool afterWrongPassword,
                                 bool shownToOtherUsers) override;
  /// Answers for the next questions, in order; Unavailable when none is left.
  std::deque<ui::PasswordAnswer> answers;
  /// A Given answer holding `password`.
  static ui::PasswordAnswer given(const std::string& password);
  static ui::PasswordAnswer cancelled();

 private:
  CallLog& log_;
};

class RecordingWorkspace : public ui::Workspace {
 public:
  explicit RecordingWorkspace(CallLog& log) : log_(log) {}
  bool openFile(const std::string& path, const std::string& application) override;
  bool selectFile(const std::string& path, const std::string& rootedAt) override;
  void noteFileSystemChanged() override { log_.add("workspace.noteFileSystemChanged"); }

 private:
  CallLog& log_;
};

class RecordingApplication : public ui::Application {
 public:
  explicit RecordingApplication(CallLog& log) : log_(log) {}
  void terminate() override;
  void performAfterDelay(std::function<void()> call) override;
  void setDelegate(ui::ApplicationDelegateInterface* d) override { delegate = d; }
  /// Runs what was posted, as the main loop would once start-up returned.
  void runPostedCalls();

  ui::ApplicationDelegateInterface* delegate = nullptr;
  std::vector<std::function<void()>> posted;
  bool terminated = false;

 private:
  CallLog& log_;
};

/// A complete recording front end around a request handler, with its own
/// settings store and bundle. Build the bundle first (see TestBundle), then
/// call start(). Its reports are recorded as the desktop's report windows
/// would show them: a failure's message in `errorTextField`, its details in
/// `errorTextView`, a trace in `debugTextView`, each logged as
/// "errorWindow.present" or "debugWindow.present".
class RecordingFrontEnd : public ui::Reports {
 public:
  /// `settingsPath`: the persistent store; `bundlePath`: the bundle root.
  RecordingFrontEnd(const std::string& settingsPath, const std::string& bundlePath,
                    std::vector<std::string> languages = {});

  /// Loads the settings and the user interface (the controller's start-up),
  /// as a front end does through its request handler.
  ApplicationDelegate& start();

  void showFailure(const std::string& message, const std::string& details) override;
  void showTrace(const std::string& trace) override;

  CallLog log;
  UserDefaults defaults;
  Bundle bundle;
  RecordedText errorTextField, errorTextView, debugTextView;
  ScriptedAlertPanels alerts{log};
  ScriptedOpenPanel openPanel{log};
  ScriptedSavePanel savePanel{log};
  ScriptedPasswordPanel passwordPanel{log};
  RecordingWorkspace workspace{log};
  /// Runs the tools for real unless a test scripts their answers.
  RecordingTaskRunner taskRunner;
  RecordingApplication application{log};
  std::unique_ptr<RequestHandler> requests;
  /// The handler's controller, once started.
  ApplicationDelegate* controller = nullptr;
};

}  // namespace unfurl::test
