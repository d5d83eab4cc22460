#include "platform/desktop/file_manager_workspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QUrl>
#include <ostream>

#include "platform/desktop/qt_text.h"
#include "utils/string_utils.h"

namespace unfurl::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
// A file manager started on demand by the bus may take a while to answer.
constexpr int kCallTimeoutMs = 15000;

// Whether the bytes survive the trip through QString.
bool roundTrips(const std::string& path) { return pathFromQString(pathToQString(path)) == path; }

}  // namespace

QString fileUri(const std::string& path) {
  if (roundTrips(path)) return QString::fromLatin1(QUrl::fromLocalFile(pathToQString(path)).toEncoded());
  return QStringLiteral("file://") + QString::fromLatin1(toBytes(path).toPercentEncoding("/"));
}

FileManagerWorkspace::FileManagerWorkspace(QDBusConnection bus, std::ostream& err, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), err_(err) {}

bool FileManagerWorkspace::openFile(const std::string& path, const std::string& application) {
  (void)application;
  callFileManager(QStringLiteral("ShowFolders"), path, path);
  return true;
}

bool FileManagerWorkspace::selectFile(const std::string& path, const std::string& rootedAt) {
  (void)rootedAt;
  callFileManager(QStringLiteral("ShowItems"), path, stringByDeletingLastPathComponent(path));
  return true;
}

void FileManagerWorkspace::callFileManager(const QString& method, const std::string& path,
                                           const std::string& fallbackDirectory) {
  if (!bus_.isConnected()) {
    fallBack(fallbackDirectory);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                                     QString::fromLatin1(kInterface), method);
  call << QStringList{fileUri(path)} << QString();
  // Asynchronous: the window stays responsive while a file manager is
  // started by the bus, and the answer (or its absence) decides the
  // fall-back later.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, fallbackDirectory] {
    watcher->deleteLater();
    if (watcher->isError()) fallBack(fallbackDirectory);
  });
}

void FileManagerWorkspace::fallBack(const std::string& directory) {
  // xdg-open takes a path or a URI; a name that QString cannot carry goes
  // as its URI so that no byte is lost.
  QString argument = roundTrips(directory) ? pathToQString(directory) : fileUri(directory);
  bool started = QProcess::startDetached(QStringLiteral("xdg-open"), {argument});
  if (!started) {
    err_ << "Unfurl: cannot show " << directory
         << ": no file manager answered on D-Bus and xdg-open could not be started\n"
         << std::flush;
  }
  Q_EMIT fellBackToXdgOpen(argument, started);
}

}  // namespace unfurl::desktop
