/*
 * Turns the bundle's two property lists, filesConfig and servicesConfig, into archive types and
 * services, and answers look-ups in them. A list is read, each entry is checked, and entries that
 * pass are converted; one faulty entry rejects its whole list, while checking goes on so that the
 * shared problems vector gathers the faults of the others too. The conversion relies on those
 * checks having passed. Once the lists are loaded, a program is chosen for every wrapped tool that
 * has alternatives. Look-ups by name, type or content go through the archive types in list order,
 * the first match wins, and the pointer returned refers into the configuration itself.
 */
#include "config/configuration.h"

#include <algorithm>
#include <cctype>

#include "foundation/format.h"
#include "foundation/process_info.h"
#include "foundation/user_defaults.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

// An empty array passes, so a check that needs at least one element has to test for that
// separately.
bool isStringArray(const PlistValue& value) {
  if (!value.isArray()) return false;
  for (const PlistValue& element : value.array()) {
    if (!element.isString()) return false;
  }
  return true;
}

bool isStringOrStringArray(const PlistValue& value) { return value.isString() || isStringArray(value); }

// Each reason with its name in "error_reasons" and the key of its text in
// Localizable.strings.
struct ReasonNames {
  ErrorReason reason;
  const char* name;
  const char* key;
};
// The order here is also the order in which the valid names are listed when an entry gives an
// unknown reason.
constexpr ReasonNames kErrorReasons[] = {
    {ErrorReason::Damaged, "damaged", "ErrorReasonDamaged"},
    {ErrorReason::CutShort, "cut-short", "ErrorReasonCutShort"},
    {ErrorReason::NeedsLaterVolume, "later-volume", "ErrorReasonNeedsLaterVolume"},
    {ErrorReason::UnsupportedMethod, "unsupported-method", "ErrorReasonUnsupportedMethod"},
    {ErrorReason::DiskFull, "disk-full", "ErrorReasonDiskFull"},
    {ErrorReason::Permission, "permission", "ErrorReasonPermission"},
};

const ReasonNames& namesOf(ErrorReason reason) {
  for (const ReasonNames& names : kErrorReasons) {
    if (names.reason == reason) return names;
  }
  return kErrorReasons[0];  // every reason is listed
}

// The C library's words (strerror) that any tool prints for these.
const ErrorPattern kSystemErrorPatterns[] = {
    {"No space left on device", ErrorReason::DiskFull},
    {"Disk quota exceeded", ErrorReason::DiskFull},
    {"Permission denied", ErrorReason::Permission},
};

// "OFFSET: HEX HEX ..." ("??" for any byte); nullopt, with the reason, when
// it is not one.
std::optional<ContentSignature> parseSignature(const std::string& text, std::string* problem) {
  ContentSignature signature;
  signature.text = text;
  const std::size_t colon = text.find(':');
  const std::string offset = colon == std::string::npos ? "" : text.substr(0, colon);
  // A missing colon leaves the offset empty and ends here, so the colon + 1 below is never reached
  // without a colon. The limit of four digits keeps the number at 9999 or less, well within what
  // stoul can convert.
  if (offset.empty() || offset.size() > 4 || offset.find_first_not_of("0123456789") != std::string::npos) {
    *problem = "does not start with an offset and a colon";
    return std::nullopt;
  }
  signature.offset = static_cast<std::size_t>(std::stoul(offset));
  std::size_t at = colon + 1;
  bool known = false;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    // Near the end of the text this may be a single character, which fits neither form below and
    // is refused.
    const std::string pair = text.substr(at, 2);
    at += 2;
    if (pair == "??") {
      // No real byte is negative, so -1 cannot be confused with one; matches() skips negative
      // entries.
      signature.bytes.push_back(-1);
    } else if (pair.size() == 2 && std::isxdigit(static_cast<unsigned char>(pair[0])) &&
               std::isxdigit(static_cast<unsigned char>(pair[1])) && (at >= text.size() || text[at] == ' ')) {
      signature.bytes.push_back(std::stoi(pair, nullptr, 16));
      known = true;
    } else {
      *problem = "holds \"" + pair + "\", which is no byte in hexadecimal";
      return std::nullopt;
    }
  }
  // A signature made of wildcards alone would match every file that is long enough, so at least
  // one real byte is required.
  if (!known) {
    *problem = "names no byte";
    return std::nullopt;
  }
  // The last byte compared must lie within the first kSignatureReach bytes, so that a head of that
  // length is enough to decide any signature.
  if (signature.offset + signature.bytes.size() > kSignatureReach) {
    *problem = "looks further than " + std::to_string(kSignatureReach) + " bytes into the file";
    return std::nullopt;
  }
  return signature;
}

// Checks one entry, noting each fault as "WHERE: what".
class Checker {
 public:
  // The problems vector is held by reference and shared by the checkers of one list, so it must
  // outlive each of them. The failed flag belongs to this entry alone.
  Checker(std::string where, std::vector<std::string>& problems) : where_(std::move(where)), problems_(problems) {}

  // Records the fault and lets the caller go on. It returns nothing, so the checks below can write
  // "return fail(...)" when a wrong type makes the rest of a check pointless.
  void fail(const std::string& what) {
    problems_.push_back(where_ + ": " + what);
    failed_ = true;
  }
  bool failed() const { return failed_; }

