// The main window: the menus and a drop target. Archives dropped on it are
// opened like files given on the command line; closing it is a request to
// quit.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <string>
#include <vector>

namespace unfurl::desktop {

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  QAction* openAction() const { return open_; }
  QAction* preferencesAction() const { return preferences_; }
  QAction* supportedTypesAction() const { return supportedTypes_; }
  QAction* quitAction() const { return quit_; }
  QAction* aboutAction() const { return about_; }

  /// The local files among dropped URLs, in order; others are left out.
  static std::vector<std::string> localFiles(const QList<QUrl>& urls);

  /// Puts this session's request list under the drop target.
  void setRequestList(QWidget* list);
  /// A line at the bottom of the window (what a notification would say
  /// when no notification server is there).
  void showStatus(const QString& text);
  QString statusText() const;

 Q_SIGNALS:
  void openRequested();
  void preferencesRequested();
  void supportedTypesRequested();
  void aboutRequested();
  void quitRequested();
  void filesDropped(const std::vector<std::string>& paths);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QAction* open_;
  QAction* preferences_;
  QAction* supportedTypes_;
  QAction* quit_;
  QAction* about_;
};

}  // namespace unfurl::desktop
