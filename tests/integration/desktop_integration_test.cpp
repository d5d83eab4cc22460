// Desktop integration against the real consumers of what it writes:
// desktop-file-validate, xmllint with the shared-mime-info DTD,
// update-mime-database and xdg-mime (through gio, which reads the shared
// MIME database), gio launch (GLib's reading of Exec lines, which Nemo's
// splitting matches), /bin/sh for Thunar's commands and Nautilus' scripts.
// Every run has HOME, XDG_DATA_HOME and XDG_CONFIG_HOME in a temporary
// directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "config/configuration.h"
#include "integration/config_edits.h"
#include "integration/integration_sources.h"
#include "integration/mime_plan.h"
#include "integration/quoting.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "support/process.h"
#include "utils/string_utils.h"

namespace unfurl::integration {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

// The tests read the built desktop entry and MIME package from the share directory next to the
// bundle, not from an installed copy.
const std::string kBuildShare = std::string(UNFURL_BUNDLE_DIR) + "/../share";

// An unreadable file gives a marker holding its path instead of an error, so a failed comparison
// prints which file was missing. Callers that need the file to exist must check that separately,
// because the result is not empty then.
std::string readText(const std::string& path) { return contentsOfFile(path).value_or("<unreadable: " + path + ">"); }

// Creates the directory before each slash, from the top down, and starts at index 1 to skip the
// root's slash. The last component is made only if a slash follows it: "/t/a/b" creates /t and
// /t/a, while "/t/a/b/" creates /t/a/b as well. mkdir's result is ignored because most of these
// directories exist already.
void makeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// The mode matters to callers that write scripts, which pass 0755. The ASSERT needs a void
// function and returns from this helper only, so after a failed write the calling test is marked
// as failed but still runs on.
void writeText(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  makeParents(path);
  ASSERT_TRUE(writeContentsToFileAtomically(path, contents, mode).ok()) << path;
}

// A missing tool is a failure and not a skip, so a machine without the validators cannot report
// success. The ASSERT leaves this function at the first missing tool, so later names in the list
// are not reported in that run.
void requireTools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    ASSERT_FALSE(test::findOnPath(tool).empty()) << tool << " is missing: scripts/install-deps --test installs it";
  }
}

// The DTD that freedesktop.org.xml carries in its DOCTYPE: the rules the
// shared-mime-info packages follow (Debian ships no separate schema).
std::string sharedMimeInfoDtd(const TempDir& scratch) {
  std::string database = readText("/usr/share/mime/packages/freedesktop.org.xml");
  std::size_t open = database.find("<!DOCTYPE mime-info [");
  // If the DOCTYPE was not found, open is npos and this search finds nothing either, so the check
  // below covers both cases before any offset is computed.
  std::size_t close = database.find("]>", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::string path = scratch / "shared-mime-info.dtd";
  // The opening text "<!DOCTYPE mime-info [" is 21 characters long, so the copy starts just after
  // the bracket and ends before "]>". These bare declarations form a stand-alone DTD file, the
  // form that xmllint's --dtdvalid takes.
  writeContentsToFileAtomically(path, database.substr(open + 21, close - open - 21), 0644).ok();
  return path;
}

// What the file tree under `root` holds: each path with its kind, mode and
// contents (a link's target), for comparing a tree before and after.
std::map<std::string, std::string> treeSnapshot(const std::string& root) {
  // Directories have keys ending in a slash, so the root itself is "/" and a directory that turns
  // into a file shows up as a different key. The map sorts its keys, which makes two snapshots
  // comparable whatever order the directories were read in. Times and owners are not recorded.
  std::map<std::string, std::string> tree;
  // Paths still to visit, relative to the root; the empty string stands for the root. Using a
  // stack avoids recursion.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string relative = pending.back();
    pending.pop_back();
    std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat info {};
    // lstat describes a link itself instead of its target, so links are recorded and not followed,
    // and a link to a parent directory cannot cause a loop. A path that cannot be examined is left
    // out of the map.
    if (::lstat(path.c_str(), &info) != 0) continue;
    // Only the permission bits are kept, printed in decimal: 0755 appears as 493 and 0644 as 420
    // in a failure message.
    std::string mode = std::to_string(info.st_mode & 07777);
    if (S_ISDIR(info.st_mode)) {
      tree[relative + "/"] = "directory " + mode;
      for (const std::string& name : contentsOfDirectory(path).value_or(std::vector<std::string>{})) {
        pending.push_back(relative.empty() ? name : relative + "/" + name);
      }
    } else if (S_ISLNK(info.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      // readlink does not end the target with a NUL, so the string is built from the returned
      // length. A failed call returns -1 and gives an empty target.
      tree[relative] = "link " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
      tree[relative] = "file " + mode + " " + readText(path);
    }
  }
  return tree;
}

// The string an XPath expression gives for `file`, without the newline
// xmllint ends it with.
std::string xpathString(const std::string& expression, const std::string& file) {
  // XPath's string() takes the first matching node in document order and gives an empty string
  // when nothing matches. An empty result therefore means "no such node", while a failed xmllint
  // run returns a description in angle brackets.
  ProcessResult result = runProcess({"xmllint", "--xpath", "string(" + expression + ")", file});
  std::string text = result.out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return result.exitStatus == 0 ? text : "<" + result.describe() + ">";
}

// Splits the semicolon-separated value of a key in the text of a desktop file. The first matching
// line in the file is used, whichever group it is in, and a missing key gives an empty list.
std::vector<std::string> listValues(const std::string& desktopFile, const std::string& key) {
  std::vector<std::string> values;
  // The newline in front keeps a longer key that merely ends in the same letters from matching. It
  // also means that a key on the very first line is not found, which suits files that open with a
  // group header.
  std::size_t at = desktopFile.find("\n" + key + "=");
  if (at == std::string::npos) return values;
  // Skips the newline and the equals sign as well as the key, hence the 2.
  std::size_t start = at + key.size() + 2;
  // On a last line without a newline, find returns npos and the count becomes huge; substr then
  // cuts it to what is left of the text.
  std::string line = desktopFile.substr(start, desktopFile.find('\n', start) - start);
  for (std::size_t from = 0; from < line.size();) {
    std::size_t semicolon = line.find(';', from);
    if (semicolon == std::string::npos) semicolon = line.size();
    // Empty items are dropped, so the usual closing semicolon adds nothing. For "a;b;" the loop
    // stores "a" from 0 to 1 and "b" from 2 to 3, then from is 4, the size of the line, and it
    // ends.
    if (semicolon > from) values.push_back(line.substr(from, semicolon - from));
    from = semicolon + 1;
  }
  return values;
}

// A user's own directories, empty, in a temporary directory.
struct UserDirectories {
  // Must stay the first member: the three paths below are initialised from it, and members are
  // initialised in the order they are declared.
  TempDir root{"unfurl-integration"};
  std::string home = root / "home";
  std::string data = root / "home/.local/share";
  std::string config = root / "home/.config";

  // Creates the home directory alone. The data and config directories are left out, so an
  // installation has to create them, and an uninstallation has to remove them again for the
  // snapshots to match.
  UserDirectories() { makeParents(home + "/"); }

  // XDG_DATA_DIRS is pinned to /usr/share so that the answers depend on the system's own database
  // and not on further directories of the machine running the tests. The GNOME setting makes
  // xdg-mime ask gio.
  std::map<std::string, std::string> environment() const {
    return {{"HOME", home}, {"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", config}, {"XDG_DATA_DIRS", "/usr/share"},
            {"XDG_CURRENT_DESKTOP", "GNOME"}};
  }

  ProcessResult run(const std::vector<std::string>& argv, const std::string& directory = {}) const {
    ProcessOptions options;
    options.environment = environment();
    // Without a display variable a started program cannot open a window in the session of whoever
    // runs the tests. UNFURL_BUNDLE is dropped so that a value from the calling shell does not
    // reach the program under test.
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "UNFURL_BUNDLE"};
    options.workingDirectory = directory;
    return runProcess(argv, options);
  }

  // Runs the built binary unless another program is given. The tests that install from a copied
  // bundle pass the copy's path, so that the copy is the program doing the installing.
  ProcessResult unfurl(const std::vector<std::string>& arguments, const std::string& program = UNFURL_BINARY) const {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv);
  }
};

