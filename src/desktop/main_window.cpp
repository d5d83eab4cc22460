/*
 * Builds the menus and the drop area and turns what the user does there into signals; opening
 * files and quitting are left to whoever receives them. Menu actions are wired signal to signal in
 * the constructor, a drop is reduced to its local paths before it is passed on, and closing the
 * window asks to quit just as the menu entry does. The request list is added later, into the
 * layout the constructor gave the central widget.
 */
#include "desktop/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"

namespace unfurl::desktop {
namespace {

// Uses the same filter as the drop itself, so a drag of web links alone is not accepted while it
// is still over the window.
bool hasLocalFiles(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return false;
  return !MainWindow::localFiles(data->urls()).empty();
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Unfurl"));  // the name, in every language
  setObjectName(QStringLiteral("mainWindow"));
  setAcceptDrops(true);

  QMenu* file = menuBar()->addMenu(localizedText("MenuFile"));
  open_ = file->addAction(localizedText("MenuOpen"));
  open_->setShortcut(QKeySequence::Open);
  preferences_ = file->addAction(localizedText("MenuPreferences"));
  preferences_->setShortcut(QKeySequence::Preferences);
  // On macOS the menu roles let Qt move these entries to the application menu.
  preferences_->setMenuRole(QAction::PreferencesRole);
  supportedTypes_ = file->addAction(localizedText("MenuSupportedTypes"));
  file->addSeparator();
  quit_ = file->addAction(localizedText("MenuQuit"));
  // Ctrl+Q everywhere, whatever the platform's own quit key is.
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Open and Quit answer in every window of the program (a report, the
  // progress window), not only here; a modal dialog still keeps them out.
  open_->setShortcutContext(Qt::ApplicationShortcut);
  quit_->setShortcutContext(Qt::ApplicationShortcut);
  quit_->setMenuRole(QAction::QuitRole);

  QMenu* help = menuBar()->addMenu(localizedText("MenuHelp"));
  about_ = help->addAction(localizedText("MenuAbout"));
  about_->setMenuRole(QAction::AboutRole);

  connect(open_, &QAction::triggered, this, &MainWindow::openRequested);
  connect(about_, &QAction::triggered, this, &MainWindow::aboutRequested);
  connect(preferences_, &QAction::triggered, this, &MainWindow::preferencesRequested);
  connect(supportedTypes_, &QAction::triggered, this, &MainWindow::supportedTypesRequested);
  connect(quit_, &QAction::triggered, this, &MainWindow::quitRequested);

  auto* body = new QLabel(localizedText("MainWindowDropHint"), this);
  body->setObjectName(QStringLiteral("dropTarget"));
  body->setAlignment(Qt::AlignCenter);
  body->setTextFormat(Qt::PlainText);
  // A dashed frame says "drop here" without words in every language.
  body->setStyleSheet(QStringLiteral("QLabel#dropTarget { border: 2px dashed palette(mid); border-radius: 10px;"
                                     " margin: 14px; padding: 18px; }"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(body, 1);
  setCentralWidget(central);
  resize(380, 200);
  keepOnScreen(*this);
}

void MainWindow::setRequestList(QWidget* list) {
  // The cast holds only while the constructor gives the central widget a QVBoxLayout; a change
  // there must be made here too.
  auto* layout = static_cast<QVBoxLayout*>(centralWidget()->layout());
  layout->setContentsMargins(14, 0, 14, 8);
  // Stretch 2 against the drop hint's 1 gives the list about two thirds of the height to share
  // out.
  layout->addWidget(list, 2);
  // Each side only grows: 380 by 200 becomes 620 by 420, while 800 by 300 becomes 800 by 420.
  resize(width() < 620 ? 620 : width(), height() < 420 ? 420 : height());
}

// No timeout is given, so the text stays until it is replaced or cleared. QMainWindow makes the
// status bar at the first call of statusBar().
void MainWindow::showStatus(const QString& text) { statusBar()->showMessage(text); }

QString MainWindow::statusText() const { return statusBar()->currentMessage(); }

std::vector<std::string> MainWindow::localFiles(const QList<QUrl>& urls) {
  std::vector<std::string> files;
  for (const QUrl& url : urls) {
    // A drop of one local file and one web link gives just the file.
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.push_back(pathFromQString(url.toLocalFile()));
  }
  return files;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window stays until the controller has agreed to quit.
  event->ignore();
  Q_EMIT quitRequested();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (hasLocalFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (hasLocalFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> files = event->mimeData() != nullptr ? localFiles(event->mimeData()->urls())
                                                                 : std::vector<std::string>{};
  // Receivers of filesDropped can therefore count on at least one path.
  if (files.empty()) return;
  event->acceptProposedAction();
  Q_EMIT filesDropped(files);
}

}  // namespace unfurl::desktop
