// The application object and the requests: quitting by every route, a
// failed start, compression requests, one request at a time, settings per
// request, and cancelling a running tool from the progress window.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest/QTest>
#include <csignal>
#include <fstream>
#include <thread>

#include "gui_support.h"
#include "support/process.h"
#include "foundation/file_manager.h"
#include "utils/task_monitor.h"

namespace unfurl::desktop::test {
namespace {

using unfurl::test::processGone;

using QuitTest = DesktopTest;

// Leaves something in the working directory, so that quitting asks.
void fillWorkingDirectory(ApplicationDelegate& controller) {
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before anything asks to quit. The directory is dereferenced without a test, so start() has to
  // have succeeded first.
  std::ofstream(*controller.appWorkingDirectory() + "/unpacked") << "x";
}

// Each button gets a freshly started application, because two of the three answers end it. Cancel
// keeps program and files, No quits and leaves the files, Yes quits and deletes them.
TEST_F(QuitTest, QuitQuestionAnsweredEachWay) {
  struct Case {
    const char* button;
    bool quits;
    bool filesRemain;
  };
  for (const Case& c : {Case{"Cancel", false, true}, Case{"No", true, true}, Case{"Yes", true, false}}) {
    SCOPED_TRACE(c.button);
    start();
    fillWorkingDirectory(controller());
    // Copied now, because the path is needed after the application has quit and, for Yes, after
    // the directory is gone.
    std::string directory = *controller().appWorkingDirectory();
    QString question, title;
    // Arranged before the key press: a modal box runs its own event loop, and without a waiting
    // answer it would hold up the test.
    whenModal<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      question = box->text();
      buttonWithText(box, QString::fromLatin1(c.button))->click();
    });
    // A shortcut reaches the window only while that window is active.
    activate(&frontEnd().mainWindow());
    QTest::keyClick(&frontEnd().mainWindow(), Qt::Key_Q, Qt::ControlModifier);
    // The question is stored before the button is clicked, so a stored text alone does not say
    // that the answer was acted on. Waiting for the application to be idle covers that.
    ASSERT_TRUE(runUntil([&] { return !question.isEmpty() && !frontEnd().application().busy(); }));
    EXPECT_EQ(title, QStringLiteral("Unfurl"));
    EXPECT_EQ(question.toStdString(), "TDDW " + directory);
    EXPECT_EQ(frontEnd().application().terminated(), c.quits);
    EXPECT_EQ(isDirectoryAtPath(directory), c.filesRemain);
    EXPECT_TRUE(frontEnd().mainWindow().isVisible()) << "the window goes only with the program";
  }
}