  void requireString(const PlistDictionary& entry, const std::string& key) {
    auto it = entry.find(key);
    if (it == entry.end()) {
      fail("\"" + key + "\" is missing");
    } else if (!it->second.isString()) {
      fail("\"" + key + "\" must be a string");
    }
  }

  // An archive type may list several extensions, a service has exactly one string. The empty
  // extension is refused because it would end every name: extensionEndingIgnoringCase would then
  // match whatever file it is asked about.
  void extensions(const PlistDictionary& entry, bool arrayAllowed) {
    auto it = entry.find("file_extension");
    if (it == entry.end()) return fail("\"file_extension\" is missing");
    const PlistValue& value = it->second;
    if (!(arrayAllowed ? isStringOrStringArray(value) : value.isString())) {
      return fail(arrayAllowed ? "\"file_extension\" must be a string or an array of strings"
                               : "\"file_extension\" must be a string");
    }
    const std::vector<std::string> list = stringList(value);
    if (list.empty()) fail("\"file_extension\" lists no extension");
    for (const std::string& extension : list) {
      if (extension.empty()) fail("\"file_extension\" holds an empty extension");
    }
  }

  // Checks the optional keys that archive types and services have in common. The tests of tool
  // alternatives and packages are called from here so that they cover both lists.
  void optionalShellKeys(const PlistDictionary& entry) {
    if (auto it = entry.find("shell"); it != entry.end() && !it->second.isString()) fail("\"shell\" must be a string");
    if (auto it = entry.find("shell_args"); it != entry.end() && !isStringArray(it->second)) {
      fail("\"shell_args\" must be an array of strings");
    }
    if (auto it = entry.find("wrapped_programs"); it != entry.end() && !isStringOrStringArray(it->second)) {
      fail("\"wrapped_programs\" must be a string or an array of strings");
    }
    toolAlternatives(entry);
    debianPackages(entry);
    if (auto it = entry.find("password_command"); it != entry.end() && !it->second.isString()) {
      fail("\"password_command\" must be a string");
    }
  }

  // The command and its patterns need each other: without patterns a failure could not be told
  // apart as a password problem, and without the command there would be nothing to run once a
  // password is known. An empty pattern is refused since it is found in any output, which would
  // make every failure look like a password problem.
  void passwordPatterns(const PlistDictionary& entry) {
    auto it = entry.find("password_error_patterns");
    const bool hasCommand = entry.find("password_command") != entry.end();
    if (it == entry.end()) {
      if (hasCommand) fail("\"password_command\" needs \"password_error_patterns\" to know when to ask");
      return;
    }
    if (!isStringOrStringArray(it->second)) {
      return fail("\"password_error_patterns\" must be a string or an array of strings");
    }
    const std::vector<std::string> patterns = stringList(it->second);
    if (patterns.empty()) fail("\"password_error_patterns\" lists no pattern");
    for (const std::string& pattern : patterns) {
      if (pattern.empty()) fail("\"password_error_patterns\" holds an empty pattern");
    }
    if (!hasCommand) fail("\"password_error_patterns\" needs a \"password_command\" to run with the password");
  }

  // archiveTypeFrom dereferences the result of errorReasonNamed without testing it, so each name
  // must be proved known here.
  void errorReasons(const PlistDictionary& entry) {
    auto it = entry.find("error_reasons");
    if (it == entry.end()) return;
    if (!it->second.isDictionary()) return fail("\"error_reasons\" must be a dictionary of texts and reasons");
    for (const auto& [text, reason] : it->second.dictionary()) {
      if (text.empty()) fail("\"error_reasons\" holds an empty text");
      if (!reason.isString() || !errorReasonNamed(reason.string())) {
        std::string names;
        for (const ReasonNames& known : kErrorReasons) names += std::string(names.empty() ? "" : ", ") + known.name;
        fail("the reason of \"" + text + "\" in \"error_reasons\" must be one of " + names);
      }
    }
  }

  void debianPackages(const PlistDictionary& entry) {
    auto it = entry.find("debian_packages");
    if (it == entry.end()) return;
    if (!it->second.isDictionary()) return fail("\"debian_packages\" must be a dictionary");
    for (const auto& [program, package] : it->second.dictionary()) {
      if (!package.isString() || package.string().empty()) {
        fail("the package of \"" + program + "\" in \"debian_packages\" must be a name");
      }
    }
  }

  // Each name must be one of the entry's wrapped programs; an entry without "wrapped_programs"
  // leaves the list empty, and then every name is refused.
  void toolAlternatives(const PlistDictionary& entry) {
    auto it = entry.find("tool_alternatives");
    if (it == entry.end()) return;
    if (!it->second.isDictionary()) return fail("\"tool_alternatives\" must be a dictionary");
    std::vector<std::string> wrapped;
    if (auto w = entry.find("wrapped_programs"); w != entry.end()) wrapped = stringList(w->second);
    for (const auto& [name, list] : it->second.dictionary()) {
      const std::string where = "\"tool_alternatives\" of \"" + name + "\"";
      if (std::find(wrapped.begin(), wrapped.end(), name) == wrapped.end()) {
        fail(where + ": \"" + name + "\" is not one of \"wrapped_programs\"");
      } else if (!isStringOrStringArray(list)) {
        fail(where + " must be a string or an array of strings");
      } else if (std::vector<std::string> tools = stringList(list); tools.empty()) {
        fail(where + " lists no tool");
      } else {
        for (const std::string& tool : tools) {
          // chooseTools takes the text before the first space as the program, so a leading space
          // would leave it with an empty program name.
          if (tool.empty() || tool.front() == ' ') fail(where + " holds an alternative without a program");
        }
      }
    }
  }

