#include "desktop/desktop_application.h"

#include "desktop/texts.h"

#include <QApplication>
#include <QTimer>
#include <exception>
#include <ostream>

namespace unfurl::desktop {

DesktopApplication::DesktopApplication(MessageBoxAlertPanels& alerts, std::ostream& err, QObject* parent)
    : QObject(parent), alerts_(alerts), err_(err) {
  // Hidden report windows and panels must not keep the program alive, and
  // the main window's last close must ask first.
  QApplication::setQuitOnLastWindowClosed(false);
  connect(&signals_, &TerminationSignals::received, this, [this](int signal) {
    if (quitSignal_ == 0) quitSignal_ = signal;
    stopEverything();
    requestUnattendedQuit();
  });
  connect(qApp, &QGuiApplication::commitDataRequest, this, &DesktopApplication::commitData, Qt::DirectConnection);
  connect(qApp, &QCoreApplication::aboutToQuit, this, &DesktopApplication::loopEnding);
}

void DesktopApplication::enqueue(std::function<void()> run, bool isRequest) {
  if (terminated_ || (stopping_ && isRequest)) return;
  queue_.push_back(Work{std::move(run), isRequest});
  scheduleDispatch();
}

void DesktopApplication::scheduleDispatch() {
  if (dispatchScheduled_) return;
  dispatchScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    dispatchScheduled_ = false;
    dispatch();
  });
}

void DesktopApplication::dispatch() {
  // Called again from the nested event processing of a dialog or of the
  // progress window: the work in hand finishes first.
  if (busy_ || terminated_ || queue_.empty()) return;
  Work work = std::move(queue_.front());
  queue_.pop_front();
  busy_ = true;
  try {
    work.run();
  } catch (const std::exception& error) {
    err_ << "Unfurl: " << localizedString("InternalError", {error.what()}) << "\n" << std::flush;
  }
  busy_ = false;
  if (!queue_.empty()) scheduleDispatch();
}

void DesktopApplication::terminate() {
  if (terminated_) return;
  // Someone starting Unfurl while the quit question is open is asked to
  // come back: the answer decides whether this instance is still there.
  if (server_ != nullptr) server_->setAcceptingRequests(false);
  bool agreed = delegate_ == nullptr || delegate_->applicationShouldTerminate();
  if (!agreed) {
    if (server_ != nullptr) server_->setAcceptingRequests(true);
    return;
  }
  endLoop();
}

void DesktopApplication::endLoop() {
  terminated_ = true;
  if (server_ != nullptr) server_->close();
  queue_.clear();
  if (inMainLoop_) QCoreApplication::exit(0);
}

int DesktopApplication::exec() {
  if (terminated_) return 0;
  inMainLoop_ = true;
  int status = QApplication::exec();
  inMainLoop_ = false;
  return status;
}

void DesktopApplication::quitWhenRequestsAreDone(bool unattended) {
  // A request that was acknowledged is carried out before the quit, so a
  // file handed over a moment before Quit is not lost.
  for (const Work& work : queue_) {
    if (work.isRequest) {
      enqueue([this, unattended] { quitWhenRequestsAreDone(unattended); }, false);
      return;
    }
  }
  alerts_.setUnattended(unattended);
  terminate();
  alerts_.setUnattended(false);
}

void DesktopApplication::requestQuit() {
  enqueue([this] { quitWhenRequestsAreDone(false); }, false);
}

void DesktopApplication::requestUnattendedQuit() {
  enqueue([this] { quitWhenRequestsAreDone(true); }, false);
}

void DesktopApplication::stopEverything() {
  stopping_ = true;
  if (server_ != nullptr) server_->setAcceptingRequests(false);
  if (stopRunningWork_) stopRunningWork_();
  // Dropped work answers its requester as it goes.
  std::deque<Work> kept;
  std::deque<Work> dropped;
  for (Work& work : queue_) (work.isRequest ? dropped : kept).push_back(std::move(work));
  queue_ = std::move(kept);
  dropped.clear();
}

void DesktopApplication::commitData(QSessionManager& manager) {
  // The session is ending. With someone to ask, work in hand is not
  // interrupted (a tool may be writing; the session ends the process when
  // it must). Without, it ends as for SIGTERM.
  if (terminated_) return;
  bool interactive = manager.allowsInteraction();
  if (!interactive) {
    stopEverything();
    if (busy_) {
      requestUnattendedQuit();
      return;
    }
  }
  if (busy_) return;
  busy_ = true;
  alerts_.setUnattended(!interactive);
  bool agreed = delegate_ == nullptr || delegate_->applicationShouldTerminate();
  alerts_.setUnattended(false);
  busy_ = false;
  if (interactive) manager.release();
  if (!agreed) {
    manager.cancel();
    return;
  }
  endLoop();
}

void DesktopApplication::loopEnding() {
  // The loop ended some other way than through terminate(): the controller
  // still gets its say, without questions.
  if (terminated_) return;
  terminated_ = true;
  if (server_ != nullptr) server_->close();
  alerts_.setUnattended(true);
  if (delegate_ != nullptr) delegate_->applicationShouldTerminate();
  alerts_.setUnattended(false);
}

}  // namespace unfurl::desktop