// The routes differ only in `trigger`. Each must bring up the same question, and Cancel must leave
// the application running.
TEST_F(QuitTest, EveryWayOfQuittingAsksTheController) {
  struct Case {
    const char* route;
    std::function<void(DesktopFrontEnd&)> trigger;
  };
  const std::vector<Case> cases = {
      {"closing the main window", [](DesktopFrontEnd& f) { f.mainWindow().close(); }},
      {"the Quit menu item", [](DesktopFrontEnd& f) { f.mainWindow().quitAction()->trigger(); }},
      {"Ctrl+Q",
       [](DesktopFrontEnd& f) {
         activate(&f.mainWindow());
         QTest::keyClick(&f.mainWindow(), Qt::Key_Q, Qt::ControlModifier);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    start();
    fillWorkingDirectory(controller());
    // Declared inside the loop, so that an earlier route's question cannot count for a later one.
    bool asked = false;
    whenModal<QMessageBox>([&](QMessageBox* box) {
      asked = true;
      buttonWithText(box, QStringLiteral("Cancel"))->click();
    });
    c.trigger(frontEnd());
    ASSERT_TRUE(runUntil([&] { return asked && !frontEnd().application().busy(); }));
    EXPECT_FALSE(frontEnd().application().terminated()) << "Cancel keeps it running";
  }
}

// The signal goes to the test program itself. A handler has to be in place by then, since
// SIGTERM's default action would end the whole test run. No answer to a message box is arranged
// here; the check on standard error looks for the question with the answer taken for it, "[No]".
TEST_F(QuitTest, TerminationSignalQuitsKeepingTheFilesWithoutAsking) {
  start();
  fillWorkingDirectory(controller());
  std::string directory = *controller().appWorkingDirectory();
  ::raise(SIGTERM);
  ASSERT_TRUE(runUntil([&] { return frontEnd().application().terminated(); }));
  EXPECT_TRUE(isDirectoryAtPath(directory)) << "files deleted unasked";
  EXPECT_NE(err.str().find("TDDW " + directory + " [No]"), std::string::npos) << err.str();
}

using StartupTest = DesktopTest;

TEST_F(StartupTest, FailedStartShowsTheAlertThenQuitsWithStatusThree) {
  bundle.writeResource("filesConfig.plist", "()");
  QString message, button;
  // Arranged before start, so that the alert finds its answer whichever of start and exec brings
  // it up.
  whenModal<QMessageBox>([&](QMessageBox* box) {
    message = box->text();
    // The text stays empty unless there is exactly one button, so the later comparison with "IFB"
    // checks the number of buttons too.
    button = box->buttons().size() == 1 ? box->buttons().front()->text() : QString();
    box->buttons().front()->click();
  });
  // Nothing creates this folder for temporary files, and that is what makes the start fail.
  start("()", "{}", {{"TempFilesDirectory", bundle.root + "/missing"}});
  EXPECT_FALSE(frontEnd().mainWindow().isVisible());
  EXPECT_EQ(frontEnd().exec(), 3);
  EXPECT_EQ(message.toStdString(), "IF " + bundle.root + "/missing");
  EXPECT_EQ(button, QStringLiteral("IFB"));
  EXPECT_TRUE(frontEnd().application().terminated());
}

TEST_F(StartupTest, BrokenConfigurationIsDetailedBesideTheAlert) {
  QString details;
  whenModal<QMessageBox>([&](QMessageBox* box) {
    details = box->detailedText();
    box->buttons().front()->click();
  });
  // The entry has a command but no file_extension. The name of the absent key must appear both in
  // the alert's details and on standard error.
  start("( { command = x; } )");
  EXPECT_EQ(frontEnd().exec(), 3);
  EXPECT_TRUE(details.contains(QStringLiteral("file_extension"))) << details.toStdString();
  EXPECT_NE(err.str().find("file_extension"), std::string::npos) << "problems go to standard error too";
}

using ServiceTest = DesktopTest;

// The command writes the names it is given into the destination file. The "archive" is thus plain
// text that shows which files were passed, and in what order.
constexpr const char* kTarService =
    R"({ tar = { file_extension = .tar; command = "echo %%SOURCE_FILES_WITHOUT_PATHS%% > %%DESTINATION_FILE_WITH_PATH%%"; }; })";

TEST_F(ServiceTest, SaveAsAnswersTheSavePanelWithoutADialog) {
  start("()", kTarService);
  std::string a = makeFile("a file"), b = makeFile("b");
  bool dialog = false;
  // Fires only if a dialog comes up after all. Rejecting it lets the request end, so the test
  // fails on `dialog` and does not hang.
  whenModal<QFileDialog>([&](QFileDialog* d) {
    dialog = true;
    d->reject();
  });
  // The destination is given without an extension and the result is expected at out.tar, so the
  // service has to add its own. The space in "a file" checks that the name survives the command
  // line: the output is "a file b".
  frontEnd().submit(Request{{a, b}, "tar", bundle.root + "/out", {}, false});
  ASSERT_TRUE(runUntil([&] { return !shown.empty(); }));
  EXPECT_FALSE(dialog);
  EXPECT_EQ(readText(bundle.root + "/out.tar"), "a file b\n");
  EXPECT_EQ(shown, (std::vector<std::string>{"selectFile " + bundle.root + "/out.tar"}));
}

TEST_F(ServiceTest, WithoutSaveAsTheSaveDialogAsks) {
  start("()", kTarService);
  std::string a = makeFile("a");
  QString title;
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    title = dialog->windowTitle();
    // fileNameEdit is the object name of the name field in Qt's own file dialog; a native dialog
    // has no such child. Only a bare name is typed, so finding made.tar under bundle.root also
    // checks the folder the dialog stood in and the added extension.
    typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("made"));
  });
  frontEnd().submit(Request{{a}, "tar", std::nullopt, {}, false});
  ASSERT_TRUE(runUntil([&] { return !shown.empty(); }));
  EXPECT_EQ(title, QStringLiteral("CFTAOT tar"));
  EXPECT_EQ(readText(bundle.root + "/made.tar"), "a\n");
}

TEST_F(ServiceTest, UnknownServiceIsReportedWithTheServicesThereAre) {
  start("()", kTarService);
  QString message;
  whenModal<QMessageBox>([&](QMessageBox* box) {
    message = box->text();
    box->buttons().front()->click();
  });
  // The configuration has just the service tar, so the message must name both the unknown rar and
  // the one that could have been used.
  frontEnd().submit(Request{{makeFile("a")}, "rar", std::nullopt, {}, false});
  ASSERT_TRUE(runUntil([&] { return !message.isEmpty(); }));
  EXPECT_TRUE(message.contains(QStringLiteral("“rar”")) && message.contains(QStringLiteral("tar")))
      << message.toStdString();
}

using RequestTest = DesktopTest;

TEST_F(RequestTest, RequestsRunOneAtATimeInOrderEvenWhileAToolRuns) {
  start(markingFilesConfig());
  std::string first = makeFile("first.slow"), second = makeFile("second.slow");
  // The second request arrives while the first one's tool runs and the
  // progress window processes events.
  whenReady([&] { return frontEnd().progress().window().isVisible(); },
            [&] { frontEnd().submit(Request{{second}, {}, {}, {}, false}); });
  // Submitted after the hook above is set, or the progress window could come and go before the
  // second request is handed in.
  frontEnd().submit(Request{{first}, {}, {}, {}, false});
  // Each request logs a start and an end, so four lines mean that both are done. Had they
  // overlapped, "start second.slow" would stand before "end first.slow".
  ASSERT_TRUE(runUntil([&] { return readLines(log()).size() == 4; }));
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{"start first.slow", "end first.slow", "start second.slow",
                                                        "end second.slow"}));
}

