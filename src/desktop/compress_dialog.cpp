/*
 * Asks for a new archive's name, folder, kind, password and volume size, and closes as accepted
 * only once the answers hold up. A change of kind goes through kindChanged, which swaps the name's
 * extension, and on to updateChoices, which enables what that kind can do. accept() checks the
 * fields, asks before replacing a file and then asks for the password, and each of these steps can
 * leave the dialog open. Afterwards the results are read through archivePath, serviceKey,
 * volumeSize and takePassword. Without kinds the OK button is disabled and the strings returned
 * are empty.
 */
#include "desktop/compress_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "compression/compression_command.h"
#include "config/configuration.h"
#include "desktop/elided_label.h"
#include "desktop/password_dialog.h"
#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"
#include "foundation/path.h"

namespace unfurl::desktop {
namespace {

// "Compress a", "Compress a and 1 more", "Compress a and 3 more".
QString compressTitle(const std::string& first, int others) {
  // `others` does not count the file named, so three files read "a and 2 more".
  if (others == 0) return localizedText("CompressTitle", {first});
  if (others == 1) return localizedText("CompressTitleOneMore", {first});
  return localizedText("CompressTitleMore", {first, std::to_string(others)});
}

}  // namespace

std::vector<ArchiveKind> archiveKinds(const Configuration& configuration) {
  std::vector<ArchiveKind> kinds;
  if (!configuration.services) return kinds;
  for (const auto& [key, service] : *configuration.services) {
    // Filled by position, so the order must stay that of ArchiveKind's fields. The last flag comes
    // from asking for the volumes command with `true`, the case of an encrypted archive.
    kinds.push_back(ArchiveKind{key, service.extension, service.passwordCommand.has_value(),
                                service.splitsIntoVolumes(), service.volumesCommand(true) != nullptr});
  }
  return kinds;
}

// "zip" where it is offered, else the first kind in the list; an empty string when there is none.
std::string preferredArchiveKind(const std::vector<ArchiveKind>& kinds) {
  for (const ArchiveKind& kind : kinds) {
    if (kind.key == "zip") return kind.key;
  }
  return kinds.empty() ? std::string() : kinds.front().key;
}

CompressDialog::CompressDialog(const std::vector<std::string>& files, std::vector<ArchiveKind> kinds, QWidget* parent)
    : QDialog(parent), kinds_(std::move(kinds)) {
  setObjectName(QStringLiteral("compressDialog"));
  const QString first = files.empty() ? QString() : pathToQString(lastPathComponent(files.front()));
  // Without the test for empty, size() - 1 would wrap round, as it is unsigned.
  const int others = files.empty() ? 0 : static_cast<int>(files.size() - 1);
  // The window title gets a shortened name, the label below the whole one.
  setWindowTitle(compressTitle(toStdString(elidedInTheMiddle(first)), others));
  auto* layout = new QVBoxLayout(this);
  what_ = new ElidedLabel(compressTitle(toStdString(first), others), this);
  what_->setObjectName(QStringLiteral("compressWhat"));
  layout->addWidget(what_);

  auto* form = new QFormLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("archiveName"));
  name_->setAccessibleName(localizedText("CompressNameField"));
  form->addRow(localizedText("CompressNameLabel"), name_);

