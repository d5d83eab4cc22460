/*
 * Turns Debian control text into one map per stanza and picks package names out of relation
 * fields. debianControlStanza passes the project's debian/control through controlStanzas and
 * returns the stanza whose Package field matches; a file that cannot be read counts as empty text.
 */
#include "support/debian_control.h"

#include <sstream>

#include "foundation/file_manager.h"

namespace unfurl::test {

std::vector<std::map<std::string, std::string>> controlStanzas(const std::string& text) {
  std::vector<std::map<std::string, std::string>> stanzas(1);
  std::istringstream lines(text);
  std::string line;
  std::string field;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) {
      // A new stanza is opened only when the current one has fields, so leading or repeated blank
      // lines add no empty maps.
      if (!stanzas.back().empty()) stanzas.emplace_back();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == ' ' || line[0] == '\t') {
      // `field` is kept from an earlier pass of the loop, because a continuation line does not
      // name the field it belongs to.
      stanzas.back()[field] += " " + line.substr(line.find_first_not_of(" \t"));
      continue;
    }
    const std::size_t colon = line.find(':');
    field = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // For a blank value the search gives npos, and erasing npos characters leaves it empty.
    value.erase(0, value.find_first_not_of(" \t"));
    stanzas.back()[field] = value;
  }
  if (stanzas.back().empty()) stanzas.pop_back();
  return stanzas;
}

std::set<std::string> packagesOf(const std::string& relation) {
  std::set<std::string> names;
  std::istringstream items(relation);
  std::string item;
  while (std::getline(items, item, ',')) {
    std::istringstream alternatives(item);
    std::string alternative;
    while (std::getline(alternatives, alternative, '|')) {
      std::istringstream words(alternative);
      std::string name;
      words >> name;
      if (!name.empty() && name[0] != '$') names.insert(name);
    }
  }
  return names;
}

std::map<std::string, std::string> debianControlStanza(const std::string& package) {
  for (const auto& stanza :
       controlStanzas(contentsOfFile(std::string(UNFURL_SOURCE_DIR) + "/debian/control").value_or(""))) {
    auto it = stanza.find("Package");
    if (it != stanza.end() && it->second == package) return stanza;
  }
  return {};
}

}  // namespace unfurl::test
