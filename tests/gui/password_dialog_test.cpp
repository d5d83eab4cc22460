// The password dialogs as real Qt dialogs, answered by the test: asked for
// while opening a protected 7z archive (made here by 7-Zip, opened by the
// real 7z), and in the save dialog for a new archive.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "gui_support.h"
#include "desktop/file_panels.h"
#include "desktop/password_dialog.h"
#include "foundation/file_manager.h"
#include "support/process.h"

namespace unfurl::desktop::test {
namespace {

// Used both to make the archive and to answer the dialogs, so the tests agree on one value. The
// save test's "gui-s3cre" is this password without its last letter.
constexpr const char* kPassword = "gui-s3cret";

// The shipped way of opening 7z: without a password first, then with the
// password on 7-Zip's standard input.
constexpr const char* kSevenZipConfig = R"((
  {
    file_extension = .7z;
    command = "cd %%TEMPORARY_DIRECTORY%% && %%WRAPPED_PROGRAM_7Z%% x -y -p -spd -bso0 -bsp0 -- %%FILE%%";
    password_command = "cd %%TEMPORARY_DIRECTORY%% && %%WRAPPED_PROGRAM_7Z%% x -y -spd -bso0 -bsp0 -- %%FILE%%";
    password_error_patterns = ("Wrong password", "Cannot open encrypted archive");
    wrapped_programs = ("7z");
  }
))";

// Each test gets a fresh archive that needs a password, and opens it through the front end. The 7z
// program must be installed, as it both makes and opens the archive.
class PasswordDialogTest : public DesktopTest {
 protected:
  // The work is done in SetUp and not in a constructor because ASSERT_TRUE returns from the
  // function it is in, which a constructor does not allow.
  void SetUp() override {
    start(kSevenZipConfig);
    const std::string sources = bundle.root + "/sources";
    ASSERT_TRUE(createDirectory(sources).ok());
    ASSERT_TRUE(writeContentsToFile(sources + "/picture.txt", "a picture\n").ok());
    archive_ = bundle.root + "/photos.7z";
    // Running inside the sources directory stores "picture.txt" without a path. With -mhe=on the
    // file names are encrypted too, so the archive cannot even be listed without the password. The
    // bare -p makes 7-Zip ask for the password, which it gets as one line on standard input.
    unfurl::test::runSampleTool({"7z", "a", "-bso0", "-bsp0", "-p", "-mhe=on", "--", archive_, "picture.txt"}, sources,
                                std::string(kPassword) + "\n");
  }
  // `action` on the dialog of the next try, the one that says the password
  // before was wrong.
  static void onTheRetry(std::function<void(PasswordDialog*)> action) {
    // Both tries use the same dialog class, so the type alone cannot tell them apart, and the
    // first dialog may still be active when this is set up. The wrong-password label is what marks
    // the retry. qobject_cast gives null when no modal widget is up or it is of another class, so
    // the condition then simply stays false.
    whenReady([] {
                auto* next = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
                return next != nullptr && next->isVisible() && next->wrongPasswordLabel()->isVisibleTo(next);
              },
              [action] { action(qobject_cast<PasswordDialog*>(QApplication::activeModalWidget())); });
  }
  // The extraction directories left in the working directory.
  std::vector<std::string> leftOver() {
    // If the directory cannot be listed, the result holds "?" and is not empty, so a check for no
    // leftovers fails instead of passing by mistake.
    return contentsOfDirectory(*controller().appWorkingDirectory()).value_or(std::vector<std::string>{"?"});
  }
  std::string archive_;
};

