// The preferences window. The "Delete unpacked files on quit" checkbox is
// set and stored by the front end through the request handler (the quit
// decision's setting, whose failed save the core alerts); the other
// settings are stored here, each saved the moment it changes. Values shown
// are the saved ones, not a -Key Value given for this run.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "foundation/user_defaults.h"

namespace unfurl::desktop {

class PreferencesWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PreferencesWindow(UserDefaults& defaults, QWidget* parent = nullptr);

  QCheckBox* deleteFilesCheckbox() const { return deleteFiles_; }
  QCheckBox* debugCheckbox() const { return debug_; }
  QCheckBox* runTaskCheckbox() const { return runTask_; }
  QCheckBox* unpackNextToArchiveCheckbox() const { return unpackNextToArchive_; }
  QLineEdit* tempFilesDirectoryField() const { return tempFilesDirectory_; }
  QPushButton* browseButton() const { return browse_; }
  /// Says when a setting was refused or could not be saved; empty otherwise.
  QLabel* problemLabel() const { return problem_; }

  /// Stores `directory` as TempFilesDirectory when it is an existing
  /// directory given by an absolute path; otherwise says why not and keeps
  /// the setting.
  void chooseTempFilesDirectory(const QString& directory);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void saveBool(const char* key, bool value);
  void save();
  void browse();

  UserDefaults& defaults_;
  QCheckBox* deleteFiles_;
  QCheckBox* debug_;
  QCheckBox* runTask_;
  QCheckBox* unpackNextToArchive_;
  QLineEdit* tempFilesDirectory_;
  QPushButton* browse_;
  QLabel* problem_;
};

}  // namespace unfurl::desktop
