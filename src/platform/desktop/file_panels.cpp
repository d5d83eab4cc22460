/*
 * Runs the open and save dialogs modally and turns the outcome into 1 or 0, with the chosen names
 * kept in the panel. Each run first clears the previous answer, so a cancelled run leaves no older
 * name behind. Paths cross between byte strings and QString through pathToQString and
 * pathFromQString. The save side sees to the required type twice: in the dialog's accept() and on
 * the path that comes back.
 */
#include "platform/desktop/file_panels.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>

#include "platform/desktop/qt_text.h"

namespace unfurl::desktop {
namespace {

// The dot belongs to the match: with type "gz", "a.gz" ends with it and "agz" does not. The size
// test comes first because the subtraction would wrap around for a path shorter than the suffix.
bool endsWithType(const std::string& path, const std::string& type) {
  std::string suffix = "." + type;
  return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

QStringList archiveNameFilters(const std::vector<std::string>& types) {
  static const QRegularExpression unusable(QStringLiteral("[\\s()]"));
  QStringList patterns;
  for (const std::string& type : types) {
    QString extension = toQString(type);
    // Blanks separate the patterns and parentheses enclose them in a Qt name filter, so a type
    // holding either would break the whole filter.
    if (extension.isEmpty() || extension.contains(unusable)) continue;
    QString pattern = QStringLiteral("*.") + extension;
    if (!patterns.contains(pattern)) patterns << pattern;
  }
  QStringList filters;
  // Types tar, gz, tar give "Archives (*.tar *.gz)"; with no usable type only the "All files"
  // filter is offered.
  if (!patterns.isEmpty()) filters << FileDialogOpenPanel::tr("Archives (%1)").arg(patterns.join(QLatin1Char(' ')));
  filters << FileDialogOpenPanel::tr("All files (*)");
  return filters;
}

int FileDialogOpenPanel::runModalForDirectory(const std::string& directory, const std::optional<std::string>& file,
                                              const std::vector<std::string>& types) {
  filenames_.clear();
  QFileDialog dialog(nullptr, tr("Open Archive"), pathToQString(directory));
  dialog.setObjectName(QStringLiteral("openPanel"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(multiple_ ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setNameFilters(archiveNameFilters(types));
  if (file && !file->empty()) dialog.selectFile(pathToQString(*file));
  if (dialog.exec() != QDialog::Accepted) return 0;
  for (const QString& chosen : dialog.selectedFiles()) filenames_.push_back(pathFromQString(chosen));
  return filenames_.empty() ? 0 : 1;
}

RequiredTypeSaveDialog::RequiredTypeSaveDialog(const QString& title, const QString& directory,
                                               const QString& requiredType)
    : QFileDialog(nullptr, title, directory), requiredType_(requiredType) {
  setObjectName(QStringLiteral("savePanel"));
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  if (!requiredType_.isEmpty()) {
    setNameFilters({tr("*.%1 archive (*.%1)").arg(requiredType_), tr("All files (*)")});
  }
}

void RequiredTypeSaveDialog::accept() {
  // The line edit is found by the object name it has inside Qt's own dialog; when it is not there,
  // the name passes unchanged. The field is altered before QFileDialog::accept() runs, so that its
  // question about overwriting concerns the final name.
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
  // A preset answers one run without any dialog; it is dropped at once, so the next run asks the
  // user again.
  if (preset_) {
    std::string answer = *preset_;
    preset_.reset();
    if (!type_.empty() && !endsWithType(answer, type_)) answer += "." + type_;
    filename_ = answer;
    return 1;
  }
  RequiredTypeSaveDialog dialog(toQString(title_), pathToQString(directory), toQString(type_));
  if (!file.empty()) dialog.selectFile(pathToQString(file));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
  std::string chosen = pathFromQString(dialog.selectedFiles().first());
  // The dialog has added the type already; this catches a name that came
  // back without it all the same (a platform that ignores the override).
  if (!type_.empty() && !endsWithType(chosen, type_)) chosen += "." + type_;
  filename_ = chosen;
  return 1;
}

}  // namespace unfurl::desktop
