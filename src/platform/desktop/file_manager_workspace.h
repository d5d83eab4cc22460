// The file viewer: the desktop's file manager through the
// org.freedesktop.FileManager1 D-Bus interface (ShowFolders for an unpacked
// directory, ShowItems for a new archive), and `xdg-open` on the directory
// when no file manager answers there.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <iosfwd>

#include "platform/ui/ui.h"

namespace unfurl::desktop {

/// The file: URI of a path given as bytes. Names that are valid in the
/// file-name encoding go through QUrl::fromLocalFile (blanks and non-ASCII
/// percent-encoded as UTF-8); any other byte sequence is percent-encoded
/// byte for byte, so every name reaches the file manager exactly.
QString fileUri(const std::string& path);

class FileManagerWorkspace : public QObject, public ui::Workspace {
  Q_OBJECT

 public:
  FileManagerWorkspace(QDBusConnection bus, std::ostream& err, QObject* parent = nullptr);

  /// Shows the directory `path`; `application` is a name from another
  /// platform and means nothing here.
  bool openFile(const std::string& path, const std::string& application) override;
  /// Shows `path` selected in its directory.
  bool selectFile(const std::string& path, const std::string& rootedAt) override;
  /// File managers watch the file system themselves.
  void noteFileSystemChanged() override {}

 Q_SIGNALS:
  /// The request went to `xdg-open` with this argument (for tests and
  /// traces); emitted after the program was started or failed to start.
  void fellBackToXdgOpen(const QString& argument, bool started);

 private:
  void callFileManager(const QString& method, const std::string& path, const std::string& fallbackDirectory);
  void fallBack(const std::string& directory);

  QDBusConnection bus_;
  std::ostream& err_;
};

}  // namespace unfurl::desktop