TEST(VisiblePasswordDialog, SaysThePasswordWillBeSeenAndGoesOnOnlyOnceAgreed) {
  // Without the last argument there is no warning at all, and OK can be pressed at once.
  PasswordDialog plain(QStringLiteral("a.zip"), false);
  EXPECT_EQ(plain.visiblePasswordWarning(), nullptr);
  EXPECT_TRUE(plain.buttons()->button(QDialogButtonBox::Ok)->isEnabled());

  PasswordDialog dialog(QStringLiteral("a.rar"), false, nullptr, false, true);
  // isVisible is true only once the parent window is shown too, so the dialog has to be on screen
  // before the warning is checked.
  dialog.show();
  ASSERT_NE(dialog.visiblePasswordWarning(), nullptr);
  EXPECT_TRUE(dialog.visiblePasswordWarning()->isVisible());
  EXPECT_TRUE(dialog.visiblePasswordWarning()->text().contains(QStringLiteral("other users of this computer")));
  QPushButton* ok = dialog.buttons()->button(QDialogButtonBox::Ok);
  EXPECT_FALSE(ok->isEnabled());
  // Return in the field does not go on either.
  dialog.passwordField()->setText(QStringLiteral("typed"));
  // Return normally presses the default button, which would be a way round the disabled OK.
  QTest::keyClick(dialog.passwordField(), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  // Rejected is also the result a dialog starts with, so together with the dialog still being
  // visible this shows that it was never accepted.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  dialog.visiblePasswordConsent()->setChecked(true);
  EXPECT_TRUE(ok->isEnabled());
  // Consent can be withdrawn: clearing the box disables OK again, so the button follows the box
  // and is not unlocked for good.
  dialog.visiblePasswordConsent()->setChecked(false);
  EXPECT_FALSE(ok->isEnabled());
}

// Goes through the panel to check what the caller receives. With the box ticked, OK gives
// Kind::Given and the typed text; Cancel gives Kind::Cancelled even though the same password was
// typed.
TEST(VisiblePasswordDialog, ThePanelGivesThePasswordOnlyAfterConsent) {
  DialogPasswordPanel panel;
  whenModal<PasswordDialog>([](PasswordDialog* dialog) {
    dialog->passwordField()->setText(QStringLiteral("s3cret"));
    dialog->visiblePasswordConsent()->setChecked(true);
    dialog->buttons()->button(QDialogButtonBox::Ok)->click();
  });
  ui::PasswordAnswer agreed = panel.askPassword("a.rar", false, true);
  EXPECT_EQ(agreed.kind, ui::PasswordAnswer::Kind::Given);
  EXPECT_EQ(agreed.password.bytes(), "s3cret");
  whenModal<PasswordDialog>([](PasswordDialog* dialog) {
    dialog->passwordField()->setText(QStringLiteral("s3cret"));
    dialog->buttons()->button(QDialogButtonBox::Cancel)->click();
  });
  EXPECT_EQ(panel.askPassword("a.rar", false, true).kind, ui::PasswordAnswer::Kind::Cancelled);
}

TEST_F(PasswordDialogTest, CancelEndsTheRequestCleanlyWithNothingShown) {
  QString title;
  // Both start as the opposite of what is expected, so the test cannot pass unless the handler has
  // run.
  bool masked = false, wrongShown = true;
  whenModal<PasswordDialog>([&](PasswordDialog* dialog) {
    title = dialog->windowTitle();
    masked = dialog->passwordField()->echoMode() == QLineEdit::Password;
    wrongShown = dialog->wrongPasswordLabel()->isVisible();
    // Text is left in the field to show that Cancel wins over whatever has been typed.
    dialog->passwordField()->setText(QStringLiteral("half typed"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  // The try without a password fails first, and that brings up the dialog. The call returns only
  // after the handler has cancelled it.
  RequestOutcome outcome = frontEnd().requests().open(archive_);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Cancelled) << outcome.message;
  EXPECT_EQ(title, QStringLiteral("Password for photos.7z"));
  EXPECT_TRUE(masked);
  EXPECT_FALSE(wrongShown);
  // Cancelling is the user's choice and not an error, so nothing is reported, and the directory
  // made for extracting must be gone as well.
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(frontEnd().errorWindow().isVisible());
  EXPECT_TRUE(leftOver().empty());
}

TEST_F(PasswordDialogTest, AWrongPasswordAsksAgainSayingSoThenTheRightOneOpens) {
  bool wrongShownSecond = false, shownInClear = false;
  whenModal<PasswordDialog>([&](PasswordDialog* first) {
    // Return sends the wrong password and lets the first dialog close. The next handler cannot
    // pick up that dialog by mistake, because it waits for one showing the wrong-password label.
    typeAndReturn(first->passwordField(), QStringLiteral("wrong"));
    // Only the second dialog says the first password was wrong.
    onTheRetry([&](PasswordDialog* second) {
      wrongShownSecond = second->wrongPasswordLabel()->isVisible();
      clickCheckbox(second->showPasswordBox());
      // The echo mode is read before Return is sent, while the dialog is still in use.
      shownInClear = second->passwordField()->echoMode() == QLineEdit::Normal;
      typeAndReturn(second->passwordField(), QString::fromLatin1(kPassword));
    });
  });
  RequestOutcome outcome = frontEnd().requests().open(archive_);
  ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
  EXPECT_TRUE(wrongShownSecond);
  EXPECT_TRUE(shownInClear);
  // Reading the file back shows that the second password really decrypted the contents, beyond the
  // request merely reporting success.
  EXPECT_EQ(readText(*outcome.result + "/picture.txt"), "a picture\n");
}

TEST_F(PasswordDialogTest, ShowPasswordStaysAsTheUserLeftItOnTheNextTry) {
  bool secondShownInClear = false, secondTicked = false;
  whenModal<PasswordDialog>([&](PasswordDialog* first) {
    // The box is ticked on the first dialog only. The second is never clicked, so a tick there
    // must have been carried over from the first try, along with the clear text it stands for.
    clickCheckbox(first->showPasswordBox());
    typeAndReturn(first->passwordField(), QStringLiteral("wrong"));
    onTheRetry([&](PasswordDialog* second) {
      secondTicked = second->showPasswordBox()->isChecked();
      secondShownInClear = second->passwordField()->echoMode() == QLineEdit::Normal;
      typeAndReturn(second->passwordField(), QString::fromLatin1(kPassword));
    });
  });
  RequestOutcome outcome = frontEnd().requests().open(archive_);
  ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
  EXPECT_TRUE(secondTicked);
  EXPECT_TRUE(secondShownInClear);
}

TEST_F(PasswordDialogTest, TheSaveDialogSetsAPasswordEnteredTwice) {
  FileDialogSavePanel panel;
  panel.setTitle("Compress");
  panel.setRequiredFileType("7z");
  panel.setOffersEncryption(true);
  // Reversed starting values again: each must be changed by the handler for the checks below to
  // pass.
  bool okWhileDifferent = true, okWhenSame = false;
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("encryptWithPassword"));
    ASSERT_NE(box, nullptr);
    box->setChecked(true);
    // Ticking the box only records the wish; the password dialog comes up once the file name is
    // confirmed. Its handler therefore has to be in place before the name is typed below.
    whenModal<NewPasswordDialog>([&](NewPasswordDialog* passwords) {
      passwords->passwordField()->setText(QString::fromLatin1(kPassword));
      // One letter short of the password, so OK must stay disabled until both fields match
      // exactly.
      passwords->repeatField()->setText(QStringLiteral("gui-s3cre"));
      okWhileDifferent = passwords->buttons()->button(QDialogButtonBox::Ok)->isEnabled();
      passwords->repeatField()->setText(QString::fromLatin1(kPassword));
      okWhenSame = passwords->buttons()->button(QDialogButtonBox::Ok)->isEnabled();
      passwords->buttons()->button(QDialogButtonBox::Ok)->click();
    });
    typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("new-photos"));
  });
  ASSERT_EQ(panel.run(bundle.root, ""), 1);
  EXPECT_FALSE(okWhileDifferent);
  EXPECT_TRUE(okWhenSame);
  // Taking the password moves it out of the panel, so the second call finds nothing. A caller that
  // needs it more than once has to keep the returned Secret.
  std::optional<Secret> password = panel.takeEncryptionPassword();
  ASSERT_TRUE(password);
  EXPECT_EQ(password->bytes(), kPassword);
  EXPECT_FALSE(panel.takeEncryptionPassword()) << "handed over once";

  // Without the box ticked, no password.
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("plain"));
  });
  // The same panel still offers encryption here, so this also shows that neither the tick nor the
  // password of the first run carries over to the next.
  ASSERT_EQ(panel.run(bundle.root, ""), 1);
  EXPECT_FALSE(panel.takeEncryptionPassword());

  // Not offered: no box.
  panel.setOffersEncryption(false);
  // Starts as true so that a handler that never ran would fail the check.
  bool hasBox = true;
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    hasBox = dialog->findChild<QCheckBox*>(QStringLiteral("encryptWithPassword")) != nullptr;
    dialog->reject();
  });
  EXPECT_EQ(panel.run(bundle.root, ""), 0);
  EXPECT_FALSE(hasBox);
}