TEST_F(RequestTest, AFileOfNoKnownTypeIsReported) {
  start(markingFilesConfig());
  std::string known = makeFile("a.mark"), unknown = makeFile("b.unknown");
  QString message;
  whenModal<QMessageBox>([&](QMessageBox* box) {
    message = box->text();
    box->buttons().front()->click();
  });
  // The unknown file comes first, so the log line of the known one shows that the rest of the
  // request is still handled.
  frontEnd().submit(Request{{unknown, known}, {}, {}, {}, false});
  ASSERT_TRUE(runUntil([&] { return !message.isEmpty(); }));
  EXPECT_TRUE(message.contains(QString::fromStdString(unknown))) << message.toStdString();
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{known}));
}

TEST_F(RequestTest, SettingsOfARequestHoldForThatRequestOnly) {
  start(markingFilesConfig());
  std::string a = makeFile("a.mark"), b = makeFile("b.mark"), c = makeFile("c.mark"), d = makeFile("d.mark");
  // With these settings a command is traced in the debug window but not run. Files a and c should
  // therefore leave no line in the log, while b and d, sent without settings, should.
  const std::map<std::string, std::string> traceOnly = {{"Debug", "YES"}, {"RunTask", "NO"}};
  QPlainTextEdit* trace = frontEnd().debugWindow().textView();
  // Requests with and without settings alternate, so that settings carried over in either
  // direction show up.
  frontEnd().submit(Request{{a}, {}, {}, traceOnly, false});
  frontEnd().submit(Request{{b}, {}, {}, {}, false});
  frontEnd().submit(Request{{c}, {}, {}, traceOnly, false});
  // c is the last of the three, so its trace together with an idle application means that all of
  // them are finished.
  ASSERT_TRUE(runUntil([&] { return trace->toPlainText().contains(QStringLiteral("c.mark")) && !frontEnd().application().busy(); }));
  // Between requests (where menu commands run) the run's own settings hold.
  EXPECT_TRUE(frontEnd().userDefaults().boolForKey("RunTask")) << "the request's settings outlived it";
  EXPECT_FALSE(frontEnd().userDefaults().boolForKey("Debug")) << "the request's settings outlived it";
  // Sent after the checks of the defaults, to show that the next request really runs under them: d
  // must be logged as run and must not be traced.
  frontEnd().submit(Request{{d}, {}, {}, {}, false});
  ASSERT_TRUE(runUntil([&] { return readLines(log()).size() == 2; }));
  EXPECT_EQ(readLines(log()), (std::vector<std::string>{b, d})) << "RunTask NO ran the command";
  EXPECT_FALSE(trace->toPlainText().contains(QStringLiteral("d.mark"))) << "Debug stayed on for the next request";
}

using ProgressTest = DesktopTest;


TEST_F(ProgressTest, CancelInTheProgressWindowEndsTheToolAndItsChild) {
  start(markingFilesConfig());
  ASSERT_EQ(frontEnd().taskRunner().monitor(), &frontEnd().progress()) << "the desktop watches its tools";
  std::string archive = makeFile("long.hang");
  QString what;
  whenReady([&] { return frontEnd().progress().window().isVisible(); },
            [&] {
              // Read before the click, while the window still describes the running tool. It also
              // tells the wait below that the hook has run.
              what = frontEnd().progress().window().whatLabel()->text();
              QTest::mouseClick(frontEnd().progress().window().cancelButton(), Qt::LeftButton);
            });
  frontEnd().submit(Request{{archive}, {}, {}, {}, false});
  ASSERT_TRUE(runUntil([&] { return !what.isEmpty() && !frontEnd().application().busy(); }, 30000));
  EXPECT_EQ(what, QStringLiteral("Unpacking long.hang"));
  EXPECT_FALSE(frontEnd().progress().window().isVisible());
  EXPECT_FALSE(frontEnd().errorWindow().isVisible()) << "a cancel is not an error";
  // The tool's shell and the process it started leave their ids in separate files. Both are
  // checked, because ending the shell alone would leave its child running.
  for (const char* name : {"child", "shell"}) {
    std::string pid = readText(pidDir() + "/" + name);
    // std::stol throws on empty text, so a file without an id has to stop the test here.
    ASSERT_FALSE(pid.empty()) << name;
    pid_t p = static_cast<pid_t>(std::stol(pid));
    // A process that was told to end may take a moment to disappear, hence a wait of up to ten
    // seconds and not a single look.
    EXPECT_TRUE(runUntil([&] { return processGone(p); }, 10000)) << name << " " << p << " still runs";
  }
}

}  // namespace
}  // namespace unfurl::desktop::test
