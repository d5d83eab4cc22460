// Whether the tools an archive type runs are there: users ask which formats
// will actually work on their machine.
#pragma once

#include <optional>
#include <string>

#include "foundation/bundle.h"

namespace unfurl {

/// For a "tools" text (names joined by ","): true when every tool is
/// bundled or an executable on PATH, false when one is missing, empty when
/// the text names no tool.
std::optional<bool> toolsAreInstalled(const std::string& tools, const Bundle& bundle);

}  // namespace unfurl
