// The desktop front end: the windows, panels and services of ui.h made of
// Qt widgets, connected to the controller, and the requests that reach it
// (the command line, files dropped on the main window, starts handed over
// by later processes), carried out one at a time.
#pragma once

#include "utils/task.h"

#include <QCoreApplication>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "app/application_delegate.h"
#include "app/requests.h"
#include "platform/desktop/alert_panels.h"
#include "platform/desktop/desktop_application.h"
#include "platform/desktop/file_panels.h"
#include "platform/desktop/info_panel.h"
#include "platform/desktop/main_window.h"
#include "platform/desktop/outlets.h"
#include "platform/desktop/preferences_window.h"
#include "platform/desktop/progress.h"
#include "platform/desktop/report_windows.h"
#include "platform/desktop/request.h"
#include "platform/desktop/translations.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"

namespace unfurl::desktop {

class DesktopFrontEnd {
  Q_DECLARE_TR_FUNCTIONS(unfurl::desktop::DesktopFrontEnd)

 public:
  struct Options {
    /// -Key Value settings of this run.
    std::map<std::string, std::string> settings;
    /// The file viewer; the desktop's file manager when none is given.
    std::unique_ptr<ui::Workspace> workspace;
    /// The listening side of the single instance, when there is one.
    InstanceServer* server = nullptr;
  };

  /// Loads the settings and the bundle, makes the windows and starts the
  /// controller up, as the terminal front end does; a failed start is
  /// reported from the main loop, then the program quits. QApplication must
  /// exist.
  DesktopFrontEnd(Options options, std::ostream& err);
  ~DesktopFrontEnd();
  DesktopFrontEnd(const DesktopFrontEnd&) = delete;
  DesktopFrontEnd& operator=(const DesktopFrontEnd&) = delete;

  /// Queues a request behind the work already waiting.
  void submit(const Request& request);
  /// Runs the main loop until the controller agrees to quit; returns the
  /// exit status (3 when start-up failed).
  int exec();

  // The parts, for tests and the screenshot.
  ApplicationDelegate& controller();
  DesktopApplication& application() { return application_; }
  UserDefaults& userDefaults() { return defaults_; }
  const Bundle& bundle() const { return bundle_; }
  const Translations& translations() const { return translations_; }
  MainWindow& mainWindow() { return mainWindow_; }
  ReportWindow& errorWindow() { return errorWindow_; }
  ReportWindow& debugWindow() { return debugWindow_; }
  PreferencesWindow& preferencesWindow() { return preferencesWindow_; }
  InfoPanelWindow& infoPanel() { return infoPanel_; }
  ProgressMonitor& progress() { return progress_; }
  ProcessTaskRunner& taskRunner() { return taskRunner_; }
  MessageBoxAlertPanels& alerts() { return alerts_; }
  ui::OpenPanel& openPanel() { return openPanel_; }
  FileDialogSavePanel& savePanel() { return savePanel_; }

 private:
  void connectWindows();
  void handle(const Request& request);
  void open(const std::vector<std::string>& files);
  void compress(const Request& request);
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

  // Last: its controller refers to everything above and goes first.
  std::unique_ptr<RequestHandler> requests_;
};

}  // namespace unfurl::desktop
