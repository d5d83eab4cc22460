// The two report windows: the error window (what failed, in one line, and
// the tool's standard error below) and the debug window (the trace of a
// command before it runs), and the reports of ui::Reports shown in them.
// Neither is shown at launch; closing one only hides it, so the next report
// brings it up again. Their text views are in the user's fixed-pitch font
// at ten points on the tan background.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <string>

#include "ui/ui.h"

namespace unfurl::desktop {

class ReportWindow : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { Error, Debug };
  explicit ReportWindow(Kind kind, QWidget* parent = nullptr);

  /// The one-line message (the error window only; null for the debug one).
  QLineEdit* messageField() const { return messageField_; }
  QPlainTextEdit* textView() const { return textView_; }

  /// Replaces the message (when the window has its field) and the text
  /// wholly, then brings the window up in front.
  void present(const std::string& message, const std::string& text);

 private:
  QLineEdit* messageField_ = nullptr;
  QPlainTextEdit* textView_ = nullptr;
};

/// A failure's report in the error window, a trace in the debug window.
class ReportWindows : public ui::Reports {
 public:
  ReportWindows(ReportWindow& errors, ReportWindow& debug) : errors_(errors), debug_(debug) {}
  void showFailure(const std::string& message, const std::string& details) override {
    errors_.present(message, details);
  }
  void showTrace(const std::string& trace) override { debug_.present(std::string(), trace); }

 private:
  ReportWindow& errors_;
  ReportWindow& debug_;
};

}  // namespace unfurl::desktop
