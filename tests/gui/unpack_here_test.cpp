// The desktop front end unpacking next to the archive (a request's
// --here, or the Preferences setting for every open), and what it says
// before anything runs: a file that is not there, a tool that is not
// installed, a file picked in the open dialog that no type matches.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest/QTest>

#include "app/command_line.h"
#include "gui_support.h"
#include "desktop/request.h"
#include "desktop/preferences_window.h"
#include "foundation/file_manager.h"
#include "foundation/path.h"
#include "support/process.h"
#include "support/tree.h"

namespace unfurl::desktop::test {
namespace {

// Drives a running desktop front end with requests and checks where the unpacked files land and
// what the user is told. The fixture tests call start() with tarConfig(), submit a Request or work
// the windows, then spin runUntil() until a result can be seen. Results come back through `shown`,
// whose entries read like "openFile <path>", or through the text of an alert. Handlers for alerts
// and dialogs are armed before the step that brings them up. The last test needs no front end and
// follows the setting through the command line and the request's encoding.
class UnpackHereDesktopTest : public DesktopTest {
 protected:
  void SetUp() override {
    // The program's own texts, so that the messages read as users see them.
    const std::string resources = stringByDeletingLastPathComponent(UNFURL_DESKTOP_BINARY) + "/Resources";
    bundle.writeResource("en.lproj/Localizable.strings", readText(resources + "/en.lproj/Localizable.strings"));
    folder_ = bundle.root + "/downloads";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // folder.
    ASSERT_TRUE(createDirectory(folder_).ok());
  }

  // One type for each outcome the tests need. `.part` leaves a file behind and then sleeps, so a
  // cancel finds it in the middle of its work; `exec` puts sleep in the shell's place, so no shell
  // stays waiting for it. `.gz` writes a single file, notes.txt from notes.txt.gz. `.rar` names a
  // tool that must not exist on the machine running the tests.
  static std::string tarConfig() {
    return "( { file_extension = .tar; command = \"tar -x -f %%FILE%%\"; },\n"
           "  { file_extension = .part; command = \"echo partial > partial; exec sleep 60\"; },\n"
           "  { file_extension = .gz; command = \"gzip -d -c -- %%FILE%% > %%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%%\"; },\n"
           "  { file_extension = .rar; command = \"%%WRAPPED_PROGRAM_NO-SUCH-UNAR%% x %%FILE%%\";\n"
           "    wrapped_programs = (\"no-such-unar\"); debian_packages = { \"no-such-unar\" = unar; }; } )";
  }

  // A tar archive `name` in the folder holding `members` (made in a
  // directory of their own first).
  std::string tar(const std::string& name, const std::vector<std::string>& members) {
    // The source directory lies beside folder_, not in it, so the exact listings of folder_ in the
    // tests do not see it.
    const std::string source = bundle.root + "/source-" + name;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(createDirectory(source).ok());
    std::vector<std::string> argv{"tar", "-c", "-f", folder_ + "/" + name, "-C", source, "--"};
    for (const std::string& member : members) {
      const std::string path = source + "/" + member;
      // A name must not be empty, as back() needs a last character. "proj/" becomes a directory
      // holding the file `inside`; "a" becomes a file whose content is its own name.
      if (member.back() == '/') {
        EXPECT_TRUE(createDirectory(path).ok());
        EXPECT_TRUE(writeContentsToFile(path + "inside", "x").ok());
      } else {
        EXPECT_TRUE(writeContentsToFile(path, member).ok());
      }
      // tar is given "proj" for "proj/" and packs the directory with what is in it.
      argv.push_back(member.back() == '/' ? member.substr(0, member.size() - 1) : member);
    }
    unfurl::test::runSampleTool(argv);
    return folder_ + "/" + name;
  }

  // Opens `archive` as a request with `settings` and waits for it to be shown.
  void openAndWait(const std::string& archive, const std::map<std::string, std::string>& settings) {
    // Counted before the request goes in, so that an entry left by an earlier archive cannot end
    // the wait.
    const std::size_t before = shown.size();
    frontEnd().submit(Request{{archive}, {}, {}, settings, false});
    ASSERT_TRUE(runUntil([&] { return shown.size() > before; })) << archive;
  }

