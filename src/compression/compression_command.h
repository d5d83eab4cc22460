// The placeholders of a compression command and their values, from the
// selection and the chosen archive: the part of the service that scales
// with the number of files.
#pragma once

#include <string>
#include <vector>

#include "app/application_delegate.h"

namespace unfurl {

struct CompressionSubstitutions {
  /// The last file's directory, where the command runs.
  std::string sourceDirectory;
  /// The four compression placeholders, then the wrapped programs'.
  std::vector<std::string> searches;
  std::vector<std::string> values;
};

/// Each file's name and path quoted (names joined by single spaces, every
/// path followed by one space), the quoted archive and source directory,
/// then `wrapped`'s pairs, in that order.
CompressionSubstitutions compressionSubstitutions(const std::vector<std::string>& files, const std::string& archive,
                                                  const WrappedPrograms& wrapped);

}  // namespace unfurl
