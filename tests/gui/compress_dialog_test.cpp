// The Compress dialog (unfurl --compress): each kind of choice it offers
// (kind, password, volume size) makes a real archive with the shipped
// services and tools, the result (the first part of a split one) is shown
// selected, and Unfurl opens it again to the same bytes.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <fstream>
#include <random>

#include "gui_support.h"
#include "desktop/compress_dialog.h"
#include "desktop/password_dialog.h"
#include "desktop/qt_text.h"
#include "desktop/request.h"
#include "foundation/file_manager.h"
#include "foundation/path.h"

namespace unfurl::desktop::test {
namespace {

namespace fs = std::filesystem;

// ASCII: 7-Zip refuses a zip password with other characters (E_INVALIDARG).
const QString kPassword = QStringLiteral("s3cret word");

class CompressDialogTest : public DesktopTest {
 protected:
  void SetUp() override {
    // The shipped lists and helpers: the archives are made and opened as
    // users' are.
    const fs::path resources = fs::path(UNFURL_DESKTOP_BINARY).parent_path() / "Resources";
    for (const char* name : {"filesConfig.plist", "servicesConfig.plist", "unfurl-save", "unfurl-decode",
                             "en.lproj/Localizable.strings"}) {
      fs::copy_file(resources / name, fs::path(bundle.resourcePath) / name, fs::copy_options::overwrite_existing);
    }
    folder_ = bundle.root + "/photos";
    ASSERT_TRUE(createDirectory(folder_).ok());
    // Incompressible, so that a small volume size makes several parts.
    std::mt19937 random(27);
    std::string bytes(200 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    ASSERT_TRUE(writeContentsToFile(folder_ + "/a.bin", bytes).ok());
    ASSERT_TRUE(writeContentsToFile(folder_ + "/notes.txt", "notes\n").ok());
    bytes_ = bytes;
    startShipped();
  }

  // Confined, as users run (the archive is then put in place by
  // unfurl-save --finish), or not.
  void startShipped(bool confined = true) {
    start(readText(bundle.resourcePath + "/filesConfig.plist"), readText(bundle.resourcePath + "/servicesConfig.plist"),
          {{"ConfineTools", confined ? "YES" : "NO"}});
  }

  std::vector<std::string> selection() const { return {folder_ + "/a.bin", folder_ + "/notes.txt"}; }

  // The Compress dialog for the selection, filled in by `fill` when it
  // comes up; waits for the request to end. Answers the new password's
  // dialog with kPassword when one comes.
  void compress(const std::function<void(CompressDialog*)>& fill, bool accept = true) {
    whenModal<CompressDialog>([this, fill, accept](CompressDialog* dialog) {
      fill(dialog);
      if (dialog->encryptBox()->isChecked()) {
        whenModal<NewPasswordDialog>([](NewPasswordDialog* passwords) {
          passwords->passwordField()->setText(kPassword);
          passwords->repeatField()->setText(kPassword);
          passwords->buttons()->button(QDialogButtonBox::Ok)->click();
        });
      }
      if (accept) {
        dialog->buttons()->button(QDialogButtonBox::Ok)->click();
      } else {
        dialog->reject();
      }
      dialogDone_ = true;
    });
    dialogDone_ = false;
    frontEnd().submit(Request{selection(), std::nullopt, std::nullopt, {}, false, false, true});
    ASSERT_TRUE(runUntil([&] { return dialogDone_ && !frontEnd().application().busy(); }, 60000));
  }

  // Opens `archive` with Unfurl (the password given when asked) and
  // checks that the selection came out whole.
  void expectOpens(const std::string& archive) {
    whenModal<PasswordDialog>([](PasswordDialog* dialog) {
      dialog->passwordField()->setText(kPassword);
      dialog->accept();
    }, 60000);
    const std::size_t before = shown.size();
    frontEnd().submit(Request{{archive}, {}, {}, {}, false});
    ASSERT_TRUE(runUntil([&] { return shown.size() > before && !frontEnd().application().busy(); }, 60000))
        << err.str();
    const std::string opened = shown.back().substr(shown.back().find(' ') + 1);
    fs::path top = fs::is_directory(opened) ? fs::path(opened) : fs::path(opened).parent_path();
    std::optional<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
      if (entry.path().filename() == "a.bin") found = entry.path();
    }
    ASSERT_TRUE(found) << "no a.bin under " << top;
    EXPECT_EQ(readText(found->string()), bytes_);
    EXPECT_EQ(readText((found->parent_path() / "notes.txt").string()), "notes\n");
  }

