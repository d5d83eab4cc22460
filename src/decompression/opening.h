// Opening (unpacking) one matched archive into a fresh directory that the
// file viewer then shows, in five steps: what is refused before anything
// is made, the directory and the command, the run (again with a password
// when the tool asks for one), the check of what the tool wrote, and the
// placing of the result. The request's failures are not shown here: the
// outcome says what to tell and how, and the request handler tells it
// once, at the end of the request (app/requests.h). Only the debug traces
// go out as they happen, through `reports`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/request_outcome.h"
#include "config/configuration.h"
#include "config/wrapped_program.h"
#include "decompression/matching.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"
#include "ui/ui.h"
#include "utils/task.h"

namespace unfurl {

/// How the command of one entry is run: its shell (the entry's, else the
/// setting DefaultShell; none when neither is a string), the shell's
/// arguments, and its wrapped programs with their paths.
struct EntryShell {
  std::optional<std::string> path;
  std::vector<std::string> arguments;
  WrappedPrograms wrapped;
};

/// What opening an archive uses, all of it owned elsewhere (by the
/// controller and the front end) and only referred to.
struct OpeningContext {
  const Configuration& configuration;
  const UserDefaults& settings;
  const Bundle& bundle;
  TaskRunner& taskRunner;
  /// Asks for an archive's password; null: no one can be asked.
  ui::PasswordPanel* passwordPanel;
  ui::Workspace& workspace;
  /// Where the debug traces go.
  ui::Reports& reports;
  /// The working directory, held open as `workingDirectoryDescriptor`
  /// (negative when there is none); extraction directories are made in it.
  const std::optional<std::string>& workingDirectory;
  int workingDirectoryDescriptor;
  /// The shell, arguments and wrapped programs of an entry.
  std::function<EntryShell(const CommandSettings&)> shellFor;
};

/// Opens the archive of `match` (whose type is not null) and shows the
/// result in the workspace; what it came to is returned (result: what is
/// shown). A failure's report is only described by the outcome.
RequestOutcome decompressFile(const OpeningContext& context, const FileMatch& match);

}  // namespace unfurl
