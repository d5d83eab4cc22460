/*
 * Shows how far a running tool has come and lets the user cancel it, without a thread of its own.
 * ProgressMonitor takes the task's events: taskStarted() prepares the window, shouldCancel()
 * refreshes it and processes Qt events for a moment, and taskEnded() puts it away. Clicks are
 * handled inside that event processing; a cancel only sets a flag in the window, which
 * shouldCancel() returns to its caller. The window therefore stays responsive only while
 * shouldCancel() is called often.
 */
#include "desktop/progress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "desktop/elided_label.h"
#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "desktop/window_keys.h"

namespace unfurl::desktop {
namespace {

// The bar counts in tenths of a percent, so that a slow run still moves.
constexpr int kBarSteps = 1000;

}  // namespace

// Strips one level of shell quoting for display: tar -xf 'my file.tar' becomes tar -xf my
// file.tar. Word boundaries are lost, so the result must not be run. An unclosed quote is no
// error; it simply lasts to the end of the text.
std::string plainCommandText(const std::string& commandLine) {
  std::string plain;
  plain.reserve(commandLine.size());
  enum class Quote { None, Single, Double } quote = Quote::None;
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    const bool last = i + 1 == commandLine.size();
    switch (quote) {
      case Quote::None:
        // The character after the backslash is taken as it stands, and a backslash at the very end
        // is kept. Thus 'it'\''s' comes out as it's: the quote closes, \' adds the apostrophe, and
        // a new quote opens.
        if (c == '\\' && !last) {
          plain += commandLine[++i];
        } else if (c == '\'') {
          quote = Quote::Single;
        } else if (c == '"') {
          quote = Quote::Double;
        } else {
          plain += c;
        }
        break;
      case Quote::Single:
        // Within single quotes a backslash is an ordinary character; only the next single quote
        // ends the section.
        if (c == '\'') {
          quote = Quote::None;
        } else {
          plain += c;
        }
        break;
      case Quote::Double:
        // Within double quotes a backslash escapes only these four characters: \$ gives $, while
        // \n keeps its backslash.
        if (c == '\\' && !last && std::string_view("\\\"$`").find(commandLine[i + 1]) != std::string_view::npos) {
          plain += commandLine[++i];
        } else if (c == '"') {
          quote = Quote::None;
        } else {
          plain += c;
        }
        break;
    }
  }
  return plain;
}

