// The windows of the desktop front end, driven through the controller as a
// user would see them: the report windows, preferences, the supported-types
// panel and the main window's drop target and menu.
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QtTest/QTest>
#include <cstdlib>

#include "gui_support.h"
#include "foundation/file_manager.h"
#include "utils/task_monitor.h"

namespace unfurl::desktop::test {
namespace {

// Reads the Base role, the colour Qt's text views and tables paint behind their content. Each
// channel is checked on its own, so a failure names the one that is off, and alpha 255 demands an
// opaque colour.
void expectTan(const QWidget& widget) {
  QColor base = widget.palette().color(QPalette::Base);
  EXPECT_EQ(base.red(), 221);
  EXPECT_EQ(base.green(), 187);
  EXPECT_EQ(base.blue(), 136);
  EXPECT_EQ(base.alpha(), 255);
}

// The expected family is asked of Qt's font database at run time, so the check holds whichever
// font the desktop has configured. The size comes from the caller and is compared as a double,
// since point sizes may be fractional.
void expectFont(const QFont& font, QFontDatabase::SystemFont kind, double points) {
  EXPECT_EQ(font.family(), QFontDatabase::systemFont(kind).family());
  EXPECT_DOUBLE_EQ(font.pointSizeF(), points);
}

// Sets text in one pitch: every printable ASCII character is as wide as
// "M", measured on the font the system resolves, whichever monospace font
// is installed. QFontInfo::fixedPitch is not asked: it reads fontconfig's
// spacing property, which some monospace fonts (Noto Sans Mono) lack.
void expectFixedPitch(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal width = metrics.horizontalAdvance(QLatin1Char('M'));
  // Without this a font that measures nothing would pass: all widths would be 0 and so equal to
  // each other.
  EXPECT_GT(width, 0.0);
  std::string otherWidths;
  // Runs from code 32 to 126. Characters of another width are gathered into one string, so a
  // single failure lists them all instead of stopping at the first.
  for (char c = ' '; c <= '~'; ++c) {
    if (metrics.horizontalAdvance(QLatin1Char(c)) != width) otherWidths += c;
  }
  EXPECT_EQ(otherWidths, "") << "not as wide as M in " << QFontInfo(font).family().toStdString();
}

using ReportWindowsTest = DesktopTest;

TEST_F(ReportWindowsTest, ReportsReplaceTheWholeTextAndTheWindowComesBackAfterClosing) {
  start();
  ReportWindow& errors = frontEnd().errorWindow();
  ReportWindow& debug = frontEnd().debugWindow();
  EXPECT_FALSE(errors.isVisible()) << "shown at launch";
  EXPECT_FALSE(debug.isVisible()) << "shown at launch";

  // The first report is there only to be overwritten. A view that appended would still hold "line
  // one" when the text is compared below.
  frontEnd().reports().showFailure("first failure", "line one\nline two\n");
  frontEnd().reports().showFailure("second failure", "only this");
  EXPECT_EQ(errors.messageField()->text(), QStringLiteral("second failure"));
  EXPECT_TRUE(errors.messageField()->isReadOnly());
  EXPECT_EQ(errors.textView()->toPlainText(), QStringLiteral("only this"));
  EXPECT_TRUE(errors.textView()->isReadOnly());
  ASSERT_TRUE(errors.isVisible());

  frontEnd().reports().showTrace("trace one\n");
  frontEnd().reports().showTrace("trace two");
  EXPECT_EQ(debug.textView()->toPlainText(), QStringLiteral("trace two"));
  // The window system grants activation some time after the window is shown, so this runs the
  // event loop until it happens, for at most 20 seconds.
  EXPECT_TRUE(QTest::qWaitForWindowActive(&debug, 20000));

  // Closing hides; the next report brings the same window up, in front.
  errors.close();
  EXPECT_FALSE(errors.isVisible());
  // The same reference is used after close(), so the test also needs closing to leave the window
  // object alive.
  frontEnd().reports().showFailure("third failure", "again");
  EXPECT_TRUE(errors.isVisible());
  EXPECT_EQ(errors.textView()->toPlainText(), QStringLiteral("again"));
  EXPECT_TRUE(QTest::qWaitForWindowActive(&errors, 20000)) << "not made the key window";
}

TEST_F(ReportWindowsTest, EveryWindowCarriesTheApplicationIcon) {
  const std::string iconFile = "icons/hicolor/256x256/apps/unfurl.png";
  // The icon goes into the test's own bundle before start(), so it is in place when the front end
  // comes up. If the source can't be read, an empty resource is written and the lack is left to
  // the checks below.
  bundle.writeResource(iconFile,
                       contentsOfFile(std::string(UNFURL_BUNDLE_DIR) + "/Resources/" + iconFile).value_or(""));
  start();
  // The list's type is spelled out because the two pointers have different classes, and a plain
  // braced list could not deduce a common one.
  for (QWidget* window : std::initializer_list<QWidget*>{&frontEnd().mainWindow(), &frontEnd().errorWindow()}) {
    const QIcon icon = window->windowIcon();
    // A null icon ends the test here, as the size check below would say nothing useful about it.
    // QIcon does not enlarge a smaller image, so that check needs a real 256 pixel one.
    ASSERT_FALSE(icon.isNull());
    // Drawn large for a task switcher, from the icon's own 256 px image.
    EXPECT_EQ(icon.pixmap(QSize(256, 256)).size(), QSize(256, 256));
  }
}

TEST_F(ReportWindowsTest, ReportViewsUseTheFixedPitchFontAtTenPointsOnTan) {
  start();
  for (ReportWindow* window : {&frontEnd().errorWindow(), &frontEnd().debugWindow()}) {
    SCOPED_TRACE(window->objectName().toStdString());
    QPlainTextEdit* view = window->textView();
    expectFont(view->font(), QFontDatabase::FixedFont, 10.0);
    // Run once for each monospace font named here (see CMakeLists.txt).
    if (const char* monospace = std::getenv("UNFURL_TEST_MONOSPACE")) {
      // QFontInfo gives the family that was really resolved, while QFont repeats the one asked
      // for. A font that is not installed is silently replaced by another, and only the resolved
      // name shows it.
      ASSERT_EQ(QFontInfo(view->font()).family().toStdString(), monospace)
          << monospace << " is not installed (scripts/install-deps installs it)";
    }
    expectFixedPitch(view->font());
    expectTan(*view);
  }
}

using PreferencesTest = DesktopTest;

TEST_F(PreferencesTest, DeleteFilesCheckboxSavesAtOnceAndAMixedStateStoresOff) {
  start();
  PreferencesWindow& window = frontEnd().preferencesWindow();
  frontEnd().mainWindow().preferencesAction()->trigger();
  ASSERT_TRUE(window.isVisible());
  QCheckBox* box = window.deleteFilesCheckbox();
  EXPECT_EQ(box->checkState(), Qt::Unchecked) << "start-up sets the box from the settings";

  // Each click is followed by a look at the settings file while the window is still open, which is
  // what "at once" means here: nothing waits for a close or for quitting.
  clickCheckbox(box);
  EXPECT_EQ(savedSetting(bundle.settingsPath, "DeleteTempFilesOnQuit"), "YES");
  clickCheckbox(box);
  EXPECT_EQ(savedSetting(bundle.settingsPath, "DeleteTempFilesOnQuit"), "NO");

  // Brings the stored value back to YES, so that the NO expected at the end can only come from
  // saving the mixed state.
  clickCheckbox(box);
  ASSERT_EQ(savedSetting(bundle.settingsPath, "DeleteTempFilesOnQuit"), "YES");
  box->setTristate(true);
  box->setCheckState(Qt::PartiallyChecked);
  // The signal is emitted by hand because setCheckState() does not emit clicked(), and a real
  // click on a three-state box would move it on from partially checked to checked before the
  // handler ran.
  Q_EMIT box->clicked(false);
  EXPECT_EQ(savedSetting(bundle.settingsPath, "DeleteTempFilesOnQuit"), "NO");
}

// The box is the desktop's own, set at start from the setting as the core
// has it (here from the run's own -DeleteTempFilesOnQuit YES).
TEST_F(PreferencesTest, DeleteFilesCheckboxShowsTheSettingAtStart) {
  start("()", "{}", {{"DeleteTempFilesOnQuit", "YES"}});
  EXPECT_EQ(frontEnd().preferencesWindow().deleteFilesCheckbox()->checkState(), Qt::Checked);
  // The core's answer is checked beside the box, as the two have to agree: a box that merely
  // started out checked would not prove that the setting arrived.
  EXPECT_TRUE(frontEnd().requests().deletesTempFilesOnQuit());
}

TEST_F(PreferencesTest, DebugRunTaskAndTheDirectoryAreSavedAtOnce) {
  start();
  PreferencesWindow& window = frontEnd().preferencesWindow();
  frontEnd().mainWindow().preferencesAction()->trigger();
  // The two boxes start in opposite states, so one click each covers both directions: Debug goes
  // from off to YES and RunTask from on to NO.
  ASSERT_FALSE(window.debugCheckbox()->isChecked());
  ASSERT_TRUE(window.runTaskCheckbox()->isChecked());

  clickCheckbox(window.debugCheckbox());
  EXPECT_EQ(savedSetting(bundle.settingsPath, "Debug"), "YES");
  clickCheckbox(window.runTaskCheckbox());
  EXPECT_EQ(savedSetting(bundle.settingsPath, "RunTask"), "NO");

  QLineEdit* field = window.tempFilesDirectoryField();
  EXPECT_EQ(field->text().toStdString(), bundle.tempFiles);
  struct Case {
    std::string typed;
    bool accepted;
  };
  const std::string existing = bundle.root + "/config";
  // The order matters. Both refused paths come first, while the saved directory is still
  // bundle.tempFiles, the value expected after a refusal. The accepted path comes last and also
  // shows that the earlier problem text is cleared.
  for (const Case& c : {Case{"relative/dir", false}, Case{bundle.root + "/no-such-dir", false}, Case{existing, true}}) {
    SCOPED_TRACE(c.typed);
    typeAndReturn(field, QString::fromStdString(c.typed));
    std::string expected = c.accepted ? c.typed : bundle.tempFiles;
    EXPECT_EQ(savedSetting(bundle.settingsPath, "TempFilesDirectory"), expected);
    EXPECT_EQ(field->text().toStdString(), expected);
    EXPECT_EQ(window.problemLabel()->text().isEmpty(), c.accepted) << window.problemLabel()->text().toStdString();
  }
  // This run keeps the working directory it has.
  EXPECT_EQ(controller().appWorkingDirectory()->rfind(bundle.tempFiles + "/", 0), 0u);
}

TEST_F(PreferencesTest, BrowseChoosesTheDirectoryInADialog) {
  start();
  PreferencesWindow& window = frontEnd().preferencesWindow();
  frontEnd().mainWindow().preferencesAction()->trigger();
  const std::string chosen = bundle.root + "/config";
  // Has to be set up before the click: the dialog is modal, so control may not come back from
  // mouseClick until something has closed it.
  whenModal<QFileDialog>([chosen](QFileDialog* dialog) {
    dialog->setDirectory(QString::fromStdString(chosen));
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The function is
    // virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(window.browseButton(), Qt::LeftButton);
  EXPECT_EQ(savedSetting(bundle.settingsPath, "TempFilesDirectory"), chosen);
}

using InfoPanelTest = DesktopTest;

// Two entries make three rows, one for each extension: .tar.gz, .tgz and .zzz. The first entry's
// tool, sh, is found on the system and the second's is not, which gives the "installed" column
// both answers.
constexpr const char* kTwoTypes = R"((
  { file_extension = (.tar.gz, .tgz); command = "x"; wrapped_programs = (sh); Comments = "gzip'd tar"; },
  { file_extension = .zzz; command = "y"; wrapped_programs = (unfurl-no-such-tool); }
))";

TEST_F(InfoPanelTest, ShowsTheControllersRowsWithInstalledToolsTanAndTenPointFonts) {
  bundle.writeResource("version", "9.8.7");
  start(kTwoTypes);
  InfoPanelWindow& panel = frontEnd().infoPanel();
  EXPECT_FALSE(panel.isVisible());
  frontEnd().mainWindow().supportedTypesAction()->trigger();
  // The panel need not be up when trigger() returns, so its appearance is waited for.
  ASSERT_TRUE(runUntil([&] { return panel.isVisible(); }));

  EXPECT_EQ(panel.versionLabel()->text(),
            QStringLiteral("Unfurl version 9.8.7\nTools run unconfined: the setting ConfineTools is NO"));
  SupportedTypesModel& model = *panel.model();
  const PlistArray& rows = frontEnd().requests().supportedTypes().rows;
  ASSERT_EQ(model.rowCount(), static_cast<int>(rows.size()));
  // The comparison with the controller's rows would also pass if both were empty; the fixed 3
  // rules that out and makes row 3, used below, the first one outside the table.
  ASSERT_EQ(model.rowCount(), 3);
  // Looks the column up by name, so the checks do not depend on the order in which the table shows
  // its columns.
  auto cell = [&](int row, const char* column) {
    return model.data(model.index(row, SupportedTypesModel::columnOf(column)), Qt::DisplayRole).toString().toStdString();
  };
  for (int row = 0; row < model.rowCount(); ++row) {
    for (const char* column : {"extensions", "tools", "comments"}) {
      EXPECT_EQ(cell(row, column), *rows[static_cast<size_t>(row)].stringForKey(column)) << row << " " << column;
    }
  }
  EXPECT_EQ(cell(1, "extensions"), ".tgz");
  EXPECT_EQ(cell(0, "installed"), "yes");
  EXPECT_EQ(cell(2, "installed"), "no");
  EXPECT_EQ(cell(0, "comments"), "gzip'd tar");
  // Nothing outside the table is asked for (the data source would raise).
  EXPECT_FALSE(model.data(model.index(3, 0), Qt::DisplayRole).isValid());

  expectTan(*panel.tableView());
  for (const char* column : {"tools", "extensions", "comments"}) {
    SCOPED_TRACE(column);
    int index = SupportedTypesModel::columnOf(column);
    expectFont(model.headerData(index, Qt::Horizontal, Qt::FontRole).value<QFont>(), QFontDatabase::GeneralFont,
               10.0);
    expectFont(model.data(model.index(0, index), Qt::FontRole).value<QFont>(), QFontDatabase::GeneralFont, 10.0);
  }
  // The table paints every cell without asking beyond its rows.
  QImage painted = panel.grab().toImage();
  // grab() paints the panel at once, so by this line the table has already fetched its visible
  // cells from the model.
  EXPECT_FALSE(painted.isNull());

  panel.close();
  EXPECT_FALSE(panel.isVisible());
}

TEST_F(InfoPanelTest, SecondShowingKeepsTheRowsAndTheVersionLine) {
  bundle.writeResource("version", "1.0");
  start(kTwoTypes);
  frontEnd().showInfoPanel();
  // Remembers where the row storage lies, not what it holds. Rows built anew could have equal
  // contents, so comparing the address is what tells reuse from rebuilding.
  const PlistValue* firstRows = frontEnd().requests().supportedTypes().rows.data();
  QString versionLine = frontEnd().infoPanel().versionLabel()->text();
  frontEnd().infoPanel().close();

  frontEnd().mainWindow().supportedTypesAction()->trigger();
  ASSERT_TRUE(runUntil([&] { return frontEnd().infoPanel().isVisible(); }));
  EXPECT_EQ(frontEnd().requests().supportedTypes().rows.data(), firstRows) << "rows built again";
  EXPECT_EQ(frontEnd().infoPanel().versionLabel()->text(), versionLine);
  EXPECT_EQ(frontEnd().infoPanel().model()->rowCount(), 3);
}

using MainWindowTest = DesktopTest;

// Plays a drag from outside: the drop is sent only if the enter event was accepted, as in a real
// drag, and the result says whether the target took it. sendEvent() delivers directly, so the
// events and the mime data can live on the stack.
bool sendDrop(QWidget& target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QPoint middle = target.rect().center();
  QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

TEST_F(MainWindowTest, DroppedArchivesAreOpenedInOrder) {
  start(markingFilesConfig());
  MainWindow& window = frontEnd().mainWindow();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Unfurl"));
  EXPECT_TRUE(window.isVisible());

  EXPECT_FALSE(sendDrop(window, {QUrl(QStringLiteral("https://example.org/a.mark"))}))
      << "a drop without local files is taken";

  // The file that sorts last is dropped first, so a window that sorted its files would fail the
  // order check. The web address between them has to be skipped without losing the file after it.
  std::string b = makeFile("b one.mark"), a = makeFile("a-two.mark");
  ASSERT_TRUE(sendDrop(window, {QUrl::fromLocalFile(QString::fromStdString(b)),
                                QUrl(QStringLiteral("https://example.org/c.mark")),
                                QUrl::fromLocalFile(QString::fromStdString(a))}));
  ASSERT_TRUE(runUntil([&] { return readLines(log()).size() == 2; }));
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{b, a}));
  ASSERT_EQ(shown.size(), 2u);
  // The blank in "b one" has to survive into the name of the directory that is shown.
  EXPECT_TRUE(shown[0].find("/U_b one_") != std::string::npos) << shown[0];
}

TEST_F(MainWindowTest, OpenCommandRunsTheOpenPanelAndOpensTheChosenFiles) {
  start(markingFilesConfig());
  std::string a = makeFile("a.mark"), b = makeFile("b.mark");
  whenModal<QFileDialog>([](QFileDialog* dialog) {
    // fileNameEdit is the name field inside Qt's own file dialog. Several files are typed as
    // quoted names, here with b first, and the log below must keep that order.
    typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("\"b.mark\" \"a.mark\""));
  });
  // Shortcuts reach only the active window, so it is activated before Ctrl+O is sent.
  activate(&frontEnd().mainWindow());
  QTest::keyClick(&frontEnd().mainWindow(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(runUntil([&] { return readLines(log()).size() == 2; }));
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{b, a}));
}

}  // namespace
}  // namespace unfurl::desktop::test
