/*
 * Decides which MIME type stands for each extension Unfurl opens and writes the desktop entry and
 * the MIME package that say so. parseDocumentTypes and openedExtensions check and clean the input;
 * planMimeTypes looks the extensions up in a fixed table, makes up type names for those without a
 * row, and collects the result in a MimePlan. addSystemComments may then replace comments in that
 * plan, which has to happen before mimePackage writes them out. desktopEntry uses only the plan's
 * claimed types, mimePackage only its definitions.
 */
#include "integration/mime_plan.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "integration/quoting.h"
#include "foundation/file_manager.h"
#include "foundation/xml_reader.h"

namespace unfurl::integration {
namespace {

// What planMimeTypes does with an extension follows from this alone: kStandard and kNoGlob only
// claim the type, kAddGlob and kOwnType claim it and also write a definition with a glob, and
// kNotClaimed does neither.
enum class Mapping {
  kStandard,    // the type exists in freedesktop.org.xml with this glob
  kAddGlob,     // the type exists but lacks the glob (or lacks its case)
  kNoGlob,      // the type exists; the extension is too generic to glob
  kOwnType,     // no standard type: Unfurl defines one
  kNotClaimed,  // the extension means something else to the system
};

// A row of the table below. The extension is written without its leading dot and is compared with
// its case, so that "Z" and "z" can be rows of different types.
struct KnownExtension {
  std::string_view extension;
  std::string_view type;
  Mapping mapping;
  // Priority of the glob; 0 means that none is written and the MIME database's default of 50
  // applies.
  int weight = 0;
};

// Decided against freedesktop.org.xml (shared-mime-info 2.2).
constexpr KnownExtension kKnownExtensions[] = {
    {"tar.gz", "application/x-compressed-tar", Mapping::kStandard},
    {"tgz", "application/x-compressed-tar", Mapping::kStandard},
    {"tar-gz", "application/x-compressed-tar", Mapping::kAddGlob},
    {"tar.bz2", "application/x-bzip-compressed-tar", Mapping::kStandard},
    {"tbz2", "application/x-bzip-compressed-tar", Mapping::kStandard},
    {"tbz", "application/x-bzip-compressed-tar", Mapping::kStandard},
    {"tar.xz", "application/x-xz-compressed-tar", Mapping::kStandard},
    {"txz", "application/x-xz-compressed-tar", Mapping::kStandard},
    {"tar.lzma", "application/x-lzma-compressed-tar", Mapping::kStandard},
    {"tar.zst", "application/x-zstd-compressed-tar", Mapping::kStandard},
    {"tzst", "application/x-zstd-compressed-tar", Mapping::kStandard},
    {"tar.lz", "application/x-lzip-compressed-tar", Mapping::kStandard},
    {"tar.lz4", "application/x-lz4-compressed-tar", Mapping::kStandard},
    {"tar.Z", "application/x-tarz", Mapping::kStandard},
    {"taz", "application/x-tarz", Mapping::kStandard},
    {"tar-z", "application/x-tarz", Mapping::kAddGlob},
    {"tar", "application/x-tar", Mapping::kStandard},
    {"gnutar", "application/x-tar", Mapping::kAddGlob},
    {"gz", "application/gzip", Mapping::kStandard},
    {"bz2", "application/x-bzip", Mapping::kStandard},
    {"xz", "application/x-xz", Mapping::kStandard},
    {"lzma", "application/x-lzma", Mapping::kStandard},
    {"zst", "application/zstd", Mapping::kStandard},
    {"lz", "application/x-lzip", Mapping::kStandard},
    {"lz4", "application/x-lz4", Mapping::kStandard},
    // The database's *.Z ignores case, so it also takes foo.z; Unfurl's .z
    // is another format. The case-sensitive *.Z says which is which, and
    // *.z outweighs the case-blind *.Z (both would otherwise tie at 50).
    {"Z", "application/x-compress", Mapping::kAddGlob},
    {"z", "application/x-unfurl-packed", Mapping::kOwnType, 60},
    {"compressed", "application/x-unfurl-compressed", Mapping::kOwnType},
    {"zip", "application/zip", Mapping::kStandard},
    {"jar", "application/x-java-archive", Mapping::kStandard},
    {"7z", "application/x-7z-compressed", Mapping::kStandard},
    {"rar", "application/vnd.rar", Mapping::kStandard},
    {"cab", "application/vnd.ms-cab-compressed", Mapping::kStandard},
    {"iso", "application/x-cd-image", Mapping::kStandard},
    {"deb", "application/vnd.debian.binary-package", Mapping::kStandard},
    {"rpm", "application/x-rpm", Mapping::kStandard},
    {"cpio", "application/x-cpio", Mapping::kStandard},
    {"lzh", "application/x-lha", Mapping::kStandard},
    {"lha", "application/x-lha", Mapping::kStandard},
    {"arj", "application/x-arj", Mapping::kStandard},
    {"zoo", "application/x-zoo", Mapping::kStandard},
    {"sit", "application/x-stuffit", Mapping::kStandard},
    {"arc", "application/x-arc", Mapping::kAddGlob},
    {"hqx", "application/mac-binhex40", Mapping::kAddGlob},
    {"macbin", "application/x-macbinary", Mapping::kAddGlob},
    // .bin is firmware, disc images and much else: a glob would relabel
    // them all as MacBinary. The type (known by its magic) is claimed.
    {"bin", "application/x-macbinary", Mapping::kNoGlob},
    {"cpt", "application/mac-compactpro", Mapping::kOwnType},
    {"pit", "application/x-unfurl-packit", Mapping::kOwnType},
    {"uue", "text/x-uuencode", Mapping::kStandard},
    {"uu", "text/x-uuencode", Mapping::kAddGlob},
    {"xx", "application/x-unfurl-xxencoded", Mapping::kOwnType},
    {"xxe", "application/x-unfurl-xxencoded", Mapping::kOwnType},
    {"b64", "application/x-unfurl-base64", Mapping::kOwnType},
    {"mime", "application/x-unfurl-mime", Mapping::kOwnType},
    // .asc is plain text (and armoured OpenPGP) and .gsm is GSM audio to
    // the system: claiming text/plain or an audio type would put Unfurl on
    // every text or sound file.
    {"asc", "text/plain", Mapping::kNotClaimed},
    {"gsm", "audio/x-gsm", Mapping::kNotClaimed},
    {"tar.lzo", "application/x-tzo", Mapping::kStandard},
    {"tzo", "application/x-tzo", Mapping::kStandard},
    {"lzo", "application/x-lzop", Mapping::kStandard},
    {"tar.lrz", "application/x-lrzip-compressed-tar", Mapping::kStandard},
    {"lrz", "application/x-lrzip", Mapping::kStandard},
    {"tlz", "application/x-lzma-compressed-tar", Mapping::kStandard},
    {"7z.001", "application/x-7z-compressed", Mapping::kStandard},
    {"ace", "application/x-ace", Mapping::kStandard},
    {"alz", "application/x-alz", Mapping::kStandard},
    {"xar", "application/x-xar", Mapping::kStandard},
    {"pkg", "application/x-xar", Mapping::kStandard},
    {"dmg", "application/x-apple-diskimage", Mapping::kStandard},
    {"wim", "application/x-ms-wim", Mapping::kStandard},
    {"swm", "application/x-ms-wim", Mapping::kStandard},
    {"snap", "application/vnd.snap", Mapping::kStandard},
    {"msi", "application/x-msi", Mapping::kStandard},
    {"adf", "application/x-amiga-disk-format", Mapping::kStandard},
    {"vhdx", "application/x-vhdx-disk", Mapping::kStandard},
    {"vmdk", "application/x-vmdk-disk", Mapping::kStandard},
    // *.vhd is VHDL source as well: the database tells the two apart by
    // content, and Unfurl claims the disk image alone.
    {"vhd", "application/x-vhd-disk", Mapping::kStandard},
    {"a", "application/x-archive", Mapping::kStandard},
    {"ar", "application/x-archive", Mapping::kStandard},
};

// Texts for a type that mimePackage has to define. Rows with kAddGlob or kOwnType need their type
// described here, or its comment is made from the entry that opens it. An empty subClassOf or
// genericIcon leaves that element out, except that an own type then gets a default generic icon.
struct TypeDescription {
  std::string_view type;
  std::string_view comment;
  std::string_view subClassOf;
  std::string_view genericIcon;
};

// Comments of the standard types are freedesktop.org.xml's own.
constexpr TypeDescription kTypeDescriptions[] = {
    {"application/x-compressed-tar", "Tar archive (gzip-compressed)", "", ""},
    {"application/x-tarz", "Tar archive (compressed)", "", ""},
    {"application/x-tar", "Tar archive", "", ""},
    {"application/x-compress", "UNIX-compressed file", "", ""},
    {"application/x-arc", "ARC archive", "", ""},
    {"application/mac-binhex40", "Macintosh BinHex-encoded file", "", ""},
    {"application/x-macbinary", "Macintosh MacBinary file", "", ""},
    {"text/x-uuencode", "uuencoded file", "", ""},
    {"application/x-unfurl-packed", "Packed file (pack or early gzip)", "", "package-x-generic"},
    {"application/x-unfurl-compressed", "Compressed file", "", "package-x-generic"},
    {"application/mac-compactpro", "Compact Pro archive", "", "package-x-generic"},
    {"application/x-unfurl-packit", "PackIt archive", "", "package-x-generic"},
    {"application/x-unfurl-xxencoded", "xxencoded file", "text/plain", "text-x-generic"},
    {"application/x-unfurl-base64", "Base64-encoded file", "text/plain", "text-x-generic"},
    {"application/x-unfurl-mime", "MIME-encoded message", "message/rfc822", "text-x-generic"},
};

// Compares byte for byte, so an extension in another case than its row, such as "TGZ", counts as
// unknown and gets a made-up type. The pointer leads into the constant table and stays valid.
const KnownExtension* knownExtension(std::string_view extension) {
  for (const KnownExtension& known : kKnownExtensions) {
    if (known.extension == extension) return &known;
  }
  return nullptr;
}

// Returns null for the made-up types and for standard ones that need no definition; definitionFor
// then leaves the comment to planMimeTypes.
const TypeDescription* typeDescription(std::string_view type) {
  for (const TypeDescription& description : kTypeDescriptions) {
    if (description.type == type) return &description;
  }
  return nullptr;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which the bytes of non-ASCII text are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but white space has no first character to keep; parseDocumentTypes relies on
  // the empty result to recognise blank lines.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Why `extension` cannot be globbed (empty when it can).
std::string unusableExtension(std::string_view extension) {
  if (extension.empty()) return "it is empty";
  // The extension ends up in an XML file declared as UTF-8, where other bytes would make the whole
  // package unreadable.
  if (!isValidUtf8(extension)) return "it is not valid UTF-8";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "it holds a control character";
    // The extension is put behind "*." as a glob, where *, ?, brackets and the backslash have a
    // meaning of their own and would match other names than intended. A slash cannot be part of a
    // file name.
    if (c == '/' || c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      return std::string("it holds '") + c + "'";
    }
  }
  return {};
}

// Whether `type` is a MIME type name ("application/x-7z-compressed") that
// a desktop entry and a MIME package can carry as it is.
bool isMimeTypeName(std::string_view type) {
  const std::size_t slash = type.find('/');
  // Both sides of the slash must hold something: "/zip", "zip" and "application/" are all refused.
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const auto c = static_cast<unsigned char>(type[i]);
    // The slash is allowed only at the place found above, so "a/b/c" fails at its second one.
    // Leaving out ';' matters as well, since desktopEntry separates the types with it.
    const bool allowed = std::isalnum(c) != 0 || c == '.' || c == '+' || c == '-' || c == '_' || (c == '/' && i == slash);
    if (!allowed) return false;
  }
  return true;
}

// A type name for an extension no table row knows.
std::string fallbackTypeName(std::string_view extension) {
  std::string name = "application/x-unfurl-";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    // Letters and digits are kept in lower case, and a run of anything else becomes one '-'. The
    // prefix already ends in '-', so leading punctuation adds nothing: "foo.bar" gives
    // "application/x-unfurl-foo-bar".
    if (std::isalnum(u) != 0) {
      name += static_cast<char>(std::tolower(u));
    } else if (name.back() != '-') {
      name += '-';
    }
  }
  while (name.back() == '-') name.pop_back();
  // Different extensions can end up with the same name: "c" and "c++" both give
  // "application/x-unfurl-c". The caller has to keep them apart.
  return name;
}

}  // namespace

