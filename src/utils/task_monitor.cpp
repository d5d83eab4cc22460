/*
 * Holds one process-wide monitor pointer, null until set and never deleted here.
 */
#include "utils/task_monitor.h"

namespace unfurl {
namespace {
TaskMonitor* installed = nullptr;
}  // namespace

void setTaskMonitor(TaskMonitor* monitor) { installed = monitor; }
TaskMonitor* currentTaskMonitor() { return installed; }

}  // namespace unfurl
