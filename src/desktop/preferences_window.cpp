/*
 * Lets the user edit saved settings and writes each change at once. Showing the window fills the
 * controls from the saved values; a click or a finished edit changes the defaults and calls
 * save(), whose outcome sets or clears the problem label. The handlers listen to clicked and
 * editingFinished, which Qt does not emit when code sets a value, so filling the controls never
 * writes anything back.
 */
#include "desktop/preferences_window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"

namespace unfurl::desktop {
namespace {

// The saved value, not the one a -Key Value overrides for this run: the
// window edits what is saved.
std::optional<std::string> savedString(const UserDefaults& defaults, const std::string& key) {
  const PlistDictionary& saved = defaults.persistentDomain();
  auto it = saved.find(key);
  // A value that is not a string counts as not set, so the callers fall back to "NO" or to an
  // empty path.
  if (it == saved.end() || !it->second.isString()) return std::nullopt;
  return it->second.string();
}

}  // namespace

// Only a reference to `defaults` is kept, so it must outlive the window.
PreferencesWindow::PreferencesWindow(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Window), defaults_(defaults) {
  setWindowTitle(localizedText("PreferencesTitle"));
  setObjectName(QStringLiteral("preferencesWindow"));

  deleteFiles_ = new QCheckBox(localizedText("PreferencesDeleteOnQuit"), this);
  deleteFiles_->setObjectName(QStringLiteral("DeleteTempFilesOnQuit"));
  debug_ = new QCheckBox(localizedText("PreferencesDebug"), this);
  debug_->setObjectName(QStringLiteral("Debug"));
  runTask_ = new QCheckBox(localizedText("PreferencesRunTask"), this);
  runTask_->setObjectName(QStringLiteral("RunTask"));
  unpackNextToArchive_ = new QCheckBox(localizedText("PreferencesUnpackNextToArchive"), this);
  unpackNextToArchive_->setObjectName(QStringLiteral("UnpackNextToArchive"));
  tempFilesDirectory_ = new QLineEdit(this);
  tempFilesDirectory_->setObjectName(QStringLiteral("TempFilesDirectory"));
  browse_ = new QPushButton(localizedText("PreferencesBrowse"), this);
  auto* note = new QLabel(localizedText("PreferencesDirectoryNote"), this);
  note->setWordWrap(true);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  // The messages quote paths and typed text; without this QLabel could take such text for markup
  // and render it.
  problem_->setTextFormat(Qt::PlainText);
  problem_->setStyleSheet(QStringLiteral("color: #a00000"));

  auto* directoryRow = new QHBoxLayout;
  directoryRow->addWidget(tempFilesDirectory_, 1);
  directoryRow->addWidget(browse_);
  auto* form = new QFormLayout;
  auto* directoryLabel = new QLabel(localizedText("PreferencesUnpackIntoLabel"), this);
  directoryLabel->setBuddy(tempFilesDirectory_);
  tempFilesDirectory_->setAccessibleName(localizedText("PreferencesUnpackInto"));
  browse_->setAccessibleDescription(localizedText("PreferencesBrowseDescription"));
  form->addRow(directoryLabel, directoryRow);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(deleteFiles_);
  layout->addWidget(debug_);
  layout->addWidget(runTask_);
  layout->addWidget(unpackNextToArchive_);
  layout->addLayout(form);
  layout->addWidget(note);
  layout->addWidget(problem_);
  layout->addStretch(1);
  addCloseControls(*this, *layout);
  keepOnScreen(*this);

  // A mixed state set by the controller must not come back by clicking:
  // after the first click the box only toggles.
  connect(deleteFiles_, &QCheckBox::clicked, this, [this] {
    // From mixed, Qt's next state is checked, so tristate goes off at that first click and later
    // clicks alternate between unchecked and checked. Left on, the click after unchecked would
    // lead back to mixed.
    if (deleteFiles_->checkState() != Qt::PartiallyChecked) deleteFiles_->setTristate(false);
  });
  connect(debug_, &QCheckBox::clicked, this, [this](bool on) { saveBool("Debug", on); });
  connect(runTask_, &QCheckBox::clicked, this, [this](bool on) { saveBool("RunTask", on); });
  connect(unpackNextToArchive_, &QCheckBox::clicked, this, [this](bool on) { saveBool("UnpackNextToArchive", on); });
  connect(tempFilesDirectory_, &QLineEdit::editingFinished, this, [this] {
    // editingFinished also comes when the focus merely leaves the field. Only typing sets the
    // modified flag, so an untouched path is not stored again; clearing the flag afterwards keeps
    // Enter followed by a loss of focus from storing twice.
    if (tempFilesDirectory_->isModified()) chooseTempFilesDirectory(tempFilesDirectory_->text());
    tempFilesDirectory_->setModified(false);
  });
  connect(browse_, &QPushButton::clicked, this, &PreferencesWindow::browse);
  resize(460, 240);
}

void PreferencesWindow::showEvent(QShowEvent* event) {
  // Read anew at each showing, so that changes saved while the window was hidden appear.
  refresh();
  QWidget::showEvent(event);
}

// Leaves the deletion checkbox and the problem label as they are.
void PreferencesWindow::refresh() {
  debug_->setChecked(boolFromString(savedString(defaults_, "Debug").value_or("NO")));
  runTask_->setChecked(boolFromString(savedString(defaults_, "RunTask").value_or("NO")));
  unpackNextToArchive_->setChecked(boolFromString(savedString(defaults_, "UnpackNextToArchive").value_or("NO")));
  tempFilesDirectory_->setText(pathToQString(savedString(defaults_, "TempFilesDirectory").value_or("")));
  tempFilesDirectory_->setModified(false);
}

// When the save fails, neither the box nor the value in the defaults is turned back here; the
// problem label alone tells of it.
void PreferencesWindow::saveBool(const char* key, bool value) {
  defaults_.setBool(key, value);
  save();
}

void PreferencesWindow::save() {
  if (defaults_.synchronize()) {
    // Also removes an earlier message about a refused directory, since the label is shared.
    problem_->clear();
  } else {
    problem_->setText(localizedText("PreferencesNotSaved", {toStdString(pathToQString(defaults_.storePath()))}));
  }
}

void PreferencesWindow::chooseTempFilesDirectory(const QString& directory) {
  QFileInfo info(directory);
  // "unpacked" is refused as relative, "/tmp/a.txt" when it is a plain file, and an empty text
  // too, so clearing the field does not remove the setting. A symbolic link to a directory passes,
  // as isDir() follows links.
  if (directory.isEmpty() || !info.isAbsolute() || !info.isDir()) {
    problem_->setText(localizedText("PreferencesNotADirectory", {toStdString(directory)}));
    // Puts the saved path back, so the field does not go on showing a value that was not stored.
    tempFilesDirectory_->setText(pathToQString(savedString(defaults_, "TempFilesDirectory").value_or("")));
    tempFilesDirectory_->setModified(false);
    return;
  }
  // A directory from browse() is not in the field yet; for typed text this changes nothing
  // visible.
  tempFilesDirectory_->setText(directory);
  defaults_.setObject("TempFilesDirectory", PlistValue(pathFromQString(directory)));
  save();
}

void PreferencesWindow::browse() {
  // Qt's own dialog, like the open and save panels, so that it behaves the
  // same on every desktop.
  QString chosen =
      QFileDialog::getExistingDirectory(this, localizedText("PreferencesUnpackInto"), tempFilesDirectory_->text(),
                                        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // An empty result means the dialog was cancelled: field, setting and message stay as they were.
  if (!chosen.isEmpty()) chooseTempFilesDirectory(chosen);
}

}  // namespace unfurl::desktop
