// The modal panels as real Qt dialogs, answered by the test: alerts, the
// open panel and the save panel.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QtTest/QTest>
#include <fstream>

#include "gui_support.h"
#include "desktop/alert_panels.h"
#include "desktop/file_panels.h"

namespace unfurl::desktop::test {
namespace {

// Types the name into the file dialog and confirms it as a user would.
void typeAndSave(QFileDialog* dialog, const QString& name) {
  // "fileNameEdit" is the object name Qt gives the name field in its own widget dialog. A
  // platform's native dialog has no such child, and findChild would return null.
  typeAndReturn(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), name);
}

class PanelsTest : public DesktopTest {
 protected:
  // Starting in the constructor means the front end is up before a test body asks for frontEnd().
  PanelsTest() { start(); }
};

// The message mixes a percent sign, tags and an ampersand, which a format string, rich text or a
// shortcut marker would each change. It has to come back exactly as given.
TEST_F(PanelsTest, AlertShowsTheMessageAsPlainTextUnderItsTitle) {
  const std::string message = "Cannot unpack /tmp/50% <b>done</b> & more";
  QString seenTitle, seenText;
  // Starts as the wrong value, so the last check fails if the handler never runs or the box is
  // left on rich text.
  Qt::TextFormat format = Qt::RichText;
  // The handler is set up before runAlertPanel because that call gives its answer only once a
  // button has been pressed.
  whenModal<QMessageBox>([&](QMessageBox* box) {
    seenTitle = box->windowTitle();
    seenText = box->text();
    format = box->textFormat();
    box->buttons().front()->click();
  });
  EXPECT_EQ(frontEnd().alerts().runAlertPanel("Unfurl", message, "OK", std::nullopt, std::nullopt), 1);
  EXPECT_EQ(seenTitle, QStringLiteral("Unfurl"));
  EXPECT_EQ(seenText.toStdString(), message);
  EXPECT_EQ(format, Qt::PlainText);
}

// The answer follows the argument position: first button 1, second 0, third -1. Escape must count
// as the third button, so closing the alert by keyboard never confirms a deletion.
TEST_F(PanelsTest, AlertButtonsAnswerOneZeroAndMinusOne) {
  struct Case {
    const char* press;  // a button's text, or "Escape"
    int answer;
  };
  for (const Case& c : {Case{"Delete", 1}, Case{"Keep", 0}, Case{"Cancel", -1}, Case{"Escape", -1}}) {
    SCOPED_TRACE(c.press);
    QStringList buttons;
    whenModal<QMessageBox>([&](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons()) buttons << button->text();
      if (std::string(c.press) == "Escape") {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        buttonWithText(box, QString::fromLatin1(c.press))->click();
      }
    });
    EXPECT_EQ(frontEnd().alerts().runAlertPanel("Unfurl", "Delete?", "Delete", "Keep", "Cancel"), c.answer);
    // QMessageBox lays its buttons out by role and platform style, so the order differs between
    // desktops. Sorting leaves only the set of texts to compare.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Delete", "Keep"}));
  }
}

TEST(ArchiveNameFilters, ListEveryUsableExtensionOnceThenAllFiles) {
  // The repeated "tar.gz" is listed once and the empty entry is dropped. "odd name" and "x(y)" go
  // too, since Qt separates patterns by spaces inside parentheses and such extensions would break
  // the filter.
  EXPECT_EQ(archiveNameFilters({"tar.gz", "tgz", "zip", "tar.gz", "", "odd name", "x(y)"}),
            (QStringList{"Archives (*.tar.gz *.tgz *.zip)", "All files (*)"}));
  // With no extensions the archive entry is left out altogether instead of becoming an empty
  // "Archives ()".
  EXPECT_EQ(archiveNameFilters({}), (QStringList{"All files (*)"}));
}

TEST_F(PanelsTest, OpenPanelOffersTheTypesInTheDirectoryAndReturnsTheChosenFilesInOrder) {
  std::string a = makeFile("one.tgz"), b = makeFile("two.zip");
  FileDialogOpenPanel panel;
  panel.setAllowsMultipleSelection(true);
  QStringList filters;
  QString directory;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    filters = dialog->nameFilters();
    directory = dialog->directory().absolutePath();
    mode = dialog->fileMode();
    // Quoted names separated by a space are how Qt's dialog takes several files in one field.
    // "two.zip" comes first on purpose, so the expected result is b, then a.
    typeAndSave(dialog, QStringLiteral("\"two.zip\" \"one.tgz\""));
  });
  ASSERT_EQ(panel.run(bundle.root, std::nullopt, {"tgz", "zip"}), 1);
  EXPECT_EQ(filters, (QStringList{"Archives (*.tgz *.zip)", "All files (*)"}));
  EXPECT_EQ(directory.toStdString(), bundle.root);
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
  EXPECT_EQ(panel.filenames(), (std::vector<std::string>{b, a}));

  // The same panel runs again and is dismissed. The two names chosen before must not survive a
  // cancelled run.
  whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_EQ(panel.run(bundle.root, std::nullopt, {"zip"}), 0);
  EXPECT_TRUE(panel.filenames().empty());
}

