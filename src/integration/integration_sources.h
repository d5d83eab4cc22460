// What desktop integration is generated from, read from a bundle's
// Resources directory: the document types, the extensions filesConfig
// opens and the services of servicesConfig. The build-time generator and
// the user-level installation read the same files through this.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/status.h"
#include "integration/file_manager_actions.h"
#include "integration/mime_plan.h"

namespace unfurl::integration {

struct IntegrationSources {
  std::vector<DocumentType> documentTypes;
  std::vector<OpenedExtension> openedExtensions;
  std::vector<CompressService> services;
};

inline constexpr std::string_view kDocumentTypesFile = "document-types.tsv";

/// Reads the three files in `resourceDirectory`. A failure's reason names
/// the file; entries left out are reported in `warnings`.
Result<IntegrationSources> loadIntegrationSources(const std::string& resourceDirectory,
                                                  std::vector<std::string>* warnings);

}  // namespace unfurl::integration
