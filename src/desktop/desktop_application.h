// The application object: Qt's main loop with one queue of work. Posted
// calls, opened files, compression requests, menu commands and quitting all
// wait in that queue and run one at a time, in order; while one runs (even
// inside a dialog's or the progress window's event processing) the next
// waits.
//
// Every way of quitting goes through terminate(), which asks the
// controller: the Quit command, closing the main window, SIGTERM / SIGINT /
// SIGHUP, and the session ending. A signal, and a session ending without
// questions, first stop everything (stopEverything).
#pragma once

#include <QObject>
#include <QSessionManager>
#include <algorithm>
#include <deque>
#include <functional>
#include <iosfwd>

#include "desktop/alert_panels.h"
#include "desktop/single_instance.h"
#include "desktop/termination_signals.h"
#include "ui/ui.h"

namespace unfurl::desktop {

class DesktopApplication : public QObject, public ui::Application {
  Q_OBJECT

 public:
  DesktopApplication(MessageBoxAlertPanels& alerts, std::ostream& err, QObject* parent = nullptr);

  void setDelegate(ui::ApplicationDelegateInterface* delegate) override { delegate_ = delegate; }
  /// The instance's listening side: told to hold requesters off while a
  /// quit is being decided, closed once it is decided.
  void setInstanceServer(InstanceServer* server) { server_ = server; }

  /// Asks the delegate; when it agrees, ends the main loop. Queued work
  /// still waiting is dropped then.
  void terminate() override;
  /// Queued behind the work already waiting.
  void performAfterDelay(std::function<void()> call) override { enqueue(std::move(call), false); }

  /// Queues a request (files to open, a compression...). Requests queued
  /// before a quit are carried out before it.
  void enqueueRequest(std::function<void()> request) { enqueue(std::move(request), true); }
  /// Quit as the user asked for it: the controller may ask.
  void requestQuit();
  /// Quit with nobody to answer (a signal): questions are answered so that
  /// nothing is lost (see MessageBoxAlertPanels::setUnattended).
  void requestUnattendedQuit();

  /// How the work that runs now is stopped (the running tool cancelled, as
  /// the progress window's Cancel does).
  void setStopRunningWork(std::function<void()> stop) { stopRunningWork_ = std::move(stop); }
  /// Quit at once, as for SIGTERM: the running tool is cancelled, every
  /// request still waiting is dropped (its requester answered as
  /// cancelled), nothing is asked, and what was unpacked stays.
  void stopEverything();
  /// Whether stopEverything was called: requests are dropped from then on.
  bool stopping() const { return stopping_; }
  /// The signal that ended the loop (0 for none), for the front end to
  /// raise again once it is done.
  int quitSignal() const { return quitSignal_; }
  /// Runs Qt's main loop until terminate() ends it.
  int exec();

  bool terminated() const { return terminated_; }
  /// Whether requests wait in the queue (behind the one that runs).
  bool hasQueuedRequests() const {
    return std::any_of(queue_.begin(), queue_.end(), [](const Work& work) { return work.isRequest; });
  }
  /// Whether a piece of queued work is running now.
  bool busy() const { return busy_; }

 private:
  struct Work {
    std::function<void()> run;
    bool isRequest = false;
  };

  void enqueue(std::function<void()> run, bool isRequest);
  void scheduleDispatch();
  void dispatch();
  void quitWhenRequestsAreDone(bool unattended);
  void commitData(QSessionManager& manager);
  void loopEnding();
  void endLoop();

  MessageBoxAlertPanels& alerts_;
  std::ostream& err_;
  ui::ApplicationDelegateInterface* delegate_ = nullptr;
  std::function<void()> stopRunningWork_;
  bool stopping_ = false;
  int quitSignal_ = 0;
  InstanceServer* server_ = nullptr;
  TerminationSignals signals_;
  std::deque<Work> queue_;
  bool busy_ = false;
  bool terminated_ = false;
  bool dispatchScheduled_ = false;
  // Only a running main loop is ended: asking Qt to quit with none running
  // would make the next dialog's loop return at once.
  bool inMainLoop_ = false;
};

}  // namespace unfurl::desktop