  // One string serves the whole type; a dictionary gives a comment for each extension. Other kinds
  // of value are refused.
  void comments(const PlistDictionary& entry) {
    auto it = entry.find("Comments");
    if (it == entry.end() || it->second.isString()) return;
    if (it->second.isDictionary()) {
      for (const auto& [extension, comment] : it->second.dictionary()) {
        if (!comment.isString()) fail("the comment for \"" + extension + "\" in \"Comments\" must be a string");
      }
      return;
    }
    fail("\"Comments\" must be a string or a dictionary of strings");
  }

  void compressedTarTypes(const PlistDictionary& entry) {
    auto it = entry.find("compressed_tar_types");
    if (it == entry.end()) return;
    if (!it->second.isDictionary()) return fail("\"compressed_tar_types\" must be a dictionary");
    std::vector<std::string> wrapped;
    if (auto w = entry.find("wrapped_programs"); w != entry.end()) wrapped = stringList(w->second);
    for (const auto& [type, program] : it->second.dictionary()) {
      const std::string where = "\"compressed_tar_types\" of \"" + type + "\"";
      // The search for a slash comes first: it is true for an empty key, so front() and back() are
      // never called on one.
      if (type.find('/') == std::string::npos || type.front() == '/' || type.back() == '/') {
        fail("\"compressed_tar_types\" holds \"" + type + "\", which is not a type/subtype");
      } else if (!program.isString()) {
        fail(where + " must be the name of a wrapped program");
      } else if (std::find(wrapped.begin(), wrapped.end(), program.string()) == wrapped.end()) {
        fail(where + ": \"" + program.string() + "\" is not one of \"wrapped_programs\"");
      }
    }
  }

  void warningPatterns(const PlistDictionary& entry) {
    if (auto it = entry.find("warning_patterns"); it != entry.end()) {
      if (!isStringOrStringArray(it->second)) {
        fail("\"warning_patterns\" must be a string or an array of strings");
      } else {
        for (const std::string& pattern : stringList(it->second)) {
          if (pattern.empty()) fail("\"warning_patterns\" holds an empty pattern");
        }
      }
    }
    // Statuses arrive as strings because the property list is read through stringList. A lone
    // string is accepted as a list of one.
    auto it = entry.find("warning_exit_statuses");
    if (it == entry.end()) return;
    if (entry.find("warning_patterns") == entry.end()) {
      fail("\"warning_exit_statuses\" needs \"warning_patterns\" to know which lines are warnings");
    }
    if (!isStringOrStringArray(it->second)) return fail("\"warning_exit_statuses\" must be an array of numbers");
    for (const std::string& status : stringList(it->second)) {
      // The tests run from left to right, so stoi only sees one to three digits and cannot throw.
      // "255" passes, while "256", "1000" and "-1" are refused.
      if (status.empty() || status.size() > 3 || status.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(status) > 255) {
        fail("\"warning_exit_statuses\" holds \"" + status + "\", which is not an exit status (0 to 255)");
      }
    }
  }

  // The signatures are parsed here only for their faults and the result is dropped;
  // readContentSignatures parses the same texts again once the entry has passed.
  void contentSignatures(const PlistDictionary& entry) {
    auto it = entry.find("content_signatures");
    if (it == entry.end()) return;
    if (!isStringOrStringArray(it->second)) return fail("\"content_signatures\" must be a string or an array of strings");
    for (const std::string& text : stringList(it->second)) {
      std::string problem;
      if (!parseSignature(text, &problem)) fail("\"content_signatures\": \"" + text + "\" " + problem);
    }
  }

  void mimeTypes(const PlistDictionary& entry) {
    auto it = entry.find("mime_types");
    if (it == entry.end()) return;
    if (!isStringOrStringArray(it->second)) return fail("\"mime_types\" must be a string or an array of strings");
    for (const std::string& type : stringList(it->second)) {
      if (type.find('/') == std::string::npos || type.front() == '/' || type.back() == '/') {
        fail("\"mime_types\" holds \"" + type + "\", which is not a type/subtype");
      }
    }
  }

 private:
  std::string where_;
  std::vector<std::string>& problems_;
  // Set by the first fault and never cleared, so a checker serves one entry only.
  bool failed_ = false;
};

