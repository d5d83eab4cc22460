// The password dialogs: one that asks for the password of an archive being
// opened, and one that sets the password of a new archive (entered twice).
// Both mask what is typed unless "Show password" is ticked, and clear their
// fields as soon as the answer has been taken.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "foundation/secret.h"
#include "ui/ui.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace unfurl::desktop {

/// "Password for NAME", a masked field, Show password, OK and Cancel; on a
/// retry also "Wrong password". When the password will be shown to other
/// users (`shownToOtherUsers`: the tool takes it on its command line), a
/// warning says so and OK waits for its box to be ticked.
class PasswordDialog : public QDialog {
  Q_OBJECT

 public:
  /// `showPassword`: whether the password starts shown (as the user left
  /// the toggle the last time).
  PasswordDialog(const QString& archiveName, bool afterWrongPassword, QWidget* parent = nullptr,
                 bool showPassword = false, bool shownToOtherUsers = false);
  ~PasswordDialog() override;

  /// What was typed, taken out of the field (which is left empty).
  Secret takePassword();

  QLineEdit* passwordField() const { return field_; }
  QCheckBox* showPasswordBox() const { return show_; }
  QLabel* wrongPasswordLabel() const { return wrong_; }
  /// The warning and its box; null unless the password is shown to others.
  QLabel* visiblePasswordWarning() const { return visibleWarning_; }
  QCheckBox* visiblePasswordConsent() const { return consent_; }
  QDialogButtonBox* buttons() const { return buttons_; }

 private:
  QLineEdit* field_;
  QCheckBox* show_;
  QLabel* wrong_;
  QLabel* visibleWarning_ = nullptr;
  QCheckBox* consent_ = nullptr;
  QDialogButtonBox* buttons_;
};

/// The password of a new archive, typed twice: OK only once both fields
/// hold the same, non-empty password.
class NewPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit NewPasswordDialog(const QString& archiveName, QWidget* parent = nullptr);
  ~NewPasswordDialog() override;

  Secret takePassword();

  QLineEdit* passwordField() const { return first_; }
  QLineEdit* repeatField() const { return second_; }
  QDialogButtonBox* buttons() const { return buttons_; }

 private:
  void check();

  QLineEdit* first_;
  QLineEdit* second_;
  QCheckBox* show_;
  QLabel* mismatch_;
  QDialogButtonBox* buttons_;
};

/// Asks with a PasswordDialog, modal over the application. "Show
/// password" stays as the user left it from one try to the next.
class DialogPasswordPanel : public ui::PasswordPanel {
 public:
  ui::PasswordAnswer askPassword(const std::string& archiveName, bool afterWrongPassword,
                                 bool shownToOtherUsers) override;

 private:
  bool showPassword_ = false;
};

}  // namespace unfurl::desktop
