// Progress and cancel while a tool runs. The task runner asks the monitor
// about every 50 ms; once a tool has run for half a second a modal window
// shows what runs and for how long, with a Cancel button. Events are
// processed at every question so the program stays responsive; before the
// window is up user input waits, so nothing new can start meanwhile.
#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <string>
#include <vector>

#include "utils/task_monitor.h"

namespace unfurl::desktop {

class ProgressWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressWindow(QWidget* parent = nullptr);

  void begin(const QString& what, const QString& command);
  void setElapsed(double seconds);
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* whatLabel() const { return what_; }
  bool cancelRequested() const { return cancelRequested_; }

 protected:
  /// Closing the window asks for a cancel, as the button does.
  void closeEvent(QCloseEvent* event) override;

 private:
  void requestCancel();

  QLabel* what_;
  QLabel* command_;
  QLabel* elapsed_;
  QPushButton* cancel_;
  bool cancelRequested_ = false;
};

class ProgressMonitor : public TaskMonitor {
  Q_DECLARE_TR_FUNCTIONS(unfurl::desktop::ProgressMonitor)

 public:
  explicit ProgressMonitor(double showAfterSeconds = 0.5) : showAfter_(showAfterSeconds) {}

  /// What the next tools work on ("Unpacking a.tar.gz"); empty to show the
  /// command alone.
  void setContext(std::string context) { context_ = std::move(context); }

  void taskStarted(const std::string& launchPath, const std::vector<std::string>& arguments) override;
  bool shouldCancel(double elapsedSeconds) override;
  void taskEnded() override;

  ProgressWindow& window() { return window_; }
  bool running() const { return running_; }

 private:
  double showAfter_;
  std::string context_;
  std::string command_;
  bool running_ = false;
  ProgressWindow window_;
};

}  // namespace unfurl::desktop