// Runs every check of one entry of either list (the comments only for an
// archive type); the entry when it passed them all.
const PlistDictionary* checkedEntry(const PlistValue& value, Checker& check, bool archiveType) {
  // Nothing further can be looked up in a value that is no dictionary, so this is the one fault
  // that ends the checks early.
  if (!value.isDictionary()) {
    check.fail("is not a dictionary");
    return nullptr;
  }
  const PlistDictionary& entry = value.dictionary();
  // The checks do not stop at the first fault, so that one load reports as many of an entry's
  // faults as it can.
  check.extensions(entry, archiveType);
  check.requireString(entry, "command");
  check.optionalShellKeys(entry);
  // These keys are checked for archive types only. In particular, a service may have a
  // "password_command" without error patterns, since passwordPatterns is not run for it.
  if (archiveType) {
    check.comments(entry);
    check.mimeTypes(entry);
    if (auto it = entry.find("claim_in_desktop_entry"); it != entry.end() && !it->second.isString()) {
      check.fail("\"claim_in_desktop_entry\" must be YES or NO");
    }
    if (auto it = entry.find("password_needs_confinement"); it != entry.end()) {
      if (!it->second.isString()) check.fail("\"password_needs_confinement\" must be YES or NO");
      if (entry.find("password_command") == entry.end()) {
        check.fail("\"password_needs_confinement\" needs a \"password_command\"");
      }
    }
    if (auto it = entry.find("password_on_command_line"); it != entry.end()) {
      if (!it->second.isString()) check.fail("\"password_on_command_line\" must be YES or NO");
      if (entry.find("password_command") == entry.end()) {
        check.fail("\"password_on_command_line\" needs a \"password_command\"");
      }
    }
    // The placeholder and the flag must agree. A command holding %%PASSWORD%% puts the password on
    // the command line, which the entry has to allow with YES; an entry that says YES must in turn
    // have the placeholder to fill. A missing flag counts as NO.
    if (auto it = entry.find("password_command"); it != entry.end() && it->second.isString()) {
      const auto flag = entry.find("password_on_command_line");
      const bool onCommandLine = flag != entry.end() && flag->second.isString() && boolFromString(flag->second.string());
      const bool holdsPassword = it->second.string().find(kPasswordPlaceholder) != std::string::npos;
      if (flag != entry.end() && !flag->second.isString()) {
        // Said above.
      } else if (onCommandLine && !holdsPassword) {
        check.fail("\"password_on_command_line\" needs %%PASSWORD%% in \"password_command\"");
      } else if (!onCommandLine && holdsPassword) {
        check.fail("%%PASSWORD%% in \"password_command\" needs \"password_on_command_line\" = YES");
      }
    }
    check.passwordPatterns(entry);
    check.errorReasons(entry);
    check.compressedTarTypes(entry);
    check.warningPatterns(entry);
    check.contentSignatures(entry);
    for (const char* flag : {"windows_backslash_names", "zip_local_times"}) {
      if (auto it = entry.find(flag); it != entry.end() && !it->second.isString()) {
        check.fail("\"" + std::string(flag) + "\" must be YES or NO");
      }
    }
  }
  // The pointer refers into the property list value, so it is good only as long as the caller
  // keeps that list.
  return check.failed() ? nullptr : &entry;
}

// The tar-related and warning keys of an entry that passed the checks.
void readCompressedTarTypes(const PlistDictionary& entry, ArchiveType& type) {
  if (auto it = entry.find("compressed_tar_types"); it != entry.end() && it->second.isDictionary()) {
    for (const auto& [compression, program] : it->second.dictionary()) {
      if (program.isString()) type.compressedTarTypes[compression] = program.string();
    }
  }
}

// The two keys are read separately: when "warning_exit_statuses" is absent, the statuses the type
// starts with are kept.
void readWarningPatterns(const PlistDictionary& entry, ArchiveType& type) {
  if (auto it = entry.find("warning_patterns"); it != entry.end()) type.warningPatterns = stringList(it->second);
  if (auto it = entry.find("warning_exit_statuses"); it != entry.end()) {
    // Statuses given by the entry replace the initial ones and are not added to them.
    type.warningExitStatuses.clear();
    for (const std::string& status : stringList(it->second)) type.warningExitStatuses.push_back(std::stoi(status));
  }
}

// A text that does not parse would be skipped without a word, but contentSignatures has already
// refused the entry in that case.
void readContentSignatures(const PlistDictionary& entry, ArchiveType& type) {
  auto it = entry.find("content_signatures");
  if (it == entry.end()) return;
  for (const std::string& text : stringList(it->second)) {
    std::string problem;
    if (std::optional<ContentSignature> signature = parseSignature(text, &problem)) {
      type.contentSignatures.push_back(std::move(*signature));
    }
  }
}

