#include "desktop/alert_panels.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <ostream>

#include "desktop/qt_text.h"

namespace unfurl::desktop {
namespace {

// The message with a break opportunity (a zero-width space) every few
// characters of a run too long for a line, such as a long name in a path,
// which the label would otherwise cut at its right edge. Words and paths
// of ordinary length are left as they are: they wrap at their spaces,
// slashes and hyphens.
QString breakableText(const QString& text) {
  constexpr int kLongestRun = 40;
  QString out;
  out.reserve(text.size() + text.size() / kLongestRun);
  int run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const bool breaks = c.isSpace() || c == u'/' || c == u'-' || c == QChar(0x200B);
    run = breaks ? 0 : run + 1;
    // Never between the halves of a character outside the BMP.
    if (run > kLongestRun && !c.isLowSurrogate()) {
      out += QChar(0x200B);
      run = 1;
    }
    out += c;
  }
  return out;
}

}  // namespace

int MessageBoxAlertPanels::runAlertPanel(const std::string& title, const std::string& message,
                                         const std::string& defaultButton,
                                         const std::optional<std::string>& alternateButton,
                                         const std::optional<std::string>& otherButton) {
  std::string details;
  details.swap(details_);
  bool choice = alternateButton || otherButton;

  if (unattended_) {
    const std::string& answer = alternateButton.value_or(defaultButton);
    err_ << title << ": " << message;
    if (choice) err_ << " [" << answer << "]";
    err_ << "\n";
    if (!details.empty()) err_ << details << (details.back() == '\n' ? "" : "\n");
    err_.flush();
    return alternateButton ? 0 : 1;
  }

  QMessageBox box;
  box.setObjectName(QStringLiteral("alert"));
  box.setWindowTitle(toQString(title));
  // A path may hold "%" or "<b>": the message is shown exactly as it is.
  box.setTextFormat(Qt::PlainText);
  box.setText(breakableText(toQString(message)));
  box.setIcon(choice ? QMessageBox::Question : QMessageBox::Warning);
  if (!details.empty()) box.setDetailedText(toQString(details));

  QPushButton* primary = box.addButton(toQString(defaultButton), QMessageBox::AcceptRole);
  QPushButton* alternate =
      alternateButton ? box.addButton(toQString(*alternateButton), QMessageBox::ActionRole) : nullptr;
  QPushButton* other = otherButton ? box.addButton(toQString(*otherButton), QMessageBox::RejectRole) : nullptr;
  box.setDefaultButton(primary);
  // Escape and the window's close button take the most cautious answer:
  // "other" (the quit question's Cancel), else the alternate, else the
  // only button there is.
  box.setEscapeButton(other != nullptr ? other : (alternate != nullptr ? alternate : primary));
  box.exec();

  QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) clicked = box.escapeButton();
  if (clicked == primary) return 1;
  if (clicked == alternate) return 0;
  return -1;
}

}  // namespace unfurl::desktop
