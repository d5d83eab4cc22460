#include "infopanel/supported_types.h"

#include <algorithm>

#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "utils/confinement.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

constexpr const char* kMissing = "MISSING";

}  // namespace

PlistArray infoAboutSupportedFileExtensions(const Configuration& configuration, const Bundle& bundle) {
  PlistArray rows;
  if (!configuration.archiveTypes) return rows;
  for (const ArchiveType& type : *configuration.archiveTypes) {
    // The tools that will run: for a program with alternatives, the one
    // chosen at start-up, and a note of which faster ones could be installed.
    std::vector<std::string> running;
    std::string choices;
    for (const std::string& name : type.wrappedPrograms) {
      auto chosen = type.chosenTools.find(name);
      if (chosen == type.chosenTools.end()) {
        running.push_back(name);
        continue;
      }
      const std::string& alternative = type.toolAlternatives.at(name).at(chosen->second.index);
      running.push_back(alternative.substr(0, alternative.find(' ')));
      choices += "; " + toolChoiceText(bundle, name, type.toolAlternatives.at(name), chosen->second);
    }
    // And the programs another one runs by itself (tar runs xz for a .tlz
    // of LZMA data): named only in "debian_packages", neither wrapped nor
    // an alternative of a wrapped program.
    for (const auto& [program, package] : type.debianPackages) {
      if (std::find(type.wrappedPrograms.begin(), type.wrappedPrograms.end(), program) != type.wrappedPrograms.end()) {
        continue;
      }
      bool alternative = false;
      for (const auto& [name, tools] : type.toolAlternatives) {
        for (const std::string& tool : tools) alternative = alternative || tool.substr(0, tool.find(' ')) == program;
      }
      if (!alternative) running.push_back(program);
    }
    std::string tools = componentsJoinedByString(running, ",");
    // The content types that bring a file without a matching name here.
    std::string mimeTypes;
    if (!type.mimeTypes.empty()) {
      mimeTypes = (type.mimeTypes.size() == 1 ? "; MIME type: " : "; MIME types: ") +
                  componentsJoinedByString(type.mimeTypes, ", ");
    }
    for (const std::string& extension : type.extensions) {
      // The comments table of the bundle's language comes first.
      std::string comment = bundle.localizedString(extension, kMissing, "filesConfigComments");
      if (comment == kMissing) comment = type.commentFor(extension);
      comment += mimeTypes + choices;
      if (type.passwordOnCommandLine) comment += "; " + bundle.localizedString("InfoPasswordOnCommandLine", "", "");
      rows.push_back(PlistValue(PlistDictionary{{"extensions", extension}, {"tools", tools}, {"comments", comment}}));
    }
  }
  return rows;
}

SupportedTypes supportedTypes(const Configuration& configuration, const Bundle& bundle, const UserDefaults& settings) {
  SupportedTypes panel;
  std::optional<std::string> version;
  if (std::optional<std::string> path = bundle.pathForResource("version", "")) version = contentsOfFile(*path).optional();
  panel.version = version.value_or("(version unknown)");
  // Under the version, what confines the tools.
  const auto localized = [&bundle](const char* key) { return bundle.localizedString(key, "", ""); };
  const ConfinementSupport support = confinementSupport();
  panel.confinement = !settings.boolForKey("ConfineTools") ? localized("ToolsNotConfined")
                      : support.kind == ConfinementSupport::Kind::None
                          ? stringWithFormat(localized("ToolsUnconfined"), {noConfinementReason(support)})
                          : stringWithFormat(localized("ToolsConfinedBy"), {describeConfinementSupport(support)});
  panel.rows = infoAboutSupportedFileExtensions(configuration, bundle);
  return panel;
}

std::string SupportedTypes::versionLine(const std::string& format) const {
  std::string text = stringWithFormat(format, {version});
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text + "\n" + confinement;
}

}  // namespace unfurl
