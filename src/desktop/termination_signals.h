// SIGTERM, SIGINT and SIGHUP as a Qt signal: the handler only writes the
// signal number into a pipe, and the main loop reads it, so the quit runs
// on the main thread like every other request.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace unfurl::desktop {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  /// Installs the handlers. While several objects live, the newest one
  /// hears the signals; the previous handlers come back when the last goes.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 Q_SIGNALS:
  void received(int signalNumber);

 private:
  void readPipe();

  std::unique_ptr<QSocketNotifier> notifier_;
  int pipe_[2] = {-1, -1};
  int previousWriteEnd_ = -1;
};

}  // namespace unfurl::desktop
