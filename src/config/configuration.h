// The configuration of the bundle, typed: the archive types Unfurl opens
// (filesConfig.plist, an array of entries) and the services that make
// archives (servicesConfig.plist, a dictionary of entries by key). Both
// lists are read and checked once, at start-up, here and nowhere else; a
// broken entry is refused with a message naming the file, the entry and the
// key ("FILE: entry 3: \"command\" is missing"), instead of failing obscurely
// at the first request. Everything else (matching, opening, compression,
// the information panel, desktop integration) works on these structures.
//
// A key that later joins the entries (MIME types, password commands,
// alternatives of a tool, ...) gets its field, its check and its message
// here, so that every part of the program reads it the same way.
//
// What depends on the settings (DefaultShell, DefaultShellArgs) is not
// decided here: an entry only says whether it names its own shell and
// arguments, and the settings are read at the moment of use (see
// ApplicationDelegate::shellPathUsingConfiguration).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"

namespace unfurl {

/// Which of a wrapped program's alternatives runs.
struct ChosenTool {
  /// The program's bundled copy or its bare name (found on PATH).
  std::string program;
  /// The flags that go with it (may be empty).
  std::string flags;
  /// Its place among the alternatives.
  std::size_t index = 0;
  /// False when none is installed: the last alternative is then used,
  /// and fails as a missing tool does.
  bool installed = false;
  /// The alternatives that come before it and are not installed.
  std::vector<std::string> fasterMissing;
};

/// What an entry of either list says about the command it runs.
struct CommandSettings {
  /// The command template, with its placeholders.
  std::string command;
  /// "wrapped_programs": the tools it names, in order (a single string is
  /// a list of one).
  std::vector<std::string> wrappedPrograms;
  /// "shell", when the entry names its own.
  std::optional<std::string> shell;
  /// "shell_args", when the entry gives its own (an empty list included).
  std::optional<std::vector<std::string>> shellArgs;
  /// "tool_alternatives": for a wrapped program, the tools that do its
  /// work, in the order to try them (the fastest first, the program
  /// itself last). Each is "PROGRAM" or "PROGRAM FLAGS": the program is
  /// what %%WRAPPED_PROGRAM_<NAME>%% stands for, the flags what
  /// %%WRAPPED_FLAGS_<NAME>%% does.
  std::map<std::string, std::vector<std::string>> toolAlternatives;
  /// The alternative chosen for each wrapped program that has some, by
  /// chooseTools.
  std::map<std::string, ChosenTool> chosenTools;
  /// "debian_packages": for a program the command runs (a wrapped program
  /// or one of its alternatives), the Debian package that installs it,
  /// named when the program is missing.
  std::map<std::string, std::string> debianPackages;
  /// "password_command": the command template run when a password is
  /// given (the same placeholders as "command"). The password reaches the
  /// tool on its standard input, as one line ended by a newline, and never
  /// on a command line or in the environment.
  std::optional<std::string> passwordCommand;
};

/// What a failed run came to, in plain words: each names a localized text
/// ("ErrorReasonDamaged", ...) that stands before the tool's own words.
enum class ErrorReason { Damaged, CutShort, NeedsLaterVolume, UnsupportedMethod, DiskFull, Permission };

/// The reason's name in "error_reasons" ("damaged", "cut-short",
/// "later-volume", "unsupported-method", "disk-full", "permission").
const char* errorReasonName(ErrorReason reason);
/// The reason named so; nullopt for a name no reason has.
std::optional<ErrorReason> errorReasonNamed(const std::string& name);
/// The key of its text in Localizable.strings ("ErrorReasonDamaged").
std::string errorReasonKey(ErrorReason reason);

/// A text of a tool's standard error and the reason it gives.
struct ErrorPattern {
  std::string text;
  ErrorReason reason;
};

/// One entry of the archive-type list.
struct ArchiveType : CommandSettings {
  /// "file_extension": each with its leading dot, in the order given.
  std::vector<std::string> extensions;
  /// "Comments" as one text for every extension.
  std::optional<std::string> comment;
  /// "Comments" as a text per extension.
  std::map<std::string, std::string> comments;
  /// "mime_types": the content types (as libmagic names them, such as
  /// "application/zip") of the files this entry opens, in the order given.
  std::vector<std::string> mimeTypes;
  /// "password_error_patterns": texts whose presence in the tool's
  /// standard error says that the archive needs a password (after a run
  /// without one) or that the one given is wrong (after a run with one).
  /// Given together with "password_command".
  std::vector<std::string> passwordErrorPatterns;
  /// "password_needs_confinement" (default NO): YES when the password
  /// command's tool may write outside its directory, so that it runs only
  /// where the tools are confined; elsewhere the archive is not opened
  /// with a password.
  bool passwordNeedsConfinement = false;
  /// "claim_in_desktop_entry" (default YES): NO for types that are opened
  /// but whose files belong to other programs (an .epub is a book, an .apk
  /// an app, an .exe a program), so that the desktop entry never offers
  /// Unfurl as their handler.
  bool claimInDesktopEntry = true;
  /// "error_reasons": texts of the tool's standard error (plain, not
  /// regular expressions), each with the reason it gives for a failure.
  std::vector<ErrorPattern> errorReasons;

