// Edits of files that belong to the user and hold the user's own entries:
// Thunar's uca.xml and mimeapps.list. Each edit splices the original text,
// so every byte outside what Unfurl adds stays as it was, and each removal
// takes out exactly what the matching addition put in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/status.h"

namespace unfurl::integration {

/// uca.xml with `actions` (text of <action> elements, as thunarActions
/// makes) added at the end of <actions>, after taking out any action whose
/// unique-id starts with `idPrefix`. An absent or blank file gives a new
/// one. Text that is not a well-formed <actions> document is refused, the
/// failure saying why.
Result<std::string> addThunarActions(std::string_view original, std::string_view actions, std::string_view idPrefix);

/// uca.xml without the actions whose unique-id starts with `idPrefix`;
/// `*othersLeft` tells whether any other element is still in <actions>.
Result<std::string> removeThunarActions(std::string_view text, std::string_view idPrefix, bool* othersLeft);

/// One entry of [Default Applications] that Unfurl made or changed.
struct DefaultEntry {
  std::string type;
  bool created = false;  ///< the line is Unfurl's; else Unfurl's id was put first in the user's list
};

struct DefaultsEdit {
  std::string text;
  std::vector<DefaultEntry> entries;
  /// Set when the [Default Applications] group was added: the text put
  /// before its header (nothing, or the newline(s) that ended the file).
  std::optional<std::string> groupSeparator;
};

/// mimeapps.list with `desktopId` first among the defaults of each type. A
/// type whose list names `desktopId` already is left alone.
DefaultsEdit addDefaultApplications(std::string_view original, const std::vector<std::string>& types,
                                    std::string_view desktopId);

/// The inverse of addDefaultApplications for the recorded entries: lines
/// Unfurl made go, `desktopId` leaves the lists it was put into, and a
/// group Unfurl added goes when nothing else is left in it.
std::string removeDefaultApplications(std::string_view text, const std::vector<DefaultEntry>& entries,
                                      const std::optional<std::string>& groupSeparator, std::string_view desktopId);

inline constexpr std::string_view kDefaultApplicationsGroup = "[Default Applications]";

}  // namespace unfurl::integration