// ---- the generated files ----

class DesktopIntegrationFiles : public ::testing::Test {
 protected:
  // Builds one MIME database for the whole suite. The package has to be in mime/packages before
  // update-mime-database runs, because that tool compiles the packages it finds there into the
  // files that lookups read.
  static void SetUpTestSuite() {
    requireTools({"update-mime-database", "xdg-mime", "gio"});
    database_ = new TempDir("unfurl-mime");
    std::string package = readText(kBuildShare + "/mime/packages/unfurl.xml");
    writeText(*database_ / "mime/packages/unfurl.xml", package);
    ProcessOptions options;
    options.environment = {{"XDG_DATA_HOME", database_->path()}, {"XDG_DATA_DIRS", "/usr/share"}};
    // The result is kept instead of checked here, so that the validator test can report the exit
    // status and any warnings.
    updateOutput_ = new ProcessResult(runProcess({"update-mime-database", *database_ / "mime"}, options));
  }
  static void TearDownTestSuite() {
    delete database_;
    delete updateOutput_;
  }

  // The type xdg-mime (gio) gives a file of that name, with the system's
  // database and Unfurl's package.
  static std::string typeOf(const std::string& name) {
    std::string path = *database_ / ("samples/" + name);
    // The contents are plain text with no archive signature, so an archive type in the answer can
    // come only from the file's name.
    writeText(path, "sample data\n");
    ProcessOptions options;
    options.environment = {{"XDG_DATA_HOME", database_->path()},
                           {"XDG_DATA_DIRS", "/usr/share"},
                           {"XDG_CURRENT_DESKTOP", "GNOME"}};
    ProcessResult result = runProcess({"xdg-mime", "query", "filetype", path}, options);
    // Keeps the first line of the output without its newline. A failed query gives a bracketed
    // description, which equals no MIME type and so fails the comparison with a readable message.
    return result.exitStatus == 0 ? result.out.substr(0, result.out.find('\n')) : "<" + result.describe() + ">";
  }

  // Static because set-up and tear-down for a suite are static and run once, while googletest
  // makes a new fixture object for each test.
  static TempDir* database_;
  static ProcessResult* updateOutput_;
};

TempDir* DesktopIntegrationFiles::database_ = nullptr;
ProcessResult* DesktopIntegrationFiles::updateOutput_ = nullptr;

TEST_F(DesktopIntegrationFiles, BuiltDesktopEntryAndMimePackagePassTheirValidators) {
  requireTools({"desktop-file-validate", "xmllint"});
  TempDir scratch;
  ProcessResult entry = runProcess({"desktop-file-validate", kBuildShare + "/applications/unfurl.desktop"});
  EXPECT_EQ(entry.exitStatus, 0) << entry.describe();
  // desktop-file-validate can print hints and warnings and still exit with 0, so both output
  // streams have to be empty as well.
  EXPECT_EQ(entry.out + entry.err, "") << "desktop-file-validate has hints or warnings";
  // Named, described and found in German too.
  const std::string text = readText(kBuildShare + "/applications/unfurl.desktop");
  // The newline in each key ties the match to the start of a line, so the text of another value
  // cannot satisfy it.
  for (const char* key : {"\nName[de]=", "\nGenericName[de]=", "\nComment[de]=", "\nKeywords[de]="}) {
    EXPECT_NE(text.find(key), std::string::npos) << key << " is missing:\n" << text;
  }

  std::string dtd = sharedMimeInfoDtd(scratch);
  ASSERT_FALSE(dtd.empty()) << "no DOCTYPE in freedesktop.org.xml";
  // Validates against the DTD taken from the system's own package, and --noout suppresses the
  // document, so what is left on the error stream is complaints.
  ProcessResult valid = runProcess({"xmllint", "--noout", "--dtdvalid", dtd, kBuildShare + "/mime/packages/unfurl.xml"});
  EXPECT_EQ(valid.exitStatus, 0) << valid.describe();
  EXPECT_EQ(valid.err, "");

  // Looks at the run made in the suite's set-up; a warning there would also reach users when the
  // package is installed.
  EXPECT_EQ(updateOutput_->exitStatus, 0) << updateOutput_->describe();
  EXPECT_EQ(updateOutput_->out + updateOutput_->err, "") << "update-mime-database warned";
}

TEST_F(DesktopIntegrationFiles, EveryExtensionFilesConfigOpensIsRecognisedAsATypeTheEntryClaims) {
  // The right-hand side of the comparison. The loop below gets each extension's type from xdg-mime
  // and looks it up here, so the test covers both the globs of the package and the MimeType line
  // of the entry.
  std::vector<std::string> claimed = listValues(readText(kBuildShare + "/applications/unfurl.desktop"), "MimeType");
  Result<PlistValue> filesConfig =
      readPropertyListFile(std::string(UNFURL_SOURCE_DIR) + "/resources/filesConfig.plist");
  ASSERT_TRUE(filesConfig && filesConfig->isArray());
  std::set<std::string> extensions;
  for (const PlistValue& entry : filesConfig->array()) {
    // Entries whose files belong to other programs are not claimed (their
    // own test below).
    if (const PlistValue* claim = entry.objectForKey("claim_in_desktop_entry"); claim && claim->isString() &&
                                                                                 claim->string() == "NO") {
      continue;
    }
    // The key may hold one string or an array of strings; both forms end up in the same set, where
    // an extension named by two entries is tested once. An entry without the key fails the test.
    const PlistValue* value = entry.objectForKey("file_extension");
    ASSERT_NE(value, nullptr);
    if (value->isString()) extensions.insert(value->string());
    if (value->isArray()) {
      for (const PlistValue& item : value->array()) extensions.insert(item.string());
    }
  }
  // Without this check an empty set would let the loop below pass without testing anything.
  ASSERT_FALSE(extensions.empty());
  // Left to the system on purpose: claiming their types would offer Unfurl
  // for every text file (.asc is text/plain), every GSM recording, and every
  // firmware or disc image named .bin.
  const std::set<std::string> unclaimed{".asc", ".gsm", ".bin"};
  for (const std::string& extension : extensions) {
    if (unclaimed.count(extension) != 0) continue;
    // The extensions carry their own dot, so ".zip" gives "sample.zip".
    std::string type = typeOf("sample" + extension);
    EXPECT_NE(std::find(claimed.begin(), claimed.end(), type), claimed.end())
        << "sample" << extension << " is " << type << ", which the desktop entry does not claim";
  }
}

