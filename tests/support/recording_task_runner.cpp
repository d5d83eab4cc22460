/*
 * Notes each task the controller asks for, with the directory its descriptor stood for at that
 * moment, before answering from the script or handing the request to a ProcessTaskRunner.
 */
#include "support/recording_task_runner.h"

#include <climits>
#include <unistd.h>

namespace unfurl::test {

TaskResult RecordingTaskRunner::run(const TaskRequest& request) {
  RecordedTask task{request, {}};
  // A negative descriptor means none was given. readlink writes no terminating NUL, so the text is
  // taken by the returned length.
  if (request.directoryDescriptor >= 0) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(request.directoryDescriptor);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length > 0) task.descriptorDirectory.assign(target, static_cast<std::size_t>(length));
  }
  tasks.push_back(std::move(task));
  if (scripted.empty()) return ProcessTaskRunner().run(request);
  TaskResult result = std::move(scripted.front());
  scripted.pop_front();
  result.launchPath = request.launchPath;
  result.currentDirectoryPath = request.directory;
  result.launchArguments = request.arguments;
  return result;
}

}  // namespace unfurl::test
