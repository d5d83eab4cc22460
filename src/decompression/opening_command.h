// The command that opens one file, built from its archive type, its path,
// its extraction directory and the bundle's directories: the names the
// placeholders stand for, each placeholder with its value, and the filled
// command line. Nothing here touches the file system or the settings.
#pragma once

#include <string>
#include <vector>

#include "config/wrapped_program.h"

namespace unfurl {

/// What the opened file's name gives.
struct OpeningNames {
  /// The file as given.
  std::string path;
  /// The extension of its type that ends it.
  std::string extension;
  /// Its last component.
  std::string fileName;
  /// The path and the name without the extension; a name that would name
  /// no file of its own ("", "." or "..", from ".gz", "..gz" or "...gz")
  /// has its dots replaced by "_" and an empty one is "_", so that a
  /// command writing to DIR/NAME writes a file.
  std::string pathWithoutExtension;
  std::string nameWithoutExtension;
  /// The pattern of the extraction directory's name for
  /// createUniqueDirectoryAt: "U_" + the name without extension, dots
  /// replaced by "_" and cut to fit NAME_MAX with the number, "_%@".
  std::string directoryPattern;
};

/// The names of `path`, which `extension` ends.
OpeningNames openingNames(const std::string& path, const std::string& extension);

/// The directories of the bundle, for %%APP_BUNDLE_DIRECTORY%% and
/// %%APP_RESOURCE_DIRECTORY%%.
struct BundleDirectories {
  std::string bundle;
  std::string resources;
};

struct OpeningCommand {
  /// The eight opening placeholders, then the wrapped programs'.
  std::vector<std::string> searches;
  /// Their values, index-aligned: every name and directory quoted for a
  /// POSIX shell, the extension as it is configured.
  std::vector<std::string> values;
  /// `commandTemplate` with every placeholder replaced.
  std::string command;
};

/// The command that opens the file named by `names` into
/// `extractionDirectory`.
OpeningCommand openingCommand(const std::string& commandTemplate, const OpeningNames& names,
                              const std::string& extractionDirectory, const BundleDirectories& bundle,
                              const WrappedPrograms& wrapped);

}  // namespace unfurl