// What the entries say of their files' content ("mime_types") is claimed:
// a file the system knows by its content alone (PHOTOS.ZIP, a download
// saved as "download") is offered to Unfurl too. An entry that is opened
// but not claimed adds no type.
TEST_F(DesktopIntegrationFiles, TheEntriesContentTypesAreClaimedAndUnclaimedEntriesAddNone) {
  std::vector<std::string> claimed = listValues(readText(kBuildShare + "/applications/unfurl.desktop"), "MimeType");
  std::vector<std::string> problems;
  // Goes through the program's own reader, unlike the previous test, which walks the raw property
  // list. The problems it collects are printed if reading fails.
  std::optional<std::vector<ArchiveType>> types =
      readArchiveTypes(std::string(UNFURL_SOURCE_DIR) + "/resources/filesConfig.plist", problems);
  ASSERT_TRUE(types) << componentsJoinedByString(problems, "; ");
  auto isClaimed = [&](const std::string& type) {
    return std::find(claimed.begin(), claimed.end(), type) != claimed.end();
  };
  // Filled completely before the second loop uses it, because an unclaimed entry may come before a
  // claimed one that shares its extension.
  std::set<std::string> claimedExtensions;
  // Counts the content types checked, so that a reader that returned none would fail the test
  // instead of passing it with an empty loop.
  std::size_t contentTypes = 0;
  for (const ArchiveType& type : *types) {
    if (!type.claimInDesktopEntry) continue;
    for (const std::string& extension : type.extensions) claimedExtensions.insert(extension);
    for (const std::string& mimeType : type.mimeTypes) {
      ++contentTypes;
      EXPECT_TRUE(isClaimed(mimeType)) << mimeType << " (of " << type.extensions.front() << ") is not claimed";
    }
  }
  EXPECT_GT(contentTypes, 0u);
  EXPECT_TRUE(isClaimed("application/zip"));
  // A type that a claimed extension has too (.pkg is xar, as .xar is) goes
  // with it.
  std::set<std::string> typesOfClaimedExtensions;
  // Asks the database for the type of each claimed extension. Comparing types and not just
  // extensions is what lets two different extensions share one claimed type.
  for (const std::string& extension : claimedExtensions) typesOfClaimedExtensions.insert(typeOf("sample" + extension));
  for (const ArchiveType& type : *types) {
    if (type.claimInDesktopEntry) continue;
    for (const std::string& extension : type.extensions) {
      // An extension that a claimed entry lists too is rightly claimed, whatever this entry says.
      if (claimedExtensions.count(extension) != 0) continue;
      const std::string systemType = typeOf("sample" + extension);
      if (typesOfClaimedExtensions.count(systemType) != 0) continue;
      EXPECT_FALSE(isClaimed(systemType)) << "sample" << extension << " is " << systemType
                                          << ", which the desktop entry claims, though its entry says NO";
    }
  }
}

// Works on entries built in memory, so the expected plan does not depend on the installed database
// or on filesConfig. The five entries cover a type the plan already knows, a format that gets an
// own type, an extension without content types, an unclaimed entry and an entry with malformed
// types.
TEST(MimePlanTest, ContentTypesOfTheEntriesAreClaimedBesideTheTypesOfTheirExtensions) {
  ArchiveType zip;
  zip.extensions = {".zip"};
  zip.mimeTypes = {"application/zip", "application/x-zip-compressed"};
  ArchiveType squash;
  squash.extensions = {".sqsh"};
  squash.mimeTypes = {"application/vnd.squashfs", "application/x-squashfs"};
  ArchiveType plain;
  plain.extensions = {".qqq"};
  ArchiveType book;
  book.extensions = {".epub"};
  book.mimeTypes = {"application/epub+zip"};
  book.claimInDesktopEntry = false;
  ArchiveType odd;
  odd.extensions = {".odd"};
  // The first item holds a semicolon, which separates items in a MimeType list, so written out it
  // would split into something else. The second has no slash. Both must be dropped with a warning
  // each, and the valid third one kept.
  odd.mimeTypes = {"application/x-odd;Exec=evil", "not a type", "application/x-odd"};

  std::vector<std::string> warnings;
  const std::vector<OpenedExtension> opened = openedExtensions({zip, squash, plain, book, odd}, &warnings);
  std::vector<std::string> names;
  for (const OpenedExtension& entry : opened) names.push_back(entry.extension);
  // The order of the entries is kept, the leading dot is gone, and epub is absent because its
  // entry is not claimed.
  EXPECT_EQ(names, (std::vector<std::string>{"zip", "sqsh", "qqq", "odd"}));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("application/x-odd;Exec=evil"), std::string::npos) << warnings[0];

  const MimePlan plan = planMimeTypes(opened, {});
  // One type for each extension comes first, in entry order, followed by the content types that
  // are not in the list yet. "application/zip" is both the type of .zip and a content type of that
  // entry, and it appears once, at the front.
  EXPECT_EQ(plan.claimedTypes,
            (std::vector<std::string>{"application/zip", "application/x-unfurl-sqsh", "application/x-unfurl-qqq",
                                      "application/x-unfurl-odd", "application/x-zip-compressed",
                                      "application/vnd.squashfs", "application/x-squashfs", "application/x-odd"}));
  // The content types are claimed, not defined nor given globs: they are
  // the system's, and an entry's types need not match its extensions.
  std::map<std::string, const MimeTypeDefinition*> defined;
  // The map points into the plan's definitions, so it must not outlive the plan.
  for (const MimeTypeDefinition& definition : plan.definitions) defined[definition.type] = &definition;
  for (const char* type : {"application/zip", "application/x-zip-compressed", "application/vnd.squashfs",
                           "application/x-squashfs", "application/x-odd"}) {
    EXPECT_EQ(defined.count(type), 0u) << type;
  }
  // This has to be an ASSERT: if the type were missing, the operator[] on the next line would
  // insert a null pointer and then read through it.
  ASSERT_EQ(defined.count("application/x-unfurl-sqsh"), 1u);
  EXPECT_TRUE(defined["application/x-unfurl-sqsh"]->ownType);
  EXPECT_EQ(mimePackage(plan).find("epub"), std::string::npos);
}

TEST_F(DesktopIntegrationFiles, NamesOfUnfurlsOwnDocumentTypesGetTheirTypes) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Several rows are close neighbours. "file.Z" and "file.z" differ only in case, and "dir.tar.Z"
  // must get the type of the longer suffix instead of the one for a plain .Z.
  const Case cases[] = {
      {"old.hqx", "application/mac-binhex40"},       {"note.xxe", "application/x-unfurl-xxencoded"},
      {"note.xx", "application/x-unfurl-xxencoded"}, {"data.b64", "application/x-unfurl-base64"},
      {"file.Z", "application/x-compress"},          {"file.z", "application/x-unfurl-packed"},
      {"dir.tar.Z", "application/x-tarz"},           {"dir.tar-z", "application/x-tarz"},
      {"dir.tar-gz", "application/x-compressed-tar"}, {"dir.gnutar", "application/x-tar"},
      {"old.cpt", "application/mac-compactpro"},     {"old.pit", "application/x-unfurl-packit"},
      {"mail.mime", "application/x-unfurl-mime"},    {"old.macbin", "application/x-macbinary"},
      {"old.uu", "text/x-uuencode"},                 {"old.compressed", "application/x-unfurl-compressed"},
  };
  std::vector<std::string> claimed = listValues(readText(kBuildShare + "/applications/unfurl.desktop"), "MimeType");
  for (const Case& c : cases) {
    // Recognition and claiming are separate conditions: a type that the database assigns but the
    // entry does not list would never lead a user to Unfurl, and neither would the reverse.
    EXPECT_EQ(typeOf(c.name), c.type) << c.name;
    EXPECT_NE(std::find(claimed.begin(), claimed.end(), c.type), claimed.end()) << c.type << " is not claimed";
  }
  // Left to the system: Unfurl must not take over text or sound.
  EXPECT_EQ(std::count(claimed.begin(), claimed.end(), "text/plain"), 0);
  EXPECT_EQ(std::count(claimed.begin(), claimed.end(), "audio/x-gsm"), 0);
}

TEST_F(DesktopIntegrationFiles, TheZAndzGlobsAreCaseSensitiveAndDistinct) {
  requireTools({"xmllint"});
  std::string package = kBuildShare + "/mime/packages/unfurl.xml";
  auto typeWithGlob = [&](const std::string& pattern) {
    // The package's elements are in an XML namespace, which a plain element name in XPath does not
    // match, so they are found by local-name(). From the glob the expression steps up to its
    // parent to read the type. A glob that lacks case-sensitive="true" gives an empty string and
    // fails.
    return xpathString("//*[local-name()='glob'][@pattern='" + pattern + "'][@case-sensitive='true']/../@type", package);
  };
  EXPECT_EQ(typeWithGlob("*.Z"), "application/x-compress");
  EXPECT_EQ(typeWithGlob("*.z"), "application/x-unfurl-packed");
}

