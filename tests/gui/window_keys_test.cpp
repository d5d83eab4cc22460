// The keyboard and the screen: Esc, Ctrl+W and a Close button close each
// secondary window, Ctrl+O and Ctrl+Q work from every window, windows open
// wholly on the screen, the open dialog comes back to the folder last used
// and shows its columns whole, --info alone shows only the panel.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>

#include "gui_support.h"
#include "desktop/window_keys.h"
#include "foundation/file_manager.h"

namespace unfurl::desktop::test {
namespace {

// Sends key presses, clicks and typed names to the front end's windows and dialogs, and compares
// window frames with the screen. Tables of WindowCase let one test body go over many windows, each
// looked up in the front end running at that moment. A file dialog holds up the code that opens
// it, so its handler is armed with whenModal() first, copies what it sees into locals, and then
// accepts or rejects; the checks follow once the dialog is gone. The fittedInto() test needs no
// window and works on plain rectangles.
struct WindowCase {
  const char* name;
  // A function rather than a reference, since start() can be called again within a test and a
  // stored window would then belong to the earlier front end.
  std::function<QWidget&(DesktopFrontEnd&)> window;
};

const std::vector<WindowCase>& secondaryWindows() {
  // Built once and shared by reference; a test that wants more windows copies the list and adds to
  // its copy.
  static const std::vector<WindowCase> windows = {
      {"preferences", [](DesktopFrontEnd& f) -> QWidget& { return f.preferencesWindow(); }},
      {"supported types", [](DesktopFrontEnd& f) -> QWidget& { return f.infoPanel(); }},
      {"error", [](DesktopFrontEnd& f) -> QWidget& { return f.errorWindow(); }},
      {"debug", [](DesktopFrontEnd& f) -> QWidget& { return f.debugWindow(); }},
  };
  return windows;
}

/// Brings the window up as the user's key window; the keys then go to the
/// widget that has the focus in it, as the user's do.
QWidget* bringUp(QWidget& window) {
  // Shown first, because a hidden window cannot become the active one.
  window.show();
  window.raise();
  activate(&window);
  // A window where nothing has taken the focus gives null here; the keys then go to the window
  // itself.
  return window.focusWidget() != nullptr ? window.focusWidget() : &window;
}

using WindowKeysTest = DesktopTest;

TEST_F(WindowKeysTest, EscCtrlWAndTheCloseButtonCloseEachSecondaryWindow) {
  start();
  struct Way {
    const char* name;
    // Takes both because the keys go to the focused widget, while the button has to be looked up
    // in the window.
    std::function<void(QWidget& window, QWidget* focus)> close;
  };
  const std::vector<Way> ways = {
      {"Esc", [](QWidget&, QWidget* focus) { QTest::keyClick(focus, Qt::Key_Escape); }},
      {"Ctrl+W", [](QWidget&, QWidget* focus) { QTest::keyClick(focus, Qt::Key_W, Qt::ControlModifier); }},
      {"the Close button",
       [](QWidget& window, QWidget*) {
         auto* button = window.findChild<QPushButton*>(QStringLiteral("close"));
         ASSERT_NE(button, nullptr) << "no Close button";
         EXPECT_TRUE(button->isVisible());
         QTest::mouseClick(button, Qt::LeftButton);
       }},
  };
  // All pairs run in one front end, so each window is closed and brought up again several times;
  // closing must leave it usable.
  for (const WindowCase& c : secondaryWindows()) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + way.name);
      QWidget& window = c.window(frontEnd());
      QWidget* focus = bringUp(window);
      ASSERT_TRUE(window.isVisible());
      way.close(window, focus);
      EXPECT_TRUE(runUntil([&] { return !window.isVisible(); }, 5000)) << "still open";
      // The main window must stay up as well, which tells closing one window from quitting the
      // program.
      EXPECT_TRUE(frontEnd().mainWindow().isVisible()) << "the program went with the window";
      EXPECT_FALSE(frontEnd().application().terminated());
    }
  }
}

TEST_F(WindowKeysTest, CtrlOAndCtrlQWorkFromEveryWindow) {
  std::vector<WindowCase> windows = secondaryWindows();
  windows.push_back({"main", [](DesktopFrontEnd& f) -> QWidget& { return f.mainWindow(); }});
  // A window the program opens later, such as a request's report.
  QWidget later;
  later.setWindowTitle(QStringLiteral("a later window"));
  // Captured by reference, which holds because `later` lives as long as the list. It is a bare
  // widget the test never hands to the front end, so the shortcuts cannot depend on being set up
  // window by window.
  windows.push_back({"a later window", [&later](DesktopFrontEnd&) -> QWidget& { return later; }});
  for (const WindowCase& c : windows) {
    SCOPED_TRACE(c.name);
    // Each pass ends with Ctrl+Q, so the next one needs a front end of its own.
    start();
    QWidget& window = c.window(frontEnd());
    bool opened = false;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
      opened = dialog->objectName() == QStringLiteral("openPanel");
      dialog->reject();
    });
    QTest::keyClick(bringUp(window), Qt::Key_O, Qt::ControlModifier);
    // Waiting for busy() to clear as well lets the open action finish before Ctrl+Q is sent.
    ASSERT_TRUE(runUntil([&] { return opened && !frontEnd().application().busy(); })) << "Ctrl+O did nothing";

    // Brought up again because the dialog took the focus away.
    QTest::keyClick(bringUp(window), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(runUntil([&] { return frontEnd().application().terminated(); })) << "Ctrl+Q did nothing";
  }
}

