// Checks of the configuration files as they are loaded, so that a broken
// entry is refused at start-up with a message naming the file, the entry
// and the key, instead of failing obscurely at the first request.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/property_list.h"

namespace unfurl {

/// The problems of an archive-type list read from `file`; empty when every
/// entry is usable.
std::vector<std::string> checkFilesConfig(const PlistArray& list, const std::string& file);

/// The problems of a services dictionary read from `file`.
std::vector<std::string> checkServicesConfig(const PlistDictionary& services, const std::string& file);

}  // namespace unfurl
