/*
 * Carries out a front end's requests to open or compress files and returns each result as a
 * HandledRequest. A request is checked first: a bad path, an unmatched name, an unknown service or
 * an empty file list comes back as a refusal that is only returned, for the front end to present.
 * Otherwise the handler bundles the platform's services and the controller's working directory
 * into a context, passes it to the decompression or compression functions, and sends the outcome
 * through told(), which shows a failure to the user. The controller must have been started before
 * a context is built, which the constructor sees to.
 */
#include "app/requests.h"

#include <ostream>

#include "app/preflight.h"
#include "config/shell_resolution.h"
#include "decompression/matching.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

// Builds the answer for a request stopped here. The status is Failed as well, so code that looks
// only at the status still sees a failure; nothing is shown to the user.
HandledRequest refused(HandledRequest::Refusal refusal, std::string subject, std::string message) {
  HandledRequest handled;
  handled.status = RequestOutcome::Status::Failed;
  handled.refusal = refusal;
  handled.subject = std::move(subject);
  handled.message = std::move(message);
  return handled;
}

// Moves the outcome into the base part of a new HandledRequest. The refusal keeps its default
// None, which marks the request as one that got past the checks here.
HandledRequest taken(RequestOutcome outcome) {
  HandledRequest handled;
  static_cast<RequestOutcome&>(handled) = std::move(outcome);
  return handled;
}

}  // namespace

RequestHandler::RequestHandler(Platform platform)
    : platform_(platform), bundle_(platform.mainBundle), controller_(std::make_unique<ApplicationDelegate>(platform)) {
  // The controller is registered as delegate before its start-up runs, so the application already
  // knows it by then.
  platform.application.setDelegate(controller_.get());
  controller_->startUp();
}

// The subject is escaped before it is filled in, so a name holding a line break cannot spread the
// message over two lines.
std::string cancelledMessage(const Bundle& bundle, const std::string& subject) {
  return stringWithFormat(bundle.localizedString("RequestCancelled", "Cancelled: %@", ""),
                          {stringEscapedAsOneLine(subject)});
}

// The unknown service is tested first because that refusal also has the status Failed and would
// otherwise give 1. So a mistyped key gives 2, a failed or cancelled run gives 1, and an outcome
// that is neither gives 0.
int exitStatus(const HandledRequest& handled) {
  if (handled.refusal == HandledRequest::Refusal::UnknownService) return 2;
  return handled.failed() || handled.cancelled() ? 1 : 0;
}

void reportStartupProblems(const RequestHandler& requests, std::ostream& err) {
  // A copy, so the settings problem can be appended without changing the controller's own list.
  std::vector<std::string> problems = requests.startupProblems();
  if (requests.settingsSaveProblem()) problems.push_back(*requests.settingsSaveProblem());
  for (const std::string& problem : problems) {
    err << "Unfurl: " << problem;
    // Some problems already end in a line break; one is added only where it is missing. The test
    // for empty comes first because back() needs at least one character.
    if (problem.empty() || problem.back() != '\n') err << '\n';
  }
  err.flush();
}

RequestHandler::~RequestHandler() = default;

// Computed on the first call and kept, so later calls return the same object and do not look at
// the configuration again. The unfurl:: prefix is needed because this method's name hides the free
// function.
const SupportedTypes& RequestHandler::supportedTypes() {
  if (!supportedTypes_) supportedTypes_ = unfurl::supportedTypes(configuration(), bundle_, platform_.userDefaults);
  return *supportedTypes_;
}

HandledRequest RequestHandler::open(const std::string& path) {
  // A file that is not there or cannot be read is told as such, whatever
  // its name, before anything is made.
  if (std::optional<std::string> problem = fileProblemMessage(fileProblem(path), path, bundle_)) {
    return refused(HandledRequest::Refusal::FileProblem, path, *problem);
  }
  // The type and the split set are found once, and handed down.
  const OpeningContext context = openingContext();
  const FileMatch match = matchFileToConfig(context.configuration, path, bundle_, &context.settings);
  if (match.type == nullptr) {
    return refused(HandledRequest::Refusal::NoArchiveType, path,
                   stringWithFormat(bundle_.localizedString("NoArchiveTypeForFile", "", ""), {path}));
  }
  return told(taken(decompressFile(context, match)));
}