ProgressWindow::ProgressWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName(QStringLiteral("progressWindow"));
  setWindowTitle(QStringLiteral("Unfurl"));  // the name, in every language
  // Not modal: the main window's menus, Preferences and Quit stay usable
  // during a run; what they ask for waits in the queue behind it.
  setWindowModality(Qt::NonModal);
  // Both hold names of any length: elided in the middle, so that the
  // window never grows past the screen and Cancel stays in view.
  what_ = new ElidedLabel(this);
  what_->setObjectName(QStringLiteral("what"));
  command_ = new ElidedLabel(this);
  command_->setObjectName(QStringLiteral("command"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progressBar"));
  bar_->setTextVisible(true);
  bar_->setAccessibleName(localizedText("ProgressBarName"));
  rate_ = new QLabel(this);
  rate_->setObjectName(QStringLiteral("rate"));
  rate_->setTextFormat(Qt::PlainText);
  elapsed_ = new QLabel(this);
  cancel_ = new QPushButton(localizedText("TempDirectoryDeleteCancelButton"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  auto* figures = new QHBoxLayout;
  figures->addWidget(rate_, 1);
  figures->addWidget(elapsed_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(what_);
  layout->addWidget(command_);
  layout->addWidget(bar_);
  layout->addLayout(figures);
  layout->addLayout(buttons);
  // The button cancels at once; only Escape goes through the question in askToCancel().
  connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::requestCancel);
  keepOnScreen(*this);
}

void ProgressWindow::begin(const QString& what, const QString& command, const QString& subject) {
  // Closes a question left from an earlier run, whose answer would otherwise cancel this one.
  end();
  cancelRequested_ = false;
  cancel_->setEnabled(true);
  cancel_->setText(localizedText("TempDirectoryDeleteCancelButton"));
  setWindowTitle(subject.isEmpty() ? QStringLiteral("Unfurl")
                                   : localizedText("ProgressWindowTitle", {toStdString(elidedInTheMiddle(subject))}));
  what_->setText(what);
  command_->setText(command);
  // An empty estimate gives the busy bar until the first sample arrives.
  setProgress({});
  setElapsed(0);
}

void ProgressWindow::setElapsed(double seconds) {
  // Fractions of a second are cut off: 125.7 becomes 125, shown as 2 minutes and "05" seconds.
  int whole = static_cast<int>(seconds);
  elapsed_->setText(localizedText(
      "ProgressWindowRunningFor",
      {std::to_string(whole / 60), toStdString(QStringLiteral("%1").arg(whole % 60, 2, 10, QLatin1Char('0')))}));
}

void ProgressWindow::setProgress(const ProgressEstimate& estimate) {
  if (!estimate.fraction) {
    // A busy bar: nothing says how far the tool has come.
    bar_->setRange(0, 0);
    rate_->clear();
    return;
  }
  bar_->setRange(0, kBarSteps);
  // The clamp keeps the value within the bar's range. A fraction of 0.4567 gives step 457, while
  // the text below cuts down to 45, so 0.999 still reads 99.
  bar_->setValue(static_cast<int>(std::lround(std::clamp(*estimate.fraction, 0.0, 1.0) * kBarSteps)));
  bar_->setFormat(
      localizedText("ProgressPercent", {toStdString(QLocale().toString(static_cast<int>(*estimate.fraction * 100)))}));
  // A tool that has stopped reading (it writes what it read) shows no speed.
  if (!estimate.bytesPerSecond || *estimate.bytesPerSecond <= 0) {
    rate_->clear();
    return;
  }
  const QString rate = QLocale().formattedDataSize(static_cast<qint64>(std::llround(*estimate.bytesPerSecond)), 1,
                                                   QLocale::DataSizeSIFormat);
  // Without an estimate of the time left, the speed stands alone.
  rate_->setText(estimate.secondsLeft ? localizedText("ProgressRateAndTimeLeft",
                                                      {toStdString(rate), formatDuration(*estimate.secondsLeft)})
                                      : localizedText("ProgressRate", {toStdString(rate)}));
}

void ProgressWindow::end() {
  // Closing the question from here does not cancel the run, since only its stop button calls
  // requestCancel().
  if (question_) {
    question_->close();
    question_->deleteLater();
  }
}

// Stops nothing itself: the flag is seen when shouldCancel() next returns, and the button stays
// disabled until begin() resets both. Calling it again changes nothing.
void ProgressWindow::requestCancel() {
  cancelRequested_ = true;
  cancel_->setEnabled(false);
  cancel_->setText(localizedText("ProgressCancelling"));
}

void ProgressWindow::askToCancel() {
  // One question at a time, and none once a cancel is already under way.
  if (cancelRequested_ || (question_ && question_->isVisible())) return;
  auto* box = new QMessageBox(QMessageBox::Question, windowTitle(), localizedText("CancelQuestion"),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("cancelQuestion"));
  box->setInformativeText(localizedText("CancelQuestionNote"));
  QPushButton* stop = box->addButton(localizedText("CancelQuestionCancel"), QMessageBox::DestructiveRole);
  QPushButton* keep = box->addButton(localizedText("CancelQuestionContinue"), QMessageBox::RejectRole);
  // Enter and Escape both keep the tool running, so pressing Escape twice in the progress window
  // opens the question and dismisses it again.
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* button) {
    if (button == stop) requestCancel();
  });
  question_ = box;
  // Not exec(): the tool keeps being watched while the question is open.
  box->open();
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    askToCancel();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
  // The window goes when the tool has ended, not before.
  event->ignore();
  // Closing the window counts as Cancel, without the question that Escape brings up.
  requestCancel();
}

// This and taskProcessGroup() feed the estimator that shouldCancel() samples.
void ProgressMonitor::taskReads(const std::string& path) { progress_.watch(path); }

void ProgressMonitor::taskProcessGroup(int group) { progress_.start(group); }

// Prepares the window but does not show it; shouldCancel() does that once showAfter_ seconds have
// passed, so shorter runs do not flash a window. For /bin/sh with "-c" and a command line, the
// last argument is the text shown.
void ProgressMonitor::taskStarted(const std::string& launchPath, const std::vector<std::string>& arguments) {
  running_ = true;
  // The shell's command line is what the user recognises, not /bin/sh.
  command_ = arguments.empty() ? launchPath : arguments.back();
  std::string what = context_.empty() ? toStdString(localizedText("ProgressWorking")) : context_;
  window_.begin(toQString(what), toQString(plainCommandText(command_)),
                toQString(subject_ ? subject_() : progress_.fileName()));
}

bool ProgressMonitor::shouldCancel(double elapsedSeconds) {
  // running_ keeps a call made after taskEnded() from bringing the window back.
  if (!window_.isVisible() && elapsedSeconds >= showAfter_ && running_) {
    window_.show();
    window_.raise();
    window_.activateWindow();
  }
  if (window_.isVisible()) {
    window_.setElapsed(elapsedSeconds);
    window_.setProgress(progress_.sample(elapsedSeconds));
    // Delivers the clicks and key presses that may request a cancel, for about 20 ms at most.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  } else {
    // With no progress window up, user input is left in Qt's queue and not lost; it is delivered
    // once events are processed without this flag.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  }
  // Read after the events, so a click handled just above counts in this same call. The window's
  // flag stays set until the next begin().
  return window_.cancelRequested() || cancelEveryTool_;
}

void ProgressMonitor::taskEnded() {
  running_ = false;
  progress_.stop();
  window_.end();
  // hide() would ask closeEvent; the window is simply put away.
  window_.setVisible(false);
}

}  // namespace unfurl::desktop
