#include "desktop/report_windows.h"

#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "desktop/style.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"
#include "utils/color.h"

namespace unfurl::desktop {

ReportWindow::ReportWindow(Kind kind, QWidget* parent) : QWidget(parent, Qt::Window) {
  bool error = kind == Kind::Error;
  setWindowTitle(error ? localizedText("ErrorWindowTitle") : localizedText("DebugWindowTitle"));
  setObjectName(error ? QStringLiteral("errorWindow") : QStringLiteral("debugWindow"));
  auto* layout = new QVBoxLayout(this);
  if (error) {
    messageField_ = new QLineEdit(this);
    messageField_->setObjectName(QStringLiteral("errorTextField"));
    messageField_->setReadOnly(true);
    messageField_->setAccessibleName(localizedText("FailureFieldName"));
    layout->addWidget(messageField_);
  }
  textView_ = new QPlainTextEdit(this);
  textView_->setObjectName(error ? QStringLiteral("errorTextView") : QStringLiteral("debugTextView"));
  textView_->setReadOnly(true);
  textView_->setAccessibleName(error ? localizedText("ReportViewName") : localizedText("TraceViewName"));
  // Traces and tool output are laid out in columns; wrapping would break them.
  textView_->setLineWrapMode(QPlainTextEdit::NoWrap);
  textView_->setFont(fixedPitchFont(10.0));
  setTextBackground(*textView_, qtColor(tanTextBackgroundColor()));
  layout->addWidget(textView_);
  addCloseControls(*this, *layout);
  keepOnScreen(*this);
  resize(error ? 560 : 680, error ? 300 : 420);
}

void ReportWindow::present(const std::string& message, const std::string& text) {
  if (messageField_ != nullptr) {
    const QString shown = toQString(message);
    messageField_->setText(shown);
    messageField_->setCursorPosition(0);
    messageField_->setToolTip(shown);
  }
  textView_->setPlainText(toQString(text));
  desktop::present(*this);
}

}  // namespace unfurl::desktop
