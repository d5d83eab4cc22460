// What both front ends do with the controller: start it up, then carry out
// the user's requests ("open these files", "compress these files with the
// service KEY") one at a time, each answered with what it came to. A front
// end only presents the answers, in its own words: the terminal on standard
// error and in its exit status, the desktop in its alerts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application_delegate.h"
#include "app/request_outcome.h"

namespace unfurl {

/// What one request came to. The controller's own outcome, or a request
/// refused before it reached the controller, with the reason.
struct HandledRequest : RequestOutcome {
  enum class Refusal {
    /// The controller took the request; the outcome is its own (and its
    /// failure's report has been shown).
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

class RequestHandler {
 public:
  /// Loads the user interface: the controller with `outlets` connected,
  /// after its start-up has run. A failed start-up is posted to the main
  /// loop for report (see startFailed).
  RequestHandler(Platform platform, ui::Outlets outlets);
  ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  ApplicationDelegate& controller() { return *controller_; }
  const ApplicationDelegate& controller() const { return *controller_; }

  /// Whether start-up failed: its alert waits in the main loop, which then
  /// quits, and no request is to be carried out.
  bool startFailed() const { return controller_->initializationFailed(); }
  /// Details of configuration files that could not be used.
  const std::vector<std::string>& startupProblems() const { return controller_->startupProblems(); }
  /// The front end's loop is about to run: the controller takes the
  /// compression requests of the file manager from now on.
  void finishLaunching();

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
  /// service or no files, else what the controller's run came to (NotRun
  /// when the save panel was cancelled).
  HandledRequest compress(const std::vector<std::string>& files, const std::string& service);
  /// The same, saved as `archive` (absolute) that the user has chosen with
  /// the service, a password (when not null) and a volume size (empty: one
  /// file) in the front end's own dialog.
  HandledRequest compress(const std::vector<std::string>& files, const std::string& service,
                          const std::string& archive, const Secret* password, const std::string& volumeSize);

 private:
  /// An unknown service or no files, refused.
  std::optional<HandledRequest> refuseCompression(const std::vector<std::string>& files,
                                                  const std::string& service) const;

  const Bundle& bundle_;
  ui::AlertPanels& alertPanels_;
  ui::OpenPanel& openPanel_;
  std::unique_ptr<ApplicationDelegate> controller_;
};

}  // namespace unfurl
