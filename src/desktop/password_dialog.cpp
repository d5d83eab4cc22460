/*
 * Builds the two password dialogs and runs the one for existing archives whenever the panel is
 * asked. The panel makes a fresh dialog for each question, blocks in exec() and moves the password
 * out of the field only after acceptance; the dialog's destructor then empties the field. In both
 * dialogs OK is held back twice, by the button's enabled state and by a test in the accepted
 * handler. Only the show-password choice passes from one question to the next, in a member of the
 * panel.
 */
#include "desktop/password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "desktop/elided_label.h"
#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"

namespace unfurl::desktop {
namespace {

// The field's text as UTF-8, the field then emptied. Qt's own copies of a
// QString cannot be wiped; the bytes taken here are.
Secret takeText(QLineEdit* field) {
  QByteArray bytes = field->text().toUtf8();
  Secret secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  // Wiped only after the Secret has been built, because it is built from a view into this very
  // buffer; filling it earlier would hand over zeros.
  bytes.fill('\0');
  field->clear();
  return secret;
}

QLineEdit* maskedField(QWidget* parent, const char* objectName) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(objectName));
  field->setEchoMode(QLineEdit::Password);
  // No input method may keep what is typed.
  field->setAttribute(Qt::WA_InputMethodEnabled, false);
  return field;
}

}  // namespace

PasswordDialog::PasswordDialog(const QString& archiveName, bool afterWrongPassword, QWidget* parent,
                               bool showPassword, bool shownToOtherUsers)
    : QDialog(parent) {
  setObjectName(QStringLiteral("passwordDialog"));
  // The window manager cuts a long title at its end: the name is shortened
  // in its middle first, and the label below says it whole.
  setWindowTitle(localizedText("PasswordFor", {toStdString(elidedInTheMiddle(archiveName))}));
  auto* layout = new QVBoxLayout(this);
  auto* label = new ElidedLabel(localizedText("PasswordFor", {toStdString(archiveName)}), this);
  label->setObjectName(QStringLiteral("passwordFor"));
  layout->addWidget(label);
  field_ = maskedField(this, "passwordField");
  field_->setAccessibleName(localizedText("PasswordFieldName"));
  label->setBuddy(field_);
  // After a wrong password: a warning beside the field, in bold with the
  // style's warning sign, and told to a screen reader with the field.
  wrong_ = new QLabel(localizedText("WrongPassword"), this);
  wrong_->setObjectName(QStringLiteral("wrongPassword"));
  QFont bold = wrong_->font();
  bold.setBold(true);
  wrong_->setFont(bold);
  auto* sign = new QLabel(this);
  sign->setObjectName(QStringLiteral("wrongPasswordSign"));
  const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
  sign->setAccessibleName(localizedText("PasswordWarningName"));
  // Sign and label are created on a first try too and merely hidden, so wrongPasswordLabel() never
  // returns null.
  sign->setVisible(afterWrongPassword);
  wrong_->setVisible(afterWrongPassword);
  if (afterWrongPassword) field_->setAccessibleDescription(localizedText("WrongPassword"));
  auto* row = new QHBoxLayout;
  row->addWidget(field_, 1);
  row->addWidget(sign);
  row->addWidget(wrong_);
  layout->addLayout(row);
  show_ = new QCheckBox(localizedText("ShowPassword"), this);
  show_->setObjectName(QStringLiteral("showPassword"));
  layout->addWidget(show_);
  // Connected before setChecked() below: ticking the box there emits toggled, which unmasks the
  // field. With showPassword false the state does not change, no signal comes, and the field keeps
  // the mask it was made with.
  connect(show_, &QCheckBox::toggled, this,
          [this](bool shown) { field_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
  show_->setChecked(showPassword);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Outside this branch consent_ stays null, which the accepted handler below and askPassword()
  // both read as no consent being needed.
  if (shownToOtherUsers) {
    visibleWarning_ = new QLabel(localizedText("VisiblePasswordWarning"), this);
    visibleWarning_->setObjectName(QStringLiteral("visiblePasswordWarning"));
    visibleWarning_->setWordWrap(true);
    layout->addWidget(visibleWarning_);
    consent_ = new QCheckBox(localizedText("VisiblePasswordConsent"), this);
    consent_->setObjectName(QStringLiteral("visiblePasswordConsent"));
    layout->addWidget(consent_);
    QPushButton* ok = buttons_->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    // The box's state goes straight to setEnabled(), so unticking it disables OK again.
    connect(consent_, &QCheckBox::toggled, ok, &QPushButton::setEnabled);
  }
  layout->addWidget(buttons_);
  // Tests the box itself instead of relying on the button being disabled, so that an accepted
  // signal arriving any other way cannot close the dialog without the tick.
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (consent_ == nullptr || consent_->isChecked()) accept();
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  field_->setFocus();
  keepOnScreen(*this);
}

// Covers Cancel, where takePassword() is not called. The child widgets still exist here, as
// QWidget's destructor deletes them after this body.
PasswordDialog::~PasswordDialog() { field_->clear(); }

// A second call yields an empty password, since the first one empties the field.
Secret PasswordDialog::takePassword() { return takeText(field_); }

NewPasswordDialog::NewPasswordDialog(const QString& archiveName, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("newPasswordDialog"));
  setWindowTitle(localizedText("EncryptTitle", {toStdString(elidedInTheMiddle(archiveName))}));
  auto* layout = new QVBoxLayout(this);
  auto* label = new ElidedLabel(localizedText("PasswordFor", {toStdString(archiveName)}), this);
  layout->addWidget(label);
  first_ = maskedField(this, "passwordField");
  label->setBuddy(first_);
  first_->setAccessibleName(localizedText("PasswordFieldName"));
  layout->addWidget(first_);
  auto* repeat = new QLabel(localizedText("RepeatPassword"), this);
  layout->addWidget(repeat);
  second_ = maskedField(this, "repeatField");
  second_->setAccessibleName(localizedText("RepeatPassword"));
  repeat->setBuddy(second_);
  layout->addWidget(second_);
  mismatch_ = new QLabel(localizedText("PasswordsDoNotMatch"), this);
  mismatch_->setObjectName(QStringLiteral("passwordsDiffer"));
  layout->addWidget(mismatch_);
  show_ = new QCheckBox(localizedText("ShowPassword"), this);
  show_->setObjectName(QStringLiteral("showPassword"));
  layout->addWidget(show_);
  connect(show_, &QCheckBox::toggled, this, [this](bool shown) {
    for (QLineEdit* field : {first_, second_}) field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  });
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons_);
  // check() keeps OK's enabled state up to date, so that state alone tells whether the two entries
  // may be accepted.
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (buttons_->button(QDialogButtonBox::Ok)->isEnabled()) accept();
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(first_, &QLineEdit::textChanged, this, &NewPasswordDialog::check);
  connect(second_, &QLineEdit::textChanged, this, &NewPasswordDialog::check);
  // No textChanged has come yet; with both fields empty this first call hides the mismatch label
  // and disables OK.
  check();
  first_->setFocus();
  keepOnScreen(*this);
}

