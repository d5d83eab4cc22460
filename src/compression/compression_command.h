// The placeholders of a compression command and their values, from the
// selection and the chosen archive: the part of the service that scales
// with the number of files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "config/wrapped_program.h"

namespace unfurl {

struct CompressionSubstitutions {
  /// The last file's directory, where the command runs.
  std::string sourceDirectory;
  /// The compression placeholders, then the wrapped programs'.
  std::vector<std::string> searches;
  std::vector<std::string> values;
};

/// Each file's name and path quoted (names joined by single spaces, every
/// path followed by one space), the quoted archive and source directory,
/// the quoted volume size (empty: not split) when one is given (for a
/// command that holds its placeholder), then `wrapped`'s pairs, in that
/// order.
CompressionSubstitutions compressionSubstitutions(const std::vector<std::string>& files, const std::string& archive,
                                                  const WrappedPrograms& wrapped,
                                                  const std::optional<std::string>& volumeSize = std::nullopt);

/// The name a new archive of `files` is offered under: the single item's
/// own name, or for several the name of the folder they are in, then
/// `extension`. None for a selection in the root folder.
std::string suggestedArchiveName(const std::vector<std::string>& files, const std::string& extension);

/// Whether `command` names the selected items only by their absolute paths
/// (%%SOURCE_FILES_WITH_PATHS%%, and neither their bare names nor their
/// folder), so that it does the same whichever folder it runs in.
bool commandNamesItemsOnlyByPath(const std::string& command);

/// The folder of the first file and the first folder of another file that
/// differs from it, when the files do not all lie in one folder. Folders
/// are compared as the paths are given, a selected folder's trailing slash
/// aside.
std::optional<std::pair<std::string, std::string>> differentFolders(const std::vector<std::string>& files);

}  // namespace unfurl
