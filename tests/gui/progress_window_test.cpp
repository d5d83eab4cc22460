// The progress window while a real tool runs: a bar with the percent, the
// speed and the time left from how far the tool has read the archive, a
// busy bar when nothing tells, the archive in the title; Esc asks before
// cancelling, and a cancel removes what the tool had unpacked, without an
// error window.
#include <QMessageBox>
#include <QProgressBar>
#include <QtTest/QTest>
#include <fstream>

#include "gui_support.h"
#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl::desktop::test {
namespace {

using unfurl::test::processGone;

class ProgressWindowTest : public DesktopTest {
 protected:
  // ".slowread" reads its archive as standard input, 64 KiB at a time with
  // a pause after each block, then leaves a file; ".partial" writes a file,
  // then waits (with a child) until it is cancelled, without reading the
  // archive.
  std::string filesConfig() const {
    return "(\n"
           "  { file_extension = .slowread; command = \"exec < %%FILE%%; i=0; while [ $i -lt 48 ]; do dd bs=65536 "
           "count=1 of=/dev/null 2>/dev/null; sleep 0.05; i=$((i+1)); done; echo x > out\"; },\n"
           "  { file_extension = .partial; command = \"echo x > partial; mkdir d; echo y > d/z; sleep 60 & echo $! > " +
           pidDir() + "/child; echo $$ > " + pidDir() + "/shell; wait\"; }\n"
           ")\n";
  }

  std::string makeArchive(const std::string& name, std::size_t bytes) {
    const std::string path = bundle.root + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path;
  }

  ProgressWindow& window() { return frontEnd().progress().window(); }

  // What the working directory holds: every extraction directory made.
  std::vector<std::string> extractionDirectories() {
    Result<std::vector<std::string>> names = contentsOfDirectory(*controller().appWorkingDirectory());
    return names.ok() ? *names : std::vector<std::string>{"(unreadable)"};
  }