// The file name has already been accepted when the password dialog is dismissed. The run must
// still return 0, as going on would write an archive without the protection the user asked for.
TEST_F(PasswordDialogTest, CancellingTheNewPasswordCancelsTheSave) {
  FileDialogSavePanel panel;
  panel.setRequiredFileType("7z");
  panel.setOffersEncryption(true);
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->findChild<QCheckBox*>(QStringLiteral("encryptWithPassword"))->setChecked(true);
    // Set up before the name is typed, for confirming the name is what brings this dialog up.
    whenModal<NewPasswordDialog>([](NewPasswordDialog* passwords) { passwords->reject(); });
    typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("new-photos"));
  });
  EXPECT_EQ(panel.run(bundle.root, ""), 0);
  EXPECT_FALSE(panel.takeEncryptionPassword());
}

// A 7z service whose password command reads the password on 7-Zip's
// standard input, as the shipped one does.
constexpr const char* kSevenZipService = R"({
  "7z" = {
    file_extension = ".7z";
    command = "%%WRAPPED_PROGRAM_7Z%% a -t7z -bso0 -bsp0 -spd -- %%DESTINATION_FILE_WITH_PATH%% %%SOURCE_FILES_WITHOUT_PATHS%%";
    password_command = "%%WRAPPED_PROGRAM_7Z%% a -t7z -mhe=on -p -bso0 -bsp0 -spd -- %%DESTINATION_FILE_WITH_PATH%% %%SOURCE_FILES_WITHOUT_PATHS%%";
    wrapped_programs = ("7z");
  };
})";

