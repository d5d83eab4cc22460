// The file viewer: the desktop's file manager through the
// org.freedesktop.FileManager1 D-Bus interface (ShowFolders for an unpacked
// directory, ShowItems for a new archive), and `xdg-open` on the directory
// when no file manager answers there. Results that come while more
// requests wait in the queue are gathered (for up to a second) and shown
// with one call, their items selected together, instead of one window
// each. When nothing can show a folder, it says so.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <iosfwd>
#include <vector>

#include "ui/ui.h"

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

  /// Tells whether more results are on their way (requests still queued):
  /// while it says so, results are gathered and shown together.
  void setMoreComing(std::function<bool()> moreComing) { moreComing_ = std::move(moreComing); }
  /// Shows what was gathered now.
  void flush();

 Q_SIGNALS:
  /// The request went to `xdg-open` with this argument (for tests and
  /// traces); emitted after the program was started or failed to start.
  void fellBackToXdgOpen(const QString& argument, bool started);
  /// Neither a file manager nor xdg-open could show `directory`.
  void couldNotShow(const std::string& directory);

 private:
  struct Reveal {
    std::string path;
    bool folder;  // shown open (ShowFolders); else selected in its folder
  };
  void reveal(Reveal reveal);
  void callFileManager(const QString& method, const std::vector<std::string>& paths,
                       const std::vector<std::string>& fallbackDirectories);
  void fallBack(const std::string& directory);

  QDBusConnection bus_;
  std::ostream& err_;
  std::function<bool()> moreComing_;
  std::vector<Reveal> pending_;
  QTimer gathering_;
};

}  // namespace unfurl::desktop
