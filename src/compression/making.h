// Making an archive: the files selected in the file manager (or given on the
// command line) become an archive of the kind the service names, saved where
// the user says. The request handler (app/requests.h) has found the service
// and made the checks that come before the question where to save
// (refuseBeforeSaving); the steps here are the save panel's question and the
// run of the service's command. A failure is not shown here: the outcome
// says what to tell and how, and the request handler tells it once, at the
// end of the request. Only the debug traces go out as they happen, through
// `reports`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/request_outcome.h"
#include "config/configuration.h"
#include "foundation/bundle.h"
#include "foundation/secret.h"
#include "foundation/user_defaults.h"
#include "ui/ui.h"
#include "utils/task.h"

namespace unfurl {

/// What making an archive reads and whom it tells, all owned elsewhere.
struct MakingContext {
  const UserDefaults& settings;
  const Bundle& bundle;
  TaskRunner& taskRunner;
  ui::Workspace& workspace;
  /// Where the debug traces go.
  ui::Reports& reports;
  /// The working directory, where each run gets its private temporary
  /// directory; absent (or a negative descriptor) when there is none.
  const std::optional<std::string>& workingDirectory;
  int workingDirectoryDescriptor = -1;
};

/// What is refused before the user is asked where to save, in this order:
/// a selection from several folders for a service whose command names the
/// items by their bare names or their folder, a tool that is missing (told
/// in an alert), a MinimumFreeDiskSpace that is no reserve. The failed
/// outcome, or nullopt.
std::optional<RequestOutcome> refuseBeforeSaving(const MakingContext& context, const std::vector<std::string>& files,
                                                 const Service& service);

/// Asks the save panel where to save an archive of `files` made by
/// `service` (offering to encrypt it when the service can), then makes it;
/// NotRun when the panel was cancelled.
RequestOutcome compressFilesWithFileExtension(const MakingContext& context, ui::SavePanel& panel,
                                              const std::vector<std::string>& files, const Service& service);

/// Makes `archive` of `files` with `service`: encrypted with `password`
/// through the service's "password_command" when not null, split into
/// parts of `volumeSize` (7-Zip's -v form, such as "100m"; empty: one file)
/// through its command for volumes, the parts ARCHIVE.001 ... and the
/// first the result. A password or a split the service cannot do is
/// refused before anything runs. The file viewer selects what was made.
RequestOutcome compressFilesIntoArchiveUsingConfig(const MakingContext& context, const std::vector<std::string>& files,
                                                   const std::string& archive, const Service& service,
                                                   const Secret* password = nullptr,
                                                   const std::string& volumeSize = std::string());

}  // namespace unfurl
