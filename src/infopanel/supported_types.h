// The supported-types panel's contents: every extension Unfurl opens, with
// the tools its type runs and a comment (with the content types the type
// is found by), under the version line. Worked out here as data; each front
// end shows it in its own way (a window and its table, or printed text).
#pragma once

#include <string>

#include "config/configuration.h"
#include "foundation/bundle.h"
#include "foundation/property_list.h"
#include "foundation/user_defaults.h"

namespace unfurl {

/// The panel's columns by identifier, also the keys of its rows.
inline constexpr const char* kSupportedTypesColumns[] = {"tools", "extensions", "comments"};

struct SupportedTypes {
  /// The bundle's "version" text, or "(version unknown)" without one.
  std::string version;
  /// What confines the tools, in the user's language.
  std::string confinement;
  /// One dictionary per extension, keyed by the column identifiers.
  PlistArray rows;

  /// The line above the table: `format` (a text with one "%@", such as
  /// "Unfurl version %@") filled with the version, its trailing line ends
  /// dropped, then the confinement line.
  std::string versionLine(const std::string& format) const;
};

/// The table's rows, in the order of the archive types and their
/// extensions; the comments table of the bundle's language comes before an
/// entry's own comment.
PlistArray infoAboutSupportedFileExtensions(const Configuration& configuration, const Bundle& bundle);

/// Everything the panel shows, read now: the version, the confinement the
/// settings and the system give, and the rows.
SupportedTypes supportedTypes(const Configuration& configuration, const Bundle& bundle, const UserDefaults& settings);

}  // namespace unfurl