  folder_ = new QLineEdit(this);
  folder_->setObjectName(QStringLiteral("archiveFolder"));
  folder_->setAccessibleName(localizedText("CompressFolderField"));
  chooseFolder_ = new QPushButton(localizedText("CompressChooseButton"), this);
  chooseFolder_->setObjectName(QStringLiteral("chooseFolder"));
  chooseFolder_->setAccessibleName(localizedText("CompressChooseButtonName"));
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(chooseFolder_);
  form->addRow(localizedText("CompressFolderLabel"), folderRow);
  // A form row made of a layout gets no buddy by itself, unlike one made of a single widget, so
  // the label is tied to the folder field by hand.
  if (auto* label = qobject_cast<QLabel*>(form->labelForField(folderRow))) label->setBuddy(folder_);

  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("archiveKind"));
  kind_->setAccessibleName(localizedText("CompressKindField"));
  // Items are added in the order of kinds_, and kind() relies on that: the index in the box is the
  // index in the vector.
  for (const ArchiveKind& kind : kinds_) kind_->addItem(toQString(kind.extension), toQString(kind.key));
  form->addRow(localizedText("CompressKindLabel"), kind_);
  layout->addLayout(form);

  encrypt_ = new QCheckBox(localizedText("CompressEncrypt"), this);
  encrypt_->setObjectName(QStringLiteral("encryptWithPassword"));
  layout->addWidget(encrypt_);

  split_ = new QCheckBox(localizedText("CompressSplit"), this);
  split_->setObjectName(QStringLiteral("splitIntoVolumes"));
  size_ = new QSpinBox(this);
  size_->setObjectName(QStringLiteral("volumeSize"));
  size_->setAccessibleName(localizedText("CompressVolumeSize"));
  size_->setRange(1, 999999);
  size_->setValue(100);
  unit_ = new QComboBox(this);
  unit_->setObjectName(QStringLiteral("volumeUnit"));
  unit_->setAccessibleName(localizedText("CompressVolumeUnit"));
  // 7-Zip's k, m and g are powers of 1024.
  unit_->addItem(localizedText("UnitKiB"), QStringLiteral("k"));
  unit_->addItem(localizedText("UnitMiB"), QStringLiteral("m"));
  unit_->addItem(localizedText("UnitGiB"), QStringLiteral("g"));
  // Index 1 is MiB, so the size offered at first is 100 MiB.
  unit_->setCurrentIndex(1);
  auto* splitRow = new QHBoxLayout;
  splitRow->addWidget(split_);
  splitRow->addWidget(size_);
  splitRow->addWidget(unit_);
  splitRow->addStretch(1);
  layout->addLayout(splitRow);

  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("compressProblem"));
  problem_->setWordWrap(true);
  QFont bold = problem_->font();
  bold.setBold(true);
  problem_->setFont(bold);
  problem_->setVisible(false);
  layout->addWidget(problem_);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setText(localizedText("CompressButton"));
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &CompressDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

  const std::string start = kinds_.empty() ? std::string() : preferredArchiveKind(kinds_);
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    if (kinds_[i].key == start) shownKind_ = static_cast<int>(i);
  }
  // Set before the name is suggested, because kind() reads the box, and before the signal is
  // connected, so that kindChanged does not run on a half-filled dialog.
  kind_->setCurrentIndex(shownKind_);
  name_->setText(pathToQString(suggestedArchiveName(files, kinds_.empty() ? std::string() : kind().extension)));
  folder_->setText(files.empty() ? QString() : pathToQString(stringByDeletingLastPathComponent(files.front())));
  // The box already shows the new kind when this runs; shownKind_ still holds the one before it,
  // whose extension the name carries.
  connect(kind_, &QComboBox::currentIndexChanged, this, [this] { kindChanged(shownKind_); });
  for (QCheckBox* box : {encrypt_, split_}) connect(box, &QCheckBox::toggled, this, &CompressDialog::updateChoices);
  // A complaint about the old text goes away as soon as the text is edited.
  connect(name_, &QLineEdit::textChanged, this, [this] { problem_->setVisible(false); });
  connect(folder_, &QLineEdit::textChanged, this, [this] { problem_->setVisible(false); });
  connect(chooseFolder_, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(this, localizedText("CompressFolderDialogTitle"), folder_->text());
    dialog.setObjectName(QStringLiteral("chooseFolderPanel"));
    keepOnScreen(dialog);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      folder_->setText(dialog.selectedFiles().first());
    }
  });
  // Called by hand once, since no signal has yet set which controls are enabled.
  updateChoices();
  name_->setFocus();
  // The name's stem is selected, ready to be typed over.
  const qsizetype extension = kinds_.empty() ? 0 : toQString(kind().extension).size();
  // "photos.tar.gz" has 13 characters and ".tar.gz" 7, so the first 6, "photos", are selected.
  name_->setSelection(0, std::max<qsizetype>(0, name_->text().size() - extension));
  keepOnScreen(*this);
}

CompressDialog::~CompressDialog() = default;

// Needs at least one kind: with none, the upper bound of the clamp would be -1, below the lower
// one. The methods that call this test kinds_.empty() first. An index of -1, when nothing is
// selected, counts as 0.
const ArchiveKind& CompressDialog::kind() const {
  return kinds_.at(static_cast<std::size_t>(std::clamp(kind_->currentIndex(), 0, static_cast<int>(kinds_.size()) - 1)));
}

void CompressDialog::kindChanged(int previous) {
  // The name follows the kind: "photos.zip" becomes "photos.tar.gz".
  if (previous >= 0 && previous < static_cast<int>(kinds_.size()) && !kinds_.empty()) {
    const std::string name = pathFromQString(name_->text());
    const std::string& old = kinds_[static_cast<std::size_t>(previous)].extension;
    // A name that does not end in the old extension was typed that way and is left alone;
    // archivePath adds the extension it lacks.
    if (name.ends_with(old)) name_->setText(pathToQString(name.substr(0, name.size() - old.size()) + kind().extension));
  }
  // Without this, going from zip to tar.gz and then to 7z would look for ".zip" the second time
  // and leave "photos.tar.gz" as it is.
  shownKind_ = kind_->currentIndex();
  updateChoices();
}

// Sets what can be used from the chosen kind and the two ticks. A disabled box keeps its tick, so
// that it still holds on return to a kind that allows it; code that reads a choice must therefore
// test isEnabled() as well as isChecked().
void CompressDialog::updateChoices() {
  if (kinds_.empty()) {
    for (QWidget* control : std::initializer_list<QWidget*>{encrypt_, split_, size_, unit_}) control->setEnabled(false);
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
    return;
  }
  const ArchiveKind& chosen = kind();
  // A kind that cannot split an encrypted archive offers one or the other.
  encrypt_->setEnabled(chosen.encrypts && (!split_->isChecked() || !chosen.splits || chosen.splitsEncrypted));
  // A tick for encryption blocks splitting only where the kind can encrypt at all; one left over
  // from another kind has no effect here.
  split_->setEnabled(chosen.splits && (!encrypt_->isChecked() || !chosen.encrypts || chosen.splitsEncrypted));
  const bool splitting = split_->isEnabled() && split_->isChecked();
  size_->setEnabled(splitting);
  unit_->setEnabled(splitting);
  encrypt_->setToolTip(chosen.encrypts ? QString() : localizedText("CompressCannotEncrypt"));
  split_->setToolTip(chosen.splits ? QString() : localizedText("CompressCannotSplit"));
  // The message may have been about the kind or name that has just changed.
  problem_->setVisible(false);
}

