// The two report windows: the error window (what failed, in one line, and
// the tool's standard error below) and the debug window (the trace of a
// command before it runs). Neither is shown at launch; closing one only
// hides it, so the controller can bring it up again.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

namespace unfurl::desktop {

class ReportWindow : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { Error, Debug };
  explicit ReportWindow(Kind kind, QWidget* parent = nullptr);

  /// The one-line message (the error window only; null for the debug one).
  QLineEdit* messageField() const { return messageField_; }
  QPlainTextEdit* textView() const { return textView_; }

 private:
  QLineEdit* messageField_ = nullptr;
  QPlainTextEdit* textView_ = nullptr;
};

}  // namespace unfurl::desktop
