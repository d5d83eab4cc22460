#include "desktop/file_manager_workspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QUrl>
#include <algorithm>
#include <ostream>

#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "utils/string_utils.h"

namespace unfurl::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
// A file manager started on demand by the bus may take a while to answer.
constexpr int kCallTimeoutMs = 15000;
// Results gathered while more are coming are shown at the latest this long
// after the first of them.
constexpr int kGatherMs = 1000;
// xdg-open that has not failed by then has found something to show it.
constexpr int kXdgOpenVerdictMs = 10000;

// Whether the bytes survive the trip through QString.
bool roundTrips(const std::string& path) { return pathFromQString(pathToQString(path)) == path; }

}  // namespace

QString fileUri(const std::string& path) {
  if (roundTrips(path)) return QString::fromLatin1(QUrl::fromLocalFile(pathToQString(path)).toEncoded());
  return QStringLiteral("file://") + QString::fromLatin1(toBytes(path).toPercentEncoding("/"));
}

FileManagerWorkspace::FileManagerWorkspace(QDBusConnection bus, std::ostream& err, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), err_(err) {
  gathering_.setSingleShot(true);
  gathering_.setInterval(kGatherMs);
  connect(&gathering_, &QTimer::timeout, this, &FileManagerWorkspace::flush);
}

bool FileManagerWorkspace::openFile(const std::string& path, const std::string& application) {
  (void)application;
  reveal({path, true});
  return true;
}

bool FileManagerWorkspace::selectFile(const std::string& path, const std::string& rootedAt) {
  (void)rootedAt;
  reveal({path, false});
  return true;
}

void FileManagerWorkspace::reveal(Reveal reveal) {
  pending_.push_back(std::move(reveal));
  if (moreComing_ && moreComing_()) {
    if (!gathering_.isActive()) gathering_.start();
    return;
  }
  flush();
}

void FileManagerWorkspace::flush() {
  gathering_.stop();
  std::vector<Reveal> reveals;
  reveals.swap(pending_);
  if (reveals.empty()) return;
  if (reveals.size() == 1) {
    const Reveal& one = reveals.front();
    callFileManager(one.folder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"), {one.path},
                    {one.folder ? one.path : stringByDeletingLastPathComponent(one.path)});
    return;
  }
  // Several: each selected in its folder, one call for them all, and one
  // xdg-open per folder when no file manager answers.
  std::vector<std::string> paths, folders;
  for (const Reveal& each : reveals) {
    paths.push_back(each.path);
    const std::string folder = stringByDeletingLastPathComponent(each.path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  callFileManager(QStringLiteral("ShowItems"), paths, folders);
}

void FileManagerWorkspace::callFileManager(const QString& method, const std::vector<std::string>& paths,
                                           const std::vector<std::string>& fallbackDirectories) {
  if (!bus_.isConnected()) {
    for (const std::string& directory : fallbackDirectories) fallBack(directory);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                                     QString::fromLatin1(kInterface), method);
  QStringList uris;
  for (const std::string& path : paths) uris << fileUri(path);
  call << uris << QString();
  // Asynchronous: the window stays responsive while a file manager is
  // started by the bus, and the answer (or its absence) decides the
  // fall-back later.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, fallbackDirectories] {
    watcher->deleteLater();
    if (watcher->isError()) {
      for (const std::string& directory : fallbackDirectories) fallBack(directory);
    }
  });
}

void FileManagerWorkspace::fallBack(const std::string& directory) {
  // xdg-open takes a path or a URI; a name that QString cannot carry goes
  // as its URI so that no byte is lost.
  QString argument = roundTrips(directory) ? pathToQString(directory) : fileUri(directory);
  // xdg-open says it found nothing to show the folder with only by its
  // status (and on standard error): it runs in the background of a shell
  // that waits for it and ends with its status, so that the answer is
  // heard, while the file manager it may start in the foreground outlives
  // Unfurl (only the shell goes when Unfurl does).
  auto* run = new QProcess(this);
  run->setProgram(QStringLiteral("/bin/sh"));
  run->setArguments({QStringLiteral("-c"), QStringLiteral("xdg-open \"$1\" & wait $!"), QStringLiteral("sh"), argument});
  run->setStandardInputFile(QProcess::nullDevice());
  run->setStandardOutputFile(QProcess::nullDevice());
  run->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  auto failed = [this, directory] {
    err_ << "Unfurl: " << localizedString("NoFileManagerAnswered", {directory}) << "\n" << std::flush;
    Q_EMIT couldNotShow(directory);
  };
  connect(run, &QProcess::finished, this, [run, failed](int status, QProcess::ExitStatus how) {
    run->deleteLater();
    if (how != QProcess::NormalExit || status != 0) failed();
  });
  // One that runs on (a file manager in the foreground) has found it.
  QTimer::singleShot(kXdgOpenVerdictMs, run, [run] { run->disconnect(); });
  run->start();
  const bool started = run->waitForStarted(5000);
  if (!started) {
    run->disconnect();
    run->deleteLater();
    failed();
  }
  Q_EMIT fellBackToXdgOpen(argument, started);
}

}  // namespace unfurl::desktop
