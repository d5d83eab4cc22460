// The open and save panels as Qt's own file dialogs (not the platform's:
// the save panel must add the required file type before the dialog asks
// whether to replace an existing file, which only Qt's dialog lets us do,
// and both then behave the same on every desktop).
#pragma once

#include <QCoreApplication>
#include <QFileDialog>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "foundation/user_defaults.h"
#include "ui/ui.h"

namespace unfurl::desktop {

/// The name filters for archives with these extensions (without dots):
/// "Archives (*.tar.gz *.zip ...)" then "All files (*)". Extensions that a
/// filter cannot hold (blanks, parentheses) and repeats are left out; they
/// still open through "All files".
QStringList archiveNameFilters(const std::vector<std::string>& types);

class FileDialogOpenPanel : public ui::OpenPanel {
 public:
  void setAllowsMultipleSelection(bool allows) override { multiple_ = allows; }
  int runModalForDirectory(const std::string& directory, const std::optional<std::string>& file,
                           const std::vector<std::string>& types) override;
  std::vector<std::string> filenames() const override { return filenames_; }

  /// Keeps the folder of the files last chosen in the setting
  /// OpenPanelDirectory of `defaults` (saved at once), and opens there the
  /// next time, in this run and later ones, while it exists; the folder
  /// the caller gives is used otherwise. Null: nothing is remembered.
  void rememberFolderIn(UserDefaults* defaults) { defaults_ = defaults; }

 private:
  bool multiple_ = false;
  UserDefaults* defaults_ = nullptr;
  std::vector<std::string> filenames_;
};

/// A save dialog that appends ".<type>" to a chosen name lacking it before
/// it checks for an existing file, so the overwrite question is about the
/// file that will really be written.
class RequiredTypeSaveDialog : public QFileDialog {
  Q_OBJECT

 public:
  RequiredTypeSaveDialog(const QString& title, const QString& directory, const QString& requiredType);

  void accept() override;

 private:
  QString requiredType_;
};

class FileDialogSavePanel : public ui::SavePanel {
 public:
  void setTitle(const std::string& title) override { title_ = title; }
  void setRequiredFileType(const std::string& type) override { type_ = type; }
  int runModalForDirectory(const std::string& directory, const std::string& file) override;
  std::string filename() const override { return filename_; }
  /// With the offer on, the dialog has an "Encrypt with a password" box;
  /// ticked, the password is then asked for twice.
  void setOffersEncryption(bool offers) override { offersEncryption_ = offers; }
  std::optional<Secret> takeEncryptionPassword() override;

  /// The answer of the next run, given on the command line (--save-as):
  /// no dialog is shown then. Used once.
  void setPresetAnswer(std::optional<std::string> path) { preset_ = std::move(path); }

 private:
  std::string title_;
  std::string type_;
  std::string filename_;
  std::optional<std::string> preset_;
  bool offersEncryption_ = false;
  std::optional<Secret> password_;
};

}  // namespace unfurl::desktop
