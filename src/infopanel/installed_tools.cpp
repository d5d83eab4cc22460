/*
 * Splits a comma-joined tool list and looks up each name, bundle first, then PATH, stopping at the
 * first one missing.
 */
#include "infopanel/installed_tools.h"

#include <sstream>

#include "foundation/process_info.h"

namespace unfurl {

std::optional<bool> toolsAreInstalled(const std::string& tools, const Bundle& bundle) {
  std::stringstream names(tools);
  std::string name;
  bool any = false;
  while (std::getline(names, name, ',')) {
    // Text such as "," leaves `any` false, giving nullopt.
    if (name.empty()) continue;
    any = true;
    if (!bundle.pathForResource(name, "") && findExecutableOnPath(name).empty()) return false;
  }
  if (!any) return std::nullopt;
  return true;
}

}  // namespace unfurl