  std::string folder_;
  std::string bytes_;
  bool dialogDone_ = false;
};

struct Choice {
  const char* what;
  const char* kind;
  bool encrypt;
  int volumeKiB;  // 0: one file
  std::vector<std::string> made;  // in the folder; the first is shown
};

void PrintTo(const Choice& choice, std::ostream* out) { *out << choice.what; }

class CompressChoiceTest : public CompressDialogTest, public ::testing::WithParamInterface<Choice> {};

TEST_P(CompressChoiceTest, MakesTheArchiveShowsItSelectedAndItOpens) {
  const Choice& choice = GetParam();
  compress([&](CompressDialog* dialog) {
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("photos.zip")) << "named after the selection's folder";
    EXPECT_EQ(dialog->folderField()->text(), pathToQString(folder_));
    dialog->kindBox()->setCurrentIndex(dialog->kindBox()->findData(QString::fromUtf8(choice.kind)));
    if (choice.encrypt) clickCheckbox(dialog->encryptBox());
    if (choice.volumeKiB > 0) {
      clickCheckbox(dialog->splitBox());
      dialog->sizeField()->setValue(choice.volumeKiB);
      dialog->unitBox()->setCurrentIndex(dialog->unitBox()->findData(QStringLiteral("k")));
    }
  });
  for (const std::string& name : choice.made) EXPECT_TRUE(fs::is_regular_file(folder_ + "/" + name)) << name;
  // Nothing more: no part beyond the last, nothing left of the save.
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator())),
            choice.made.size() + 2);
  ASSERT_FALSE(shown.empty()) << err.str() << frontEnd().requestList().entryAt(0).message
                              << frontEnd().requestList().entryAt(0).details;
  EXPECT_EQ(shown.back(), "selectFile " + folder_ + "/" + choice.made.front());
  expectOpens(folder_ + "/" + choice.made.front());
}

INSTANTIATE_TEST_SUITE_P(
    EachKindOfChoice, CompressChoiceTest,
    ::testing::Values(Choice{"Zip", "zip", false, 0, {"photos.zip"}},
                      Choice{"TarGz", "tar.gz", false, 0, {"photos.tar.gz"}},
                      Choice{"EncryptedSevenZip", "7z", true, 0, {"photos.7z"}},
                      Choice{"SplitSevenZip", "7z", false, 64, {"photos.7z.001", "photos.7z.002", "photos.7z.003", "photos.7z.004"}},
                      Choice{"SplitZip", "zip", false, 100, {"photos.zip.001", "photos.zip.002", "photos.zip.003"}},
                      Choice{"SplitEncryptedZip", "zip", true, 100, {"photos.zip.001", "photos.zip.002", "photos.zip.003"}}),
    [](const ::testing::TestParamInfo<Choice>& test) { return std::string(test.param.what); });

