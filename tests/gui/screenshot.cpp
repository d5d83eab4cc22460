// Renders the desktop front end's windows (the main window with a session's
// requests, the supported-types panel, preferences, a run in progress and
// the error window) to PNG files, for the README:
//
//   xvfb-run -a build/tests/gui/unfurl_desktop_screenshot docs
//
// It runs with the built bundle's configuration (or $UNFURL_BUNDLE), its
// settings and working directory in a temporary directory, and shows
// nothing in a file manager.
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <iostream>

#include "desktop/desktop_front_end.h"
#include "foundation/format.h"

namespace {

class NoFileViewer : public unfurl::ui::Workspace {
 public:
  bool openFile(const std::string&, const std::string&) override { return true; }
  bool selectFile(const std::string&, const std::string&) override { return true; }
  void noteFileSystemChanged() override {}
};

bool save(QWidget& widget, const QString& path) {
  widget.show();
  widget.raise();
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  if (!widget.grab().save(path)) {
    std::cerr << "cannot write " << path.toStdString() << "\n";
    return false;
  }
  std::cout << path.toStdString() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: unfurl_desktop_screenshot OUTPUT-DIRECTORY\n";
    return 2;
  }
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  ::setenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()).constData(), 1);
  ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.path()).constData(), 1);
  // The program lives outside the bundle: the built one, unless told.
  ::setenv("UNFURL_BUNDLE", UNFURL_BUNDLE_DIR, 0);
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  QDir().mkpath(QString::fromLocal8Bit(argv[1]));

  unfurl::desktop::DesktopFrontEnd::Options options;
  options.settings["TempFilesDirectory"] = QFile::encodeName(scratch.path()).toStdString();
  options.workspace = std::make_unique<NoFileViewer>();
  // No notifications from a screenshot.
  options.notificationBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("none"));
  unfurl::desktop::DesktopFrontEnd frontEnd(std::move(options), std::cerr);
  if (frontEnd.requests().startFailed()) return 3;

  // A session's requests, as the main window lists them.
  using unfurl::desktop::RequestEntry;
  unfurl::desktop::RequestListModel& requests = frontEnd.requestList();
  auto finish = [&](std::uint64_t id, unfurl::RequestOutcome::Status status, std::string result) {
    unfurl::RequestOutcome outcome;
    outcome.status = status;
    if (!result.empty()) outcome.result = std::move(result);
    requests.finish(id, outcome);
  };
  finish(requests.add(RequestEntry::Kind::Open, "/home/user/photos.tar.gz"), unfurl::RequestOutcome::Status::Done,
         "/tmp/unfurl_0/U_photos_0");
  finish(requests.add(RequestEntry::Kind::Open, "/home/user/scans.rar"), unfurl::RequestOutcome::Status::Failed, "");
  finish(requests.add(RequestEntry::Kind::Make, "/home/user/report", "zip"), unfurl::RequestOutcome::Status::Done,
         "/home/user/report.zip");
  requests.setRunning(requests.add(RequestEntry::Kind::Open, "/home/user/backup.tar.xz"));
  requests.add(RequestEntry::Kind::Open, "/home/user/music.7z");

  QString directory = QString::fromLocal8Bit(argv[1]);
  bool ok = save(frontEnd.mainWindow(), directory + "/screenshot-main.png");
  frontEnd.showInfoPanel();
  ok = save(frontEnd.infoPanel(), directory + "/screenshot-supported-types.png") && ok;
  frontEnd.infoPanel().hide();
  // The window shows the saved settings, not this run's -TempFilesDirectory.
  frontEnd.userDefaults().setObject("TempFilesDirectory", unfurl::PlistValue(std::string("/tmp")));
  (void)frontEnd.userDefaults().synchronize();
  ok = save(frontEnd.preferencesWindow(), directory + "/screenshot-preferences.png") && ok;
  frontEnd.preferencesWindow().hide();

  // A run in progress, as the window shows one twelve seconds in.
  unfurl::desktop::ProgressWindow& progress = frontEnd.progress().window();
  // The context in the user's language, as the front end words it.
  const QString what = QCoreApplication::translate("unfurl::desktop::DesktopFrontEnd", "Unpacking %1")
                           .arg(QStringLiteral("backup.tar.xz"));
  progress.begin(what, QStringLiteral("tar -x --no-same-owner -f /home/user/backup.tar.xz"),
                 QStringLiteral("backup.tar.xz"));
  progress.setElapsed(12);
  unfurl::ProgressEstimate estimate;
  estimate.fraction = 0.42;
  estimate.bytesPerSecond = 38.5e6;
  estimate.secondsLeft = 17;
  progress.setProgress(estimate);
  ok = save(progress, directory + "/screenshot-progress.png") && ok;
  progress.end();

  frontEnd.reports().showFailure(
      unfurl::stringWithFormat(frontEnd.bundle().localizedString("ErrorWhileDecompressing", "", ""),
                               {"/home/user/scans.rar"}),
      "scans.rar: Wrong password or corrupted data\nFailed! (1 error)\n");
  ok = save(frontEnd.errorWindow(), directory + "/screenshot-error.png") && ok;
  return ok ? 0 : 1;
}