  /// Whether `standardError` says a password is missing or wrong.
  bool reportsPasswordProblem(const std::string& standardError) const;
  /// The reason `standardError` gives for a failed run: that of the text
  /// found first in it, among the entry's "error_reasons" and the system's
  /// own words every tool prints (a full disk, a denied permission);
  /// nullopt when none is found.
  std::optional<ErrorReason> errorReasonIn(const std::string& standardError) const;
  /// The first of the extensions that ends `name`; empty when none does.
  std::optional<std::string> extensionEnding(const std::string& name) const;
  /// The same, ignoring ASCII case; what it gives is the end of `name`,
  /// spelt as `name` spells it ("PHOTOS.ZIP" gives ".ZIP").
  std::optional<std::string> extensionEndingIgnoringCase(const std::string& name) const;
  /// The entry's own comment for `extension` (empty when it has none).
  std::string commentFor(const std::string& extension) const;
};

/// One service of the services dictionary.
struct Service : CommandSettings {
  /// Its key in the dictionary, what --service takes ("tar.gz").
  std::string key;
  /// "file_extension" of the archive it makes, with its dot (".tar.gz").
  std::string extension;
  /// "volume_command": the command run when the archive is to be split
  /// into parts of a size (%%VOLUME_SIZE%%) and no password is given. A
  /// "command" that holds %%VOLUME_SIZE%% serves for that itself.
  std::optional<std::string> volumeCommand;

  /// The command that splits the archive into parts, with a password or
  /// without; none when the service cannot.
  const std::string* volumesCommand(bool withPassword) const;
  bool splitsIntoVolumes() const { return volumesCommand(false) != nullptr; }
};

/// The placeholder of the size of each part of a split archive: 7-Zip's
/// -v size (digits, then b, k, m or g for bytes, KiB, MiB or GiB), one
/// quoted word, empty when the archive is not split.
inline constexpr const char* kVolumeSizePlaceholder = "%%VOLUME_SIZE%%";

/// Whether `size` is such a size: "100m", "4095m", "700k".
bool isVolumeSize(const std::string& size);

/// Both lists as loaded; a list that could not be used is absent.
struct Configuration {
  std::optional<std::vector<ArchiveType>> archiveTypes;
  /// By key, in key order.
  std::optional<std::map<std::string, Service>> services;
  /// servicesConfig as read, for those that still take its dictionary.
  std::optional<PlistDictionary> servicesDictionary;

  /// The first archive type one of whose extensions ends the last
  /// component of `path`.
  const ArchiveType* archiveTypeFor(const std::string& path) const;
  /// The same, ignoring ASCII case.
  const ArchiveType* archiveTypeIgnoringCaseFor(const std::string& path) const;
  /// The first archive type whose "mime_types" lists `mimeType`.
  const ArchiveType* archiveTypeForMimeType(const std::string& mimeType) const;
  const Service* service(const std::string& key) const;
};

/// The strings of `value`: a string as a list of one, the strings of an
/// array in order (anything else in it left out), nothing for anything
/// else.
std::vector<std::string> stringList(const PlistValue& value);

/// What `entry` says about its command, read leniently: a key of the wrong
/// kind counts as absent. For entries that have not been through the
/// checks below.
CommandSettings commandSettingsFrom(const PlistDictionary& entry);

/// The archive types of the list read from `file`; nullopt, with every
/// reason added to `problems`, when an entry cannot be used.
std::optional<std::vector<ArchiveType>> archiveTypesFrom(const PlistValue& list, const std::string& file,
                                                         std::vector<std::string>& problems);

/// The services of the dictionary read from `file`, the same way.
std::optional<std::map<std::string, Service>> servicesFrom(const PlistValue& dictionary, const std::string& file,
                                                           std::vector<std::string>& problems);

/// Reads and checks the list at `path`.
std::optional<std::vector<ArchiveType>> readArchiveTypes(const std::string& path, std::vector<std::string>& problems);
std::optional<std::map<std::string, Service>> readServices(const std::string& path, std::vector<std::string>& problems,
                                                           std::optional<PlistDictionary>* dictionary = nullptr);

/// Chooses, for each wrapped program of `settings` with alternatives, the
/// first alternative whose program is in the bundle's resources or an
/// executable on PATH (done once, when the configuration is loaded).
void chooseTools(CommandSettings& settings, const Bundle& bundle);

/// One line on the tool chosen for wrapped program `name`: "gzip: pigz
/// runs (first installed of igzip, pigz, gzip; igzip would be faster:
/// not installed)".
std::string toolChoiceText(const std::string& name, const std::vector<std::string>& alternatives,
                           const ChosenTool& chosen);

/// Both lists of `bundle` (filesConfig.plist and servicesConfig.plist in
/// its resources), with every reason one of them cannot be used added to
/// `problems`, and the tools of every entry chosen.
Configuration loadConfiguration(const Bundle& bundle, std::vector<std::string>& problems);

}  // namespace unfurl
