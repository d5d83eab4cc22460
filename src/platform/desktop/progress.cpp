/*
 * Shows what a tool is doing and lets the user ask for a cancel. taskStarted() fills the window
 * without showing it, repeated shouldCancel() calls show it once the delay has passed and keep
 * events flowing, and taskEnded() puts it away. The button and the close box only set a flag in
 * the window; the tool's runner learns of it from the result of shouldCancel().
 */
#include "platform/desktop/progress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/desktop/qt_text.h"

namespace unfurl::desktop {

ProgressWindow::ProgressWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName(QStringLiteral("progressWindow"));
  setWindowTitle(QStringLiteral("Unfurl"));  // the name, in every language
  setWindowModality(Qt::ApplicationModal);
  what_ = new QLabel(this);
  what_->setTextFormat(Qt::PlainText);
  command_ = new QLabel(this);
  command_->setTextFormat(Qt::PlainText);
  command_->setWordWrap(false);
  command_->setMinimumWidth(380);
  elapsed_ = new QLabel(this);
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(elapsed_, 1);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(what_);
  layout->addWidget(command_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::requestCancel);
}

void ProgressWindow::begin(const QString& what, const QString& command) {
  // The same window serves one tool after another, so an earlier cancel must be cleared here, or
  // the next tool would be cancelled at its first question.
  cancelRequested_ = false;
  cancel_->setEnabled(true);
  cancel_->setText(tr("Cancel"));
  what_->setText(what);
  command_->setToolTip(command);
  // A long command loses its middle to fit the 380 pixels; the tool tip keeps it whole.
  command_->setText(command_->fontMetrics().elidedText(command, Qt::ElideMiddle, command_->minimumWidth()));
  setElapsed(0);
}

void ProgressWindow::setElapsed(double seconds) {
  // Fractions are cut off: 65.9 seconds become 65 and show as 1:05.
  int whole = static_cast<int>(seconds);
  elapsed_->setText(tr("Running for %1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0')));
}

void ProgressWindow::requestCancel() {
  cancelRequested_ = true;
  cancel_->setEnabled(false);
  cancel_->setText(tr("Cancelling…"));
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
  // The window goes when the tool has ended, not before.
  event->ignore();
  requestCancel();
}

void ProgressMonitor::taskStarted(const std::string& launchPath, const std::vector<std::string>& arguments) {
  running_ = true;
  // The shell's command line is what the user recognises, not /bin/sh.
  command_ = arguments.empty() ? launchPath : arguments.back();
  std::string what = context_.empty() ? toStdString(tr("Working…")) : context_;
  window_.begin(toQString(what), toQString(command_));
}

bool ProgressMonitor::shouldCancel(double elapsedSeconds) {
  if (!window_.isVisible() && elapsedSeconds >= showAfter_ && running_) {
    window_.show();
    window_.raise();
    window_.activateWindow();
  }
  // Visibility is asked again, so a window shown just above gets its time and its events in this
  // same call.
  if (window_.isVisible()) {
    window_.setElapsed(elapsedSeconds);
    // The window is modal: input reaches it and nothing else.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  } else {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  }
  // Read after the events were processed, so a click handled in this call is reported at once.
  return window_.cancelRequested();
}

void ProgressMonitor::taskEnded() {
  running_ = false;
  // hide() would ask closeEvent; the window is simply put away.
  window_.setVisible(false);
}

}  // namespace unfurl::desktop