// An entry that passed the checks.
ArchiveType archiveTypeFrom(const PlistDictionary& entry) {
  ArchiveType type;
  // Assigns only the base part, the settings shared with services; the archive type's own fields
  // are filled in below.
  static_cast<CommandSettings&>(type) = commandSettingsFrom(entry);
  // at() would throw for a missing key, and dictionary() and string() below expect the right kind
  // of value, so this function must be given only entries that checkedEntry returned.
  type.extensions = stringList(entry.at("file_extension"));
  if (auto it = entry.find("mime_types"); it != entry.end()) type.mimeTypes = stringList(it->second);
  if (auto it = entry.find("claim_in_desktop_entry"); it != entry.end() && it->second.isString()) {
    type.claimInDesktopEntry = boolFromString(it->second.string());
  }
  if (auto it = entry.find("password_error_patterns"); it != entry.end()) {
    type.passwordErrorPatterns = stringList(it->second);
  }
  if (auto it = entry.find("password_needs_confinement"); it != entry.end() && it->second.isString()) {
    type.passwordNeedsConfinement = boolFromString(it->second.string());
  }
  if (auto it = entry.find("password_on_command_line"); it != entry.end() && it->second.isString()) {
    type.passwordOnCommandLine = boolFromString(it->second.string());
  }
  if (auto it = entry.find("error_reasons"); it != entry.end()) {
    for (const auto& [text, reason] : it->second.dictionary()) {
      // The reason was found by name during the checks, so the optional holds a value here.
      type.errorReasons.push_back({text, *errorReasonNamed(reason.string())});
    }
  }
  if (auto it = entry.find("Comments"); it != entry.end()) {
    // Either the single comment or the comments by extension are filled, never both; commentFor
    // tries the single one first.
    if (it->second.isString()) {
      type.comment = it->second.string();
    } else {
      for (const auto& [extension, comment] : it->second.dictionary()) type.comments[extension] = comment.string();
    }
  }
  readCompressedTarTypes(entry, type);
  readWarningPatterns(entry, type);
  readContentSignatures(entry, type);
  if (auto it = entry.find("zip_local_times"); it != entry.end() && it->second.isString()) {
    type.zipLocalTimes = boolFromString(it->second.string());
  }
  if (auto it = entry.find("windows_backslash_names"); it != entry.end() && it->second.isString()) {
    type.windowsBackslashNames = boolFromString(it->second.string());
  }
  return type;
}

// Reads the property list at `path`.
std::optional<PlistValue> readList(const std::string& path, std::vector<std::string>& problems) {
  // A list that cannot be read becomes nullopt, with its status described in the problems.
  Result<PlistValue> list = readPropertyListFile(path);
  if (!list) problems.push_back(list.status().describe());
  return std::move(list).optional();
}

}  // namespace

// Extensions are tried in the order the entry lists them, not by length, so a longer ending that
// should win over a shorter one must be listed before it.
std::optional<std::string> ArchiveType::extensionEnding(const std::string& name) const {
  for (const std::string& extension : extensions) {
    if (stringByDeletingSuffix(name, extension)) return extension;
  }
  return std::nullopt;
}

// Returns the ending as the name spells it, not as the entry does: "A.ZIP" with the extension
// ".zip" gives ".ZIP". Only the letters A to Z are folded, so the result does not depend on the
// locale.
std::optional<std::string> ArchiveType::extensionEndingIgnoringCase(const std::string& name) const {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; };
  for (const std::string& extension : extensions) {
    // Keeps the subtraction on the next line from wrapping round, as both sizes are unsigned.
    if (extension.size() > name.size()) continue;
    const std::size_t start = name.size() - extension.size();
    bool same = true;
    for (std::size_t i = 0; same && i < extension.size(); ++i) {
      same = lower(static_cast<unsigned char>(name[start + i])) == lower(static_cast<unsigned char>(extension[i]));
    }
    if (same) return name.substr(start);
  }
  return std::nullopt;
}

// A pattern may stand anywhere in the output, and its case must match. A type without patterns
// never reports a password problem.
bool ArchiveType::reportsPasswordProblem(const std::string& standardError) const {
  for (const std::string& pattern : passwordErrorPatterns) {
    if (standardError.find(pattern) != std::string::npos) return true;
  }
  return false;
}

std::optional<ErrorReason> ArchiveType::errorReasonIn(const std::string& standardError) const {
  // Of texts found at the same place the longer, more particular, wins
  // ("compressed data error: unexpected end of file" over "compressed data
  // error").
  std::optional<ErrorReason> found;
  // npos is larger than any position, so the first text found is always taken.
  std::size_t earliest = std::string::npos;
  std::size_t longest = 0;
  auto look = [&](const ErrorPattern& pattern) {
    const std::size_t at = standardError.find(pattern.text);
    if (at == std::string::npos) return;
    // The reason that appears first in the output wins, whatever the order of the patterns. With
    // "Permission denied" at 10 and another text at 40, the permission reason is kept even if the
    // other was looked at first.
    if (at < earliest || (at == earliest && pattern.text.size() > longest)) {
      earliest = at;
      longest = pattern.text.size();
      found = pattern.reason;
    }
  };
  // The entry's own texts come before the system ones. If both hold the same text, place and
  // length are equal and the first one stays, so an entry can give a system message a reason of
  // its own.
  for (const ErrorPattern& pattern : errorReasons) look(pattern);
  for (const ErrorPattern& pattern : kSystemErrorPatterns) look(pattern);
  return found;
}

const char* errorReasonName(ErrorReason reason) { return namesOf(reason).name; }

// The comparison is exact and heeds case. This serves both as the check of an entry and as its
// conversion, so the two cannot disagree on which names are valid.
std::optional<ErrorReason> errorReasonNamed(const std::string& name) {
  for (const ReasonNames& names : kErrorReasons) {
    if (name == names.name) return names.reason;
  }
  return std::nullopt;
}

std::string errorReasonKey(ErrorReason reason) { return namesOf(reason).key; }

