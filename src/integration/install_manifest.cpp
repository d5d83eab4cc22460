/*
 * Turns an InstallManifest into text and back. installManifestText writes a comment header and
 * then a record for each value that is set; readInstallManifest splits that text at newlines and
 * tabs and sorts the records into the fields by their first word. Both sides share the record
 * words and a matching pair of escaping helpers, so a new kind of record has to be added to both:
 * the reader refuses a word it does not know.
 */
#include "integration/install_manifest.h"

#include "foundation/file_manager.h"

namespace unfurl::integration {
namespace {

constexpr const char* kHeader =
    "# Unfurl: what unfurl --install-desktop-integration wrote for this user, so that\n"
    "# unfurl --uninstall-desktop-integration removes exactly that. Written by Unfurl.\n";

// The backslash is escaped along with the two separators, or a path that really holds a backslash
// followed by 't' would come back with a tab. An escaped field has no raw tab or newline left,
// which lets the reader split first and unescape afterwards.
std::string escaped(const std::string& field) {
  std::string out;
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash takes the next character with it, so a, \, \, t is read as a, \, t and not as a
    // tab. A lone backslash at the end is kept.
    if (field[i] == '\\' && i + 1 < field.size()) {
      char next = field[++i];
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string record(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) {
    // An empty line marks the first field, so that one must not be empty; empty fields after it
    // still get their tab and keep their place.
    if (!line.empty()) line += '\t';
    line += escaped(field);
  }
  return line + "\n";
}

}  // namespace

Result<InstallManifest> readInstallManifest(const std::string& path) {
  Result<std::string> text = contentsOfFile(path);
  if (!text) return text.status();
  InstallManifest manifest;
  std::size_t start = 0;
  int lineNumber = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t fieldStart = 0;
    // Goes round once more after the last tab, so fields[0] exists for any line, and a trailing
    // tab gives an empty last field.
    while (true) {
      std::size_t tab = line.find('\t', fieldStart);
      std::size_t length = tab == std::string::npos ? std::string::npos : tab - fieldStart;
      fields.push_back(unescaped(line.substr(fieldStart, length)));
      if (tab == std::string::npos) break;
      fieldStart = tab + 1;
    }
    const std::string& kind = fields[0];
    auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    if (kind == "program") {
      manifest.program = field(1);
    } else if (kind == "file") {
      manifest.files.push_back(field(1));
    } else if (kind == "directory") {
      manifest.directories.push_back(field(1));
    } else if (kind == "backup") {
      manifest.backups.push_back(field(1));
    } else if (kind == "thunar") {
      manifest.thunarFile = field(1);
      // Only the word "created" counts; "edited" or a missing field reads as false. The other
      // flags below work the same way.
      manifest.thunarFileCreated = field(2) == "created";
    } else if (kind == "mimeapps") {
      manifest.mimeappsFile = field(1);
      manifest.mimeappsFileCreated = field(2) == "created";
    } else if (kind == "mimeapps-group") {
      manifest.mimeappsGroupSeparator = field(1);
    } else if (kind == "default") {
      manifest.defaults.push_back({field(1), field(2) == "created"});
    } else if (kind == "mime-database") {
      manifest.mimeDatabase = field(1);
      manifest.mimeDatabaseCreated = field(2) == "created";
    } else if (kind == "desktop-cache") {
      manifest.desktopCache = field(1);
      manifest.desktopCacheCreated = field(2) == "created";
    } else {
      return Status::Error(path + ": line " + std::to_string(lineNumber) + ": unknown record '" + kind + "'");
    }
  }
  return manifest;
}

std::string installManifestText(const InstallManifest& manifest) {
  std::string text = kHeader;
  if (!manifest.program.empty()) text += record({"program", manifest.program});
  for (const std::string& directory : manifest.directories) text += record({"directory", directory});
  for (const std::string& file : manifest.files) text += record({"file", file});
  for (const std::string& backup : manifest.backups) text += record({"backup", backup});
  if (!manifest.thunarFile.empty()) {
    text += record({"thunar", manifest.thunarFile, manifest.thunarFileCreated ? "created" : "edited"});
  }
  if (!manifest.mimeappsFile.empty()) {
    text += record({"mimeapps", manifest.mimeappsFile, manifest.mimeappsFileCreated ? "created" : "edited"});
  }
  // Tested for presence, not for content: an empty separator is written too and reads back as set.
  if (manifest.mimeappsGroupSeparator) text += record({"mimeapps-group", *manifest.mimeappsGroupSeparator});
  for (const DefaultEntry& entry : manifest.defaults) {
    text += record({"default", entry.type, entry.created ? "created" : "prepended"});
  }
  if (!manifest.mimeDatabase.empty()) {
    text += record({"mime-database", manifest.mimeDatabase, manifest.mimeDatabaseCreated ? "created" : "existing"});
  }
  if (!manifest.desktopCache.empty()) {
    text += record({"desktop-cache", manifest.desktopCache, manifest.desktopCacheCreated ? "created" : "existing"});
  }
  return text;
}

}  // namespace unfurl::integration
