// A bundle and a user's settings in a temporary directory, for driving the
// controller with configurations of a test's own.
#pragma once

#include <string>

namespace unfurl::test {

class TestBundle {
 public:
  /// Makes <root>/Unfurl.app/Resources with the shipped English strings
  /// table, some of whose texts are short and exact there ("EWD %@" for
  /// "ErrorWhileDecompressing", ...), a
  /// defaults list, an empty filesConfig and servicesConfig, and a writable
  /// directory for TempFilesDirectory.
  TestBundle();
  ~TestBundle();
  TestBundle(const TestBundle&) = delete;
  TestBundle& operator=(const TestBundle&) = delete;

  /// Writes `contents` to Resources/<relative>, making directories.
  void writeResource(const std::string& relative, const std::string& contents) const;
  void removeResource(const std::string& relative) const;

  std::string root;          ///< the temporary directory
  std::string bundlePath;    ///< <root>/Unfurl.app
  std::string resourcePath;  ///< <bundlePath>/Resources
  std::string settingsPath;  ///< <root>/config/unfurl/settings.plist
  std::string tempFiles;     ///< <root>/tmp, the TempFilesDirectory default
};

/// A fresh temporary directory (removed by the caller or the TestBundle).
std::string makeTempDirectory();

}  // namespace unfurl::test
