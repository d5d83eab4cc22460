// A watcher of the running tool, for front ends that stay responsive while
// a tool runs and let the user cancel it (the desktop's progress window).
// Such a front end gives its monitor to its task runner (ProcessTaskRunner
// in utils/task.h). Without a monitor the task runner blocks quietly and
// passes the signals of a terminal's Ctrl+C (and hang-up, kill) on to the
// tool's process group.
#pragma once

#include <string>
#include <vector>

namespace unfurl {

class TaskMonitor {
 public:
  virtual ~TaskMonitor() = default;
  /// A tool was started with these arguments, in a session (and so a
  /// process group) of its own.
  virtual void taskStarted(const std::string& launchPath, const std::vector<std::string>& arguments) = 0;
  /// The file whose reading measures how far the next tool has come (the
  /// archive it opens; empty when there is none). Told before the tool
  /// starts (see ProcessTaskRunner).
  virtual void taskReads(const std::string& path) { (void)path; }
  /// The started tool's process group: the id of its leader, which makes a
  /// session of its own. Told right before taskStarted.
  virtual void taskProcessGroup(int group) { (void)group; }
  /// Called about every 50 ms while the tool runs, on the runner's (main)
  /// thread; true asks for the tool's whole process group to be ended
  /// (TERM, then KILL after a grace period).
  virtual bool shouldCancel(double elapsedSeconds) = 0;
  /// The tool has ended (also after a cancel).
  virtual void taskEnded() = 0;
};

}  // namespace unfurl
