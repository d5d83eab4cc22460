#include "app/requests.h"

#include "app/interface_loader.h"
#include "app/preflight.h"
#include "decompression/matching.h"
#include "decompression/opening.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

HandledRequest refused(HandledRequest::Refusal refusal, std::string subject, std::string message) {
  HandledRequest handled;
  handled.status = RequestOutcome::Status::Failed;
  handled.refusal = refusal;
  handled.subject = std::move(subject);
  handled.message = std::move(message);
  return handled;
}

HandledRequest taken(RequestOutcome outcome) {
  HandledRequest handled;
  static_cast<RequestOutcome&>(handled) = std::move(outcome);
  return handled;
}

}  // namespace

RequestHandler::RequestHandler(Platform platform, ui::Outlets outlets)
    : bundle_(platform.mainBundle),
      alertPanels_(platform.alertPanels),
      openPanel_(platform.openPanel),
      controller_(loadMainInterface(platform, outlets)) {}

std::string cancelledMessage(const Bundle& bundle, const std::string& subject) {
  return stringWithFormat(bundle.localizedString("RequestCancelled", "Cancelled: %@", ""),
                          {stringEscapedAsOneLine(subject)});
}

RequestHandler::~RequestHandler() = default;

void RequestHandler::finishLaunching() { controller_->applicationDidFinishLaunching(); }

HandledRequest RequestHandler::open(const std::string& path) {
  // A file that is not there or cannot be read is told as such, whatever
  // its name, before anything is made.
  if (std::optional<std::string> problem = fileProblemMessage(fileProblem(path), path, bundle_)) {
    return refused(HandledRequest::Refusal::FileProblem, path, *problem);
  }
  // The type and the split set are found once, and handed down.
  const OpeningContext context = controller_->openingContext();
  const FileMatch match = matchFileToConfig(context.configuration, path, bundle_, context.settings.boolForKey("ConfineTools"));
  if (match.type == nullptr) {
    return refused(HandledRequest::Refusal::NoArchiveType, path,
                   stringWithFormat(bundle_.localizedString("NoArchiveTypeForFile", "", ""), {path}));
  }
  HandledRequest handled = taken(decompressFile(context, match));
  if (handled.failed()) {
    if (handled.presentation == RequestOutcome::Presentation::Alert) {
      alertPanels_.runAlertPanel("Unfurl", handled.message, bundle_.localizedString("DecompressionFailedOK", "", ""),
                                 std::nullopt, std::nullopt);
    } else {
      context.reports.showFailure(handled.message, handled.details);
    }
  }
  return handled;
}

std::vector<std::string> RequestHandler::chooseArchivesToOpen() {
  openPanel_.setAllowsMultipleSelection(true);
  const std::vector<std::string> types = allSupportedFileExtensions(controller_->configuration());
  if (openPanel_.runModalForDirectory(homeDirectory(), std::nullopt, types) != 1) return {};
  return openPanel_.filenames();
}

std::optional<HandledRequest> RequestHandler::refuseCompression(const std::vector<std::string>& files,
                                                                const std::string& service) const {
  const std::optional<PlistDictionary>& services = controller_->servicesDictionary();
  if (!services || services->find(service) == services->end()) {
    std::vector<std::string> keys;
    if (services) {
      for (const auto& [key, entry] : *services) keys.push_back(key);
    }
    HandledRequest handled =
        refused(HandledRequest::Refusal::UnknownService, service,
                stringWithFormat(bundle_.localizedString("UnknownServiceNamed",
                                                         "unknown service '%@'; the services are: %@", ""),
                                 {service, componentsJoinedByString(keys, ", ")}));
    handled.services = std::move(keys);
    return handled;
  }
  if (files.empty()) {
    return refused(HandledRequest::Refusal::NoFiles, service,
                   bundle_.localizedString("NoFilesToCompress", "no files were given to compress", ""));
  }
  return std::nullopt;
}

HandledRequest RequestHandler::compress(const std::vector<std::string>& files, const std::string& service) {
  if (std::optional<HandledRequest> refusal = refuseCompression(files, service)) return *refusal;
  return taken(controller_->compressFilesWithFileExtension(files, service));
}

HandledRequest RequestHandler::compress(const std::vector<std::string>& files, const std::string& service,
                                        const std::string& archive, const Secret* password,
                                        const std::string& volumeSize) {
  if (std::optional<HandledRequest> refusal = refuseCompression(files, service)) return *refusal;
  return taken(controller_->compressFilesToArchive(files, service, archive, password, volumeSize));
}

}  // namespace unfurl