// Shows a failure once and returns the answer unchanged. Done, cancelled and not-run outcomes pass
// through silently. Call it once per outcome, on the way out, or the user sees the same failure
// twice.
HandledRequest RequestHandler::told(HandledRequest handled) const {
  if (!handled.failed()) return handled;
  if (handled.presentation == RequestOutcome::Presentation::Alert) {
    platform_.alertPanels.runAlertPanel("Unfurl", handled.message,
                                        bundle_.localizedString("DecompressionFailedOK", "", ""), std::nullopt,
                                        std::nullopt);
  } else {
    platform_.reports.showFailure(handled.message, handled.details);
  }
  return handled;
}

std::vector<std::string> RequestHandler::chooseArchivesToOpen() {
  platform_.openPanel.setAllowsMultipleSelection(true);
  const std::vector<std::string> types = allSupportedFileExtensions(configuration());
  // The panel answers 1 when the user confirms; any other answer gives an empty list, which
  // callers can loop over without a special case.
  if (platform_.openPanel.run(homeDirectory(), std::nullopt, types) != 1) return {};
  return platform_.openPanel.filenames();
}

// Looks up the service and checks the files in one step. The service pointer is null exactly when
// the refusal is filled in, so callers test only the pointer. An unknown key is reported even when
// there are no files either.
RequestHandler::ServiceChoice RequestHandler::chooseService(const std::vector<std::string>& files,
                                                            const std::string& key) const {
  ServiceChoice choice;
  choice.service = configuration().service(key);
  if (choice.service == nullptr) {
    std::vector<std::string> keys;
    if (configuration().services) {
      for (const auto& [name, entry] : *configuration().services) keys.push_back(name);
    }
    choice.refusal = refused(HandledRequest::Refusal::UnknownService, key,
                             stringWithFormat(bundle_.localizedString("UnknownServiceNamed",
                                                                      "unknown service '%@'; the services are: %@", ""),
                                              {key, componentsJoinedByString(keys, ", ")}));
    // Moved only now, after the message above has been joined from the same keys.
    choice.refusal.services = std::move(keys);
  } else if (files.empty()) {
    // The key was found, but the pointer is cleared so that the caller takes the refusal.
    choice.service = nullptr;
    choice.refusal = refused(HandledRequest::Refusal::NoFiles, key,
                             bundle_.localizedString("NoFilesToCompress", "no files were given to compress", ""));
  }
  return choice;
}

MakingContext RequestHandler::makingContext() const {
  return MakingContext{platform_.userDefaults,
                       bundle_,
                       platform_.taskRunner,
                       platform_.workspace,
                       platform_.reports,
                       controller_->appWorkingDirectory(),
                       controller_->appWorkingDirectoryDescriptor()};
}

OpeningContext RequestHandler::openingContext() const {
  // These locals are references, so the closure below captures the settings and the bundle
  // themselves and not this call's stack. It stays usable after the return for as long as those
  // two objects live.
  const UserDefaults& settings = platform_.userDefaults;
  const Bundle& bundle = bundle_;
  return OpeningContext{configuration(),
                        settings,
                        bundle,
                        platform_.taskRunner,
                        platform_.passwordPanel,
                        platform_.workspace,
                        platform_.reports,
                        controller_->appWorkingDirectory(),
                        controller_->appWorkingDirectoryDescriptor(),
                        [&settings, &bundle](const CommandSettings& entry) {
                          return EntryShell{shellPathUsingConfiguration(entry, settings),
                                            shellArgsUsingConfiguration(entry, settings),
                                            wrappedProgramsUsingConfiguration(entry, bundle)};
                        }};
}

HandledRequest RequestHandler::compress(const std::vector<std::string>& files, const std::string& key) {
  const ServiceChoice choice = chooseService(files, key);
  if (choice.service == nullptr) return choice.refusal;
  const MakingContext context = makingContext();
  // Refused before the user is asked where to save it.
  if (std::optional<RequestOutcome> early = refuseBeforeSaving(context, files, *choice.service)) {
    return told(taken(*early));
  }
  return told(taken(compressFilesWithFileExtension(context, platform_.savePanel, files, *choice.service)));
}

HandledRequest RequestHandler::compress(const std::vector<std::string>& files, const std::string& key,
                                        const std::string& archive, const Secret* password,
                                        const std::string& volumeSize) {
  const ServiceChoice choice = chooseService(files, key);
  if (choice.service == nullptr) return choice.refusal;
  const MakingContext context = makingContext();
  if (std::optional<RequestOutcome> early = refuseBeforeSaving(context, files, *choice.service)) {
    // The early check is not given the archive's name, so the subject is set here to the
    // destination the user chose.
    early->subject = archive;
    return told(taken(*early));
  }
  return told(
      taken(compressFilesIntoArchiveUsingConfig(context, files, archive, *choice.service, password, volumeSize)));
}

}  // namespace unfurl
