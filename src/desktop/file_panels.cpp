#include "desktop/file_panels.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>

#include "desktop/password_dialog.h"
#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"
#include "foundation/path.h"

namespace unfurl::desktop {
namespace {

bool endsWithType(const std::string& path, const std::string& type) {
  std::string suffix = "." + type;
  return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

constexpr const char* kOpenPanelDirectoryKey = "OpenPanelDirectory";

// Puts an "Encrypt with a password" box under the fields of Qt's own file
// dialog (whose layout is a grid); the box is the dialog's.
QCheckBox* addEncryptionBox(QFileDialog& dialog) {
  auto* box = new QCheckBox(localizedText("SavePanelEncrypt"), &dialog);
  box->setObjectName(QStringLiteral("encryptWithPassword"));
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
  } else if (dialog.layout() != nullptr) {
    dialog.layout()->addWidget(box);
  }
  return box;
}

/// Widens a file dialog, as it comes up, until the columns of its detailed
/// list (name, size, type, date) fit without scrolling sideways; where the
/// screen is too narrow for that, the name column gives up the rest.
class ColumnsFit : public QObject {
 public:
  explicit ColumnsFit(QFileDialog& dialog) : QObject(&dialog), dialog_(dialog) { dialog.installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_ && event->type() == QEvent::Show) fit();
    return false;
  }

 private:
  void fit() {
    // The dialog's own list; its children are laid out by the time it is
    // shown, before it appears.
    auto* list = dialog_.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (list == nullptr) return;
    QHeaderView* header = list->header();
    int scrollBar = list->verticalScrollBar() != nullptr ? list->verticalScrollBar()->sizeHint().width() : 0;
    int missing = header->length() + scrollBar - list->viewport()->width();
    if (missing <= 0) return;
    int widen = missing;
    if (QScreen* screen = dialog_.screen()) {
      // Room for the window manager's frame, which is not known yet.
      int room = screen->availableGeometry().width() - 2 * dialog_.style()->pixelMetric(QStyle::PM_DefaultFrameWidth) -
                 dialog_.width() - 16;
      widen = std::clamp(missing, 0, std::max(0, room));
    }
    if (widen > 0) dialog_.resize(dialog_.width() + widen, dialog_.height());
    if (int rest = missing - widen; rest > 0) {
      int name = header->sectionSize(0);
      header->resizeSection(0, std::max(name - rest, list->fontMetrics().averageCharWidth() * 12));
    }
  }

  QFileDialog& dialog_;
};

}  // namespace

QStringList archiveNameFilters(const std::vector<std::string>& types) {
  static const QRegularExpression unusable(QStringLiteral("[\\s()]"));
  QStringList patterns;
  for (const std::string& type : types) {
    QString extension = toQString(type);
    if (extension.isEmpty() || extension.contains(unusable)) continue;
    QString pattern = QStringLiteral("*.") + extension;
    if (!patterns.contains(pattern)) patterns << pattern;
  }
  QStringList filters;
  if (!patterns.isEmpty())
    filters << localizedText("OpenPanelArchivesFilter", {toStdString(patterns.join(QLatin1Char(' ')))});
  filters << localizedText("AllFilesFilter");
  return filters;
}

int FileDialogOpenPanel::runModalForDirectory(const std::string& directory, const std::optional<std::string>& file,
                                              const std::vector<std::string>& types) {
  filenames_.clear();
  std::string start = directory;
  if (defaults_ != nullptr) {
    std::optional<std::string> remembered = defaults_->stringForKey(kOpenPanelDirectoryKey);
    if (remembered && !remembered->empty() && remembered->front() == '/' && QFileInfo(pathToQString(*remembered)).isDir()) {
      start = *remembered;
    }
  }
  QFileDialog dialog(nullptr, localizedText("OpenPanelTitle"), pathToQString(start));
  dialog.setObjectName(QStringLiteral("openPanel"));
  // Event filters run newest first: the dialog is widened, then kept on
  // the screen.
  keepOnScreen(dialog);
  new ColumnsFit(dialog);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(multiple_ ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setNameFilters(archiveNameFilters(types));
  if (file && !file->empty()) dialog.selectFile(pathToQString(*file));
  if (dialog.exec() != QDialog::Accepted) return 0;
  for (const QString& chosen : dialog.selectedFiles()) filenames_.push_back(pathFromQString(chosen));
  if (filenames_.empty()) return 0;
  if (defaults_ != nullptr) {
    defaults_->setObject(kOpenPanelDirectoryKey, PlistValue(pathFromQString(dialog.directory().absolutePath())));
    // Only a convenience: a folder that cannot be saved is not worth an alert.
    (void)defaults_->synchronize();
  }
  return 1;
}

RequiredTypeSaveDialog::RequiredTypeSaveDialog(const QString& title, const QString& directory,
                                               const QString& requiredType)
    : QFileDialog(nullptr, title, directory), requiredType_(requiredType) {
  setObjectName(QStringLiteral("savePanel"));
  keepOnScreen(*this);
  new ColumnsFit(*this);
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  if (!requiredType_.isEmpty()) {
    setNameFilters({localizedText("SavePanelTypeFilter", {toStdString(requiredType_), toStdString(requiredType_)}),
                    localizedText("AllFilesFilter")});
  }
}

void RequiredTypeSaveDialog::accept() {
  auto* nameField = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QStringList chosen = selectedFiles();
  if (!requiredType_.isEmpty() && nameField != nullptr && !nameField->text().trimmed().isEmpty() &&
      chosen.size() == 1) {
    QString name = chosen.first();
    // A typed directory is entered, as the dialog always does; only a file
    // name gets the type.
    if (!QFileInfo(name).isDir() && !name.endsWith(QLatin1Char('.') + requiredType_)) {
      nameField->setText(nameField->text() + QLatin1Char('.') + requiredType_);
    }
  }
  QFileDialog::accept();
}

int FileDialogSavePanel::runModalForDirectory(const std::string& directory, const std::string& file) {
  filename_.clear();
  if (preset_) {
    std::string answer = *preset_;
    preset_.reset();
    if (!type_.empty() && !endsWithType(answer, type_)) answer += "." + type_;
    filename_ = answer;
    return 1;
  }
  password_.reset();
  RequiredTypeSaveDialog dialog(toQString(title_), pathToQString(directory), toQString(type_));
  if (!file.empty()) dialog.selectFile(pathToQString(file));
  QCheckBox* encrypt = nullptr;
  if (offersEncryption_) encrypt = addEncryptionBox(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
  std::string chosen = pathFromQString(dialog.selectedFiles().first());
  // The dialog has added the type already; this catches a name that came
  // back without it all the same (a platform that ignores the override).
  if (!type_.empty() && !endsWithType(chosen, type_)) chosen += "." + type_;
  if (encrypt != nullptr && encrypt->isChecked()) {
    // Cancelled here, the whole save is: never an archive without the
    // protection asked for.
    NewPasswordDialog passwordDialog(pathToQString(lastPathComponent(chosen)));
    if (passwordDialog.exec() != QDialog::Accepted) return 0;
    password_ = passwordDialog.takePassword();
  }
  filename_ = chosen;
  return 1;
}

std::optional<Secret> FileDialogSavePanel::takeEncryptionPassword() {
  std::optional<Secret> password = std::move(password_);
  password_.reset();
  return password;
}

}  // namespace unfurl::desktop
