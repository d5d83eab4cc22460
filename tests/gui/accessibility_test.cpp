// Everyone can use it: every window is a window (or dialog) with a name for
// assistive technologies, every control in it that can be used has a name
// and a role, Enter on a request shows it as a double-click does, and
// Help ▸ About tells the version, the licence and the tools in use.
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest/QTest>
#include <functional>

#include "gui_support.h"
#include "desktop/compress_dialog.h"
#include "desktop/about_dialog.h"
#include "desktop/password_dialog.h"
#include "desktop/qt_text.h"
#include "desktop/request_list.h"

namespace unfurl::desktop::test {
namespace {

bool isInteractive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ProgressBar:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
      return true;
    default:
      return false;
  }
}

// Each control below `node` that a user can reach and that has no name,
// as "ROLE (object name)".
void unnamedControls(QAccessibleInterface* node, std::vector<std::string>& found, int depth = 0) {
  // The first call starts at depth 0, so children of nodes down to depth 40 are looked at and
  // anything deeper is passed over without a report. The limit also ends the recursion should an
  // interface lead back to one of its ancestors.
  if (node == nullptr || depth > 40) return;
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    // This comes before the recursion, so an invisible child hides its whole subtree from the
    // check. A window therefore has to be shown before it is searched, or the result would be
    // empty whatever its controls are called.
    if (child == nullptr || child->state().invisible) continue;
    const QAccessible::Role role = child->role();
    // A name made of blanks counts as no name, since a screen reader would have nothing to say for
    // it.
    if (isInteractive(role) && child->text(QAccessible::Name).trimmed().isEmpty()) {
      // An accessible interface need not stand for a QObject. One that has none is still reported,
      // with nothing between the brackets.
      const QString object = child->object() != nullptr ? child->object()->objectName() : QString();
      // valueToKey gives null for a value without a key, which std::string must not be given.
      // Roles that isInteractive accepts are all named enumerators, so a key is found, and a
      // button without a name reads "PushButton (okButton)" if okButton is its object name.
      found.push_back(std::string(QAccessible::staticMetaObject.enumerator(
                                      QAccessible::staticMetaObject.indexOfEnumerator("Role")).valueToKey(role)) +
                      " (" + object.toStdString() + ")");
    }
    // The cells of a list or a table are its items, named by their text.
    if (role != QAccessible::List && role != QAccessible::Table && role != QAccessible::Tree) {
      // An unnamed control is searched as well, so a container and a control inside it can both
      // end up in `found`.
      unnamedControls(child, found, depth + 1);
    }
  }
}

// One row of the window table. The pointer that `open` returns is not owned by the caller: the
// window belongs to the front end or to one of the test's unique_ptrs.
struct Window {
  const char* name;
  std::function<QWidget*(DesktopFrontEnd&)> open;
};

class AccessibilityTest : public DesktopTest {};

// Takes each window through the same steps: open, show, wait, check the window itself, then search
// its controls. A new window is covered by adding a row to the table.
TEST_F(AccessibilityTest, EveryWindowIsNamedAndEveryControlInItToo) {
  start("({ file_extension = .zip; command = \"exit 0\"; })");
  // These own the windows that the test makes itself. The lambdas below capture them by reference
  // and fill them when called, so they have to outlive the loop.
  std::unique_ptr<PasswordDialog> password;
  std::unique_ptr<NewPasswordDialog> newPassword;
  std::unique_ptr<RequestReportWindow> report;
  std::unique_ptr<CompressDialog> compress;
  const std::vector<Window> windows = {
      {"main", [](DesktopFrontEnd& f) -> QWidget* { return &f.mainWindow(); }},
      {"preferences", [](DesktopFrontEnd& f) -> QWidget* { return &f.preferencesWindow(); }},
      {"supported types",
       [](DesktopFrontEnd& f) -> QWidget* {
         f.showInfoPanel();
         return &f.infoPanel();
       }},
      {"error", [](DesktopFrontEnd& f) -> QWidget* { return &f.errorWindow(); }},
      {"debug", [](DesktopFrontEnd& f) -> QWidget* { return &f.debugWindow(); }},
      {"about", [](DesktopFrontEnd& f) -> QWidget* { return &f.aboutDialog(); }},
      {"progress",
       [](DesktopFrontEnd& f) -> QWidget* {
         // Puts the progress window into its running state without any tool. The end() after the
         // loop is the counterpart.
         f.progress().window().begin(QStringLiteral("Unpacking a.zip"), QStringLiteral("7z x a.zip"),
                                     QStringLiteral("a.zip"));
         return &f.progress().window();
       }},
      {"password",
       [&](DesktopFrontEnd&) -> QWidget* {
         password = std::make_unique<PasswordDialog>(QStringLiteral("a.zip"), true);
         return password.get();
       }},
      {"new password",
       [&](DesktopFrontEnd&) -> QWidget* {
         newPassword = std::make_unique<NewPasswordDialog>(QStringLiteral("a.zip"));
         return newPassword.get();
       }},
      {"compress",
       [&](DesktopFrontEnd&) -> QWidget* {
         compress = std::make_unique<CompressDialog>(std::vector<std::string>{"/home/u/photos/a.jpg"},
                                                     std::vector<ArchiveKind>{{"7z", ".7z", true, true, true}});
         return compress.get();
       }},
      {"report",
       [&](DesktopFrontEnd&) -> QWidget* {
         // The report is filled from an entry made by hand, so that its failed state is checked
         // without running a request.
         report = std::make_unique<RequestReportWindow>();
         RequestEntry entry;
         entry.subject = "/home/u/a.zip";
         entry.state = RequestEntry::State::Failed;
         entry.message = "a.zip is damaged";
         report->present(entry);
         return report.get();
       }},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    QWidget* window = w.open(frontEnd());
    window->show();
    // The accessible state follows what is on screen, and unnamedControls skips what is invisible.
    // Without this wait the search could pass having looked at nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
    // Qt keeps and frees the interface itself, so it must not be deleted here.
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(window);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->role() == QAccessible::Window || top->role() == QAccessible::Dialog)
        << "role " << top->role() << " is no window's";
    // unnamedControls looks at children only, so the window's own name needs this check.
    EXPECT_FALSE(top->text(QAccessible::Name).isEmpty());
    EXPECT_FALSE(top->state().invisible) << "a shown window is reported as showing";
    std::vector<std::string> unnamed;
    unnamedControls(top, unnamed);
    EXPECT_TRUE(unnamed.empty()) << "unnamed: " << ::testing::PrintToString(unnamed);
    // Hiding sends no close event, which for the main window would mean quitting.
    window->hide();
  }
  frontEnd().progress().window().end();
}