TEST(FittedIntoTest, ShrinksToTheAreaThenMovesTheLeastWayIn) {
  const QRect area(0, 30, 800, 570);  // a panel above
  struct Case {
    QRect frame;
    QRect expected;
  };
  // The area runs to x = 800 and y = 600. A frame at x 600 and 400 wide would end at 1000, so it
  // moves left to 400; one at y 500 and 300 high would end at 800, so it moves up to 300. Only the
  // 2000x1500 frame is resized, to the full 800x570.
  const std::vector<Case> cases = {
      {QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},  // inside: unchanged
      {QRect(600, 100, 400, 300), QRect(400, 100, 400, 300)},  // off the right edge
      {QRect(-50, 0, 400, 300), QRect(0, 30, 400, 300)},       // off the left and under the panel
      {QRect(100, 500, 400, 300), QRect(100, 300, 400, 300)},  // off the bottom
      {QRect(10, 40, 2000, 1500), QRect(0, 30, 800, 570)},     // larger than the screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame.x());
    EXPECT_EQ(fittedInto(c.frame, area), c.expected);
  }
}

TEST_F(WindowKeysTest, WindowsOpenWhollyOnTheScreen) {
  start();
  std::vector<WindowCase> windows = secondaryWindows();
  windows.push_back({"main", [](DesktopFrontEnd& f) -> QWidget& { return f.mainWindow(); }});
  for (const WindowCase& c : windows) {
    SCOPED_TRACE(c.name);
    QWidget& window = c.window(frontEnd());
    // Hidden so that the show() below is a new opening, which is when the window has to be fitted.
    window.hide();  // the main window is up already
    QRect available = window.screen()->availableGeometry();
    // Twice the screen's size and, with the move below, starting near its bottom right corner, so
    // the window has to be both shrunk and moved.
    window.resize(available.width() * 2, available.height() * 2);
    window.move(available.right() - 50, available.bottom() - 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.frameGeometry().width()
        << "x" << window.frameGeometry().height();
    window.hide();
  }
}

TEST_F(WindowKeysTest, TheOpenDialogShowsItsColumnsWholeAndComesBackToTheLastFolder) {
  start();
  const std::string folder = bundle.root + "/archives";
  ASSERT_TRUE(createDirectory(folder).ok());
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // dialog looks for it.
  std::ofstream(folder + "/a.zip") << "x";
  ui::OpenPanel& panel = frontEnd().openPanel();
  panel.setAllowsMultipleSelection(true);
  // Larger fonts, as on a screen of many dots per inch, widen the columns
  // more than the dialog's own size: at 12 points the dialog is widened, at
  // 20 the screen is too narrow and the name column gives way.
  const QFont font = QApplication::font();
  for (double points : {12.0, 20.0}) {
    SCOPED_TRACE(points);
    QFont large = font;
    large.setPointSizeF(points);
    QApplication::setFont(large);
    int listWidth = 0, columnsWidth = 0;
    bool onScreen = false;
    QString directory;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
      auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      ASSERT_NE(list, nullptr);
      // Measured while the dialog is still open; the typed name further down accepts it. The
      // viewport is the width really left for columns, and the header's length is the sum of
      // theirs.
      listWidth = list->viewport()->width();
      columnsWidth = list->header()->length();
      onScreen = dialog->screen()->availableGeometry().contains(dialog->frameGeometry());
      directory = dialog->directory().absolutePath();
      typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("a.zip"));
    });
    // run() returns only once the handler has closed the dialog: 1 when a file was accepted, 0
    // when the dialog was rejected, as further down.
    ASSERT_EQ(panel.run(folder, std::nullopt, {"zip"}), 1);
    // The font belongs to the whole application, so it is put back before the checks and before
    // the next size is tried.
    QApplication::setFont(font);
    EXPECT_EQ(directory.toStdString(), folder);
    EXPECT_GE(listWidth, columnsWidth) << "the columns are cut off";
    EXPECT_TRUE(onScreen);
    // Accepting a file is what saves its folder; the openings below rely on this setting.
    EXPECT_EQ(savedSetting(bundle.settingsPath, "OpenPanelDirectory"), folder);
  }

  QString directory;
  // The next time, and in the next run, it opens there, not where the
  // caller says.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "this run" : "the next run");
    // After a new start() the folder has to come from the settings file. The panel is also fetched
    // again from frontEnd() below, as the earlier reference belongs to the first run.
    if (run == 1) start();
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
      directory = dialog->directory().absolutePath();
      dialog->reject();
    });
    // The caller asks for bundle.root, yet the dialog must open in the remembered folder.
    EXPECT_EQ(frontEnd().openPanel().run(bundle.root, std::nullopt, {"zip"}), 0);
    EXPECT_EQ(directory.toStdString(), folder);
  }

  // A folder that is gone is passed over.
  std::filesystem::remove_all(folder);
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    directory = dialog->directory().absolutePath();
    dialog->reject();
  });
  EXPECT_EQ(frontEnd().openPanel().run(bundle.root, std::nullopt, {"zip"}), 0);
  // With the remembered folder deleted, the one the caller passed is used.
  EXPECT_EQ(directory.toStdString(), bundle.root);
}

