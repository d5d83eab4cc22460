/*
 * Builds the windows, panels and outlets, gives them to the controller that loadMainInterface
 * returns, and turns requests into calls on that controller. A request enters through submit,
 * waits in the application's queue and reaches handle, which lays its settings over the run's own
 * and then compresses, opens files, shows the info panel or raises the main window. Files dropped
 * on the main window take the same path. The argument domain, the progress context and the preset
 * save answer are shared state, set for one request and put back afterwards. If the controller
 * fails to initialise, handle does nothing and the exit status is 3.
 */
#include "platform/desktop/desktop_front_end.h"

#include <QApplication>
#include <QDBusConnection>
#include <ostream>

#include "app/interface_loader.h"
#include "platform/desktop/file_manager_workspace.h"
#include "platform/desktop/qt_text.h"
#include "utils/string_utils.h"
#include "utils/task_monitor.h"

namespace unfurl::desktop {
namespace {

constexpr const char* kAlertTitle = "Unfurl";

/// The files of a compression request, as the file manager's pasteboard
/// would hold them.
class FilesPasteboard : public ui::Pasteboard {
 public:
  // Keeps a reference, not a copy, so the vector must outlive the pasteboard; compress passes the
  // files of a request that stays alive throughout the call.
  explicit FilesPasteboard(const std::vector<std::string>& files) : files_(files) {}
  std::vector<std::string> types() const override { return {ui::kFilenamesPboardType}; }
  std::optional<PlistValue> propertyListForType(const std::string& type) const override {
    if (type != ui::kFilenamesPboardType) return std::nullopt;
    return PlistValue(PlistArray(files_.begin(), files_.end()));
  }

 private:
  const std::vector<std::string>& files_;
};

/// A request's -Key Value settings on top of the run's own, for as long as
/// the request is carried out.
class RequestSettings {
 public:
  // The argument domain is replaced as a whole, so the run's own settings have to be merged in or
  // they would vanish during the request. With own {A: 1, B: 2} and requested {B: 3}, the domain
  // becomes {A: 1, B: 3}.
  RequestSettings(UserDefaults& defaults, const std::map<std::string, std::string>& own,
                  const std::map<std::string, std::string>& requested)
      : defaults_(defaults), own_(own) {
    std::map<std::string, std::string> merged = requested;
    merged.insert(own.begin(), own.end());  // keeps the request's value where both have one
    defaults_.setArgumentDomain(std::move(merged));
  }
  // Runs on every way out of handle, so one request's settings cannot leak into the next.
  ~RequestSettings() { defaults_.setArgumentDomain(own_); }
  RequestSettings(const RequestSettings&) = delete;
  RequestSettings& operator=(const RequestSettings&) = delete;