NewPasswordDialog::~NewPasswordDialog() {
  first_->clear();
  second_->clear();
}

// Runs on every change of either field. "abc" and "" give no message but keep OK off, as the
// repeat has not been started; "abc" and "ab" show the message; "abc" twice hides it and enables
// OK.
void NewPasswordDialog::check() {
  const bool same = first_->text() == second_->text();
  mismatch_->setVisible(!same && !second_->text().isEmpty());
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(same && !first_->text().isEmpty());
}

Secret NewPasswordDialog::takePassword() {
  // The repeat goes first: clear() runs check() through textChanged, and an empty second field
  // hides the mismatch label. Emptying the first field before it would make the label appear.
  second_->clear();
  return takeText(first_);
}

ui::PasswordAnswer DialogPasswordPanel::askPassword(const std::string& archiveName, bool afterWrongPassword,
                                                   bool shownToOtherUsers) {
  PasswordDialog dialog(toQString(archiveName), afterWrongPassword, nullptr, showPassword_, shownToOtherUsers);
  ui::PasswordAnswer answer;
  const auto consented = [&dialog] {
    return dialog.visiblePasswordConsent() == nullptr || dialog.visiblePasswordConsent()->isChecked();
  };
  // Anything but acceptance counts as Cancelled, and then no password is taken from the field.
  if (dialog.exec() == QDialog::Accepted && consented()) {
    answer.kind = ui::PasswordAnswer::Kind::Given;
    // Has to happen while the dialog lives, because its destructor clears the field.
    answer.password = dialog.takePassword();
  } else {
    answer.kind = ui::PasswordAnswer::Kind::Cancelled;
  }
  // Read after a cancel as well, so the toggle is remembered whichever way the dialog ended.
  showPassword_ = dialog.showPasswordBox()->isChecked();
  return answer;
}

}  // namespace unfurl::desktop