// True when the exit status is one of the type's warning statuses and every line that is not blank
// holds a known warning. One unknown line is enough to make it a real failure, and so is a failure
// that printed nothing.
bool ArchiveType::onlyWarns(const std::string& standardError, int status) const {
  if (warningPatterns.empty() || standardError.empty()) return false;
  if (std::find(warningExitStatuses.begin(), warningExitStatuses.end(), status) == warningExitStatuses.end()) {
    return false;
  }
  std::size_t start = 0;
  while (start < standardError.size()) {
    std::size_t end = standardError.find('\n', start);
    // The last line may lack its newline; it then runs to the end of the output, and start moves
    // past the end, which stops the loop.
    if (end == std::string::npos) end = standardError.size();
    const std::string line = standardError.substr(start, end - start);
    start = end + 1;
    // Blank lines say nothing either way. The carriage return counts as blank too, so an empty
    // line ending in CR LF is skipped.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const bool known = std::any_of(warningPatterns.begin(), warningPatterns.end(),
                                   [&line](const std::string& pattern) { return line.find(pattern) != std::string::npos; });
    if (!known) return false;
  }
  return true;
}

// A single comment applies to whatever extension is asked about. Otherwise the extension must be
// spelled as in the dictionary, and one that is not there gives an empty string.
std::string ArchiveType::commentFor(const std::string& extension) const {
  if (comment) return *comment;
  auto it = comments.find(extension);
  return it == comments.end() ? std::string() : it->second;
}

// Only the last path component is compared, so a folder whose name ends like an archive does not
// count. The order of the list settles which type gets a name that several could claim.
const ArchiveType* Configuration::archiveTypeFor(const std::string& path) const {
  if (!archiveTypes) return nullptr;
  const std::string name = lastPathComponent(path);
  for (const ArchiveType& type : *archiveTypes) {
    if (type.extensionEnding(name)) return &type;
  }
  return nullptr;
}

// Goes by list order like archiveTypeFor, but folds case, so it may return an earlier type than
// the exact look-up would for the same name.
const ArchiveType* Configuration::archiveTypeIgnoringCaseFor(const std::string& path) const {
  if (!archiveTypes) return nullptr;
  const std::string name = lastPathComponent(path);
  for (const ArchiveType& type : *archiveTypes) {
    if (type.extensionEndingIgnoringCase(name)) return &type;
  }
  return nullptr;
}

// The type must equal a listed one exactly, case included. An empty type means there is nothing to
// look up.
const ArchiveType* Configuration::archiveTypeForMimeType(const std::string& mimeType) const {
  if (!archiveTypes || mimeType.empty()) return nullptr;
  for (const ArchiveType& type : *archiveTypes) {
    if (std::find(type.mimeTypes.begin(), type.mimeTypes.end(), mimeType) != type.mimeTypes.end()) return &type;
  }
  return nullptr;
}

// Finds the type that can open a tar compressed this way: the argument is the MIME type of the
// compression, which is a key of "compressed_tar_types".
const ArchiveType* Configuration::tarFormFor(const std::string& compressionType) const {
  if (!archiveTypes || compressionType.empty()) return nullptr;
  for (const ArchiveType& type : *archiveTypes) {
    if (type.compressedTarTypes.count(compressionType) != 0) return &type;
  }
  return nullptr;
}

bool ContentSignature::matches(const std::string& head) const {
  // A file too short to hold the whole signature does not match, even if only wildcards fall
  // beyond its end. This also keeps the indexing below within the head.
  if (offset + bytes.size() > head.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would never
    // equal the stored 128 to 255.
    if (bytes[i] >= 0 && static_cast<unsigned char>(head[offset + i]) != bytes[i]) return false;
  }
  return true;
}

// Returns the type along with the signature that matched, or two null pointers. Types are tried in
// list order, then the signatures of each in their own order, so a more particular signature has
// to come before a looser one.
std::pair<const ArchiveType*, const ContentSignature*> Configuration::archiveTypeForSignature(
    const std::string& head) const {
  if (!archiveTypes) return {nullptr, nullptr};
  for (const ArchiveType& type : *archiveTypes) {
    for (const ContentSignature& signature : type.contentSignatures) {
      if (signature.matches(head)) return {&type, &signature};
    }
  }
  return {nullptr, nullptr};
}

// Null means either that the services could not be loaded or that the key is unknown; a caller
// that must tell these apart has to look at services itself.
const Service* Configuration::service(const std::string& key) const {
  if (!services) return nullptr;
  auto it = services->find(key);
  return it == services->end() ? nullptr : &it->second;
}

// Lets a key be written as one string or as an array: "a" and ("a") both give a list of one.
// Elements that are not strings are dropped and other kinds of value give an empty list, so the
// checks test the kind before they call this.
std::vector<std::string> stringList(const PlistValue& value) {
  if (value.isString()) return {value.string()};
  std::vector<std::string> list;
  if (value.isArray()) {
    for (const PlistValue& element : value.array()) {
      if (element.isString()) list.push_back(element.string());
    }
  }
  return list;
}