 private:
  UserDefaults& defaults_;
  const std::map<std::string, std::string>& own_;
};

// Ends each line, the last included, with a newline: "a" and "b" give "a\nb\n", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

DesktopFrontEnd::DesktopFrontEnd(Options options, std::ostream& err)
    : err_(err),
      defaults_(UserDefaults::defaultStorePath()),
      ownSettings_(std::move(options.settings)),
      bundle_(Bundle::mainBundle()),
      alerts_(err),
      workspace_(options.workspace != nullptr
                     ? std::move(options.workspace)
                     : std::make_unique<FileManagerWorkspace>(QDBusConnection::sessionBus(), err)),
      application_(alerts_, err),
      errorWindow_(ReportWindow::Kind::Error),
      debugWindow_(ReportWindow::Kind::Debug),
      preferencesWindow_(defaults_),
      infoPanel_(bundle_),
      errorWindowOutlet_(errorWindow_),
      errorTextOutlet_(*errorWindow_.textView()),
      errorFieldOutlet_(*errorWindow_.messageField()),
      debugWindowOutlet_(debugWindow_),
      debugTextOutlet_(*debugWindow_.textView()),
      preferencesWindowOutlet_(preferencesWindow_),
      deleteFilesOutlet_(*preferencesWindow_.deleteFilesCheckbox()),
      infoPanelOutlet_(infoPanel_),
      infoPanelFieldOutlet_(*infoPanel_.versionLabel()),
      infoTableOutlet_(infoPanel_) {
  std::optional<std::string> settingsProblem = defaults_.load();
  if (settingsProblem) err_ << "Unfurl: " << *settingsProblem << "\n" << std::flush;
  // Set before the controller is loaded, so that settings given for this run already apply during
  // its start-up.
  defaults_.setArgumentDomain(ownSettings_);
  application_.setInstanceServer(options.server);

  ui::Outlets outlets;
  outlets.errorWindow = &errorWindowOutlet_;
  outlets.errorTextView = &errorTextOutlet_;
  outlets.errorTextField = &errorFieldOutlet_;
  outlets.preferencesWindow = &preferencesWindowOutlet_;
  outlets.preferencesDeleteFilesCheckbox = &deleteFilesOutlet_;
  outlets.infoPanel = &infoPanelOutlet_;
  outlets.infoPanelTextField = &infoPanelFieldOutlet_;
  outlets.debugWindow = &debugWindowOutlet_;
  outlets.debugTextView = &debugTextOutlet_;
  outlets.infoTableView = &infoTableOutlet_;

  Platform platform{defaults_, bundle_, application_, alerts_, openPanel_, savePanel_, *workspace_, taskRunner_};
  controller_ = loadMainInterface(platform, outlets);
  application_.setDelegate(controller_.get());
  for (const std::string& problem : controller_->startupProblems()) err_ << "Unfurl: " << problem << "\n";
  err_.flush();
  // The failure alert, posted by the start-up, comes first and carries the
  // details; the settings problem follows it on a good start.
  if (controller_->initializationFailed() && !controller_->startupProblems().empty()) {
    alerts_.setDetailsForNextAlert(joined(controller_->startupProblems()));
  }
  if (settingsProblem) {
    // The message is copied into the callback because settingsProblem is a local that is gone once
    // the constructor returns.
    application_.performAfterDelay([this, message = *settingsProblem] { alert(message); });
  }

  setTaskMonitor(&progress_);
  connectWindows();
  controller_->applicationDidFinishLaunching();
  // After a failed start the main window stays hidden.
  if (!controller_->initializationFailed()) mainWindow_.show();
}

DesktopFrontEnd::~DesktopFrontEnd() {
  // Another monitor may have been installed since, and that one is left in place. Ours must be
  // withdrawn because progress_ is about to be destroyed.
  if (currentTaskMonitor() == &progress_) setTaskMonitor(nullptr);
  // The controller was given pointers to the outlets, so it goes first, while they and the windows
  // behind them still exist.
  controller_.reset();
}

void DesktopFrontEnd::connectWindows() {
  QObject::connect(&mainWindow_, &MainWindow::openRequested, &mainWindow_,
                   [this] { application_.enqueueRequest([this] { controller_->openArchive(); }); });
  QObject::connect(&mainWindow_, &MainWindow::filesDropped, &mainWindow_,
                   [this](const std::vector<std::string>& files) { submit(Request{files, {}, {}, {}, false}); });
  QObject::connect(&mainWindow_, &MainWindow::supportedTypesRequested, &mainWindow_,
                   [this] { application_.performAfterDelay([this] { controller_->showInfoPanel(); }); });
  QObject::connect(&mainWindow_, &MainWindow::preferencesRequested, &mainWindow_,
                   [this] { preferencesWindowOutlet_.makeKeyAndOrderFront(); });
  QObject::connect(&mainWindow_, &MainWindow::quitRequested, &mainWindow_, [this] { application_.requestQuit(); });
  QObject::connect(preferencesWindow_.deleteFilesCheckbox(), &QCheckBox::clicked, &preferencesWindow_,
                   [this] { controller_->selectedDeleteTempFilesOnQuit(deleteFilesOutlet_); });
}

void DesktopFrontEnd::submit(const Request& request) {
  // The request is captured by value, since the queued call may run after the caller's object is
  // gone.
  application_.enqueueRequest([this, request] { handle(request); });
}

int DesktopFrontEnd::exec() {
  int status = application_.exec();
  // A failed initialisation overrides whatever status the event loop ended with.
  return controller_->initializationFailed() ? 3 : status;
}

int DesktopFrontEnd::exitStatus() const { return controller_->initializationFailed() ? 3 : 0; }

void DesktopFrontEnd::alert(const std::string& message) {
  alerts_.runAlertPanel(kAlertTitle, message, toStdString(tr("OK")), std::nullopt, std::nullopt);
}

// The info panel combines with the other actions: info with files shows the panel and then opens
// them, while info alone stops there. A service takes precedence over opening, and a request with
// none of these brings the main window forward.
void DesktopFrontEnd::handle(const Request& request) {
  if (controller_->initializationFailed()) return;
  RequestSettings settings(defaults_, ownSettings_, request.settings);
  if (request.info) controller_->showInfoPanel();
  if (request.service) {
    compress(request);
  } else if (!request.files.empty()) {
    open(request.files);
  } else if (!request.info) {
    WidgetWindow(mainWindow_).makeKeyAndOrderFront();
  }
}

// Files without a matching type are skipped and gathered, so the rest still open and the user gets
// one alert at the end instead of one per file.
void DesktopFrontEnd::open(const std::vector<std::string>& files) {
  std::vector<std::string> unmatched;
  for (const std::string& file : files) {
    if (controller_->matchFileToConfig(file) == nullptr) {
      unmatched.push_back(file);
      continue;
    }
    progress_.setContext(formatText(tr("Unpacking %1"), {lastPathComponent(file)}));
    controller_->applicationOpenFile(file);
  }
  progress_.setContext("");
  if (unmatched.size() == 1) {
    alert(formatText(tr("No archive type matches the name of %1, so it was not opened."), {unmatched.front()}));
  } else if (!unmatched.empty()) {
    alert(formatText(tr("No archive type matches the names of these files, so they were not opened:\n%1"),
                     {joined(unmatched)}));
  }
}

void DesktopFrontEnd::compress(const Request& request) {
  // Relies on handle having checked that a service is set.
  const std::string& key = *request.service;
  const std::optional<PlistDictionary>& services = controller_->servicesDictionary();
  // Without a services dictionary each key counts as unknown, and the alert then lists no
  // services.
  if (!services || services->find(key) == services->end()) {
    std::vector<std::string> keys;
    if (services) {
      for (const auto& [name, entry] : *services) keys.push_back(name);
    }
    alert(formatText(tr("There is no compression service “%1”. The services are: %2."),
                     {key, componentsJoinedByString(keys, ", ")}));
    return;
  }
  ui::ServicesProvider* provider = application_.servicesProvider();
  if (provider == nullptr) return;
  // Must come before the code below, which takes the first file and subtracts one from the count.
  if (request.files.empty()) {
    alert(toStdString(tr("No files were given to compress.")));
    return;
  }
  FilesPasteboard pasteboard(request.files);
  // Stays in force until it is cleared after the provider call; left set, it would carry over to a
  // later save panel.
  savePanel_.setPresetAnswer(request.saveAs);
  int others = static_cast<int>(request.files.size() - 1);
  // tr fills in %n and leaves %1 for formatText. Three files starting with /tmp/a.txt give others
  // = 2 and, untranslated, "Compressing a.txt and 2 more".
  progress_.setContext(formatText(others > 0 ? tr("Compressing %1 and %n more", nullptr, others) : tr("Compressing %1"),
                                  {lastPathComponent(request.files.front())}));
  std::string error;
  provider->compressFilesUserDataError(pasteboard, key, &error);
  progress_.setContext("");
  savePanel_.setPresetAnswer(std::nullopt);
  // Shown last, once the progress context and the preset answer have been cleared.
  if (!error.empty()) alert(error);
}

}  // namespace unfurl::desktop