TEST_F(AccessibilityTest, EnterOnARequestShowsItAsADoubleClickDoes) {
  start("({ file_extension = .mark; command = \"echo x > out\"; }, "
        "{ file_extension = .fail; command = \"echo boom >&2; exit 1\"; })");
  frontEnd().submit(Request{{makeFile("good.mark")}, {}, {}, {}, false});
  frontEnd().submit(Request{{makeFile("bad.fail")}, {}, {}, {}, false});
  RequestListModel& list = frontEnd().requestList();
  ASSERT_TRUE(runUntil([&] { return list.rowCount() == 2 && list.entryAt(0).finished() && list.entryAt(1).finished(); }));
  RequestListView& view = frontEnd().requestListView();
  // Both spies are made after the requests have finished, so they count just what the keys and
  // clicks below cause.
  QSignalSpy shows(&view, &RequestListView::showRequested);
  QSignalSpy reports(&view, &RequestListView::reportRequested);
  frontEnd().mainWindow().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frontEnd().mainWindow(), 20000));
  activate(view.view());
  view.view()->setFocus();
  struct Case {
    int row;
    bool failed;
  };
  // The newer request is listed first, so row 1 is good.mark and row 0 is bad.fail. The spies are
  // not cleared between the cases and the counts add up: after row 1 there is one show and no
  // report, after row 0 still one show and now one report.
  for (const Case& c : {Case{1, false}, Case{0, true}}) {
    view.view()->setCurrentIndex(list.index(c.row, 0));
    QTest::keyClick(view.view(), Qt::Key_Return);
    EXPECT_EQ(shows.size(), 1) << "row " << c.row;
    EXPECT_EQ(reports.size(), c.failed ? 1 : 0) << "row " << c.row;
  }
  // A double-click (after the click that selects) on the done request
  // shows it again, once.
  const QRect cell = view.view()->visualRect(list.index(1, 0));
  // An item view gets its mouse events through the viewport, and visualRect is in the viewport's
  // coordinates.
  QTest::mouseClick(view.view()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(view.view()->viewport(), Qt::LeftButton, {}, cell.center());

  // One show from Enter on row 1 and one from the double-click. A third would mean that the single
  // click shows the request too, or that the double-click is handled twice.
  EXPECT_EQ(shows.size(), 2);
}

TEST_F(AccessibilityTest, HelpAboutTellsTheVersionTheLicenceAndTheToolsInUse) {
  // The first alternative names a program that does not exist, so the second has to be chosen. The
  // list in the dialog must then read "gzip: sh -e", with the argument kept.
  start("({ file_extension = .gz; command = \"%%WRAPPED_PROGRAM_GZIP%% -d\"; wrapped_programs = (gzip);"
        " tool_alternatives = { gzip = (\"no-such-fast-gzip\", \"sh -e\"); }; })");
  QAction* about = nullptr;
  for (QAction* menu : frontEnd().mainWindow().menuBar()->actions()) {
    if (menu->menu() == nullptr) continue;
    for (QAction* item : menu->menu()->actions()) {
      if (item == frontEnd().mainWindow().aboutAction()) about = item;
    }
    if (about != nullptr) {
      EXPECT_EQ(menu->text(), QStringLiteral("&Help"));
    }
  }
  ASSERT_NE(about, nullptr) << "About is in a menu of the menu bar";
  about->trigger();
  AboutDialog& dialog = frontEnd().aboutDialog();
  ASSERT_TRUE(runUntil([&] { return dialog.isVisible(); }));
  EXPECT_EQ(dialog.versionLabel()->text(), QStringLiteral("Unfurl ") + QStringLiteral(UNFURL_VERSION));
  EXPECT_TRUE(dialog.licenceLabel()->text().contains(QStringLiteral("GPL-3.0-or-later")));
  QStringList tools;
  for (int i = 0; i < dialog.toolList()->count(); ++i) tools << dialog.toolList()->item(i)->text();
  // The whole list is compared, so an additional tool fails the test as well as a missing one.
  EXPECT_EQ(tools, QStringList{QStringLiteral("gzip: sh -e")});
  // The link brings up the supported types.
  Q_EMIT dialog.supportedTypesLink()->linkActivated(QStringLiteral("#types"));
  EXPECT_TRUE(runUntil([&] { return frontEnd().infoPanel().isVisible(); }));
}

}  // namespace
}  // namespace unfurl::desktop::test
