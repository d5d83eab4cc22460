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

#include "foundation/bundle.h"
#include "foundation/property_list.h"

namespace unfurl {

/// Where "password_command" of an entry with "password_on_command_line"
/// takes the password.
inline constexpr const char* kPasswordPlaceholder = "%%PASSWORD%%";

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

/// A run of bytes at a fixed place of a file: a content test of its own for
/// a format libmagic has no content type for.
struct ContentSignature {
  std::size_t offset = 0;
  /// Each byte, or -1 for any byte.
  std::vector<int> bytes;
  /// The signature as the entry spells it ("0: 89 4C 5A 4F").
  std::string text;

  /// Whether `head` (the first bytes of a file) holds the signature.
  bool matches(const std::string& head) const;
};

/// How far into a file the signatures may look.
constexpr std::size_t kSignatureReach = 4096;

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
  /// "password_on_command_line" (default NO): YES when the password tool
  /// takes the password only as an argument (unar's -p): it then stands in
  /// "password_command" as %%PASSWORD%% (one quoted shell word, as every
  /// placeholder) and not on standard input. Every local user may read a
  /// running program's arguments, so this route is taken only with the
  /// user's consent (or where /proc hides other users' processes).
  bool passwordOnCommandLine = false;
  /// "claim_in_desktop_entry" (default YES): NO for types that are opened
  /// but whose files belong to other programs (an .epub is a book, an .apk
  /// an app, an .exe a program), so that the desktop entry never offers
  /// Unfurl as their handler.
  bool claimInDesktopEntry = true;
  /// "error_reasons": texts of the tool's standard error (plain, not
  /// regular expressions), each with the reason it gives for a failure.
  std::vector<ErrorPattern> errorReasons;
  /// "compressed_tar_types" (on the entries that open a compressed tar):
  /// for the content type of a compression around a tar ("application/gzip"),
  /// the wrapped program that decodes it when run as PROGRAM -d -c. A file
  /// of that type found by its content, or named as the plain compressed
  /// file (".gz"), that holds a tar is opened by this entry.
  std::map<std::string, std::string> compressedTarTypes;
  /// "warning_patterns": texts of the lines a tool writes on standard error
  /// about an archive it has still unpacked whole ("trailing garbage
  /// ignored"). A run whose standard error holds only such lines, and whose
  /// status is one of "warning_exit_statuses" (default 0), is done, with the
  /// lines as its note.
  std::vector<std::string> warningPatterns;
  /// "warning_exit_statuses": the statuses such a run may end with.
  std::vector<int> warningExitStatuses{0};
  /// "content_signatures": for files libmagic names no type an entry
  /// lists, the byte runs that tell this entry's files ("OFFSET: HEX HEX
  /// ...", "??" for any byte; within the first kSignatureReach bytes).
  std::vector<ContentSignature> contentSignatures;
  /// "windows_backslash_names" (default NO): the entry opens zips, and
  /// one made on MS-DOS or Windows whose names hold "\" and no "/" gets
  /// the folders those names stand for once the tool has run.
  bool windowsBackslashNames = false;
  /// "zip_local_times" (default NO): the entry's tool (7-Zip) reads a
  /// zip's MS-DOS times with today's offset from UTC; when no entry holds
  /// a UTC time too, each gets the offset of its own date after the run.
  bool zipLocalTimes = false;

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
  /// Whether a run that ended with `status` and wrote `standardError`
  /// (not empty) only warned: each of its lines holds one of the warning
  /// patterns and the status is one the entry allows.
  bool onlyWarns(const std::string& standardError, int status) const;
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
  /// "file_manager_action" on: the file managers get an action of its own
  /// ("Compress to .tar.gz") beside "Compress…".
  bool fileManagerAction = false;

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

  /// The first archive type one of whose extensions ends the last
  /// component of `path`.
  const ArchiveType* archiveTypeFor(const std::string& path) const;
  /// The same, ignoring ASCII case.
  const ArchiveType* archiveTypeIgnoringCaseFor(const std::string& path) const;
  /// The first archive type whose "mime_types" lists `mimeType`.
  const ArchiveType* archiveTypeForMimeType(const std::string& mimeType) const;
  /// The first archive type whose "compressed_tar_types" lists
  /// `compressionType`: the one that opens a tar compressed so.
  const ArchiveType* tarFormFor(const std::string& compressionType) const;
  /// The first archive type one of whose "content_signatures" `head` (the
  /// first kSignatureReach bytes of a file, or all of a shorter one)
  /// holds, with that signature.
  std::pair<const ArchiveType*, const ContentSignature*> archiveTypeForSignature(const std::string& head) const;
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
std::optional<std::map<std::string, Service>> readServices(const std::string& path, std::vector<std::string>& problems);

/// Chooses, for each wrapped program of `settings` with alternatives, the
/// first alternative whose program is in the bundle's resources or an
/// executable on PATH (done once, when the configuration is loaded).
/// `installed`, when given, remembers each program's answer across the
/// entries of one load, so that a program several entries name (pigz, a
/// missing igzip) is looked for on PATH once.
void chooseTools(CommandSettings& settings, const Bundle& bundle,
                 std::map<std::string, bool>* installed = nullptr);

/// One line on the tool chosen for wrapped program `name`: "gzip: pigz
/// runs (first installed of igzip, pigz, gzip); faster when installed:
/// igzip", in the language of `bundle`'s tables.
std::string toolChoiceText(const Bundle& bundle, const std::string& name, const std::vector<std::string>& alternatives,
                           const ChosenTool& chosen);

/// The tool chosen for one wrapped program of a command, kept as it is and
/// worded (toolChoiceText) only when the debug trace shows it.
struct ToolChoice {
  std::string name;
  std::vector<std::string> alternatives;
  ChosenTool chosen;
};

/// Both lists of `bundle` (filesConfig.plist and servicesConfig.plist in
/// its resources), with every reason one of them cannot be used added to
/// `problems`, and the tools of every entry chosen.
Configuration loadConfiguration(const Bundle& bundle, std::vector<std::string>& problems);

}  // namespace unfurl
