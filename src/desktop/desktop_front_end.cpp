#include "desktop/desktop_front_end.h"

#include <csignal>

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <ostream>

#include "app/requests.h"
#include "desktop/accessibility.h"
#include "desktop/compress_dialog.h"
#include "desktop/file_manager_workspace.h"
#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"
#include "foundation/format.h"
#include "utils/string_utils.h"

namespace unfurl::desktop {
namespace {

constexpr const char* kAlertTitle = "Unfurl";

/// A request's -Key Value settings on top of the run's own, for as long as
/// the request is carried out.
class RequestSettings {
 public:
  RequestSettings(UserDefaults& defaults, const std::map<std::string, std::string>& own,
                  const std::map<std::string, std::string>& requested)
      : defaults_(defaults), own_(own) {
    std::map<std::string, std::string> merged = requested;
    merged.insert(own.begin(), own.end());  // keeps the request's value where both have one
    defaults_.setArgumentDomain(std::move(merged));
  }
  ~RequestSettings() { defaults_.setArgumentDomain(own_); }
  RequestSettings(const RequestSettings&) = delete;
  RequestSettings& operator=(const RequestSettings&) = delete;

 private:
  UserDefaults& defaults_;
  const std::map<std::string, std::string>& own_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

DesktopFrontEnd::DesktopFrontEnd(Options options, std::ostream& err)
    : err_(err),
      // main() refuses to start when the settings have no place; an empty
      // path then only makes every save fail, and that is reported.
      defaults_(UserDefaults::defaultStorePath().optional().value_or(std::string())),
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
      infoPanel_(bundle_) {
  // Every window carries the application's icon, the bundle's own at each
  // size it ships (the theme's copies are the same files).
  QIcon icon;
  for (const char* size : {"48x48", "64x64", "128x128", "256x256"}) {
    icon.addFile(toQString(bundle_.resourcePath() + "/icons/hicolor/" + size + "/apps/unfurl.png"));
  }
  QApplication::setWindowIcon(icon);

  const Status loaded = defaults_.load();
  std::optional<std::string> settingsProblem;
  if (!loaded.ok()) settingsProblem = loaded.describe();
  if (settingsProblem) err_ << "Unfurl: " << *settingsProblem << "\n" << std::flush;
  defaults_.setArgumentDomain(ownSettings_);
  application_.setInstanceServer(options.server);
  application_.setStopRunningWork([this] { progress_.cancelEveryTool(); });
  openPanel_.rememberFolderIn(&defaults_);

  requests_ =
      std::make_unique<RequestHandler>(Platform{defaults_, bundle_, application_, alerts_, openPanel_, savePanel_,
                                                *workspace_, taskRunner_, reports_, &passwordPanel_});
  reportStartupProblems(*requests_, err_);
  const std::optional<std::string>& saveProblem = requests_->settingsSaveProblem();
  preferencesWindow_.deleteFilesCheckbox()->setChecked(requests_->deletesTempFilesOnQuit());
  // The failure alert, posted by the start-up, comes first and carries the
  // details; the settings problem follows it on a good start.
  if (requests_->startFailed() && !requests_->startupProblems().empty()) {
    alerts_.setDetailsForNextAlert(joined(requests_->startupProblems()));
  }
  for (const std::optional<std::string>& problem : {settingsProblem, saveProblem}) {
    if (problem) application_.performAfterDelay([this, message = *problem] { alert(message); });
  }

  installAccessibleWindowRoles();
  requestListView_ = new RequestListView(requestList_);
  mainWindow_.setRequestList(requestListView_);
  feedback_ = std::make_unique<RequestFeedback>(
      options.notificationBus.value_or(QDBusConnection::sessionBus()), requestList_, *workspace_,
      [this](const QString& text) { mainWindow_.showStatus(text); });
  // The desktop's own file viewer gathers the results of requests that
  // finish one after another, and says when nothing could show a folder.
  if (auto* viewer = dynamic_cast<FileManagerWorkspace*>(workspace_.get())) {
    viewer_ = viewer;
    viewer->setMoreComing([this] { return filesLeft_ > 0 || application_.hasQueuedRequests(); });
    QObject::connect(viewer, &FileManagerWorkspace::couldNotShow, requestListView_,
                     [this](const std::string& directory) { feedback_->cannotShow(directory); });
  }
  QObject::connect(requestListView_, &RequestListView::showRequested, requestListView_,
                   [this](std::uint64_t id) { feedback_->showResult(id); });
  QObject::connect(requestListView_, &RequestListView::reportRequested, requestListView_,
                   [this](std::uint64_t id) { feedback_->showReport(id); });

  // Secondary windows open over the main window, not in a corner.
  for (QWidget* window : std::initializer_list<QWidget*>{&errorWindow_, &debugWindow_, &preferencesWindow_, &infoPanel_,
                                                         &aboutDialog_, &feedback_->reportWindow()}) {
    placeOver(*window, mainWindow_);
  }
  connectWindows();
  if (!requests_->startFailed() && options.showMainWindow) mainWindow_.show();
}

DesktopFrontEnd::~DesktopFrontEnd() = default;

void DesktopFrontEnd::showInfoPanel() { infoPanel_.present(requests_->supportedTypes()); }

void DesktopFrontEnd::connectWindows() {
  // Open and Quit work from every window, not only the main one.
  for (QWidget* window :
       std::initializer_list<QWidget*>{&preferencesWindow_, &infoPanel_, &errorWindow_, &debugWindow_, &aboutDialog_}) {
    window->addAction(mainWindow_.openAction());
    window->addAction(mainWindow_.quitAction());
  }
  // Without the main window (--info), the panel is the program.
  QObject::connect(&infoPanel_, &InfoPanelWindow::closed, &infoPanel_, [this] {
    if (!mainWindow_.isVisible()) application_.requestQuit();
  });
  // Files picked in the open panel go the way dropped ones do: listed, and
  // one that no type matches told so.
  QObject::connect(&mainWindow_, &MainWindow::openRequested, &mainWindow_, [this] {
    application_.enqueueRequest([this] {
      std::vector<std::string> files = requests_->chooseArchivesToOpen();
      if (!files.empty()) submit(Request{files, {}, {}, {}, false});
    });
  });
  QObject::connect(&mainWindow_, &MainWindow::filesDropped, &mainWindow_,
                   [this](const std::vector<std::string>& files) { submit(Request{files, {}, {}, {}, false}); });
  QObject::connect(&mainWindow_, &MainWindow::supportedTypesRequested, &mainWindow_,
                   [this] { application_.performAfterDelay([this] { showInfoPanel(); }); });
  QObject::connect(&mainWindow_, &MainWindow::aboutRequested, &mainWindow_, [this] {
    aboutDialog_.setTools(toolsInForce(requests_->configuration()));
    aboutDialog_.show();
    aboutDialog_.raise();
    aboutDialog_.activateWindow();
  });
  QObject::connect(&aboutDialog_, &AboutDialog::supportedTypesRequested, &aboutDialog_,
                   [this] { application_.performAfterDelay([this] { showInfoPanel(); }); });
  QObject::connect(&mainWindow_, &MainWindow::preferencesRequested, &mainWindow_,
                   [this] { present(preferencesWindow_); });
  QObject::connect(&mainWindow_, &MainWindow::quitRequested, &mainWindow_, [this] {
    // A quit waits for the tool that runs; the user is told it is coming.
    if (application_.busy()) mainWindow_.showStatus(localizedText("QuitsOnceRequestIsDone"));
    application_.requestQuit();
  });
  // A mixed state stores off, as an unchecked box does.
  QObject::connect(preferencesWindow_.deleteFilesCheckbox(), &QCheckBox::clicked, &preferencesWindow_, [this] {
    requests_->setDeleteTempFilesOnQuit(preferencesWindow_.deleteFilesCheckbox()->checkState() == Qt::Checked);
  });
}

void DesktopFrontEnd::submit(const Request& request, Finished finished) {
  // Listed while it waits, so the window shows what is queued behind a run.
  std::vector<std::uint64_t> ids;
  if (request.service || request.compress) {
    ids.push_back(requestList_.add(RequestEntry::Kind::Make, request.files.empty() ? std::string() : request.files.front(),
                                   request.service.value_or("…")));
  } else {
    for (const std::string& file : request.files) ids.push_back(requestList_.add(RequestEntry::Kind::Open, file));
  }
  // Whoever waits is answered also when the request is never carried out
  // (a quit drops the queue, or it ends in an internal error).
  struct Answer {
    Answer(const Bundle& b, const DesktopApplication& a, Finished f) : bundle(b), application(a), call(std::move(f)) {}
    const Bundle& bundle;
    const DesktopApplication& application;
    Finished call;
    ~Answer() {
      if (!call) return;
      if (application.stopping()) {
        call(1, bundle.localizedString("HandOverCancelled", "", ""));
      } else {
        call(1, bundle.localizedString("HandOverNotCarriedOut", "", ""));
      }
    }
  };
  auto answer = std::make_shared<Answer>(bundle_, application_, std::move(finished));
  application_.enqueueRequest([this, request, ids, answer] {
    handle(request, ids, [answer](int status, const std::string& message) {
      Finished call = std::move(answer->call);
      answer->call = nullptr;
      if (call) call(status, message);
    });
  });
}

void DesktopFrontEnd::finished(std::uint64_t id, const HandledRequest& handled) {
  requestList_.finish(id, handled);
  // A request refused before it ran has its alert already.
  if (!handled.refused()) feedback_->announce(id);
}

int DesktopFrontEnd::exec() {
  int status = application_.exec();
  // Ended by a signal: the quit is done (the unpacked files kept), and
  // whoever started Unfurl learns what ended it.
  if (const int signal = application_.quitSignal(); signal != 0) {
    err_ << std::flush;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return requests_->startFailed() ? 3 : status;
}

void DesktopFrontEnd::alert(const std::string& message) {
  alerts_.runAlertPanel(kAlertTitle, message, toStdString(localizedText("DecompressionFailedOK")), std::nullopt,
                        std::nullopt);
}

void DesktopFrontEnd::handle(const Request& request, const std::vector<std::uint64_t>& ids,
                             const Finished& finished) {
  if (requests_->startFailed()) return;
  int status = 0;
  std::string message;
  {
    RequestSettings settings(defaults_, ownSettings_, request.settings);
    if (request.info) showInfoPanel();
    if (request.compress) {
      status = compressInDialog(request, ids.front(), &message);
    } else if (request.service) {
      status = compress(request, ids.front(), &message);
    } else if (!request.files.empty()) {
      status = open(request.files, ids, &message);
    } else if (!request.info) {
      present(mainWindow_);
    }
  }
  if (finished) finished(status, message);
}

int DesktopFrontEnd::open(const std::vector<std::string>& files, const std::vector<std::uint64_t>& ids,
                          std::string* message) {
  std::vector<std::string> unmatched;
  int status = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    requestList_.setRunning(ids[i]);
    progress_.setContext(localizedString("ProgressUnpacking", {lastPathComponent(file)}));
    filesLeft_ = files.size() - i - 1;
    HandledRequest handled = requests_->open(file);
    filesLeft_ = 0;
    if (handled.refusal == HandledRequest::Refusal::NoArchiveType) unmatched.push_back(file);
    if (handled.refusal == HandledRequest::Refusal::FileProblem) alert(handled.message);
    finished(ids[i], handled);
    // As the terminal does: any file failed or stopped fails the request.
    if (exitStatus(handled) != 0) {
      status = 1;
      if (!message->empty()) *message += "\n";
      *message += handled.cancelled()
                      ? cancelledMessage(bundle_, file)
                      : handled.message;
    }
  }
  progress_.setContext("");
  // What was gathered for a later file that did not come is shown now.
  if (viewer_ != nullptr && !application_.hasQueuedRequests()) viewer_->flush();
  if (unmatched.size() == 1) {
    alert(localizedString("NoArchiveTypeForName", {unmatched.front()}));
  } else if (!unmatched.empty()) {
    alert(localizedString("NoArchiveTypeForNames", {joined(unmatched)}));
  }
  return status;
}

int DesktopFrontEnd::compress(const Request& request, std::uint64_t id, std::string* message) {
  const std::string& key = *request.service;
  requestList_.setRunning(id);
  savePanel_.setPresetAnswer(request.saveAs);
  if (!request.files.empty()) {
    int others = static_cast<int>(request.files.size() - 1);
    const std::string first = lastPathComponent(request.files.front());
    progress_.setContext(others == 0   ? localizedString("ProgressCompressing", {first})
                         : others == 1 ? localizedString("ProgressCompressingOneMore", {first})
                                       : localizedString("ProgressCompressingMore", {first, std::to_string(others)}));
  }
  progress_.setSubject([this] { return lastPathComponent(savePanel_.filename()); });
  HandledRequest handled = requests_->compress(request.files, key);
  progress_.setSubject(nullptr);
  progress_.setContext("");
  savePanel_.setPresetAnswer(std::nullopt);
  return compressed(handled, key, id, message);
}

int DesktopFrontEnd::compressInDialog(const Request& request, std::uint64_t id, std::string* message) {
  requestList_.setRunning(id);
  CompressDialog dialog(request.files, archiveKinds(requests_->configuration()));
  placeOver(dialog, mainWindow_);
  if (dialog.exec() != QDialog::Accepted) {
    // Cancelled before anything ran, as a cancelled save dialog is.
    HandledRequest handled;
    handled.status = RequestOutcome::Status::NotRun;
    finished(id, handled);
    return 0;
  }
  const std::string archive = dialog.archivePath();
  const std::string volumeSize = dialog.volumeSize();
  const std::optional<Secret> password = dialog.takePassword();
  progress_.setContext(localizedString("ProgressCompressing", {lastPathComponent(request.files.front())}));
  progress_.setSubject([archive] { return lastPathComponent(archive); });
  HandledRequest handled =
      requests_->compress(request.files, dialog.serviceKey(), archive, password ? &*password : nullptr, volumeSize);
  progress_.setSubject(nullptr);
  progress_.setContext("");
  return compressed(handled, dialog.serviceKey(), id, message);
}

int DesktopFrontEnd::compressed(const HandledRequest& handled, const std::string& key, std::uint64_t id,
                                std::string* message) {
  finished(id, handled);
  switch (handled.refusal) {
    case HandledRequest::Refusal::UnknownService:
      alert(localizedString("NoCompressionServiceNamed", {key, componentsJoinedByString(handled.services, ", ")}));
      break;
    case HandledRequest::Refusal::NoFiles:
      alert(toStdString(localizedText("NoFilesGivenToCompress")));
      break;
    case HandledRequest::Refusal::NoArchiveType:
    case HandledRequest::Refusal::FileProblem:
    case HandledRequest::Refusal::None:
      break;
  }
  if (handled.cancelled()) {
    *message = cancelledMessage(bundle_, handled.subject);
  }
  if (handled.failed()) *message = handled.message;
  return exitStatus(handled);
}

}  // namespace unfurl::desktop
