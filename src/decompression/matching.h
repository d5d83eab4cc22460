// Which archive type a file is, worked out once for each request: by the
// end of its name as the entries spell it, then the same ignoring case,
// then by its content (libmagic, through the entries' mime_types, and the
// entries' own content_signatures). A later part of a split archive
// (".7z.003", ".part3.rar", ".z02") stands for the set's first part, and
// the set itself is part of the answer, so that nothing after the match
// looks at the folder or the file's content again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/traces.h"
#include "config/configuration.h"
#include "decompression/volume_set.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"

namespace unfurl {

/// What a file opened is, and what its tool will read.
struct FileMatch {
  /// The file the user opened.
  std::string opened;
  /// The file the tool opens: `opened`, or the first part of its set.
  std::string path;
  /// The split set `opened` belongs to; nullopt for a file of one part.
  std::optional<VolumeSet> volumes;
  /// What the tool may read of the user's: `path`, and beside it the
  /// files whose names may be other parts of a set (the names up to the
  /// first dot of `path`'s, then a dot or a digit, with a digit after that:
  /// "a.7z.002", "a.part2.rar", "a.z01", "a.r00", "a2.swm").
  std::vector<std::string> readable;
  /// The archive type; null when none matches.
  const ArchiveType* type = nullptr;
  /// The extension the placeholders cut off the name (empty when found by
  /// content).
  std::string extension;
  MatchKind kind = MatchKind::ByName;
  /// What libmagic (or a signature) said, for the trace.
  std::string mimeType;
};

/// The content type libmagic reads in the file at `path`
/// ("application/zip"), empty when it cannot say. Only a regular file is
/// read, opened so that a FIFO put in its place is not waited on; libmagic
/// does not look into compressed data, so that a .tar.gz reads as
/// application/gzip.
std::string contentTypeOf(const std::string& path);

/// The archive type of the file at `path` alone (no split set): by name,
/// then ignoring case, then by content. A file found as a plain compressed
/// one that holds a tar opens as that compressed tar, the extension of its
/// name still cut. Only `type`, `extension`, `kind` and `mimeType` are set.
/// The decoder run to look into a compressed file is confined as the
/// tools are by `settings` (ConfineTools); without settings (a match made
/// for no request) it runs as it is.
FileMatch matchFile(const Configuration& configuration, const std::string& path, const Bundle& bundle,
                    const UserDefaults* settings = nullptr);

/// The match of a request to open `opened`: its split set (the folder is
/// listed once), the type of the set's first part (or of `opened`), and
/// what the tool may read.
FileMatch matchFileToConfig(const Configuration& configuration, const std::string& opened, const Bundle& bundle,
                            const UserDefaults* settings = nullptr);

/// Every extension of the archive types, without its dot, in order and
/// each once: what the open panel offers.
std::vector<std::string> allSupportedFileExtensions(const Configuration& configuration);

}  // namespace unfurl