// Reads the settings that both lists share. Values are tested again here, and one of the wrong
// kind leaves its field as it was, so this does not depend on the checks having run.
CommandSettings commandSettingsFrom(const PlistDictionary& entry) {
  CommandSettings settings;
  if (auto it = entry.find("command"); it != entry.end() && it->second.isString()) settings.command = it->second.string();
  if (auto it = entry.find("wrapped_programs"); it != entry.end()) settings.wrappedPrograms = stringList(it->second);
  if (auto it = entry.find("shell"); it != entry.end() && it->second.isString()) settings.shell = it->second.string();
  if (auto it = entry.find("shell_args"); it != entry.end() && it->second.isArray()) {
    settings.shellArgs = stringList(it->second);
  }
  if (auto it = entry.find("password_command"); it != entry.end() && it->second.isString()) {
    settings.passwordCommand = it->second.string();
  }
  if (auto it = entry.find("tool_alternatives"); it != entry.end() && it->second.isDictionary()) {
    for (const auto& [name, list] : it->second.dictionary()) {
      std::vector<std::string> tools = stringList(list);
      // A name without any alternative is left out, since chooseTools would otherwise record an
      // empty choice for it.
      if (!tools.empty()) settings.toolAlternatives[name] = std::move(tools);
    }
  }
  if (auto it = entry.find("debian_packages"); it != entry.end() && it->second.isDictionary()) {
    for (const auto& [program, package] : it->second.dictionary()) {
      if (package.isString()) settings.debianPackages[program] = package.string();
    }
  }
  return settings;
}

// For each name, takes the first alternative that is in the bundle or on the PATH. With "pigz -k"
// and "gzip", a pigz that is found gives its program, the flags "-k" and index 0; if it is not,
// pigz is noted in fasterMissing and gzip is chosen with index 1. The optional map remembers PATH
// searches between calls.
void chooseTools(CommandSettings& settings, const Bundle& bundle, std::map<std::string, bool>* installed) {
  // Starting afresh lets the choice be made again without leaving results of an earlier one
  // behind.
  settings.chosenTools.clear();
  for (const auto& [name, alternatives] : settings.toolAlternatives) {
    ChosenTool chosen;
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      const std::string& alternative = alternatives[i];
      const std::size_t space = alternative.find(' ');
      // With no space, the position is npos and substr takes the whole text.
      const std::string program = alternative.substr(0, space);
      std::optional<std::string> bundled = bundle.pathForResource(program, "");
      bool found = bundled.has_value();
      if (!found && installed != nullptr) {
        // try_emplace adds the program only when it is new, so the PATH is searched once for each
        // program, and a failed search is remembered as well. The bundle is asked every time,
        // before the map, and its answer is not stored there.
        auto [known, added] = installed->try_emplace(program, false);
        if (added) known->second = !findExecutableOnPath(program).empty();
        found = known->second;
      } else if (!found) {
        found = !findExecutableOnPath(program).empty();
      }
      // The last alternative is chosen even when it is not found, so each name has some program to
      // run or to name in a message; the installed flag tells the two cases apart.
      if (found || i + 1 == alternatives.size()) {
        chosen.program = bundled.value_or(program);
        chosen.flags = space == std::string::npos ? "" : alternative.substr(space + 1);
        chosen.index = i;
        chosen.installed = found;
        break;
      }
      chosen.fasterMissing.push_back(program);
    }
    settings.chosenTools[name] = std::move(chosen);
  }
}

std::optional<std::vector<ArchiveType>> archiveTypesFrom(const PlistValue& list, const std::string& file,
                                                         std::vector<std::string>& problems) {
  if (!list.isArray()) {
    problems.push_back(file + ": the archive-type list must be an array");
    return std::nullopt;
  }
  std::vector<ArchiveType> types;
  // Turns false at the first faulty entry and stays so. The later entries are still checked for
  // their faults but no longer converted, as the list is refused in the end anyway.
  bool usable = true;
  for (size_t i = 0; i < list.array().size(); ++i) {
    // Entries are counted from 1 in messages, so the first one is "entry 1".
    Checker check(file + ": entry " + std::to_string(i + 1), problems);
    const PlistDictionary* entry = checkedEntry(list.array()[i], check, true);
    usable = usable && entry != nullptr;
    if (usable) types.push_back(archiveTypeFrom(*entry));
  }
  if (!usable) return std::nullopt;
  return types;
}

std::optional<std::map<std::string, Service>> servicesFrom(const PlistValue& dictionary, const std::string& file,
                                                           std::vector<std::string>& problems) {
  if (!dictionary.isDictionary()) {
    problems.push_back(file + ": the services list must be a dictionary");
    return std::nullopt;
  }
  std::map<std::string, Service> services;
  bool usable = true;
  // An entry must pass the shared checks before the keys that only services have are looked at.
  // Each fault clears usable, which rejects the whole dictionary after the loop.
  for (const auto& [key, value] : dictionary.dictionary()) {
    Checker check(file + ": service \"" + key + "\"", problems);
    const PlistDictionary* entry = checkedEntry(value, check, false);
    usable = usable && entry != nullptr;
    if (!usable) continue;
    if (auto it = entry->find("volume_command"); it != entry->end()) {
      // A command for volumes without the size placeholder would ignore the size asked for.
      // Refusing it here lets volumesCommand return this command without looking for the
      // placeholder.
      if (!it->second.isString() || it->second.string().find(kVolumeSizePlaceholder) == std::string::npos) {
        check.fail(std::string("\"volume_command\" must be a command that holds ") + kVolumeSizePlaceholder);
        usable = false;
        continue;
      }
    }
    if (auto it = entry->find("file_manager_action"); it != entry->end() && !it->second.isString()) {
      check.fail("\"file_manager_action\" must be YES or NO");
      usable = false;
      continue;
    }
    Service service;
    static_cast<CommandSettings&>(service) = commandSettingsFrom(*entry);
    service.key = key;
    // The checks allow a service no array here, so the value is a single string that is not empty.
    service.extension = entry->at("file_extension").string();
    if (auto it = entry->find("volume_command"); it != entry->end()) service.volumeCommand = it->second.string();
    if (auto it = entry->find("file_manager_action"); it != entry->end()) {
      service.fileManagerAction = it->second.string() == "YES" || it->second.string() == "yes";
    }
    services.emplace(key, std::move(service));
  }
  if (!usable) return std::nullopt;
  return services;
}

