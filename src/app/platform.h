// What a front end fills in for the core: its settings and bundle, its
// panels, file viewer and task runner, and where a request's reports go.
// Everything is owned by the front end and only referred to.
#pragma once

#include "foundation/bundle.h"
#include "foundation/user_defaults.h"
#include "ui/ui.h"
#include "utils/task.h"

namespace unfurl {

struct Platform {
  UserDefaults& userDefaults;
  const Bundle& mainBundle;
  ui::Application& application;
  ui::AlertPanels& alertPanels;
  ui::OpenPanel& openPanel;
  ui::SavePanel& savePanel;
  ui::Workspace& workspace;
  /// Runs the tools.
  TaskRunner& taskRunner;
  /// Shows a command's trace and a failure's report.
  ui::Reports& reports;
  /// Asks for an archive's password; none: no one can be asked.
  ui::PasswordPanel* passwordPanel = nullptr;
};

}  // namespace unfurl