// The path the fields stand for: "photos" in "/home/me/" as a zip gives "/home/me/photos.zip". For
// a split archive this is the name without the part number.
std::string CompressDialog::archivePath() const {
  if (kinds_.empty()) return {};
  std::string name = pathFromQString(name_->text().trimmed());
  // Only the chosen kind's extension counts, so "photos.zip" as a tar.gz becomes
  // "photos.zip.tar.gz".
  if (!name.ends_with(kind().extension)) name += kind().extension;
  std::string folder = pathFromQString(folder_->text().trimmed());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The root keeps its one slash in the loop above, so it gets no second one here.
  return folder == "/" ? folder + name : folder + "/" + name;
}

std::string CompressDialog::serviceKey() const { return kinds_.empty() ? std::string() : kind().key; }

// Number and unit letter as 7-Zip takes them, such as "100m"; empty when the archive is not to be
// split.
std::string CompressDialog::volumeSize() const {
  if (!split_->isEnabled() || !split_->isChecked()) return {};
  return std::to_string(size_->value()) + pathFromQString(unit_->currentData().toString());
}

// Hands the password over once; a second call gives nullopt. The reset is needed because an
// optional that has been moved from still counts as holding a value.
std::optional<Secret> CompressDialog::takePassword() {
  std::optional<Secret> password = std::move(password_);
  password_.reset();
  return password;
}

// The first reason why the fields cannot be used, or an empty string when there is none. The order
// matters: archivePath() is only asked for once the name is known to be a plain file name and the
// folder to exist.
QString CompressDialog::problem() const {
  const QString name = name_->text().trimmed();
  if (name.isEmpty()) return localizedText("CompressNeedsName");
  if (name.contains(QLatin1Char('/'))) return localizedText("CompressNameHasSlash");
  if (name == QStringLiteral(".") || name == QStringLiteral(".."))
    return localizedText("CompressNameNotAFile", {toStdString(name)});
  const QString folder = folder_->text().trimmed();
  // A relative folder would depend on the directory the program happens to run in.
  if (!folder.startsWith(QLatin1Char('/'))) return localizedText("CompressFolderNotWhole");
  if (!QFileInfo(folder).isDir()) return localizedText("CompressNoSuchFolder", {toStdString(folder)});
  // Tested with the extension added: "photos" is refused when a folder "photos.zip" is there, as a
  // folder cannot be replaced by the archive.
  if (QFileInfo(pathToQString(archivePath())).isDir()) {
    return localizedText("CompressNameIsFolder", {toStdString(pathToQString(lastPathComponent(archivePath())))});
  }
  return {};
}

// Each early return skips QDialog::accept(), which leaves the dialog open with all that was
// entered.
void CompressDialog::accept() {
  if (const QString reason = problem(); !reason.isEmpty()) {
    problem_->setText(reason);
    problem_->setVisible(true);
    return;
  }
  // The first part stands for a split archive: it is what would be replaced.
  const std::string archive = archivePath();
  const std::string made = volumeSize().empty() ? archive : archive + ".001";
  if (QFileInfo::exists(pathToQString(made))) {
    QMessageBox question(
        QMessageBox::Question, localizedText("ReplaceArchiveTitle"),
        localizedText("ReplaceArchiveQuestion", {toStdString(pathToQString(lastPathComponent(made))),
                                                 toStdString(pathToQString(stringByDeletingLastPathComponent(made)))}),
        QMessageBox::NoButton, this);
    question.setObjectName(QStringLiteral("replaceArchive"));
    QPushButton* replace = question.addButton(localizedText("ReplaceButton"), QMessageBox::AcceptRole);
    question.addButton(QMessageBox::Cancel);
    // Enter must not replace a file by accident, so Cancel is the default.
    question.setDefaultButton(QMessageBox::Cancel);
    question.exec();
    // Escape and the window's close button count as a refusal too, since only the replace button
    // passes.
    if (question.clickedButton() != replace) return;
  }
  // Asked for last, so nobody types a password for an archive that is then refused. The enabled
  // test leaves out a tick that the chosen kind cannot honour.
  if (encrypt_->isEnabled() && encrypt_->isChecked()) {
    // Cancelled here, nothing is made: never an archive without the
    // protection asked for.
    NewPasswordDialog passwordDialog(pathToQString(lastPathComponent(archive)), this);
    if (passwordDialog.exec() != QDialog::Accepted) return;
    password_ = passwordDialog.takePassword();
  }
  QDialog::accept();
}

}  // namespace unfurl::desktop
