// The Compress dialog: one place to choose how a selection becomes an
// archive (its name, its folder, its kind, a password, a volume size),
// which the file manager's single "Compress…" action opens through
// `unfurl --compress FILE...`.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "foundation/secret.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace unfurl {
struct Configuration;
}

namespace unfurl::desktop {

class ElidedLabel;

/// A kind of archive the dialog offers: a service and what it can do.
struct ArchiveKind {
  std::string key;
  /// With its dot: ".tar.gz".
  std::string extension;
  bool encrypts = false;
  bool splits = false;
  bool splitsEncrypted = false;
};

/// The services of `configuration`, in key order.
std::vector<ArchiveKind> archiveKinds(const Configuration& configuration);

/// The kind the dialog starts with: zip, which every desktop opens and
/// which can be encrypted and split, else the first.
std::string preferredArchiveKind(const std::vector<ArchiveKind>& kinds);

class CompressDialog : public QDialog {
  Q_OBJECT

 public:
  /// `files`: the selection, absolute, from one folder (where the archive
  /// goes unless the user picks another).
  CompressDialog(const std::vector<std::string>& files, std::vector<ArchiveKind> kinds, QWidget* parent = nullptr);
  ~CompressDialog() override;

  /// What was chosen, once accepted.
  std::string archivePath() const;
  std::string serviceKey() const;
  /// 7-Zip's -v form ("100m"); empty when the archive is one file.
  std::string volumeSize() const;
  /// The password of an encrypted archive, asked for twice after OK; taken
  /// once.
  std::optional<Secret> takePassword();

  QLineEdit* nameField() const { return name_; }
  QLineEdit* folderField() const { return folder_; }
  QPushButton* chooseFolderButton() const { return chooseFolder_; }
  QComboBox* kindBox() const { return kind_; }
  QCheckBox* encryptBox() const { return encrypt_; }
  QCheckBox* splitBox() const { return split_; }
  QSpinBox* sizeField() const { return size_; }
  QComboBox* unitBox() const { return unit_; }
  QLabel* problemLabel() const { return problem_; }
  QDialogButtonBox* buttons() const { return buttons_; }

  void accept() override;

 private:
  const ArchiveKind& kind() const;
  void kindChanged(int previous);
  void updateChoices();
  /// What keeps the choice from being made, in the user's language; empty
  /// when it can be.
  QString problem() const;

  std::vector<ArchiveKind> kinds_;
  int shownKind_ = 0;
  ElidedLabel* what_;
  QLineEdit* name_;
  QLineEdit* folder_;
  QPushButton* chooseFolder_;
  QComboBox* kind_;
  QCheckBox* encrypt_;
  QCheckBox* split_;
  QSpinBox* size_;
  QComboBox* unit_;
  QLabel* problem_;
  QDialogButtonBox* buttons_;
  std::optional<Secret> password_;
};

}  // namespace unfurl::desktop
