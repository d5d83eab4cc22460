// Progress and cancel while a tool runs. The task runner asks the monitor
// about every 50 ms; once a tool has run for half a second a window
// shows what runs and for how long, how far it has read the archive (a bar
// with the percent, the speed and the time left; a busy bar where that
// cannot be known), with a Cancel button. Esc asks whether to cancel.
// Events are processed at every question so the program stays responsive:
// once the window is up the other windows take input too (their work waits
// in the queue behind the run); before, user input waits.
#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "desktop/elided_label.h"
#include "utils/read_progress.h"
#include "utils/task_monitor.h"


namespace unfurl::desktop {

class ProgressWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressWindow(QWidget* parent = nullptr);

  /// A new run: what it does, its command line, and the name of the
  /// archive for the title (empty for none).
  void begin(const QString& what, const QString& command, const QString& subject = QString());
  void setElapsed(double seconds);
  /// How far the run has come; a busy bar when that is unknown.
  void setProgress(const ProgressEstimate& estimate);
  /// The run has ended: a cancel question still open goes.
  void end();

  QPushButton* cancelButton() const { return cancel_; }
  ElidedLabel* whatLabel() const { return what_; }
  /// The command line that runs (elided; whole as its text).
  ElidedLabel* commandLabel() const { return command_; }
  QProgressBar* progressBar() const { return bar_; }
  /// The speed and the time left ("12.3 MB/s, 0:07 left"), empty when unknown.
  QLabel* rateLabel() const { return rate_; }
  /// The question Esc asked, while it is open.
  QMessageBox* cancelQuestion() const { return question_; }
  bool cancelRequested() const { return cancelRequested_; }

 protected:
  /// Closing the window asks for a cancel, as the button does.
  void closeEvent(QCloseEvent* event) override;
  /// Esc asks whether to cancel.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void requestCancel();
  void askToCancel();

  ElidedLabel* what_;
  ElidedLabel* command_;
  QProgressBar* bar_;
  QLabel* rate_;
  QLabel* elapsed_;
  QPushButton* cancel_;
  QPointer<QMessageBox> question_;
  bool cancelRequested_ = false;
};

/// A shell command line as it reads, its quoting taken away: a word in
/// double quotes or with escaped spaces ("a b", a\ b) shows as a b. What
/// the progress window shows of the command that runs.
std::string plainCommandText(const std::string& commandLine);

class ProgressMonitor : public TaskMonitor {
 public:
  explicit ProgressMonitor(double showAfterSeconds = 0.5) : showAfter_(showAfterSeconds) {}

  /// What the next tools work on ("Unpacking a.tar.gz"); empty to show the
  /// command alone.
  void setContext(std::string context) { context_ = std::move(context); }
  /// What the window's title names while the next tools run, asked for
  /// when a tool starts (the archive being made is known only once the save
  /// panel has answered); unset, the file the tool reads.
  void setSubject(std::function<std::string()> subject) { subject_ = std::move(subject); }

  void taskReads(const std::string& path) override;
  void taskProcessGroup(int group) override;
  void taskStarted(const std::string& launchPath, const std::vector<std::string>& arguments) override;
  bool shouldCancel(double elapsedSeconds) override;
  void taskEnded() override;

  ProgressWindow& window() { return window_; }
  bool running() const { return running_; }
  /// Cancels the running tool, and every later one at once: Unfurl is
  /// quitting.
  void cancelEveryTool() { cancelEveryTool_ = true; }

 private:
  double showAfter_;
  std::string context_;
  std::function<std::string()> subject_;
  std::string command_;
  bool running_ = false;
  bool cancelEveryTool_ = false;
  ReadProgress progress_;
  ProgressWindow window_;
};

}  // namespace unfurl::desktop
