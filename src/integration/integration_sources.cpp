/*
 * Gathers the three inputs of desktop integration in turn: the document types, the archive types
 * reduced to the extensions they open, and the compress services. The first file that cannot be
 * used ends the work with a failure, so a caller gets all three parts or none; single entries that
 * are merely left out go to `warnings`.
 */
#include "integration/integration_sources.h"

#include "config/configuration.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "utils/string_utils.h"

namespace unfurl::integration {

Result<IntegrationSources> loadIntegrationSources(const std::string& resourceDirectory,
                                                  std::vector<std::string>* warnings) {
  auto fail = [](const std::string& reason) -> Status { return Status::Error(reason); };
  IntegrationSources sources;
  std::string reason;

  std::string documentsPath = resourceDirectory + "/" + std::string(kDocumentTypesFile);
  Result<std::string> documentsText = contentsOfFile(documentsPath);
  if (!documentsText) return fail(documentsText.status().describe());
  Result<std::vector<DocumentType>> documents = parseDocumentTypes(*documentsText);
  // The parser is given only the text and reports line numbers, so the path is put in front here.
  if (!documents) return fail(documentsPath + ": " + documents.status().describe());
  sources.documentTypes = std::move(*documents);

  // The same checks as at start-up: a list that Unfurl would refuse to
  // start with is not integrated either.
  std::vector<std::string> problems;
  // Takes `problems` by reference, so it joins what the list holds when it is called.
  auto unusable = [&]() { return fail(componentsJoinedByString(problems, "; ")); };
  std::optional<std::vector<ArchiveType>> types = readArchiveTypes(resourceDirectory + "/filesConfig.plist", problems);
  if (!types) return unusable();
  sources.openedExtensions = openedExtensions(*types, warnings);

  std::optional<std::map<std::string, Service>> services =
      readServices(resourceDirectory + "/servicesConfig.plist", problems);
  if (!services) return unusable();
  sources.services = compressServices(*services, warnings);
  return sources;
}

}  // namespace unfurl::integration