  void expectToolGone() {
    for (const char* name : {"child", "shell"}) {
      std::string pid = readText(pidDir() + "/" + name);
      ASSERT_FALSE(pid.empty()) << name;
      pid_t p = static_cast<pid_t>(std::stol(pid));
      EXPECT_TRUE(runUntil([&] { return processGone(p); }, 10000)) << name << " " << p << " still runs";
    }
  }
};

TEST_F(ProgressWindowTest, ASlowToolShowsItsPercentSpeedAndTimeLeft) {
  start(filesConfig());
  const std::string archive = makeArchive("photos.slowread", 48 * 65536);
  int value = -1, maximum = -1;
  QString percent, rate, title;
  whenReady(
      [&] {
        return window().isVisible() && window().progressBar()->maximum() > 0 && window().progressBar()->value() > 0 &&
               !window().rateLabel()->text().isEmpty();
      },
      [&] {
        value = window().progressBar()->value();
        maximum = window().progressBar()->maximum();
        percent = window().progressBar()->text();
        rate = window().rateLabel()->text();
        title = window().windowTitle();
      });
  frontEnd().submit(Request{{archive}, {}, {}, {}, false});
  ASSERT_TRUE(runUntil([&] { return !shown.empty() && !frontEnd().application().busy(); }));
  ASSERT_GT(maximum, 0) << "the bar never measured";
  EXPECT_GT(value, 0);
  EXPECT_LT(value, maximum) << "the whole was read before the window showed it";
  const int shownPercent = percent.chopped(1).trimmed().toInt();
  EXPECT_TRUE(percent.endsWith(QLatin1Char('%'))) << percent.toStdString();
  EXPECT_GT(shownPercent, 0) << percent.toStdString();
  EXPECT_LT(shownPercent, 100) << percent.toStdString();
  EXPECT_TRUE(rate.contains(QStringLiteral("/s")) && rate.contains(QStringLiteral("left"))) << rate.toStdString();
  EXPECT_TRUE(title.contains(QStringLiteral("photos.slowread"))) << title.toStdString();
  EXPECT_FALSE(frontEnd().errorWindow().isVisible());
}

TEST_F(ProgressWindowTest, CancelRemovesWhatTheToolUnpackedAndShowsNoError) {
  start(filesConfig());
  const std::string archive = makeFile("big.partial");
  int maximum = -1;
  whenReady([&] { return window().isVisible() && !readText(pidDir() + "/shell").empty(); },
            [&] {
              maximum = window().progressBar()->maximum();
              QTest::mouseClick(window().cancelButton(), Qt::LeftButton);
            });
  frontEnd().submit(Request{{archive}, {}, {}, {}, false});
  ASSERT_TRUE(runUntil([&] { return maximum >= 0 && !frontEnd().application().busy(); }, 30000));
  EXPECT_EQ(maximum, 0) << "a busy bar for a tool that reads no archive";
  expectToolGone();
  EXPECT_FALSE(window().isVisible());
  EXPECT_FALSE(frontEnd().errorWindow().isVisible()) << "a cancel is not an error";
  EXPECT_TRUE(shown.empty()) << "the partial result was shown";
  EXPECT_TRUE(extractionDirectories().empty()) << "the partial result was kept: " << extractionDirectories().front();
}

TEST_F(ProgressWindowTest, EscAsksBeforeCancelling) {
  start(filesConfig());
  const std::string archive = makeFile("asked.partial");
  QString question;
  bool continued = false, stillRunning = false;
  const auto questionOpen = [&] { return window().cancelQuestion() != nullptr && window().cancelQuestion()->isVisible(); };
  whenReady([&] { return window().isVisible() && !readText(pidDir() + "/shell").empty(); },
            [&] { QTest::keyClick(&window(), Qt::Key_Escape); });
  whenReady(questionOpen, [&] {
    question = window().cancelQuestion()->text();
    buttonWithText(window().cancelQuestion(), QStringLiteral("Continue"))->click();
    continued = true;
  });
  // Answered "Continue": the tool goes on, and Esc asks again.
  whenReady([&] { return continued && !questionOpen() && window().isVisible(); },
            [&] {
              stillRunning = !window().cancelRequested();
              QTest::keyClick(&window(), Qt::Key_Escape);
              whenReady(questionOpen, [&] {
                buttonWithText(window().cancelQuestion(), QStringLiteral("Cancel Command"))->click();
              });
            });
  frontEnd().submit(Request{{archive}, {}, {}, {}, false});
  ASSERT_TRUE(runUntil([&] { return continued && !frontEnd().application().busy(); }, 30000));
  EXPECT_FALSE(question.isEmpty());
  EXPECT_TRUE(stillRunning) << "Continue cancelled the run";
  expectToolGone();
  EXPECT_FALSE(frontEnd().errorWindow().isVisible());
  EXPECT_TRUE(extractionDirectories().empty());
}

// Making an archive: the service's own cleanup (a trap, as the shipped
// services have) removes its unfinished file; nothing is shown and no
// error window comes up.
TEST_F(ProgressWindowTest, ACancelledArchiveIsNeitherShownNorReported) {
  const std::string services =
      R"({ slow = { file_extension = .slow; command = "d=%%DESTINATION_FILE_WITH_PATH%%; t=$d.part; )"
      R"(trap 'rm -f -- \"$t\"' EXIT; trap 'exit 1' HUP INT TERM; echo x > \"$t\"; )"
      R"(echo $$ > )" + pidDir() + R"(/shell; sleep 60 & echo $! > )" + pidDir() +
      R"(/child; wait; mv -- \"$t\" \"$d\""; }; })";
  start("()", services);
  const std::string item = makeFile("item");
  QString title;
  whenReady([&] { return window().isVisible() && !readText(pidDir() + "/child").empty(); },
            [&] {
              title = window().windowTitle();
              QTest::mouseClick(window().cancelButton(), Qt::LeftButton);
            });
  frontEnd().submit(Request{{item}, "slow", bundle.root + "/made", {}, false});
  ASSERT_TRUE(runUntil([&] { return !readText(pidDir() + "/child").empty() && !frontEnd().application().busy(); },
                       30000));
  expectToolGone();
  // The title names the archive being made, not what goes into it.
  EXPECT_EQ(title.toStdString(), "made.slow – Unfurl");
  EXPECT_FALSE(frontEnd().errorWindow().isVisible()) << "a cancel is not an error";
  EXPECT_TRUE(shown.empty()) << shown.front();
  EXPECT_FALSE(fileExistsAtPath(bundle.root + "/made.slow"));
  EXPECT_FALSE(fileExistsAtPath(bundle.root + "/made.slow.part")) << "the service's cleanup did not run";
}

}  // namespace
}  // namespace unfurl::desktop::test

namespace unfurl::desktop::test {
namespace {

TEST(ProgressCommandText, TheCommandShowsAsItReadsWithoutItsShellQuoting) {
  struct Case {
    const char* commandLine;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {R"(tar -x -f "/home/u/my photos.tar.gz" -I /app/unfurl-decode\ gzip\ igzip)",
       "tar -x -f /home/u/my photos.tar.gz -I /app/unfurl-decode gzip igzip"},
      {R"(7z x -- "/home/u/say \"hi\" \$5.zip")", R"(7z x -- /home/u/say "hi" $5.zip)"},
      {R"(sed -n '/^begin /{s///;p;q;}' -- "a.uu")", "sed -n /^begin /{s///;p;q;} -- a.uu"},
      // A backslash in double quotes before anything else stays.
      {R"(printf "a\nb")", R"(printf a\nb)"},
      {"plain words", "plain words"},
  };
  for (const Case& c : cases) EXPECT_EQ(plainCommandText(c.commandLine), c.shown) << c.commandLine;
  ProgressMonitor monitor(1000);
  monitor.taskStarted("/bin/sh", {"-c", cases[0].commandLine});
  EXPECT_EQ(monitor.window().commandLabel()->text().toStdString(), cases[0].shown);
  monitor.taskEnded();
}

}  // namespace
}  // namespace unfurl::desktop::test
