// What both front ends do with the core: start it up, then carry out the
// user's requests ("open these files", "compress these files with the
// service KEY") one at a time, each decided here once (which service, what
// is refused before anything is asked) and handed down to the module that
// carries it out (decompression/opening.h, compression/making.h), and
// answered with what it came to. A request the core took has its failure
// told here once, at its end (an alert, or the platform's ui::Reports); a
// request refused before (no such file, no type, no such service) the front
// end presents in its own words, the terminal on standard error and in its
// exit status, the desktop in its alerts.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application_delegate.h"
#include "app/platform.h"
#include "app/request_outcome.h"
#include "compression/making.h"
#include "decompression/opening.h"
#include "infopanel/supported_types.h"

namespace unfurl {

/// What one request came to: the outcome of the module that carried it
/// out, or a request refused before, with the reason.
struct HandledRequest : RequestOutcome {
  enum class Refusal {
    /// The request was carried out; the outcome is the module's own (and
    /// its failure has been told).
    None,
    /// No archive type matches the name of the file (`subject`).
    NoArchiveType,
    /// The file to open (`subject`) does not exist or cannot be read;
    /// `message` says which.
    FileProblem,
    /// No service has the key `subject`; `services` holds the keys there
    /// are, in order.
    UnknownService,
    /// A compression request without files.
    NoFiles,
  };
  Refusal refusal = Refusal::None;
  std::vector<std::string> services;

  bool refused() const { return refusal != Refusal::None; }
};

/// What a request the user stopped is told as ("Cancelled: NAME"), the
/// subject on one line.
std::string cancelledMessage(const Bundle& bundle, const std::string& subject);

/// The exit status of a request for whoever asked for it: 0 done or not
/// run, 1 failed or cancelled, 2 an unknown service.
int exitStatus(const HandledRequest& handled);

class RequestHandler {
 public:
  /// Loads the user interface: the controller, the delegate of the
  /// platform's application, after its start-up has run. A failed
  /// start-up is posted to the main loop for report (see startFailed).
  explicit RequestHandler(Platform platform);
  ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  /// The controller, for tests that drive one step of it.
  ApplicationDelegate& controller() { return *controller_; }
  const ApplicationDelegate& controller() const { return *controller_; }

  /// Whether start-up failed: its alert waits in the main loop, which then
  /// quits, and no request is to be carried out.
  bool startFailed() const { return controller_->initializationFailed(); }
  /// Details of configuration files that could not be used.
  const std::vector<std::string>& startupProblems() const { return controller_->startupProblems(); }
  /// Why the settings could not be saved at start-up; empty when they were.
  const std::optional<std::string>& settingsSaveProblem() const { return controller_->settingsSaveProblem(); }
  /// The configuration loaded at start-up.
  const Configuration& configuration() const { return controller_->configuration(); }

  /// The setting DeleteTempFilesOnQuit as this run has it, and its change
  /// (stored and saved at once; a failed save is alerted).
  bool deletesTempFilesOnQuit() const { return controller_->deletesTempFilesOnQuit(); }
  void setDeleteTempFilesOnQuit(bool on) { controller_->setDeleteTempFilesOnQuit(on); }

  /// What the supported-types panel shows, worked out the first time and
  /// kept for the run.
  const SupportedTypes& supportedTypes();

  /// Opens `path` (absolute): refused when it is no readable file or no
  /// archive type matches it, else what unpacking it came to
  /// (decompression/opening.h), whose failure has been told once, at the
  /// end: in an alert when it was refused before anything ran, else in
  /// the report window.
  HandledRequest open(const std::string& path);
  /// The files the user picks in the open panel (started in the home
  /// folder, offering every type's extension; none when cancelled), to be
  /// opened one by one.
  std::vector<std::string> chooseArchivesToOpen();
  /// Makes an archive of `files` (absolute) with the service `service`,
  /// saved where the front end's save panel says: refused for an unknown
  /// service, no files, or what refuseBeforeSaving refuses (before the
  /// panel is asked), else what the run came to (NotRun when the save
  /// panel was cancelled). A failure has been told once, at the end, as
  /// an open's is.
  HandledRequest compress(const std::vector<std::string>& files, const std::string& service);
  /// The same, saved as `archive` (absolute) that the user has chosen with
  /// the service, a password (when not null) and a volume size (empty: one
  /// file) in the front end's own dialog.
  HandledRequest compress(const std::vector<std::string>& files, const std::string& service,
                          const std::string& archive, const Secret* password, const std::string& volumeSize);

 private:
  /// The service of a compression request, or (service null) its refusal:
  /// an unknown service, or no files.
  struct ServiceChoice {
    const Service* service = nullptr;
    HandledRequest refusal;
  };
  ServiceChoice chooseService(const std::vector<std::string>& files, const std::string& key) const;
  MakingContext makingContext() const;
  OpeningContext openingContext() const;
  /// Tells the failure of `handled`, a request the core took, as its
  /// outcome says: in an alert, or in the failure's report.
  HandledRequest told(HandledRequest handled) const;

  Platform platform_;
  const Bundle& bundle_;
  std::unique_ptr<ApplicationDelegate> controller_;
  std::optional<SupportedTypes> supportedTypes_;
};

/// Writes each start-up problem and the settings' save problem to `err`,
/// one "Unfurl: " line each: what both front ends say before anything else.
void reportStartupProblems(const RequestHandler& requests, std::ostream& err);

}  // namespace unfurl
