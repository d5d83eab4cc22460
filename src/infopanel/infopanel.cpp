// The supported-types panel: every extension Unfurl opens, with the tools
// its type runs and a comment (with the content types the type is found
// by), under the version line.
#include <algorithm>

#include "app/application_delegate.h"
#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "utils/array_data_source.h"
#include "utils/color.h"
#include "utils/confinement.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

constexpr const char* kColumns[] = {"tools", "extensions", "comments"};
constexpr const char* kMissing = "MISSING";
constexpr double kTableFontSize = 10.0;

}  // namespace

PlistArray ApplicationDelegate::infoAboutSupportedFileExtensions() const {
  PlistArray rows;
  if (!configuration_.archiveTypes) return rows;
  for (const ArchiveType& type : *configuration_.archiveTypes) {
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
      choices += "; " + toolChoiceText(platform_.mainBundle, name, type.toolAlternatives.at(name), chosen->second);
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
      std::string comment = platform_.mainBundle.localizedString(extension, kMissing, "filesConfigComments");
      if (comment == kMissing) comment = type.commentFor(extension);
      comment += mimeTypes + choices;
      if (type.passwordOnCommandLine) comment += "; " + localized("InfoPasswordOnCommandLine");
      rows.push_back(PlistValue(PlistDictionary{{"extensions", extension}, {"tools", tools}, {"comments", comment}}));
    }
  }
  return rows;
}

void ApplicationDelegate::showInfoPanel() {
  if (!infoPanelVersionShown_ && outlets_.infoPanelTextField != nullptr) {
    std::optional<std::string> version;
    if (std::optional<std::string> path = platform_.mainBundle.pathForResource("version", ""))
      version = contentsOfFile(*path).optional();
    // Under the version, what confines the tools.
    const ConfinementSupport support = confinementSupport();
    const std::string confinement =
        !platform_.userDefaults.boolForKey("ConfineTools") ? localized("ToolsNotConfined")
        : support.kind == ConfinementSupport::Kind::None
            ? stringWithFormat(localized("ToolsUnconfined"), {noConfinementReason(support)})
            : stringWithFormat(localized("ToolsConfinedBy"), {describeConfinementSupport(support)});
    std::string text = stringWithFormat(outlets_.infoPanelTextField->stringValue(), {version.value_or("(version unknown)")});
    while (!text.empty() && text.back() == '\n') text.pop_back();
    outlets_.infoPanelTextField->setStringValue(text + "\n" + confinement);
  }
  infoPanelVersionShown_ = true;

  if (!infoPanelSupportedTypes_) {
    infoPanelSupportedTypes_ = infoAboutSupportedFileExtensions();
    infoTableDataSource_ = std::make_unique<ArrayTableDataSource>(*infoPanelSupportedTypes_);
  }

  if (ui::TableView* table = outlets_.infoTableView) {
    table->setBackgroundColor(tanTextBackgroundColor());
    for (const char* column : kColumns) {
      if (table->hasTableColumnWithIdentifier(column)) table->setHeaderFont(column, {ui::Font::Kind::System, kTableFontSize});
    }
    for (const char* column : kColumns) {
      if (table->hasTableColumnWithIdentifier(column)) {
        table->setDataCellFont(column, {ui::Font::Kind::System, kTableFontSize});
      }
    }
    table->setDataSource(infoTableDataSource_.get());
    table->reloadData();
  }
  if (outlets_.infoPanel != nullptr) outlets_.infoPanel->makeKeyAndOrderFront();
}

}  // namespace unfurl
