// Writes the system-wide desktop integration files into the build tree:
//   <output>/applications/unfurl.desktop
//   <output>/mime/packages/unfurl.xml
// from the document types and filesConfig.plist in <resources>. The
// installed desktop entry runs "unfurl" from PATH, so that the installed
// tree stays relocatable; the user-level installation writes the absolute
// path instead.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>

#include "integration/integration_sources.h"
#include "integration/mime_plan.h"
#include "platform/foundation/file_manager.h"

namespace {

bool makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Leaves an unchanged file alone, so that what depends on it is not rebuilt.
bool writeIfChanged(const std::string& path, const std::string& contents) {
  if (std::optional<std::string> existing = unfurl::readFile(path); existing && *existing == contents) return true;
  return unfurl::writeFileAtomically(path, contents, 0644);
}

}  // namespace

int main(int argc, char** argv) {
  std::string resources;
  std::string output;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--resources") {
      resources = argv[i + 1];
    } else if (option == "--output") {
      output = argv[i + 1];
    }
  }
  if (resources.empty() || output.empty() || argc != 5) {
    std::cerr << "usage: generate_integration --resources DIR --output DIR\n";
    return 2;
  }
  std::string error;
  std::vector<std::string> warnings;
  std::optional<unfurl::integration::IntegrationSources> sources =
      unfurl::integration::loadIntegrationSources(resources, &error, &warnings);
  if (!sources) {
    std::cerr << "generate_integration: " << error << "\n";
    return 1;
  }
  for (const std::string& warning : warnings) std::cerr << "generate_integration: warning: " << warning << "\n";
  unfurl::integration::MimePlan plan =
      unfurl::integration::planMimeTypes(sources->openedExtensions, sources->documentTypes);
  const std::pair<std::string, std::string> files[] = {
      {output + "/applications", "unfurl.desktop"},
      {output + "/mime/packages", "unfurl.xml"},
  };
  const std::string contents[] = {unfurl::integration::desktopEntry(plan, "unfurl"),
                                  unfurl::integration::mimePackage(plan)};
  for (int i = 0; i < 2; ++i) {
    const std::string path = files[i].first + "/" + files[i].second;
    if (!makeDirectories(files[i].first) || !writeIfChanged(path, contents[i])) {
      std::cerr << "generate_integration: cannot write " << path << ": " << std::strerror(errno) << "\n";
      return 1;
    }
  }
  return 0;
}