// ---- quoting, read back by the real parsers ----

// A program that writes its arguments, NUL-terminated, to `record` (whole,
// by a rename), so that an asynchronous launch can be waited for.
void writeRecorder(const std::string& path, const std::string& record) {
  // printf repeats its format for every argument, so "a" and "b" are written as a, NUL, b, NUL.
  // NUL is the one byte that no argument can contain, which keeps blanks and newlines inside
  // arguments unambiguous. Run with no arguments at all, printf writes a single NUL, which reads
  // back as one empty argument.
  writeText(path,
            "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + shellQuoted(record + ".part") + " && mv -f " +
                shellQuoted(record + ".part") + " " + shellQuoted(record) + "\n",
            0755);
}

// Waits at most 400 times 25 ms, or ten seconds, for the record. If it never appears, the marker
// text from readText comes back as the single argument and the comparison fails. The record is
// deleted after reading; otherwise the next launch could be judged by the arguments of the
// previous one.
std::vector<std::string> recordedArguments(const std::string& record) {
  // gio launch starts the program and returns at once.
  for (int i = 0; i < 400 && !fileExistsAtPath(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string text = readText(record);
  ::unlink(record.c_str());
  std::vector<std::string> arguments;
  // Each NUL ends an argument, so the last one does not add an empty argument, while an empty
  // argument between two others is kept.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Launches a desktop file holding Exec=`exec` through GLib, as the desktops
// (and, for Exec splitting, Nemo) do.
std::vector<std::string> launchExec(const TempDir& scratch, const std::string& exec, const std::vector<std::string>& files,
                                    const std::string& record) {
  std::string desktop = scratch / "launch.desktop";
  // The Exec text is inserted as it stands, so the caller must already have escaped it for a
  // desktop file. A line taken from an installed file can be passed on unchanged, since it still
  // has its escapes.
  writeText(desktop, "[Desktop Entry]\nType=Application\nName=Launch\nExec=" + exec + "\n");
  std::vector<std::string> argv{"gio", "launch", desktop};
  argv.insert(argv.end(), files.begin(), files.end());
  ProcessOptions options;
  options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  ProcessResult result = runProcess(argv, options);
  // Returned in place of the arguments, so that the caller's comparison fails and prints what gio
  // said.
  if (result.exitStatus != 0) return {"<gio launch failed: " + result.describe() + ">"};
  return recordedArguments(record);
}

// Texts that break careless quoting: both kinds of quotes, shell expansions, separators,
// redirections, and a field code inside ordinary text. The one ending in a backslash matters
// because an unescaped backslash there would take away the meaning of the closing quote.
const std::vector<std::string> kAwkwardTexts = {
    "plain", "two words", "it's", "say \"hi\"", "$HOME and `id`", "back\\slash", "semi;colon", "#hash", "tab\there",
    "~tilde", "50% off %F", "a=b", "(paren) <angle> |pipe| &amp", "ends in a backslash\\", "a\\\"b", "\\\\server",
};

TEST(DesktopIntegrationQuoting, DesktopExecArgumentsReachTheProgramUnchanged) {
  requireTools({"gio"});
  TempDir scratch;
  std::string recorder = scratch / "recorder";
  writeRecorder(recorder, scratch / "record");
  std::vector<std::string> arguments{recorder};
  arguments.insert(arguments.end(), kAwkwardTexts.begin(), kAwkwardTexts.end());
  // A lone "%F" is the field code and has to stay one, whereas the "%F" inside "50% off %F" is
  // text and must arrive literally. GLib replaces the lone one by the two files, each as an
  // argument of its own, which is why they end the expected list.
  arguments.push_back("%F");
  std::vector<std::string> files{scratch / "a file", scratch / "it's"};
  std::vector<std::string> expected(kAwkwardTexts);
  expected.insert(expected.end(), files.begin(), files.end());
  EXPECT_EQ(launchExec(scratch, desktopExecLine(arguments), files, scratch / "record"), expected);
}

TEST(DesktopIntegrationQuoting, ShellQuotedTextIsOneWordForShAndForGLib) {
  requireTools({"gio"});
  TempDir scratch;
  std::string recorder = scratch / "recorder";
  writeRecorder(recorder, scratch / "record");
  std::string line = shellQuoted(recorder);
  for (const std::string& text : kAwkwardTexts) {
    // Nemo's own field codes would take a %: such texts are refused for it.
    if (text.find('%') == std::string::npos) line += " " + shellQuoted(text);
  }
  std::vector<std::string> expected;
  std::copy_if(kAwkwardTexts.begin(), kAwkwardTexts.end(), std::back_inserter(expected),
               [](const std::string& text) { return text.find('%') == std::string::npos; });
  // The shell runs the line first. Reading its record also removes it, so the GLib launch after it
  // has to write a new one.
  ProcessResult shell = runProcess({"/bin/sh", "-c", line});
  ASSERT_EQ(shell.exitStatus, 0) << shell.describe();
  EXPECT_EQ(recordedArguments(scratch / "record"), expected);
  // Two layers of quoting are at work: desktopStringValue adds the escapes that reading a desktop
  // file takes away again, and what remains is the shell-quoted line that GLib splits into
  // arguments.
  EXPECT_EQ(launchExec(scratch, desktopStringValue(line), {}, scratch / "record"), expected);
}

TEST(DesktopIntegrationQuoting, TextsTheActionFormatsCannotCarryAreNamed) {
  // An empty result means that the text can be carried; anything else is the reason, worded to
  // follow a path in a message. Blanks alone are no obstacle.
  EXPECT_EQ(unsafeForActions("/opt/Unfurl 2/bin/unfurl"), "");
  EXPECT_EQ(unsafeForActions("/opt/50%/unfurl"), "it holds a '%'");
  EXPECT_EQ(unsafeForActions("/opt/new\nline/unfurl"), "it holds a control character");
  // The byte 0xff cannot occur anywhere in valid UTF-8.
  EXPECT_EQ(unsafeForActions("/opt/\xff/unfurl"), "it is not valid UTF-8");
}

// ---- editing the user's own files ----

TEST(DesktopIntegrationEdits, ThunarActionsComeAndGoLeavingEveryOtherByte) {
  const std::string ours = "<action>\n\t<name>Compress</name>\n\t<unique-id>unfurl-integration-compress-zip</unique-id>\n</action>\n";
  // The "&amp;" shows whether the user's action is copied byte for byte; parsing the file and
  // writing it out again could change such details even where the meaning stays the same.
  const std::string theirs =
      "<action>\n\t<name>Mine &amp; only</name>\n\t<unique-id>1598888105367720-1</unique-id>\n\t<command>x %f</command>\n</action>\n";
  struct Case {
    std::string original;
    bool theirsInside;
    bool exactAfterRemoval;  // false where the file had no line of its own for </actions>
  };
  // The layouts vary what an edit could disturb: comments around the list, indentation, CRLF line
  // ends, no line breaks at all, an empty list, and a self-closing root that has to be opened
  // before anything can go inside.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + theirs + "</actions>\n", true, true},
      {"<?xml version=\"1.0\"?>\n<!-- my actions -->\n<actions>\n  " + theirs + "  </actions>\n<!-- end -->\n", true, true},
      {"<?xml version=\"1.0\"?>\r\n<actions>\r\n" + theirs + "</actions>\r\n", true, true},
      {"<actions>" + theirs + "</actions>", true, true},
      {"<actions></actions>\n", false, false},
      {"<actions/>", false, false},
  };
  for (const Case& c : cases) {
    // The last argument is the prefix of the unique-id by which Unfurl's actions are told from the
    // user's.
    Result<std::string> added = addThunarActions(c.original, ours, "unfurl-integration-compress-");
    ASSERT_TRUE(added) << added.status().describe() << "\n" << c.original;
    EXPECT_NE(added->find(ours), std::string::npos) << *added;
    if (c.theirsInside) {
      EXPECT_NE(added->find(theirs), std::string::npos) << *added;
    }
    // Adding again replaces Unfurl's actions instead of doubling them.
    Result<std::string> again = addThunarActions(*added, ours, "unfurl-integration-compress-");
    ASSERT_TRUE(again) << again.status().describe();
    EXPECT_EQ(*again, *added);
    // Starts as the opposite of the expected value, so the check below passes only if
    // removeThunarActions really sets it.
    bool othersLeft = !c.theirsInside;
    Result<std::string> removed = removeThunarActions(*added, "unfurl-integration-compress-", &othersLeft);
    ASSERT_TRUE(removed) << removed.status().describe();
    if (c.exactAfterRemoval) {
      EXPECT_EQ(*removed, c.original);
    }
    EXPECT_EQ(removed->find("unfurl-integration"), std::string::npos) << *removed;
    EXPECT_EQ(othersLeft, c.theirsInside);
  }
}

TEST(DesktopIntegrationEdits, ThunarFilesThatAreNotActionListsAreRefusedWithTheReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"<actions>\n<action>\n</actions>\n", "it is not well-formed XML (line 3: </actions> closes <action>)"},
      {"<menu/>\n", "its root element is <menu>, not <actions>"},
      {"<actions>&nbsp;</actions>", "it is not well-formed XML (line 1: an unknown entity &nbsp;)"},
  };
  for (const Case& c : cases) {
    const Result<std::string> added = addThunarActions(c.text, "<action/>\n", "unfurl-");
    EXPECT_FALSE(added) << c.text;
    EXPECT_EQ(added.status().describe(), c.reason);
  }
}