TEST_F(PanelsTest, SavePanelAppendsTheRequiredTypeToTheChosenName) {
  FileDialogSavePanel panel;
  panel.setTitle("Compress to .tar.gz archive");
  panel.setRequiredFileType("tar.gz");
  QString title, directory;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    title = dialog->windowTitle();
    directory = dialog->directory().absolutePath();
    mode = dialog->acceptMode();
    typeAndSave(dialog, QStringLiteral("photos"));
  });
  // "photos" is typed without an extension, so the panel has to add "." and the required type,
  // giving "photos.tar.gz".
  ASSERT_EQ(panel.run(bundle.root, ""), 1);
  EXPECT_EQ(title, QStringLiteral("Compress to .tar.gz archive"));
  EXPECT_EQ(directory.toStdString(), bundle.root);
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
  EXPECT_EQ(panel.filename(), bundle.root + "/photos.tar.gz");

  // A name that already ends in the required type stays as it is and does not become
  // "kept.tar.gz.tar.gz".
  whenModal<QFileDialog>([](QFileDialog* dialog) { typeAndSave(dialog, QStringLiteral("kept.tar.gz")); });
  ASSERT_EQ(panel.run(bundle.root, ""), 1);
  EXPECT_EQ(panel.filename(), bundle.root + "/kept.tar.gz");

  whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_EQ(panel.run(bundle.root, ""), 0);
}

TEST_F(PanelsTest, SavePanelAsksBeforeReplacingTheFileWithTheType) {
  // The stream is a temporary, so the file is written and closed before the dialog opens. It
  // carries the full name, while the user types only "photos": the replace check must use the name
  // after the type is added.
  std::ofstream(bundle.root + "/photos.tar.gz") << "precious";
  FileDialogSavePanel panel;
  panel.setTitle("Compress");
  panel.setRequiredFileType("tar.gz");
  QString question;
  whenModal<QFileDialog>([&](QFileDialog* dialog) {
    // The replace question comes up over the dialog; "No" goes back to it.
    whenModal<QMessageBox>([&, dialog](QMessageBox* box) {
      question = box->text();
      box->button(QMessageBox::No)->click();
      // The message box is still up while its handler runs, so typing waits until the file dialog
      // is the active modal widget again. The pointer is captured by value, so it does not depend
      // on a handler's parameter still existing.
      whenReady([dialog] { return QApplication::activeModalWidget() == dialog; },
                [dialog] { typeAndSave(dialog, QStringLiteral("fresh")); });
    });
    typeAndSave(dialog, QStringLiteral("photos"));
  });
  ASSERT_EQ(panel.run(bundle.root, ""), 1);
  EXPECT_TRUE(question.contains(QStringLiteral("photos.tar.gz"))) << question.toStdString();
  EXPECT_EQ(panel.filename(), bundle.root + "/fresh.tar.gz");

  // No handler is set up for this run, as the preset answer takes the dialog's place. The required
  // type is still added: "given" becomes "given.tar.gz".
  panel.setPresetAnswer(bundle.root + "/given");
  EXPECT_EQ(panel.run(bundle.root, ""), 1) << "a preset answer shows no dialog";
  EXPECT_EQ(panel.filename(), bundle.root + "/given.tar.gz");
}

}  // namespace
}  // namespace unfurl::desktop::test

namespace unfurl::desktop::test {
namespace {

TEST_F(PanelsTest, TheQuitAlertShowsALongPathWholeWithinTheScreen) {
  struct Case {
    const char* name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an ordinary path", "Delete the unpacked files in /home/someone/.cache/unfurl-temp/unfurl_0?"},
      {"a 255-byte name", "Delete the unpacked files in /home/someone/" + std::string(255, 'n') + "/unfurl_0?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool fits = false, whole = false, onScreen = false;
    QString boxText;
    whenModal<QMessageBox>([&](QMessageBox* box) {
      // "qt_msgbox_label" is the object name QMessageBox gives the label holding its main text.
      QLabel* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(label, nullptr);
      // Lays the text out again in the label's own width. A piece that cannot be broken makes the
      // rectangle wider than the label, and too many lines make it taller, so the two comparisons
      // catch text cut off at the side and at the bottom.
      const QRect needed = label->fontMetrics().boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text());
      fits = needed.width() <= label->contentsRect().width();
      whole = needed.height() <= label->contentsRect().height();
      // The frame geometry includes the title bar and borders, and the available geometry leaves
      // out panels and docks, so the whole window has to be reachable.
      onScreen = box->screen()->availableGeometry().contains(box->frameGeometry());
      boxText = box->text();
      box->buttons().front()->click();
    });
    frontEnd().alerts().runAlertPanel("Unfurl", c.message, "Delete", "Keep", "Cancel");
    EXPECT_TRUE(fits);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(onScreen);
    // What it says is the message, only given places to wrap.
    EXPECT_EQ(boxText.remove(QChar(0x200B)).toStdString(), c.message);
  }
}

}  // namespace
}  // namespace unfurl::desktop::test