// The path doubles as the file name at the start of each problem, so a fault can be traced to its
// list.
std::optional<std::vector<ArchiveType>> readArchiveTypes(const std::string& path, std::vector<std::string>& problems) {
  std::optional<PlistValue> list = readList(path, problems);
  if (!list) return std::nullopt;
  return archiveTypesFrom(*list, path, problems);
}

std::optional<std::map<std::string, Service>> readServices(const std::string& path,
                                                           std::vector<std::string>& problems) {
  std::optional<PlistValue> list = readList(path, problems);
  if (!list) return std::nullopt;
  return servicesFrom(*list, path, problems);
}

// The alternatives are listed by program only, without their flags, such as "pigz, gzip", while
// the chosen program is shown with its flags as it will run.
std::string toolChoiceText(const Bundle& bundle, const std::string& name, const std::vector<std::string>& alternatives,
                           const ChosenTool& chosen) {
  std::string programs;
  for (const std::string& alternative : alternatives) {
    programs += (programs.empty() ? "" : ", ") + alternative.substr(0, alternative.find(' '));
  }
  const std::string program = chosen.program + (chosen.flags.empty() ? "" : " " + chosen.flags);
  std::string text =
      stringWithFormat(bundle.localizedString(chosen.installed ? "ToolChoiceRuns" : "ToolChoiceNoneInstalled", "", ""),
                       {name, program, programs});
  // When nothing is installed, the first text already says so; the missing programs are named only
  // if a later alternative took their place.
  if (chosen.installed && !chosen.fasterMissing.empty()) {
    std::string missing;
    for (const std::string& faster : chosen.fasterMissing) missing += (missing.empty() ? "" : ", ") + faster;
    text += stringWithFormat(bundle.localizedString("ToolChoiceFaster", "", ""), {missing});
  }
  return text;
}

// With a password only the password command is considered. It never falls back to a command
// without one, so a split that cannot be encrypted gives null, not an archive left open. Without a
// password, the separate volume command goes before the ordinary one. The pointer refers into this
// service.
const std::string* Service::volumesCommand(bool withPassword) const {
  auto splits = [](const std::string& text) { return text.find(kVolumeSizePlaceholder) != std::string::npos; };
  if (withPassword) return passwordCommand && splits(*passwordCommand) ? &*passwordCommand : nullptr;
  if (volumeCommand) return &*volumeCommand;
  return splits(command) ? &command : nullptr;
}

// Accepts a whole number without a leading zero, followed by one unit letter in lower case. "100m"
// passes: it starts with 1 to 9, the characters before the last are digits and the last is a unit.
// "0m", "100" and "m" are refused. At most 20 characters are allowed, so up to 19 digits.
bool isVolumeSize(const std::string& size) {
  if (size.size() < 2 || size.size() > 20 || size.front() < '1' || size.front() > '9') return false;
  for (std::size_t i = 0; i + 1 < size.size(); ++i) {
    if (size[i] < '0' || size[i] > '9') return false;
  }
  const char unit = size.back();
  return unit == 'b' || unit == 'k' || unit == 'm' || unit == 'g';
}

// The two lists are loaded independently: one that is missing or faulty stays absent, with the
// reason in the problems, and the other can still be used.
Configuration loadConfiguration(const Bundle& bundle, std::vector<std::string>& problems) {
  auto pathOf = [&](const std::string& name) {
    std::optional<std::string> path = bundle.pathForResource(name, "plist");
    if (!path) problems.push_back("the bundle has no " + name + ".plist in " + bundle.resourcePath());
    return path;
  };
  Configuration configuration;
  if (std::optional<std::string> path = pathOf("filesConfig")) configuration.archiveTypes = readArchiveTypes(*path, problems);
  if (std::optional<std::string> path = pathOf("servicesConfig")) {
    configuration.services = readServices(*path, problems);
  }
  // One map serves both lists, so a program named by several types and services is searched for on
  // the PATH once per load. It ends with this call, so the next load sees programs installed in
  // the meantime.
  std::map<std::string, bool> installed;
  if (configuration.archiveTypes) {
    // The choice is stored in the entry itself, so the loop must go over references and not
    // copies.
    for (ArchiveType& type : *configuration.archiveTypes) chooseTools(type, bundle, &installed);
  }
  if (configuration.services) {
    for (auto& [key, service] : *configuration.services) chooseTools(service, bundle, &installed);
  }
  return configuration;
}

}  // namespace unfurl