TEST(DesktopIntegrationEdits, DefaultApplicationsComeAndGoLeavingTheUsersEntries) {
  const std::vector<std::string> types{"application/zip", "application/x-tar"};
  // The originals include an empty file, a file without a final newline, a type listed under
  // another group, an existing default, a comment above the group, and a file where Unfurl is the
  // default already. In that last case removal must leave the entry in place, because the user had
  // it before.
  const std::string cases[] = {
      "",
      "[Added Associations]\napplication/zip=ark.desktop;\n",
      "[Added Associations]\napplication/zip=ark.desktop;",
      "[Default Applications]\napplication/zip=org.gnome.FileRoller.desktop;\ntext/plain=gedit.desktop\n\n"
      "[Removed Associations]\nimage/png=gimp.desktop;\n",
      "# mine\n[Default Applications]\ntext/plain=gedit.desktop\n",
      "[Default Applications]\napplication/zip=unfurl.desktop;ark.desktop;\n",
  };
  for (const std::string& original : cases) {
    DefaultsEdit edit = addDefaultApplications(original, types, "unfurl.desktop");
    for (const std::string& type : types) {
      // Finds the entry at the start of a line. The first line of the text has no newline before
      // it, so the next statement tests for it separately: rfind with position 0 matches nowhere
      // but at the start.
      std::size_t line = edit.text.find("\n" + type + "=unfurl.desktop;");
      if (edit.text.rfind(type + "=unfurl.desktop;", 0) == 0) line = 0;
      // Searches backwards from the entry for the group header, so an entry placed ahead of the
      // header does not count.
      bool inDefaults = line != std::string::npos && edit.text.rfind("[Default Applications]", line) != std::string::npos;
      EXPECT_TRUE(inDefaults) << type << " in\n" << edit.text;
    }
    if (original.find("FileRoller") != std::string::npos) {
      // Unfurl goes in front and the user's earlier choice stays behind it as the next candidate.
      EXPECT_NE(edit.text.find("application/zip=unfurl.desktop;org.gnome.FileRoller.desktop;"), std::string::npos);
    }
    // The edited text alone cannot show what was there before, so the entries and the separator
    // recorded while adding are handed to the removal. Together they bring back the original
    // exactly, even a missing final newline.
    EXPECT_EQ(removeDefaultApplications(edit.text, edit.entries, edit.groupSeparator, "unfurl.desktop"), original)
        << "after adding:\n" << edit.text;
  }
}

// ---- the user-level installation ----

const char kUsersThunarFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<actions>\n"
    "<action>\n"
    "\t<icon>utilities-terminal</icon>\n"
    "\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1598888105367720-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description>Mine</description>\n"
    "\t<patterns>*</patterns>\n"
    "\t<startup-notify/>\n"
    "\t<directories/>\n"
    "</action>\n"
    "</actions>\n";

// One default is for a type that Unfurl claims and one for a type it does not, so that both the
// changed and the untouched case can be seen in one file.
const char kUsersMimeapps[] =
    "[Default Applications]\n"
    "application/zip=org.gnome.FileRoller.desktop;\n"
    "text/plain=editor.desktop;\n"
    "\n"
    "[Added Associations]\n"
    "image/png=gimp.desktop;\n";

// The entry has to exist and list text/plain, because GLib passes over a default whose desktop
// file it cannot find.
const char kEditorEntry[] = "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %F\nMimeType=text/plain;\n";

TEST(DesktopIntegrationInstall, InstallThenUninstallLeavesExactlyWhatWasThere) {
  requireTools({"update-mime-database", "update-desktop-database", "xmllint"});
  UserDirectories user;
  writeText(user.config + "/Thunar/uca.xml", kUsersThunarFile);
  writeText(user.config + "/mimeapps.list", kUsersMimeapps);
  writeText(user.data + "/applications/editor.desktop", kEditorEntry);
  // Taken after the user's files are written and before the first run of the program. The
  // comparison at the end therefore covers their contents and modes as well as any directories
  // that the installation created and left behind.
  std::map<std::string, std::string> before = treeSnapshot(user.root.path());

  ProcessResult install = user.unfurl({"--install-desktop-integration", "--set-default-handler"});
  ASSERT_EQ(install.exitStatus, 0) << install.describe();
  EXPECT_EQ(install.err, "");
  // Paths below the user's data directory, with at least one for each consumer. mime/mime.cache is
  // not part of the package: it is there only if the database was rebuilt after the package was
  // copied.
  for (const char* written : {"applications/unfurl.desktop", "mime/packages/unfurl.xml", "mime/mime.cache",
                              "icons/hicolor/scalable/apps/unfurl.svg", "icons/hicolor/48x48/apps/unfurl.png",
                              "icons/hicolor/48x48/mimetypes/application-x-unfurl-archive.png",
                              "kio/servicemenus/unfurl-compress.desktop", "nautilus/scripts/Compress to .tar.gz",
                              "nemo/actions/unfurl-compress-tar.gz.nemo_action", "unfurl/installed-files"}) {
    EXPECT_TRUE(fileExistsAtPath(user.data + "/" + written)) << written;
  }
  std::string uca = readText(user.config + "/Thunar/uca.xml");
  // The array's size includes the terminating NUL, hence the 1, and "</actions>" with its newline
  // is 11 characters. What remains is the whole file up to the closing tag, which must be found in
  // one unbroken piece.
  EXPECT_NE(uca.find(std::string(kUsersThunarFile).substr(0, sizeof kUsersThunarFile - 1 - 11)), std::string::npos)
      << "the user's action was changed:\n" << uca;
  EXPECT_EQ(xpathString("/actions/action[unique-id='unfurl-integration-compress-tar.gz']/name",
                        user.config + "/Thunar/uca.xml"),
            "Compress to .tar.gz");
  std::string mimeapps = readText(user.config + "/mimeapps.list");
  // The user's previous handler for zip is kept as the second choice.
  EXPECT_NE(mimeapps.find("application/zip=unfurl.desktop;org.gnome.FileRoller.desktop;\n"), std::string::npos) << mimeapps;
  EXPECT_NE(mimeapps.find("text/plain=editor.desktop;\n"), std::string::npos) << mimeapps;

  ProcessResult uninstall = user.unfurl({"--uninstall-desktop-integration"});
  ASSERT_EQ(uninstall.exitStatus, 0) << uninstall.describe();
  // Generated files count too: the MIME database and caches made during the installation must be
  // gone, along with the directories that held them.
  EXPECT_EQ(treeSnapshot(user.root.path()), before);
}

