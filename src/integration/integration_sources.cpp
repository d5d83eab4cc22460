#include "integration/integration_sources.h"

#include <cerrno>
#include <cstring>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/property_list.h"

namespace unfurl::integration {

std::optional<IntegrationSources> loadIntegrationSources(const std::string& resourceDirectory, std::string* error,
                                                         std::vector<std::string>* warnings) {
  auto fail = [&](const std::string& reason) -> std::optional<IntegrationSources> {
    if (error != nullptr) *error = reason;
    return std::nullopt;
  };
  IntegrationSources sources;
  std::string reason;

  std::string documentsPath = resourceDirectory + "/" + std::string(kDocumentTypesFile);
  int errorNumber = 0;
  std::optional<std::string> documentsText = readFile(documentsPath, &errorNumber);
  if (!documentsText) return fail(documentsPath + ": " + std::strerror(errorNumber));
  std::optional<std::vector<DocumentType>> documents = parseDocumentTypes(*documentsText, &reason);
  if (!documents) return fail(documentsPath + ": " + reason);
  sources.documentTypes = std::move(*documents);

  std::string filesPath = resourceDirectory + "/filesConfig.plist";
  PlistError plistError;
  std::optional<PlistValue> filesConfig = readPropertyListFile(filesPath, &plistError);
  if (!filesConfig) return fail(plistError.describe());
  std::optional<std::vector<OpenedExtension>> opened = openedExtensions(*filesConfig, &reason, warnings);
  if (!opened) return fail(filesPath + ": " + reason);
  sources.openedExtensions = std::move(*opened);

  std::string servicesPath = resourceDirectory + "/servicesConfig.plist";
  std::optional<PlistValue> servicesConfig = readPropertyListFile(servicesPath, &plistError);
  if (!servicesConfig) return fail(plistError.describe());
  std::optional<std::vector<CompressService>> services = compressServices(*servicesConfig, &reason, warnings);
  if (!services) return fail(servicesPath + ": " + reason);
  sources.services = std::move(*services);
  return sources;
}

}  // namespace unfurl::integration
