// A task runner for driving the controller in tests: it records every run
// the controller asks for and either runs it for real or answers what the
// test scripted.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "utils/task.h"

namespace unfurl::test {

/// One run as the controller asked for it.
struct RecordedTask {
  TaskRequest request;
  /// The directory the request's descriptor was open on when it ran (read
  /// through /proc/self/fd); empty when it had none.
  std::string descriptorDirectory;
};

class RecordingTaskRunner : public TaskRunner {
 public:
  /// Records the request, then answers the first scripted result (with the
  /// request echoed in it) or, when none is left, runs it for real.
  TaskResult run(const TaskRequest& request) override;

  std::vector<RecordedTask> tasks;
  /// Answers for the next runs, in order: their standard error and status.
  std::deque<TaskResult> scripted;
};

}  // namespace unfurl::test