TEST(DesktopIntegrationInstall, SetDefaultHandlerMakesUnfurlTheDefaultOfItsTypesOnly) {
  requireTools({"xdg-mime", "gio"});
  UserDirectories user;
  writeText(user.config + "/mimeapps.list", kUsersMimeapps);
  writeText(user.data + "/applications/editor.desktop", kEditorEntry);
  ProcessResult install = user.unfurl({"--install-desktop-integration", "--set-default-handler"});
  ASSERT_EQ(install.exitStatus, 0) << install.describe();
  struct Case {
    const char* type;
    const char* application;
  };
  const Case cases[] = {
      {"application/zip", "unfurl.desktop"},
      {"application/x-compressed-tar", "unfurl.desktop"},
      {"application/x-7z-compressed", "unfurl.desktop"},
      {"application/mac-binhex40", "unfurl.desktop"},
      {"application/x-unfurl-packed", "unfurl.desktop"},
      {"text/plain", "editor.desktop"},
  };
  for (const Case& c : cases) {
    // Asks the desktop's own lookup instead of reading mimeapps.list, so the test also shows that
    // the installed entry can be resolved by its name.
    ProcessResult query = user.run({"xdg-mime", "query", "default", c.type});
    EXPECT_EQ(query.out, std::string(c.application) + "\n") << c.type << "\n" << query.describe();
  }
  // Installing again (an update) keeps the defaults and changes nothing.
  std::string mimeapps = readText(user.config + "/mimeapps.list");
  // Run without --set-default-handler on purpose: leaving the option out of a later installation
  // must not withdraw the defaults that were set before.
  ProcessResult again = user.unfurl({"--install-desktop-integration"});
  ASSERT_EQ(again.exitStatus, 0) << again.describe();
  EXPECT_EQ(readText(user.config + "/mimeapps.list"), mimeapps);
}

TEST(DesktopIntegrationInstall, WithoutSetDefaultHandlerTheUsersDefaultsAreUntouched) {
  UserDirectories user;
  ProcessResult install = user.unfurl({"--install-desktop-integration"});
  ASSERT_EQ(install.exitStatus, 0) << install.describe();
  EXPECT_FALSE(fileExistsAtPath(user.config + "/mimeapps.list"));
}

// A user's database is read before the system's: the types Unfurl only
// adds globs to must keep the system's translated comments there.
TEST(DesktopIntegrationInstall, TheUsersPackageKeepsTheSystemsTranslationsOfTheTypesItExtends) {
  requireTools({"xmllint"});
  UserDirectories user;
  ProcessResult install = user.unfurl({"--install-desktop-integration"});
  ASSERT_EQ(install.exitStatus, 0) << install.describe();
  // The xml prefix is predefined in XPath and needs no declaration, unlike the namespace of the
  // elements, which is avoided through local-name().
  const std::string comment = "//*[local-name()='comment'][@xml:lang='de']";
  std::string system = xpathString(comment, "/usr/share/mime/application/x-tar.xml");
  // Needed because two missing comments would both read as empty strings and compare as equal.
  ASSERT_FALSE(system.empty()) << "the system's database has no German comment for application/x-tar";
  EXPECT_EQ(xpathString("//*[local-name()='mime-type'][@type='application/x-tar']" + comment,
                        user.data + "/mime/packages/unfurl.xml"),
            system);
}

TEST(DesktopIntegrationInstall, FilesItDidNotWriteAreLeftAloneAndNamed) {
  UserDirectories user;
  // Has the same file name as the entry that Unfurl installs but other contents, as if the user
  // had written one by hand.
  const std::string mine = "[Desktop Entry]\nType=Application\nName=My own Unfurl\nExec=/opt/unfurl %F\n";
  writeText(user.data + "/applications/unfurl.desktop", mine);
  writeText(user.config + "/Thunar/uca.xml", "<actions>\n<action>\n</actions>\n");
  std::map<std::string, std::string> before = treeSnapshot(user.root.path());

  ProcessResult install = user.unfurl({"--install-desktop-integration"});
  // The status is 1 because two files could not be handled, although the rest was installed. A
  // script can thus notice an incomplete installation.
  EXPECT_EQ(install.exitStatus, 1) << install.describe();
  EXPECT_NE(install.err.find(user.data + "/applications/unfurl.desktop exists and was not written by Unfurl"),
            std::string::npos)
      << install.err;
  EXPECT_NE(install.err.find(user.config + "/Thunar/uca.xml: it is not well-formed XML (line 3: </actions> closes <action>)"),
            std::string::npos)
      << install.err;
  EXPECT_EQ(readText(user.data + "/applications/unfurl.desktop"), mine);
  EXPECT_TRUE(fileExistsAtPath(user.data + "/nemo/actions/unfurl-compress-zip.nemo_action"))
      << "the rest is installed all the same";

  ProcessResult uninstall = user.unfurl({"--uninstall-desktop-integration"});
  EXPECT_EQ(uninstall.exitStatus, 0) << uninstall.describe();
  // After a partly refused installation, removal has to take away what was written and leave the
  // two refused files as they were, although one of them has the name of a file of Unfurl's.
  EXPECT_EQ(treeSnapshot(user.root.path()), before);
}

TEST(DesktopIntegrationInstall, UninstallWithoutAnInstallationSaysSoAndRemovesNothing) {
  UserDirectories user;
  // A file with the name of Unfurl's entry is not taken as proof of an installation, so it has to
  // survive.
  writeText(user.data + "/applications/unfurl.desktop", "[Desktop Entry]\n");
  ProcessResult uninstall = user.unfurl({"--uninstall-desktop-integration"});
  EXPECT_EQ(uninstall.exitStatus, 0) << uninstall.describe();
  EXPECT_NE(uninstall.out.find("is not installed for this user"), std::string::npos) << uninstall.out;
  EXPECT_TRUE(fileExistsAtPath(user.data + "/applications/unfurl.desktop"));
}