  // The text of the next alert, answered with its first button.
  void catchAlert(QString* text) {
    // The box comes up after this helper has returned, so the QString behind `text` must outlive
    // the wait. The text is copied before the click closes the box.
    whenModal<QMessageBox>([text](QMessageBox* box) {
      *text = box->text();
      box->buttons().front()->click();
    });
  }

  std::string folder_;
};

// The same key and value that --here puts into a request and that the Preferences checkbox saves.
const std::map<std::string, std::string> kHere{{"UnpackNextToArchive", "YES"}};

TEST_F(UnpackHereDesktopTest, OneItemSeveralItemsAndATakenNameAreShownWhereTheyWerePut) {
  start(tarConfig());
  const std::string one = tar("proj.tar", {"proj/"});
  const std::string several = tar("multi.tar", {"a", "b"});

  openAndWait(one, kHere);
  EXPECT_EQ(shown.back(), "openFile " + folder_ + "/proj");
  EXPECT_TRUE(fileExistsAtPath(folder_ + "/proj/inside"));

  openAndWait(several, kHere);
  // Two items at the top of the archive get a folder named after it, multi for multi.tar, while
  // the lone proj above is put there under its own name.
  EXPECT_EQ(shown.back(), "openFile " + folder_ + "/multi");
  EXPECT_EQ(unfurl::test::listDirectory(folder_ + "/multi"), (std::vector<std::string>{"a", "b"}));

  openAndWait(one, kHere);
  EXPECT_EQ(shown.back(), "openFile " + folder_ + "/proj (2)");
  // The whole listing is compared, so a leftover temporary directory would fail here too. The
  // names are in byte order: the space in "proj (2)" sorts before the dot in "proj.tar".
  EXPECT_EQ(unfurl::test::listDirectory(folder_),
            (std::vector<std::string>{"multi", "multi.tar", "proj", "proj (2)", "proj.tar"}));

  // A single file is shown selected in its folder.
  unfurl::test::runSampleTool({"sh", "-c", "echo notes | gzip -c > \"$0\"", folder_ + "/notes.txt.gz"});
  openAndWait(folder_ + "/notes.txt.gz", kHere);
  EXPECT_EQ(shown.back(), "selectFile " + folder_ + "/notes.txt");
  EXPECT_EQ(readText(folder_ + "/notes.txt"), "notes\n");

  // Without the setting the working directory stays the default.
  openAndWait(one, {});
  // rfind() with position 0 can only match at the start, which makes this a prefix test; the rest
  // of the path is left open.
  EXPECT_EQ(shown.back().rfind("openFile " + *controller().appWorkingDirectory() + "/", 0), 0u) << shown.back();
}

TEST_F(UnpackHereDesktopTest, ACancelledRunLeavesNothingBesideTheArchive) {
  start(tarConfig());
  const std::string archive = folder_ + "/long.part";
  ASSERT_TRUE(writeContentsToFile(archive, "x").ok());
  bool clicked = false;
  // Two entries mean long.part and one the run has made, so the click comes when there is
  // something to clear away.
  whenReady([&] { return frontEnd().progress().window().isVisible() && unfurl::test::listDirectory(folder_).size() == 2; },
            [&] {
              clicked = true;
              QTest::mouseClick(frontEnd().progress().window().cancelButton(), Qt::LeftButton);
            });
  frontEnd().submit(Request{{archive}, {}, {}, kHere, false});
  // busy() alone could be false before the run has begun; `clicked` ties the wait to the cancel.
  ASSERT_TRUE(runUntil([&] { return clicked && !frontEnd().application().busy(); }, 30000));
  EXPECT_EQ(unfurl::test::listDirectory(folder_), (std::vector<std::string>{"long.part"}));
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(frontEnd().errorWindow().isVisible()) << "a cancel is not an error";
}

TEST_F(UnpackHereDesktopTest, ThePreferencesCheckboxMakesItTheDefaultForEveryOpen) {
  start(tarConfig());
  const std::string one = tar("proj.tar", {"proj/"});
  PreferencesWindow& preferences = frontEnd().preferencesWindow();
  preferences.show();
  QCheckBox* box = preferences.unpackNextToArchiveCheckbox();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked()) << "the working directory is the default";
  clickCheckbox(box);
  // The click alone has to write the setting to the settings file; the test presses no button to
  // save it.
  EXPECT_EQ(savedSetting(bundle.settingsPath, "UnpackNextToArchive"), "YES");
  // The request carries no settings of its own, so unpacking beside the archive can only come from
  // the saved default.
  openAndWait(one, {});
  EXPECT_EQ(shown.back(), "openFile " + folder_ + "/proj");
}

TEST_F(UnpackHereDesktopTest, AMissingFileIsSaidToNotExistAndNothingIsMade) {
  start(tarConfig());
  const std::string missing = folder_ + "/photos.tar";
  QString message;
  catchAlert(&message);
  frontEnd().submit(Request{{missing}, {}, {}, kHere, false});
  ASSERT_TRUE(runUntil([&] { return !message.isEmpty(); }));
  EXPECT_EQ(message.toStdString(), missing + " does not exist");
  // Both places are looked at, because the request asks for one and the other is the default.
  EXPECT_TRUE(unfurl::test::listDirectory(folder_).empty());
  EXPECT_TRUE(unfurl::test::listDirectory(*controller().appWorkingDirectory()).empty());
}

TEST_F(UnpackHereDesktopTest, AToolThatIsNotInstalledIsNamedWithItsPackageBeforeAnythingRuns) {
  start(tarConfig());
  const std::string archive = folder_ + "/a.rar";
  ASSERT_TRUE(writeContentsToFile(archive, "x").ok());
  QString message;
  catchAlert(&message);
  frontEnd().submit(Request{{archive}, {}, {}, {}, false});
  ASSERT_TRUE(runUntil([&] { return !message.isEmpty(); }));
  // The message is put together from the type's entry: `.rar` is its extension, no-such-unar its
  // wrapped program, and unar the package listed for that program. The content "x" is no archive,
  // which does not matter as nothing gets to read it.
  EXPECT_EQ(message.toStdString(),
            "Opening .rar needs no-such-unar, which is not installed. Install the Debian package unar.");
  EXPECT_TRUE(unfurl::test::listDirectory(*controller().appWorkingDirectory()).empty());
  EXPECT_TRUE(shown.empty());
}

TEST_F(UnpackHereDesktopTest, AFilePickedInTheOpenDialogThatNoTypeMatchesIsToldAsADroppedOneIs) {
  start(tarConfig());
  const std::string unknown = folder_ + "/notes.unknown";
  ASSERT_TRUE(writeContentsToFile(unknown, "x").ok());
  QString message;
  // The alert follows the file dialog, so its handler is armed inside this one, just before the
  // typed path is accepted.
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    catchAlert(&message);
    typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QString::fromStdString(unknown));
  });
  frontEnd().mainWindow().openAction()->trigger();
  ASSERT_TRUE(runUntil([&] { return !message.isEmpty(); }));
  EXPECT_TRUE(message.contains(QStringLiteral("No archive type matches"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QString::fromStdString(unknown))) << message.toStdString();
}

TEST(UnpackHereRequest, HereOnTheCommandLineTravelsWithTheRequestAsItsSetting) {
  // The 4 passed below must match the number of strings here, as the array has no closing null.
  // The "--" ends the options, leaving a.tar as the file.
  const char* const argv[] = {"unfurl", "--here", "--", "a.tar"};
  Result<CommandLine> line = parseCommandLine(4, argv);
  ASSERT_TRUE(line) << line.status().describe();
  Request request = requestFromCommandLine(*line);
  EXPECT_EQ(request.settings, (std::map<std::string, std::string>{{"UnpackNextToArchive", "YES"}}));
  Result<Request> received = decodeRequest(encodeRequest(request));
  ASSERT_TRUE(received) << received.status().describe();
  EXPECT_EQ(received->settings, request.settings) << "a handed-over request unpacks next to its archive too";
}

}  // namespace
}  // namespace unfurl::desktop::test
