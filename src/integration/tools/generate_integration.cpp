// Writes the system-wide desktop integration files into the build tree:
//   <output>/applications/unfurl.desktop
//   <output>/mime/packages/unfurl.xml
// from the document types and filesConfig.plist in <resources>, and, given
// --completion DIR, the shell completion scripts of DIR with the services
// and the extensions Unfurl opens filled in:
//   <output>/completion/<each file of DIR>
// so that completing never runs unfurl (nor makes its settings file). The
// installed desktop entry runs "unfurl" from PATH, so that the installed
// tree stays relocatable; the user-level installation writes the absolute
// path instead.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>

#include "config/configuration.h"
#include "integration/integration_sources.h"
#include "integration/mime_plan.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"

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
  if (unfurl::Result<std::string> existing = unfurl::contentsOfFile(path); existing && *existing == contents)
    return true;
  return unfurl::writeContentsToFileAtomically(path, contents, 0644).ok();
}

// The words the completion scripts offer: every extension of the archive
// types (without its dot) and every service key, each once, in order.
struct CompletionWords {
  std::vector<std::string> extensions;
  std::vector<std::string> services;
  /// The settings of defaults.plist as -Key, and those whose default is
  /// YES or NO.
  std::vector<std::string> settings;
  std::vector<std::string> booleanSettings;
};

unfurl::Result<CompletionWords> completionWords(const std::string& resources) {
  CompletionWords words;
  unfurl::Result<unfurl::PlistValue> files = unfurl::readPropertyListFile(resources + "/filesConfig.plist");
  unfurl::Result<unfurl::PlistValue> services = unfurl::readPropertyListFile(resources + "/servicesConfig.plist");
  unfurl::Result<unfurl::PlistValue> defaults = unfurl::readPropertyListFile(resources + "/defaults.plist");
  if (!files || !files->isArray() || !services || !services->isDictionary() || !defaults ||
      !defaults->isDictionary()) {
    return unfurl::Status::Error("cannot read filesConfig.plist, servicesConfig.plist and defaults.plist in " +
                                 resources);
  }
  for (const auto& [key, value] : defaults->dictionary()) {
    words.settings.push_back("-" + key);
    if (value.isString() && (value.string() == "YES" || value.string() == "NO")) words.booleanSettings.push_back("-" + key);
  }
  for (const unfurl::PlistValue& entry : files->array()) {
    const unfurl::PlistValue* value = entry.objectForKey("file_extension");
    for (const std::string& item : value != nullptr ? unfurl::stringList(*value) : std::vector<std::string>{}) {
      if (item.size() < 2) continue;
      std::string extension = item.substr(1);
      if (std::find(words.extensions.begin(), words.extensions.end(), extension) == words.extensions.end()) {
        words.extensions.push_back(extension);
      }
    }
  }
  for (const auto& [key, service] : services->dictionary()) words.services.push_back(key);
  return words;
}

// An extension as a bash extglob pattern that ignores case ("Z" gives
// "[zZ]"), special characters quoted.
std::string caseless(const std::string& extension) {
  std::string pattern;
  for (char c : extension) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0 && u < 0x80) {
      pattern += std::string("[") + static_cast<char>(std::tolower(u)) + static_cast<char>(std::toupper(u)) + "]";
    } else if (std::string_view("[]?*+@!()|\\'\" $`").find(c) != std::string_view::npos) {
      pattern += std::string("\\") + c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// Fills @UNFURL_SERVICES@ (keys separated by blanks), @UNFURL_EXTENSIONS@,
// @UNFURL_SETTINGS@ and @UNFURL_BOOLEAN_SETTINGS@ (the same) and
// @UNFURL_EXTENSION_PATTERNS@ (caseless patterns separated by "|") into each
// completion script of `templates`.
bool writeCompletion(const std::string& templates, const std::string& output, const CompletionWords& words) {
  std::vector<std::string> patterns;
  for (const std::string& extension : words.extensions) {
    // "Z" and "z" are one pattern.
    std::string pattern = caseless(extension);
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(pattern);
  }
  const std::pair<std::string, std::string> fills[] = {
      {"@UNFURL_SERVICES@", joined(words.services, " ")},
      {"@UNFURL_EXTENSIONS@", joined(words.extensions, " ")},
      {"@UNFURL_EXTENSION_PATTERNS@", joined(patterns, "|")},
      {"@UNFURL_SETTINGS@", joined(words.settings, " ")},
      {"@UNFURL_BOOLEAN_SETTINGS@", joined(words.booleanSettings, " ")},
  };
  if (!makeDirectories(output)) return false;
  for (const char* name : {"unfurl.bash", "_unfurl", "unfurl.fish"}) {
    unfurl::Result<std::string> text = unfurl::contentsOfFile(templates + "/" + name);
    if (!text) return false;
    for (const auto& [marker, value] : fills) {
      for (std::size_t at = text->find(marker); at != std::string::npos; at = text->find(marker, at + value.size())) {
        text->replace(at, marker.size(), value);
      }
    }
    if (!writeIfChanged(output + "/" + name, *text)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string resources;
  std::string output;
  std::string completion;
  bool usage = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--resources") {
      resources = argv[i + 1];
    } else if (option == "--output") {
      output = argv[i + 1];
    } else if (option == "--completion") {
      completion = argv[i + 1];
    } else {
      usage = true;
    }
  }
  if (resources.empty() || output.empty() || usage) {
    std::cerr << "usage: generate_integration --resources DIR --output DIR [--completion DIR]\n";
    return 2;
  }
  if (!completion.empty()) {
    unfurl::Result<CompletionWords> words = completionWords(resources);
    if (!words || !writeCompletion(completion, output + "/completion", *words)) {
      std::cerr << "generate_integration: cannot write the completion scripts into " << output << "/completion"
                << (words ? "" : ": " + words.status().describe()) << "\n";
      return 1;
    }
  }
  std::vector<std::string> warnings;
  unfurl::Result<unfurl::integration::IntegrationSources> sources =
      unfurl::integration::loadIntegrationSources(resources, &warnings);
  if (!sources) {
    std::cerr << "generate_integration: " << sources.status().describe() << "\n";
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