// Strict on purpose of the data's use: the first bad line fails the whole text, and nothing read
// before it is returned. Fields are taken as they stand, with their spaces.
Result<std::vector<DocumentType>> parseDocumentTypes(std::string_view text) {
  std::vector<DocumentType> types;
  int lineNumber = 0;
  std::size_t start = 0;
  // Reads lineNumber by reference, so the message names the line being read. Blank lines and
  // comments are counted too, which keeps the number equal to the one an editor shows.
  auto fail = [&](const std::string& reason) -> Status {
    return Status::Error("line " + std::to_string(lineNumber) + ": " + reason);
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    // With Windows line ends the last field would otherwise be "app\r" and be refused as an
    // unknown icon.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank test has to come first: front() must not be called on an empty line.
    if (trimmed(line).empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::size_t fieldStart = 0;
    while (true) {
      std::size_t tab = line.find('\t', fieldStart);
      fields.emplace_back(line.substr(fieldStart, tab == std::string_view::npos ? line.npos : tab - fieldStart));
      if (tab == std::string_view::npos) break;
      fieldStart = tab + 1;
    }
    if (fields.size() != 4) {
      return fail("expected 4 tab-separated fields (kind, name, owner, icon), found " + std::to_string(fields.size()));
    }
    if (fields[0] != "F" && fields[0] != "S") return fail("the kind is '" + fields[0] + "', not F or S");
    if (fields[3] != "app" && fields[3] != "documents") {
      return fail("the icon is '" + fields[3] + "', not app or documents");
    }
    // An S row names an extension that planMimeTypes turns into a glob, so it has to pass the glob
    // rules. Other rows need only some name.
    if (fields[0] == "S") {
      if (std::string why = unusableExtension(fields[1]); !why.empty()) {
        return fail("the extension '" + fields[1] + "' cannot be used: " + why);
      }
      // An empty extension was refused just above, so front() has a character to read. A leading
      // dot would give the glob "*..zip".
      if (fields[1].front() == '.') return fail("write the extension '" + fields[1] + "' without its dot");
    } else if (fields[1].empty()) {
      return fail("the name is empty");
    }
    types.push_back({fields[0][0], fields[1], fields[2], fields[3]});
  }
  return types;
}

// Any key but "app" gives the document icon; parseDocumentTypes lets only "app" and "documents"
// through.
std::string themeIconName(std::string_view iconKey) {
  return std::string(iconKey == "app" ? kApplicationIcon : kDocumentIcon);
}

std::vector<OpenedExtension> openedExtensions(const std::vector<ArchiveType>& types,
                                              std::vector<std::string>* warnings) {
  std::vector<OpenedExtension> result;
  std::set<std::string> seen;
  int index = 0;
  for (const ArchiveType& type : types) {
    // Counted before the skip below, so the number in a warning is the entry's place in the whole
    // list, starting at 1, and not its place among the claimed ones.
    ++index;
    if (!type.claimInDesktopEntry) continue;
    std::vector<std::string> mimeTypes;
    for (const std::string& mimeType : type.mimeTypes) {
      // A bad type name costs only itself: the entry keeps its other types and its extensions.
      if (isMimeTypeName(mimeType)) {
        mimeTypes.push_back(mimeType);
      } else if (warnings != nullptr) {
        warnings->push_back("filesConfig entry " + std::to_string(index) + ": the MIME type '" + mimeType +
                            "' is left out of the desktop integration: it is not a type name");
      }
    }
    for (const std::string& value : type.extensions) {
      std::string why =
          value.size() < 2 || value[0] != '.' ? "it does not start with a dot" : unusableExtension(value.substr(1));
      if (!why.empty()) {
        if (warnings != nullptr) {
          warnings->push_back("filesConfig entry " + std::to_string(index) + ": the extension '" + value +
                              "' is left out of the desktop integration: " + why);
        }
        continue;
      }
      std::string extension = value.substr(1);
      // The first entry to name an extension supplies its comment and MIME types; later ones are
      // passed over. Case counts, so ".Z" and ".z" both stay. An entry left with no extension of
      // its own adds nothing, its MIME types included.
      if (!seen.insert(extension).second) continue;
      // commentFor gets the value with its dot, while the result holds the extension without it.
      result.push_back({extension, type.commentFor(value), mimeTypes});
    }
  }
  return result;
}

// Works in passes: merge both lists into distinct extensions, count spellings that differ only in
// case, map each extension to a type, and last claim the types that the entries name themselves.
// The order of the input decides the order of the claimed types and definitions.
MimePlan planMimeTypes(const std::vector<OpenedExtension>& opened, const std::vector<DocumentType>& documents) {
  std::vector<OpenedExtension> extensions;
  std::set<std::string> seen;
  for (const OpenedExtension& entry : opened) {
    // The opened extensions go in before the document types, so where both name one, the entry
    // with a comment and MIME types is the one kept.
    if (seen.insert(entry.extension).second) extensions.push_back(entry);
  }
  for (const DocumentType& document : documents) {
    if (document.kind == 'S' && seen.insert(document.name).second) extensions.push_back({document.name, ""});
  }
  // Case matters for a glob when another extension differs from it in case
  // alone (Z and z): those globs are case-sensitive.
  std::map<std::string, int> spellings;
  // The extensions are distinct by now, so a count above 1 can only come from spellings in
  // different case: "Z" and "z" both count under "z", which gives 2.
  for (const OpenedExtension& entry : extensions) ++spellings[lowered(entry.extension)];

  MimePlan plan;
  std::set<std::string> claimed;
  std::map<std::string, std::size_t> definitionIndex;
  std::set<std::string> fallbackNames;
  std::map<std::string, std::string> fallbackTypes;
  // Seeding the set with the table's types keeps a made-up name from taking one of them. An
  // extension "packed" would otherwise get "application/x-unfurl-packed", which belongs to "z"; it
  // gets "application/x-unfurl-packed-x" instead.
  for (const KnownExtension& known : kKnownExtensions) fallbackNames.insert(std::string(known.type));

  // Finds the definition of a type or starts one, so that several extensions of a type, such as
  // "xx" and "xxe", add their globs to the same one. The map holds positions, which stay right
  // while the list grows.
  auto definitionFor = [&](const std::string& type) -> MimeTypeDefinition& {
    auto found = definitionIndex.find(type);
    if (found != definitionIndex.end()) return plan.definitions[found->second];
    definitionIndex[type] = plan.definitions.size();
    MimeTypeDefinition& definition = plan.definitions.emplace_back();
    definition.type = type;
    if (const TypeDescription* description = typeDescription(type)) {
      definition.comments.push_back({"", std::string(description->comment)});
      definition.subClassOf = description->subClassOf;
      definition.genericIcon = description->genericIcon;
    }
    return definition;
  };

  for (const OpenedExtension& entry : extensions) {
    const std::string& extension = entry.extension;
    bool caseSensitive = spellings[lowered(extension)] > 1;
    const KnownExtension* known = knownExtension(extension);
    std::string type;
    Mapping mapping;
    int weight = 0;
    if (known != nullptr) {
      type = known->type;
      mapping = known->mapping;
      weight = known->weight;
    } else {
      // Spellings that differ in case share one type; any other clash of
      // names gets a suffix.
      std::string& assigned = fallbackTypes[lowered(extension)];
      // Empty only the first time a spelling group is met. "Foo" and "foo" share the key "foo", so
      // the second takes the name the first was given, and only the first goes through the search
      // for a free one.
      if (assigned.empty()) {
        assigned = fallbackTypeName(extension);
        while (!fallbackNames.insert(assigned).second) assigned += "-x";
      }
      type = assigned;
      mapping = Mapping::kOwnType;
    }
    if (mapping == Mapping::kNotClaimed) {
      // Still recorded, with an empty type, so that typeOfExtension has an entry for each
      // extension and shows which were left alone on purpose.
      plan.typeOfExtension.emplace_back(extension, "");
      continue;
    }
    plan.typeOfExtension.emplace_back(extension, type);
    // The set keeps the list free of repeats and in order of first use: "tar.gz" and "tgz" claim
    // application/x-compressed-tar once.
    if (claimed.insert(type).second) plan.claimedTypes.push_back(type);
    if (mapping == Mapping::kAddGlob || mapping == Mapping::kOwnType) {
      MimeTypeDefinition& definition = definitionFor(type);
      if (mapping == Mapping::kOwnType) {
        // Tells addSystemComments to leave the wording alone.
        definition.ownType = true;
        definition.icon = kDocumentIcon;
        // The table's own types bring a generic icon with them, so this serves the made-up ones.
        if (definition.genericIcon.empty()) definition.genericIcon = "package-x-generic";
      }
      // A type the table does not describe: the entry's own words (the
      // system's replace them where it has the type, see addSystemComments).
      if (definition.comments.empty()) {
        // An extension known only from the document types has no comment, so "foo" is described as
        // ".foo file".
        definition.comments.push_back({"", entry.comment.empty() ? "." + extension + " file" : entry.comment});
      }
      // With both "Z" and "z" opened, the glob for "z" is "*.z", case-sensitive, with weight 60.
      definition.globs.push_back({"*." + extension, caseSensitive, weight});
    }
  }
  // The content types the entries name: what a file of theirs is, however
  // it is called.
  for (const OpenedExtension& entry : extensions) {
    for (const std::string& type : entry.mimeTypes) {
      // These are claimed without a definition or a glob, so they take effect only where the
      // system already knows the type.
      if (claimed.insert(type).second) plan.claimedTypes.push_back(type);
    }
  }
  return plan;
}

// Replaces the table's English comments of standard types with the system's own, translations
// included. Directories are tried in the order given and the first usable file wins; if none is
// found, the comments set by planMimeTypes stay.
void addSystemComments(MimePlan& plan, const std::vector<std::string>& mimeDirectories) {
  for (MimeTypeDefinition& definition : plan.definitions) {
    if (definition.ownType) continue;
    for (const std::string& directory : mimeDirectories) {
      Result<std::string> text = contentsOfFile(directory + "/" + definition.type + ".xml");
      // A file that is absent, unreadable or not a mime-type document is no error here; the next
      // directory gets its turn.
      if (!text) continue;
      Result<XmlElement> root = parseXml(*text);
      if (!root || root->name != "mime-type") continue;
      std::vector<MimeComment> comments;
      for (const XmlElement& element : root->children) {
        if (element.name != "comment" || element.text.empty()) continue;
        auto language = element.attributes.find("xml:lang");
        // A comment without xml:lang is the untranslated one and gets an empty language, which
        // mimePackage writes without the attribute again.
        comments.push_back({language == element.attributes.end() ? "" : language->second, element.text});
      }
      bool hasUntranslated = std::any_of(comments.begin(), comments.end(),
                                         [](const MimeComment& comment) { return comment.language.empty(); });
      // A list with translations alone is refused, since users of any other language would be left
      // without a description.
      if (hasUntranslated) {
        definition.comments = std::move(comments);
        break;
      }
    }
  }
}

std::string desktopEntry(const MimePlan& plan, const std::string& program) {
  std::string types;
  // Each type is followed by ';', the last one too, as lists in desktop entries are written.
  // Nothing is escaped here, so the names must already be free of ';' and newlines, which
  // isMimeTypeName checks for configured types.
  for (const std::string& type : plan.claimedTypes) types += type + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=Unfurl\n"
         "Name[de]=Unfurl\n"
         "GenericName=Archive Unpacker\n"
         "GenericName[de]=Archiv-Entpacker\n"
         "Comment=Unpack archives and encoded files, and make archives\n"
         "Comment[de]=Archive und kodierte Dateien entpacken und Archive erstellen\n"
         "Exec=" +
         desktopExecLine({program, "%F"}) +
         "\n"
         "Icon=" +
         std::string(kApplicationIcon) +
         "\n"
         "Terminal=false\n"
         "NoDisplay=false\n"
         "Categories=Utility;Archiving;Compression;\n"
         "Keywords=archive;unpack;extract;decompress;compress;\n"
         "Keywords[de]=Archiv;entpacken;auspacken;dekomprimieren;komprimieren;\n"
         "MimeType=" +
         types + "\n";
}

// Writes one mime-type element per definition and escapes each value taken from the plan, since
// comments may come from the configuration or the system's files.
std::string mimePackage(const MimePlan& plan) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Unfurl: the types it opens that the shared MIME database lacks, and\n"
      "     the globs it lacks for types it has. -->\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const MimeTypeDefinition& definition : plan.definitions) {
    xml += "  <mime-type type=\"" + xmlEscaped(definition.type) + "\">\n";
    for (const MimeComment& comment : definition.comments) {
      xml += "    <comment";
      if (!comment.language.empty()) xml += " xml:lang=\"" + xmlEscaped(comment.language) + "\"";
      xml += ">" + xmlEscaped(comment.text) + "</comment>\n";
    }
    if (!definition.subClassOf.empty()) {
      xml += "    <sub-class-of type=\"" + xmlEscaped(definition.subClassOf) + "\"/>\n";
    }
    if (!definition.icon.empty()) xml += "    <icon name=\"" + xmlEscaped(definition.icon) + "\"/>\n";
    if (!definition.genericIcon.empty()) {
      xml += "    <generic-icon name=\"" + xmlEscaped(definition.genericIcon) + "\"/>\n";
    }
    for (const MimeGlob& glob : definition.globs) {
      xml += "    <glob pattern=\"" + xmlEscaped(glob.pattern) + "\"";
      // Attributes are written only where they differ from the database's defaults, which are a
      // glob that ignores case and a weight of 50.
      if (glob.caseSensitive) xml += " case-sensitive=\"true\"";
      if (glob.weight != 0) xml += " weight=\"" + std::to_string(glob.weight) + "\"";
      xml += "/>\n";
    }
    xml += "  </mime-type>\n";
  }
  return xml + "</mime-info>\n";
}

}  // namespace unfurl::integration
