// The desktop front end: the windows, panels and services of ui.h made of
// Qt widgets, connected to the controller, and the requests that reach it
// (the command line, files dropped on the main window, starts handed over
// by later processes), carried out one at a time.
#pragma once

#include "utils/task.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/application_delegate.h"
#include "app/requests.h"
#include "desktop/about_dialog.h"
#include "desktop/alert_panels.h"
#include "desktop/desktop_application.h"
#include "desktop/file_manager_workspace.h"
#include "desktop/file_panels.h"
#include "desktop/password_dialog.h"
#include "desktop/info_panel.h"
#include "desktop/main_window.h"
#include "desktop/notifications.h"
#include "desktop/outlets.h"
#include "desktop/preferences_window.h"
#include "desktop/progress.h"
#include "desktop/report_windows.h"
#include "desktop/request.h"
#include "desktop/request_list.h"
#include "desktop/translations.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"

namespace unfurl::desktop {

class DesktopFrontEnd {
 public:
  struct Options {
    /// -Key Value settings of this run.
    std::map<std::string, std::string> settings;
    /// The file viewer; the desktop's file manager when none is given.
    std::unique_ptr<ui::Workspace> workspace;
    /// The listening side of the single instance, when there is one.
    InstanceServer* server = nullptr;
    /// Where notifications go; the session bus when none is given.
    std::optional<QDBusConnection> notificationBus;
    /// False when the run only shows the supported types (--info): the
    /// main window then stays away, and closing the panel quits.
    bool showMainWindow = true;
  };

  /// Loads the settings and the bundle, makes the windows and starts the
  /// controller up, as the terminal front end does; a failed start is
  /// reported from the main loop, then the program quits. QApplication must
  /// exist.
  DesktopFrontEnd(Options options, std::ostream& err);
  ~DesktopFrontEnd();
  DesktopFrontEnd(const DesktopFrontEnd&) = delete;
  DesktopFrontEnd& operator=(const DesktopFrontEnd&) = delete;

  /// How a request went, for whoever handed it over: the exit status (0
  /// done or not run, 1 failed or cancelled, 2 an unknown service) and
  /// what failed.
  using Finished = std::function<void(int status, const std::string& message)>;
  /// Queues a request behind the work already waiting; it is listed in the
  /// main window at once. `finished` is called once it has been carried out,
  /// or with status 1 when it never is (a quit drops it).
  void submit(const Request& request, Finished finished = {});
  /// Runs the main loop until the controller agrees to quit; returns the
  /// exit status (3 when start-up failed).
  int exec();

  // The parts, for tests and the screenshot.
  ApplicationDelegate& controller();
  RequestHandler& requests() { return *requests_; }
  DesktopApplication& application() { return application_; }
  UserDefaults& userDefaults() { return defaults_; }
  const Bundle& bundle() const { return bundle_; }
  const Translations& translations() const { return translations_; }
  MainWindow& mainWindow() { return mainWindow_; }
  ReportWindow& errorWindow() { return errorWindow_; }
  ReportWindow& debugWindow() { return debugWindow_; }
  PreferencesWindow& preferencesWindow() { return preferencesWindow_; }
  InfoPanelWindow& infoPanel() { return infoPanel_; }
  AboutDialog& aboutDialog() { return aboutDialog_; }
  ProgressMonitor& progress() { return progress_; }
  RequestListModel& requestList() { return requestList_; }
  RequestListView& requestListView() { return *requestListView_; }
  RequestFeedback& feedback() { return *feedback_; }
  ProcessTaskRunner& taskRunner() { return taskRunner_; }
  MessageBoxAlertPanels& alerts() { return alerts_; }
  ui::OpenPanel& openPanel() { return openPanel_; }
  FileDialogSavePanel& savePanel() { return savePanel_; }

 private:
  void connectWindows();
  // `ids`: the request's lines in the request list, one per file opened
  // or one for the archive made.
  void handle(const Request& request, const std::vector<std::uint64_t>& ids, const Finished& finished);
  int open(const std::vector<std::string>& files, const std::vector<std::uint64_t>& ids, std::string* message);
  int compress(const Request& request, std::uint64_t id, std::string* message);
  /// --compress: the Compress dialog says how, then the archive is made.
  int compressInDialog(const Request& request, std::uint64_t id, std::string* message);
  /// What a compression request came to: listed, announced, its refusal
  /// alerted; returns the requester's exit status.
  int compressed(const HandledRequest& handled, const std::string& key, std::uint64_t id, std::string* message);
  void finished(std::uint64_t id, const HandledRequest& handled);
  void alert(const std::string& message);

  std::ostream& err_;
  UserDefaults defaults_;
  std::map<std::string, std::string> ownSettings_;
  Bundle bundle_;
  // Before the windows: they take their texts when they are made.
  Translations translations_{bundle_.resourcePath(), Bundle::languagesFromEnvironment()};

  MessageBoxAlertPanels alerts_;
  FileDialogOpenPanel openPanel_;
  FileDialogSavePanel savePanel_;
  DialogPasswordPanel passwordPanel_;
  std::unique_ptr<ui::Workspace> workspace_;
  DesktopApplication application_;
  ProgressMonitor progress_;
  // Every tool runs watched by the progress window.
  ProcessTaskRunner taskRunner_{&progress_};

  MainWindow mainWindow_;
  ReportWindow errorWindow_;
  ReportWindow debugWindow_;
  PreferencesWindow preferencesWindow_;
  InfoPanelWindow infoPanel_;
  AboutDialog aboutDialog_;

  WidgetWindow errorWindowOutlet_;
  PlainTextOutlet errorTextOutlet_;
  TextFieldOutlet errorFieldOutlet_;
  WidgetWindow debugWindowOutlet_;
  PlainTextOutlet debugTextOutlet_;
  WidgetWindow preferencesWindowOutlet_;
  CheckboxOutlet deleteFilesOutlet_;
  WidgetWindow infoPanelOutlet_;
  TextFieldOutlet infoPanelFieldOutlet_;
  TableOutlet infoTableOutlet_;

  RequestListModel requestList_;
  RequestListView* requestListView_ = nullptr;  // the main window's
  // The desktop's own file viewer, when it is the one in use; and how
  // many files of the request being opened come after the present one.
  FileManagerWorkspace* viewer_ = nullptr;
  std::size_t filesLeft_ = 0;
  std::unique_ptr<RequestFeedback> feedback_;

  // Last: its controller refers to everything above and goes first.
  std::unique_ptr<RequestHandler> requests_;
};

}  // namespace unfurl::desktop