TEST_F(WindowKeysTest, TheSaveDialogSuggestsANameAndShowsItsColumnsWhole) {
  // The empty list leaves no types for opening; the second argument defines the "tar" type that
  // the request below names. Its command is never needed, as the handler rejects every save
  // dialog.
  start("()", R"({ tar = { file_extension = .tar; command = "echo %%SOURCE_FILES_WITHOUT_PATHS%% > %%DESTINATION_FILE_WITH_PATH%%"; }; })");
  const std::string photos = bundle.root + "/photos";
  ASSERT_TRUE(createDirectory(photos).ok());
  std::ofstream(photos + "/one.jpg") << "1";
  std::ofstream(photos + "/two.jpg") << "2";
  struct Case {
    std::vector<std::string> files;
    std::string suggested;
  };
  const QFont font = QApplication::font();
  // One file gives its own name plus the extension, one.jpg.tar. Two files take the name of the
  // folder they are in, photos.tar.
  for (const Case& c : {Case{{photos + "/one.jpg"}, "one.jpg.tar"}, Case{{photos + "/one.jpg", photos + "/two.jpg"}, "photos.tar"}}) {
    SCOPED_TRACE(c.suggested);
    QFont large = font;
    large.setPointSizeF(12);
    QApplication::setFont(large);
    QString name;
    int listWidth = 0, columnsWidth = 0;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
      name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
      auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      listWidth = list->viewport()->width();
      columnsWidth = list->header()->length();
      dialog->reject();
    });
    frontEnd().submit(Request{c.files, "tar", std::nullopt, {}, false});
    // The name shows that the dialog came up, and busy() that the request is over, so the font is
    // not changed back under an open dialog.
    ASSERT_TRUE(runUntil([&] { return !name.isEmpty() && !frontEnd().application().busy(); }));
    QApplication::setFont(font);
    EXPECT_EQ(name.toStdString(), c.suggested);
    EXPECT_GE(listWidth, columnsWidth) << "the columns are cut off";
  }
}

TEST_F(WindowKeysTest, InfoAloneShowsOnlyThePanelAndClosingItQuits) {
  // Has to be set before start(), which brings up the front end.
  showMainWindow = false;
  start();
  // No files and only the last field set, which is the request for the panel.
  frontEnd().submit(Request{{}, {}, {}, {}, true});
  ASSERT_TRUE(runUntil([&] { return frontEnd().infoPanel().isVisible(); }));
  EXPECT_FALSE(frontEnd().mainWindow().isVisible()) << "the main window came up too";
  EXPECT_FALSE(frontEnd().application().terminated());
  QTest::keyClick(bringUp(frontEnd().infoPanel()), Qt::Key_Escape);
  // The panel was the only window, so closing it ends the program; with the main window up, the
  // same key leaves the program running.
  EXPECT_TRUE(runUntil([&] { return frontEnd().application().terminated(); })) << "left running without a window";
}

}  // namespace
}  // namespace unfurl::desktop::test

namespace unfurl::desktop::test {
namespace {

using PlacementTest = DesktopTest;

TEST_F(PlacementTest, SecondaryWindowsOpenOverTheMainWindowNotInACorner) {
  start();
  QWidget& main = frontEnd().mainWindow();
  // Puts the main window's centre at a place of the test's choosing, for the others to be measured
  // against.
  main.move(120, 90);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 20000));
  // The element type is spelled out because the three addresses have different types, from which
  // none could be deduced.
  for (QWidget* window : std::initializer_list<QWidget*>{&frontEnd().errorWindow(), &frontEnd().debugWindow(),
                                                         &frontEnd().preferencesWindow()}) {
    SCOPED_TRACE(window->objectName().toStdString());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
    const QPoint offset = window->frameGeometry().center() - main.frameGeometry().center();
    // The length is the sum of both distances, so 2 across and 2 down still passes. The small
    // allowance covers rounding when odd sizes are halved.
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    // Closed and opened again, it stays where it was.
    const QPoint where = window->pos();
    window->hide();
    window->show();
    // Only the first opening may centre the window; placing it on every show() would undo a move
    // made by the user.
    EXPECT_EQ(window->pos(), where);
    window->hide();
  }
}

}  // namespace
}  // namespace unfurl::desktop::test
