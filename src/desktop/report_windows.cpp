/*
 * Builds the widgets of a report window for either kind: a read-only message line on top for
 * errors only, and a read-only text view that both kinds have. The kind is used up here and not
 * kept, so later code can tell the two apart only by whether the message field exists.
 */
#include "desktop/report_windows.h"

#include <QVBoxLayout>

#include "desktop/texts.h"
#include "desktop/window_keys.h"

namespace unfurl::desktop {

ReportWindow::ReportWindow(Kind kind, QWidget* parent) : QWidget(parent, Qt::Window) {
  bool error = kind == Kind::Error;
  setWindowTitle(error ? localizedText("ErrorWindowTitle") : localizedText("DebugWindowTitle"));
  setObjectName(error ? QStringLiteral("errorWindow") : QStringLiteral("debugWindow"));
  auto* layout = new QVBoxLayout(this);
  if (error) {
    // Made for the error kind alone; for the debug kind the pointer stays null, so test
    // messageField() before using it.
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
  layout->addWidget(textView_);
  addCloseControls(*this, *layout);
  keepOnScreen(*this);
  resize(error ? 560 : 680, error ? 300 : 420);
}

}  // namespace unfurl::desktop