TEST_F(CompressDialogTest, ASplitSetReplacedLosesItsOldLaterParts) {
  // An older set of five parts: the new one of four must not end in one
  // of them, which would make the set unreadable. (Unconfined: unfurl-save
  // puts the parts in place itself.)
  startShipped(false);
  for (const char* part : {"photos.7z.001", "photos.7z.002", "photos.7z.003", "photos.7z.004", "photos.7z.005"}) {
    ASSERT_TRUE(writeContentsToFile(folder_ + "/" + part, "old").ok());
  }
  whenModal<QMessageBox>([](QMessageBox* box) { buttonWithText(box, QStringLiteral("Replace"))->click(); });
  compress([&](CompressDialog* dialog) {
    dialog->kindBox()->setCurrentIndex(dialog->kindBox()->findData(QStringLiteral("7z")));
    clickCheckbox(dialog->splitBox());
    dialog->sizeField()->setValue(64);
    dialog->unitBox()->setCurrentIndex(dialog->unitBox()->findData(QStringLiteral("k")));
  });
  EXPECT_TRUE(fs::is_regular_file(folder_ + "/photos.7z.004"));
  EXPECT_FALSE(fs::exists(folder_ + "/photos.7z.005"));
  expectOpens(folder_ + "/photos.7z.001");
}

TEST_F(CompressDialogTest, OffersOnlyWhatTheKindCanAndTheNameFollowsTheKind) {
  compress(
      [&](CompressDialog* dialog) {
        QComboBox* kinds = dialog->kindBox();
        std::vector<std::string> offered;
        for (int i = 0; i < kinds->count(); ++i) offered.push_back(toStdString(kinds->itemData(i).toString()));
        EXPECT_EQ(offered, (std::vector<std::string>{"7z", "gz", "tar", "tar.bz2", "tar.gz", "tar.xz", "tar.zst",
                                                     "xz", "zip", "zst"}));
        struct Offer {
          const char* kind;
          bool encrypts;
          bool splits;
        };
        for (const Offer& offer : {Offer{"zip", true, true}, Offer{"7z", true, true}, Offer{"tar.gz", false, false},
                                   Offer{"gz", false, false}}) {
          SCOPED_TRACE(offer.kind);
          kinds->setCurrentIndex(kinds->findData(QString::fromUtf8(offer.kind)));
          EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("photos.") + QString::fromUtf8(offer.kind));
          EXPECT_EQ(dialog->encryptBox()->isEnabled(), offer.encrypts);
          EXPECT_EQ(dialog->splitBox()->isEnabled(), offer.splits);
        }
        // A name of the user's own keeps its text; the extension is added.
        dialog->nameField()->setText(QStringLiteral("holiday"));
        kinds->setCurrentIndex(kinds->findData(QStringLiteral("tar.xz")));
        EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("holiday"));
        EXPECT_EQ(dialog->archivePath(), folder_ + "/holiday.tar.xz");
        EXPECT_EQ(dialog->volumeSize(), "");
      },
      false);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(frontEnd().requestList().entryAt(0).state, RequestEntry::State::NotRun);
}

TEST_F(CompressDialogTest, ANameOrFolderThatCannotBeIsSaidInTheDialog) {
  struct Bad {
    QString name;
    QString folder;
    QString said;
  };
  compress(
      [&](CompressDialog* dialog) {
        for (const Bad& bad : {Bad{QString(), pathToQString(folder_), QStringLiteral("Give the archive a name.")},
                               Bad{QStringLiteral("a/b.zip"), pathToQString(folder_), QStringLiteral("slash")},
                               Bad{QStringLiteral("x.zip"), pathToQString(folder_) + QStringLiteral("/none"),
                                   QStringLiteral("There is no folder")},
                               Bad{QStringLiteral("x.zip"), QStringLiteral("photos"), QStringLiteral("whole path")}}) {
          SCOPED_TRACE(bad.said.toStdString());
          dialog->nameField()->setText(bad.name);
          dialog->folderField()->setText(bad.folder);
          dialog->buttons()->button(QDialogButtonBox::Ok)->click();
          EXPECT_TRUE(dialog->isVisible()) << "the dialog stays";
          EXPECT_FALSE(dialog->problemLabel()->isHidden());
          EXPECT_TRUE(dialog->problemLabel()->text().contains(bad.said)) << dialog->problemLabel()->text().toStdString();
        }
      },
      false);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace unfurl::desktop::test
