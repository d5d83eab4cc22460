/*
 * Builds a throwaway application bundle on disk, so that a test can start the controller with
 * configuration files of its own. The constructor makes a fresh directory, lays out the paths
 * below it and writes a working set of resources through writeResource; a test then replaces or
 * removes single resources before the start. The destructor removes the whole directory, so the
 * paths are good only while the object lives.
 */
#include "support/test_bundle.h"

#include <stdexcept>
#include <sys/stat.h>

#include "foundation/file_manager.h"
#include "support/process.h"
#include "utils/string_utils.h"

namespace unfurl::test {
namespace {

constexpr const char* kStrings = R"(
"ErrorLoadingFilesConfig" = "ELF";
"ErrorLoadingServicesConfig" = "ELS";
"InitializationFailure" = "IF %@";
"InitializationFailureButton" = "IFB";
"InitializationFailureUnsafeDirectory" = "IFUD %@: %@";
"TempDirectoryDeleteWarning" = "TDDW %@";
"TempDirectoryKept" = "TDK %@";
"TempDirectoryDeleteYesButton" = "Yes";
"TempDirectoryDeleteNoButton" = "No";
"TempDirectoryDeleteCancelButton" = "Cancel";
"DecompressionFailedTempDirectoryFailed" = "DFTDF %@";
"DecompressionFailedOK" = "OK";
"ErrorWhileDecompressing" = "EWD %@";
"NothingWasUnpacked" = "NWU";
"NoArchiveTypeForFile" = "%@: no archive type matches this file's name";
"CompressFilesToArchiveOfType" = "CFTAOT %@";
"ErrorWhileCompressing" = "EWC %@";
"ErrorCompressingFiles" = "ECF";
"SelectionFromSeveralFolders" = "SFSF %@ %@";
"MakingNeedsProgram" = "MNP %@ %@";
)";

void makeDirectories(const std::string& path) {
  // The recursion climbs until it meets a directory that exists, then makes the missing levels on
  // the way back, because mkdir makes one level at a time.
  if (path.empty() || isDirectoryAtPath(path)) return;
  makeDirectories(stringByDeletingLastPathComponent(path));
  ::mkdir(path.c_str(), 0755);
}

}  // namespace

std::string makeTempDirectory() {
  std::string pattern = temporaryDirectoryBase() + "/unfurl-test-XXXXXX";
  // mkdtemp replaces the six X's in place and creates the directory with mode 0700, so `pattern`
  // itself becomes the path to return.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Members are initialised in the order the class declares them, and the other paths are built from
// root, so it must stay declared first. The directory of settingsPath is not made: a test begins
// with no settings file.
TestBundle::TestBundle()
    : root(makeTempDirectory()),
      bundlePath(root + "/Unfurl.app"),
      resourcePath(bundlePath + "/Resources"),
      settingsPath(root + "/config/unfurl/settings.plist"),
      tempFiles(root + "/tmp") {
  makeDirectories(resourcePath);
  makeDirectories(tempFiles);
  // The shipped English texts, with the short ones in place of their keys'
  // (a later key of a table takes the place of an earlier one).
  writeResource(
      "en.lproj/Localizable.strings",
      contentsOfFile(std::string(UNFURL_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings").value_or("") +
          kStrings);
  writeResource("defaults.plist", "{\n  TempFilesDirectory = \"" + tempFiles +
                                      "\";\n  RunTask = YES;\n  Debug = NO;\n  DeleteTempFilesOnQuit = NO;\n"
                                      "  DefaultShell = /bin/sh;\n  DefaultShellArgs = \"-c\";\n"
                                      "  RhapsodyDirHack = NO;\n  RhapsodyDirViewName = Browser;\n}\n");
  writeResource("filesConfig.plist", "()\n");
  writeResource("servicesConfig.plist", "{}\n");
}

TestBundle::~TestBundle() { removeItem(root).ok(); }

void TestBundle::writeResource(const std::string& relative, const std::string& contents) const {
  std::string path = resourcePath + "/" + relative;
  makeDirectories(stringByDeletingLastPathComponent(path));
  writeContentsToFile(path, contents).ok();
}

void TestBundle::removeResource(const std::string& relative) const { removeItem(resourcePath + "/" + relative).ok(); }

}  // namespace unfurl::test