class EncryptedSaveTest : public DesktopTest {
 protected:
  // The first argument, where PasswordDialogTest passes its unpacking setup, is an empty list
  // here; only the service for making archives is needed.
  EncryptedSaveTest() { start("()", kSevenZipService); }
};

// Follows the password from the save dialog through the request to 7-Zip, then checks the finished
// archive with 7-Zip itself and not through the front end.
TEST_F(EncryptedSaveTest, TheSaveDialogsPasswordEncryptsTheNewArchive) {
  const std::string source = bundle.root + "/private-name.txt";
  ASSERT_TRUE(writeContentsToFile(source, "secret contents\n").ok());
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("encryptWithPassword"));
    ASSERT_NE(box, nullptr);
    box->setChecked(true);
    whenModal<NewPasswordDialog>([](NewPasswordDialog* passwords) {
      passwords->passwordField()->setText(QString::fromLatin1(kPassword));
      passwords->repeatField()->setText(QString::fromLatin1(kPassword));
      passwords->buttons()->button(QDialogButtonBox::Ok)->click();
    });
    typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("locked"));
  });
  // The name "locked" gets the type "7z" added, so the archive is expected as "locked.7z" beside
  // the source file.
  RequestOutcome outcome = frontEnd().requests().compress({source}, "7z");
  ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
  const std::string archive = bundle.root + "/locked.7z";
  // Without the password 7-Zip cannot even list it; with it, it tests.
  unfurl::test::ProcessResult listed = unfurl::test::runProcess({"7z", "l", "-p", "--", archive});
  // The password command uses -mhe=on, which encrypts the list of names as well as the contents.
  // Listing with an empty password must therefore fail, and the source's name must not show up in
  // the output or the error text.
  EXPECT_NE(listed.exitStatus, 0);
  EXPECT_EQ((listed.out + listed.err).find("private-name.txt"), std::string::npos);
  unfurl::test::ProcessResult tested =
      unfurl::test::runProcess({"7z", "t", "-bso0", "-bsp0", "--", archive}, {.input = std::string(kPassword) + "\n"});
  // The t command unpacks everything in memory and checks it, so a zero exit status means the
  // password typed in the dialog is the one the archive was made with.
  EXPECT_EQ(tested.exitStatus, 0) << tested.describe();
}

}  // namespace
}  // namespace unfurl::desktop::test