// Installs from a copy of the bundle in a directory whose name needs every
// kind of quoting, then puts a recorder in the program's place: each file
// manager's action must run exactly that program with the selection intact.
TEST(DesktopIntegrationInstall, EveryFileManagerActionRunsTheProgramWithTheSelectionIntact) {
  requireTools({"gio", "xmllint", "cp"});
  UserDirectories user;
  // The name has blanks, both kinds of quotes, a variable, a backquoted command, a backslash, a
  // semicolon and a hash. A percent sign is left out because the action formats cannot carry one.
  std::string bundle = user.root / "Apps 'n' \"tools\" $HOME `x` back\\slash;#/Unfurl.app";
  makeParents(bundle + "/");
  // The "/." at the end makes cp copy the contents of the bundle into the directory created above,
  // instead of putting a second directory inside it.
  ProcessResult copy = runProcess({"cp", "-R", std::string(UNFURL_BUNDLE_DIR) + "/.", bundle});
  ASSERT_EQ(copy.exitStatus, 0) << copy.describe();
  std::string program = bundle + "/unfurl";
  // The copy installs itself, so the commands it writes have to name this awkward path.
  ProcessResult install = user.unfurl({"--install-desktop-integration"}, program);
  ASSERT_EQ(install.exitStatus, 0) << install.describe();

  std::string record = user.root / "record";
  // Must come after the installation, since it overwrites the copied binary that performed it.
  // From here on, an action that runs the program leaves its arguments in the record.
  writeRecorder(program, record);
  std::string selection = user.root / "selection";
  // Names that go wrong if a shell sees them unquoted or if a program takes them for options. The
  // leading dash matters for Nautilus, which passes bare names; the others pass absolute paths,
  // which start with a slash.
  const std::vector<std::string> names{"a file.txt", "it's", "-starts-with-dash", "$(date) `id`", "semi;colon#"};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    writeText(selection + "/" + name, "x");
    paths.push_back(selection + "/" + name);
  }
  // The desktop entry and Dolphin's action follow the Desktop Entry rules.
  std::string entry = readText(user.data + "/applications/unfurl.desktop");
  // "\nExec=" is six characters long, so the value starts 6 past the match; the next line cuts it
  // at the end of its line.
  std::string entryExec = entry.substr(entry.find("\nExec=") + 6);
  entryExec = entryExec.substr(0, entryExec.find('\n'));
  std::vector<std::string> opened(paths);
  // The desktop entry opens files without any option, so the arguments are the paths alone.
  EXPECT_EQ(launchExec(user.root, entryExec, paths, record), opened) << entryExec;
  struct stat info {};
  ASSERT_EQ(::stat((user.data + "/kio/servicemenus/unfurl-compress.desktop").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "Plasma ignores a service menu that is not executable";

  // A kind's own action, and the one that opens the Compress dialog.
  struct CompressAction {
    std::vector<std::string> options;
    const char* dolphinAction;
    const char* nemoAction;
    const char* thunarId;
    const char* nautilusScript;
  };
  // The names differ between file managers: the dot of "tar.gz" becomes a dash in Dolphin's action
  // name but stays in Nemo's file name and in Thunar's id. The dialog's id in Thunar is the common
  // prefix followed by the option itself, which gives the double dash.
  for (const CompressAction& compress :
       {CompressAction{{"--service", "tar.gz"}, "unfurl-compress-tar-gz", "unfurl-compress-tar.gz.nemo_action",
                       "unfurl-integration-compress-tar.gz", "Compress to .tar.gz"},
        CompressAction{{"--compress"}, "unfurl-compress-dialog", "unfurl-compress.nemo_action",
                       "unfurl-integration-compress--compress", "Compress\u2026"}}) {
    SCOPED_TRACE(compress.nautilusScript);
    std::vector<std::string> expected = compress.options;
    expected.insert(expected.end(), paths.begin(), paths.end());

    std::string menu = readText(user.data + "/kio/servicemenus/unfurl-compress.desktop");
    // The menu file holds several actions, so the group header is found first and the Exec line is
    // searched for from there. Otherwise the first action's command would be tested each time.
    std::size_t action = menu.find(std::string("[Desktop Action ") + compress.dolphinAction + "]");
    ASSERT_NE(action, std::string::npos) << menu;
    std::size_t exec = menu.find("\nExec=", action) + 6;
    EXPECT_EQ(launchExec(user.root, menu.substr(exec, menu.find('\n', exec) - exec), paths, record), expected);

    // Nemo reads Exec with GKeyFile and splits it as GLib does.
    std::string nemo = readText(user.data + "/nemo/actions/" + compress.nemoAction);
    std::size_t nemoExec = nemo.find("\nExec=") + 6;
    std::string nemoLine = nemo.substr(nemoExec, nemo.find('\n', nemoExec) - nemoExec);
    EXPECT_EQ(launchExec(user.root, nemoLine, paths, record), expected) << nemoLine;
    for (const char* key : {"Selection=notnone\n", "Extensions=any;\n", "Quote=double\n"}) {
      EXPECT_NE(nemo.find(key), std::string::npos) << key;
    }

    // Thunar puts in each path single-quoted for %F and runs /bin/sh -c.
    std::string thunarLine = xpathString(std::string("/actions/action[unique-id='") + compress.thunarId + "']/command",
                                         user.config + "/Thunar/uca.xml");
    std::string quotedPaths;
    for (const std::string& path : paths) quotedPaths += (quotedPaths.empty() ? "" : " ") + shellQuoted(path);
    // Checked before the replacement, because replace throws an exception when the position is
    // npos.
    ASSERT_NE(thunarLine.find("%F"), std::string::npos) << thunarLine;
    // Does Thunar's part by hand: the placeholder is replaced by the quoted paths, and the shell
    // then has to split the line into the same words. xpathString has already decoded the XML
    // entities, as a reader of the file would.
    thunarLine.replace(thunarLine.find("%F"), 2, quotedPaths);
    ProcessResult thunar = runProcess({"/bin/sh", "-c", thunarLine});
    ASSERT_EQ(thunar.exitStatus, 0) << thunar.describe();
    EXPECT_EQ(recordedArguments(record), expected) << thunarLine;

    // Nautilus runs the script in the folder with the names as arguments,
    // or (from a folder that is not local) with the paths in a variable
    // only.
    std::string script = user.data + "/nautilus/scripts/" + compress.nautilusScript;
    ProcessOptions inFolder;
    // The names passed to the script are relative, so it must run in the folder that holds them.
    inFolder.workingDirectory = selection;
    std::vector<std::string> scriptArgv{script};
    scriptArgv.insert(scriptArgv.end(), names.begin(), names.end());
    ASSERT_EQ(runProcess(scriptArgv, inFolder).exitStatus, 0);
    std::vector<std::string> byName = compress.options;
    // The scripts put "--" before the names, which keeps "-starts-with-dash" from being read as an
    // option.
    byName.push_back("--");
    byName.insert(byName.end(), names.begin(), names.end());
    EXPECT_EQ(recordedArguments(record), byName);
    ProcessOptions byVariable;
    std::string variable;
    // One path to a line, with a newline after the last one too. The script is started without
    // arguments this time, so the variable is its only source for the selection.
    for (const std::string& path : paths) variable += path + "\n";
    byVariable.environment = {{"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", variable}};
    ASSERT_EQ(runProcess({script}, byVariable).exitStatus, 0);
    std::vector<std::string> byPath = compress.options;
    byPath.push_back("--");
    byPath.insert(byPath.end(), paths.begin(), paths.end());
    EXPECT_EQ(recordedArguments(record), byPath);
  }
}

// Ten kinds of archive would be ten entries in every file manager's menu:
// "Compress…" opens the dialog that offers them all, and only the kinds
// servicesConfig marks get an entry of their own. In Nemo, whose File
// Roller extension has a "Compress…" and an "Extract Here" of its own,
// Unfurl's entries say whose they are.
TEST(DesktopIntegrationInstall, CompressOpensTheDialogAndOnlyTheMostUsedKindsHaveEntriesOfTheirOwn) {
  requireTools({"xmllint"});
  UserDirectories user;
  ProcessResult install = user.unfurl({"--install-desktop-integration"});
  ASSERT_EQ(install.exitStatus, 0) << install.describe();
  // Returns a set so that the order of the directory does not matter. A directory that cannot be
  // read gives an empty set, which fails the comparisons below.
  auto namesIn = [](const std::string& directory) {
    std::set<std::string> names;
    for (const std::string& name : contentsOfDirectory(directory).value_or(std::vector<std::string>{})) {
      names.insert(name);
    }
    return names;
  };
  // The whole set is compared, not just some members, so a further kind that gained an entry of
  // its own would fail here.
  EXPECT_EQ(namesIn(user.data + "/nautilus/scripts"),
            (std::set<std::string>{"Compress\u2026", "Compress to .tar.gz", "Compress to .zip", "Unpack Here"}));
  EXPECT_EQ(namesIn(user.data + "/nemo/actions"),
            (std::set<std::string>{"unfurl-compress.nemo_action", "unfurl-compress-tar.gz.nemo_action",
                                   "unfurl-compress-zip.nemo_action", "unfurl-unpack-here.nemo_action"}));
  for (const auto& [file, title] : std::vector<std::pair<std::string, std::string>>{
           {"unfurl-compress.nemo_action", "Compress with Unfurl\u2026"},
           {"unfurl-unpack-here.nemo_action", "Unpack Here with Unfurl"},
           {"unfurl-compress-zip.nemo_action", "Compress to .zip"}}) {
    // With a newline on both sides the title must fill the line, so "Compress to .zip" cannot pass
    // as part of a longer title.
    EXPECT_NE(readText(user.data + "/nemo/actions/" + file).find("\nName=" + title + "\n"), std::string::npos) << file;
  }
  const std::string menu = readText(user.data + "/kio/servicemenus/unfurl-compress.desktop");
  // This list sets the order in the menu: the dialog first, then the single kinds.
  EXPECT_NE(menu.find("\nActions=unfurl-compress-dialog;unfurl-compress-tar-gz;unfurl-compress-zip;\n"),
            std::string::npos)
      << menu;
  // The bracket ends a group header, so this matches a Name that comes directly after one.
  EXPECT_NE(menu.find("]\nName=Compress\u2026\n"), std::string::npos) << menu;
  const std::string uca = user.config + "/Thunar/uca.xml";
  // Four actions: the dialog, tar.gz, zip and "Unpack Here". string() turns the count into text.
  EXPECT_EQ(xpathString("count(/actions/action)", uca), "4");
  // XPath counts from 1, so this is the first action in the file.
  EXPECT_EQ(xpathString("/actions/action[1]/name", uca), "Compress\u2026");
  // No action has this id, and string() of nothing is empty: 7z is offered in the dialog but has
  // no entry of its own.
  EXPECT_EQ(xpathString("/actions/action[unique-id='unfurl-integration-compress-7z']/name", uca), "");
}

// "Unpack Here" beside the compress actions: each file manager's runs the
// program with --here and the selection intact, offered for archives.
TEST(DesktopIntegrationInstall, EveryFileManagersUnpackHereActionRunsTheProgramHereWithTheSelection) {
  requireTools({"gio", "xmllint", "cp"});
  UserDirectories user;
  std::string bundle = user.root / "Apps 'n' \"tools\" $HOME `x`;#/Unfurl.app";
  makeParents(bundle + "/");
  ProcessResult copy = runProcess({"cp", "-R", std::string(UNFURL_BUNDLE_DIR) + "/.", bundle});
  ASSERT_EQ(copy.exitStatus, 0) << copy.describe();
  std::string program = bundle + "/unfurl";
  ProcessResult install = user.unfurl({"--install-desktop-integration"}, program);
  ASSERT_EQ(install.exitStatus, 0) << install.describe();
  std::map<std::string, std::string> installed = treeSnapshot(user.root.path());

  std::string record = user.root / "record";
  // Replaces the copied binary after it has done the installation; it is copied back before the
  // uninstallation below.
  writeRecorder(program, record);
  std::string selection = user.root / "selection";
  const std::vector<std::string> names{"a file.tar.gz", "it's.zip", "-dash.7z", "$(date) `id`.rar"};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    writeText(selection + "/" + name, "x");
    paths.push_back(selection + "/" + name);
  }
  // The paths are absolute and follow the option directly. The Nautilus script, which gets bare
  // names, adds "--" in between, as its own expectation further down shows.
  std::vector<std::string> expected{"--here"};
  expected.insert(expected.end(), paths.begin(), paths.end());

  std::string menu = readText(user.data + "/kio/servicemenus/unfurl-unpack-here.desktop");
  // The menu is named, and so is its action.
  const std::string entryGroup = menu.substr(0, menu.find("\n[Desktop Action"));
  EXPECT_NE(entryGroup.find("\nName=Unpack Here\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("]\nName=Unpack Here\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("application/zip;"), std::string::npos) << "offered for archives:\n" << menu;
  // This menu is expected to hold a single action, so the first Exec line in the file is the right
  // one.
  std::size_t exec = menu.find("\nExec=") + 6;
  EXPECT_EQ(launchExec(user.root, menu.substr(exec, menu.find('\n', exec) - exec), paths, record), expected);

  std::string nemo = readText(user.data + "/nemo/actions/unfurl-unpack-here.nemo_action");
  std::size_t nemoExec = nemo.find("\nExec=") + 6;
  std::string nemoLine = nemo.substr(nemoExec, nemo.find('\n', nemoExec) - nemoExec);
  EXPECT_EQ(launchExec(user.root, nemoLine, paths, record), expected) << nemoLine;
  EXPECT_NE(nemo.find("\nMimetypes="), std::string::npos) << nemo;

  const std::string uca = user.config + "/Thunar/uca.xml";
  // Looks the action up by its visible name, so a changed title would fail here as well.
  std::string thunarLine = xpathString("/actions/action[name='Unpack Here']/command", uca);
  std::string quotedPaths;
  for (const std::string& path : paths) quotedPaths += (quotedPaths.empty() ? "" : " ") + shellQuoted(path);
  ASSERT_NE(thunarLine.find("%F"), std::string::npos) << thunarLine;
  thunarLine.replace(thunarLine.find("%F"), 2, quotedPaths);
  ASSERT_EQ(runProcess({"/bin/sh", "-c", thunarLine}).exitStatus, 0);
  EXPECT_EQ(recordedArguments(record), expected) << thunarLine;
  // Thunar offers an action by file name patterns, unlike the Dolphin and Nemo files, which are
  // checked for MIME types above.
  EXPECT_NE(xpathString("/actions/action[name='Unpack Here']/patterns", uca).find("*.tar.gz;"), std::string::npos);

  std::string script = user.data + "/nautilus/scripts/Unpack Here";
  ProcessOptions inFolder;
  inFolder.workingDirectory = selection;
  std::vector<std::string> scriptArgv{script};
  scriptArgv.insert(scriptArgv.end(), names.begin(), names.end());
  ASSERT_EQ(runProcess(scriptArgv, inFolder).exitStatus, 0);
  std::vector<std::string> byName{"--here", "--"};
  byName.insert(byName.end(), names.begin(), names.end());
  EXPECT_EQ(recordedArguments(record), byName);

  // Removal takes them away with the rest.
  ASSERT_EQ(runProcess({"cp", UNFURL_BINARY, program}).exitStatus, 0);
  // Run through the restored copy in the same directory, so that the program removing the files is
  // the one at the path that installed them.
  ProcessResult uninstall = user.unfurl({"--uninstall-desktop-integration"}, program);
  ASSERT_EQ(uninstall.exitStatus, 0) << uninstall.describe();
  for (const char* gone : {"kio/servicemenus/unfurl-unpack-here.desktop", "nautilus/scripts/Unpack Here",
                           "nemo/actions/unfurl-unpack-here.nemo_action"}) {
    EXPECT_FALSE(fileExistsAtPath(user.data + "/" + gone)) << gone;
  }
  EXPECT_EQ(readText(uca).find("Unpack Here"), std::string::npos) << readText(uca);
  (void)installed;
}

TEST(DesktopIntegrationInstall, OptionsThatDoNotGoTogetherAreRefused) {
  UserDirectories user;
  ProcessResult both = user.unfurl({"--install-desktop-integration", "--uninstall-desktop-integration"});
  // Status 2 stands for arguments that do not fit together, as distinct from the 1 of an
  // installation that left something out.
  EXPECT_EQ(both.exitStatus, 2) << both.describe();
  EXPECT_NE(both.err.find("exclude each other"), std::string::npos) << both.err;
  ProcessResult files = user.unfurl({"--install-desktop-integration", "a.zip"});
  EXPECT_EQ(files.exitStatus, 2) << files.describe();
  // Neither call may have begun to install before it was refused; the list of installed files
  // would show that.
  EXPECT_FALSE(fileExistsAtPath(user.data + "/unfurl/installed-files"));
}

}  // namespace
}  // namespace unfurl::integration
