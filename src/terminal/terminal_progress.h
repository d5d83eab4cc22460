// The terminal's watcher of a running tool. When standard error is a
// terminal and a run passes one second, one line there shows how far the
// tool has read the archive (percent, speed, time left), or how long it has
// run when that cannot be known; the line is rewritten in place and cleared
// when the tool ends. A Ctrl+C (or a hang-up, a kill) while the tool runs
// cancels the run: the tool's process group is ended, and the request then
// removes what it had written.
#pragma once

#include <csignal>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "utils/read_progress.h"
#include "utils/signal_relay.h"
#include "utils/task_monitor.h"

namespace unfurl {
class Bundle;
}

namespace unfurl::terminal {

/// The words of the progress line, in the user's language.
struct ProgressWords {
  /// "%@ left", for the time left.
  std::string timeLeft = "%@ left";
  /// "running for %@", when how far it has come is unknown.
  std::string runningFor = "running for %@";
};

/// The progress line for `what` ("Unpacking a.tar.gz"), at most `width`
/// columns (counted as characters of UTF-8), cut at the end when longer.
std::string progressLine(const std::string& what, const ProgressEstimate& estimate, double elapsedSeconds,
                         const ProgressWords& words, std::size_t width);

/// The progress line's context: the localized `key` ("Unpacking %@") with
/// the last component of `path`, written as one line.
std::string progressContext(const Bundle& bundle, const std::string& key, const std::string& path);

/// Tells on `err` that the request on `subject` was cancelled.
void reportCancelled(std::ostream& err, const Bundle& bundle, const std::string& subject);

/// Flushes both streams and ends the program by `signal` with its default
/// action, as a program without a handler of its own would have ended.
void endBySignal(int signal, std::ostream& out, std::ostream& err);

class TerminalProgress : public TaskMonitor {
 public:
  /// Draws on `err` when `fd` (its descriptor) is a terminal.
  TerminalProgress(std::ostream& err, const Bundle& bundle, int fd = 2, double showAfterSeconds = 1.0);
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  /// What the next tools work on: the localized `key` ("Unpacking %@")
  /// with the last component of `path` (see progressContext), worded only
  /// when a line is first drawn, so that a run without a terminal reads no
  /// strings table for it.
  void setContext(std::string key, std::string path);

  void taskReads(const std::string& path) override;
  void taskProcessGroup(int group) override;
  void taskStarted(const std::string& launchPath, const std::vector<std::string>& arguments) override;
  bool shouldCancel(double elapsedSeconds) override;
  void taskEnded() override;

  /// The signal that stopped a run (0 when none came): no further request
  /// is to be carried out.
  int stoppedBySignal() const;

 private:
  void installHandlers();
  void restoreHandlers();
  void clearLine();
  // The words and the context in the user's language, looked up once a
  // line is to be drawn.
  void wordLine();

  std::ostream& err_;
  const Bundle& bundle_;
  int fd_;
  bool terminal_;
  double showAfter_;
  ProgressWords words_;
  bool wordsRead_ = false;
  std::string contextKey_;
  std::string contextPath_;
  std::string context_;
  ReadProgress progress_;
  std::size_t drawnWidth_ = 0;
  double lastDrawn_ = -1;
  bool installed_ = false;
  /// Ctrl+C and the other signals that end the job, noted as a cancel.
  ReplacedSignalActions actions_;
};

}  // namespace unfurl::terminal
