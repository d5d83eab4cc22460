// Which MIME types Unfurl claims, and what it must add to the shared MIME
// database so that files of those types are recognised by name.
//
// Two sources feed it: the document types of the bundle
// (Resources/document-types.tsv, the kinds of file Unfurl declares as its
// own) and the entries of filesConfig.plist: every extension they open and
// the content types their "mime_types" name. Each extension is mapped to
// the shared-mime-info type that already names it where one exists; a glob
// is added where that type lacks it; a type of Unfurl's own is defined
// where there is none. The decisions per extension were made against
// freedesktop.org.xml and are kept in one table in mime_plan.cpp. The
// content types an entry names are claimed as they are, besides: they say
// what the entry's files are, not which of its extensions each belongs to
// (one entry opens .udf, .cramfs, .xar and .dmg and names xar alone), so
// no glob is given to them. An entry whose "claim_in_desktop_entry" is NO
// adds nothing: its files belong to other programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "foundation/property_list.h"
#include "foundation/status.h"

namespace unfurl::integration {

/// One row of document-types.tsv: kind ('F' for the application's own
/// files, 'S' for a file-name extension), name, owner ("Unfurl"), icon
/// ("app" or "documents").
struct DocumentType {
  char kind = 'S';
  std::string name;
  std::string owner;
  std::string icon;
};

/// Parses the tab-separated rows; blank lines and lines starting with '#'
/// are skipped. A bad row is a failure saying "line N: reason".
Result<std::vector<DocumentType>> parseDocumentTypes(std::string_view text);

/// The icon theme name for a document type's icon key.
std::string themeIconName(std::string_view iconKey);

inline constexpr std::string_view kApplicationIcon = "unfurl";
inline constexpr std::string_view kDocumentIcon = "application-x-unfurl-archive";
inline constexpr std::string_view kDesktopId = "unfurl.desktop";

/// An extension that filesConfig opens, with the text its entry's
/// "Comments" gives for it (empty when none).
struct OpenedExtension {
  std::string extension;  ///< without the leading dot
  std::string comment;
  /// The entry's "mime_types", in order.
  std::vector<std::string> mimeTypes{};
};

/// Every extension of the archive types that the desktop entry claims
/// ("claim_in_desktop_entry" not NO), in order, each once, with its
/// entry's content types. Values that cannot be a file-name extension (no
/// leading dot, wildcards, slashes, control characters) and content types
/// that are no MIME type name are left out with a warning.
std::vector<OpenedExtension> openedExtensions(const std::vector<ArchiveType>& types,
                                              std::vector<std::string>* warnings);

struct MimeGlob {
  std::string pattern;
  bool caseSensitive = false;
  int weight = 0;  ///< 0: the database's default (50)
};

struct MimeComment {
  std::string language;  ///< empty for the untranslated text
  std::string text;
};

/// One <mime-type> of Unfurl's MIME package.
struct MimeTypeDefinition {
  std::string type;
  bool ownType = false;  ///< defined by Unfurl, not only given globs
  std::vector<MimeComment> comments;
  std::vector<MimeGlob> globs;
  std::string subClassOf;
  std::string icon;
  std::string genericIcon;
};

struct MimePlan {
  /// The types the desktop entry lists in MimeType=, in order.
  std::vector<std::string> claimedTypes;
  /// What the MIME package declares, in order.
  std::vector<MimeTypeDefinition> definitions;
  /// For each extension considered: the type it maps to (empty when Unfurl
  /// leaves the extension to the system and claims nothing for it).
  std::vector<std::pair<std::string, std::string>> typeOfExtension;
};

/// The plan for the extensions filesConfig opens and the 'S' document
/// types.
MimePlan planMimeTypes(const std::vector<OpenedExtension>& opened, const std::vector<DocumentType>& documents);

/// Gives every type that Unfurl only adds globs to the comments (all
/// languages) that the first of `mimeDirectories` with <dir>/<type>.xml
/// has: a user's MIME database is looked up before the system's, so a
/// package there with an English comment alone would hide the system's
/// translations.
void addSystemComments(MimePlan& plan, const std::vector<std::string>& mimeDirectories);

/// The desktop entry; `program` is the executable in Exec (a bare name or
/// an absolute path, quoted here).
std::string desktopEntry(const MimePlan& plan, const std::string& program);

/// The shared-mime-info package (unfurl.xml).
std::string mimePackage(const MimePlan& plan);

}  // namespace unfurl::integration
