// A run whose tool only warned about an archive it unpacked whole is done,
// with the warning as the outcome's note; any other word, a status the
// entry does not allow, or an empty result still fails it. Small shell
// commands stand in for the tools, run by the real task runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/configuration.h"
#include "foundation/file_manager.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::HasSubstr;

// Each extension's command is the stand-in of one case.
constexpr const char* kConfig = R"((
  { file_extension = .warned; command = "cd %%TEMPORARY_DIRECTORY%% && echo data > member && echo 'gzip: stdin: decompression OK, trailing garbage ignored' >&2 && exit 2";
    warning_patterns = ("trailing garbage ignored", "A lone zero block at"); warning_exit_statuses = ("0", "2"); },
  { file_extension = .twowarnings; command = "cd %%TEMPORARY_DIRECTORY%% && echo data > member && printf 'tar: A lone zero block at 3\n\ngzip: stdin: decompression OK, trailing garbage ignored\n' >&2";
    warning_patterns = ("trailing garbage ignored", "A lone zero block at"); },
  { file_extension = .alsoerror; command = "cd %%TEMPORARY_DIRECTORY%% && echo data > member && printf 'tar: A lone zero block at 3\ntar: member2: Cannot open: Permission denied\n' >&2";
    warning_patterns = ("trailing garbage ignored", "A lone zero block at"); },
  { file_extension = .otherstatus; command = "cd %%TEMPORARY_DIRECTORY%% && echo data > member && echo 'tar: A lone zero block at 3' >&2 && exit 1";
    warning_patterns = ("A lone zero block at"); warning_exit_statuses = ("0", "2"); },
  { file_extension = .defaultstatus; command = "cd %%TEMPORARY_DIRECTORY%% && echo data > member && echo 'tar: A lone zero block at 3' >&2 && exit 2";
    warning_patterns = ("A lone zero block at"); },
  { file_extension = .nothing; command = "echo 'tar: A lone zero block at 3' >&2";
    warning_patterns = ("A lone zero block at"); },
  { file_extension = .fifo; command = "cd %%TEMPORARY_DIRECTORY%% && echo data > member && mkfifo pipe && echo 'tar: A lone zero block at 3' >&2";
    warning_patterns = ("A lone zero block at"); },
  { file_extension = .nopatterns; command = "cd %%TEMPORARY_DIRECTORY%% && echo data > member && echo 'tar: A lone zero block at 3' >&2"; }
))";

class ToolWarningsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both resources are written before the front end is built on the bundle's path, so start-up
    // finds them in place.
    bundle_.writeResource("filesConfig.plist", kConfig);
    // The shipped texts, so that the note reads as the user sees it.
    bundle_.writeResource(
        "en.lproj/Localizable.strings",
        contentsOfFile(std::string(UNFURL_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings").value_or(""));
    frontEnd_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    frontEnd_->start();
    // Calls that start-up posted run here, before the alerts are looked at, so that one raised by
    // such a call is seen too. The fatal assertion keeps the test body from running on a front end
    // that did not start cleanly.
    frontEnd_->application.runPostedCalls();
    ASSERT_TRUE(frontEnd_->alerts.shown.empty()) << "start-up failed";
  }
  // The commands never read the archive, so its content is arbitrary: the extension alone picks
  // the entry. The write is checked with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  RequestOutcome open(const std::string& extension) {
    const std::string archive = bundle_.root + "/sample" + extension;
    EXPECT_TRUE(writeContentsToFile(archive, "stand-in").ok());
    return frontEnd_->requests->open(archive);
  }

  // Declared before the front end, so destroyed after it: the front end never outlives the bundle
  // whose paths it was given.
  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> frontEnd_;
};

TEST_F(ToolWarningsTest, OnlyKnownWarningsWithAnAllowedStatusAreDoneWithTheNote) {
  struct Case {
    const char* extension;
    // The whole of the outcome's details, compared exactly: one line for each warning, each with
    // its own prefix and line end.
    const char* note;
  };
  // .warned exits with 2, which its entry lists. .twowarnings lists no statuses and ends with
  // printf's 0; the blank line between its two warnings adds no line to the note.
  for (const Case& c :
       {Case{".warned", "unfurl: unpacked whole; the tool warned: gzip: stdin: decompression OK, trailing garbage ignored\n"},
        Case{".twowarnings", "unfurl: unpacked whole; the tool warned: tar: A lone zero block at 3\n"
                             "unfurl: unpacked whole; the tool warned: gzip: stdin: decompression OK, trailing garbage "
                             "ignored\n"}}) {
    SCOPED_TRACE(c.extension);
    const RequestOutcome outcome = open(c.extension);
    // Fatal, because the result is dereferenced below and only a finished request is expected to
    // have one.
    ASSERT_EQ(outcome.status, RequestOutcome::Status::Done) << outcome.message << outcome.details;
    EXPECT_EQ(outcome.details, c.note);
    EXPECT_EQ(contentsOfFile(*outcome.result + "/member").value_or("(none)"), "data\n");
  }
  // Counted after both cases: a warning reaches the user through the note and never opens the
  // error window.
  EXPECT_EQ(frontEnd_->log.count("errorWindow.present"), 0);
}

TEST_F(ToolWarningsTest, AnythingMoreThanKnownWarningsStillFails) {
  struct Case {
    const char* extension;
    const char* reported;  // a piece of the failure's details
  };
  // Each case has one thing wrong. .alsoerror adds a line no pattern matches; .otherstatus exits
  // with 1 where 0 and 2 are listed; .defaultstatus exits with 2 and lists nothing; .nothing
  // unpacks no member; .fifo leaves a named pipe beside the member; .nopatterns exits with 0, but
  // without patterns its words on stderr are enough to fail it.
  for (const Case& c : {Case{".alsoerror", "Cannot open: Permission denied"},
                        Case{".otherstatus", "A lone zero block at 3"},
                        Case{".defaultstatus", "A lone zero block at 3"},
                        Case{".nothing", "A lone zero block at 3"},
                        Case{".fifo", "pipe"},
                        Case{".nopatterns", "A lone zero block at 3"}}) {
    SCOPED_TRACE(c.extension);
    const RequestOutcome outcome = open(c.extension);
    EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed) << outcome.details;
    EXPECT_THAT(outcome.details, HasSubstr(c.reported));
    // Even where the tool's only words are a known warning, a failure must not carry the note that
    // says the archive was unpacked whole.
    EXPECT_THAT(outcome.details, ::testing::Not(HasSubstr("the tool warned")));
  }
}

TEST(ToolWarningsConfiguration, KeysAreChecked) {
  struct Case {
    const char* keys;
    const char* problem;
  };
  // Wrong types, empty or unusable values, and keys that depend on another: statuses need
  // patterns, and a compressed tar type must name a wrapped program. 256 is one past the largest
  // exit status, 255.
  const std::vector<Case> cases = {
      {"warning_patterns = {a = b;};", "\"warning_patterns\" must be a string or an array of strings"},
      {"warning_patterns = (\"\");", "\"warning_patterns\" holds an empty pattern"},
      {"warning_exit_statuses = (\"2\");", "needs \"warning_patterns\""},
      {"warning_patterns = (w); warning_exit_statuses = (\"two\");", "holds \"two\", which is not an exit status"},
      {"warning_patterns = (w); warning_exit_statuses = (\"256\");", "holds \"256\", which is not an exit status"},
      {"warning_patterns = (w); warning_exit_statuses = {a = b;};", "must be an array of numbers"},
      {"compressed_tar_types = (gzip);", "\"compressed_tar_types\" must be a dictionary"},
      {"compressed_tar_types = { gzip = gzip; };", "holds \"gzip\", which is not a type/subtype"},
      {"compressed_tar_types = { \"application/gzip\" = pigz; };", "\"pigz\" is not one of \"wrapped_programs\""},
      {"compressed_tar_types = { \"application/gzip\" = (gzip); };", "must be the name of a wrapped program"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    // The rest of the entry is valid, so the keys under test are the only cause of a problem. Its
    // wrapped programs are tar and gzip, which is why pigz is refused.
    const std::string entry =
        std::string("({ file_extension = .a; command = x; wrapped_programs = (tar, gzip); ") + c.keys + " })";
    // The text must parse as a property list even when a key is wrong, so that the refusal comes
    // from archiveTypesFrom and not from the parser.
    Result<PlistValue> list = parsePropertyList(entry);
    ASSERT_TRUE(list) << entry;
    EXPECT_FALSE(archiveTypesFrom(*list, "filesConfig.plist", problems)) << entry;
    // Exactly one problem for one mistake; fatal, since the first element is read next.
    ASSERT_EQ(problems.size(), 1u) << entry;
    EXPECT_THAT(problems[0], HasSubstr(c.problem)) << entry;
  }
  std::vector<std::string> problems;
  Result<PlistValue> good = parsePropertyList(
      R"(({ file_extension = .a; command = x; wrapped_programs = (tar, gzip);
            compressed_tar_types = { "application/gzip" = gzip; };
            warning_patterns = ("lone zero"); warning_exit_statuses = ("2"); }))");
  ASSERT_TRUE(good);
  std::optional<std::vector<ArchiveType>> types = archiveTypesFrom(*good, "f", problems);
  // The message is evaluated only when the assertion fails, so front() is not called on the empty
  // list that a good entry leaves.
  ASSERT_TRUE(types) << problems.front();
  const ArchiveType& type = (*types)[0];
  EXPECT_EQ(type.compressedTarTypes.at("application/gzip"), "gzip");
  // A pattern needs to match only part of a line: "lone zero" is found inside "tar: A lone zero
  // block at 3".
  EXPECT_TRUE(type.onlyWarns("tar: A lone zero block at 3\n", 2));
  // A list replaces the default instead of adding to it: with only 2 listed, even 0 is turned
  // down.
  EXPECT_FALSE(type.onlyWarns("tar: A lone zero block at 3\n", 0)) << "only the statuses listed";
  // One matching line does not excuse the others: "more" matches no pattern, so the whole output
  // is no mere warning.
  EXPECT_FALSE(type.onlyWarns("tar: A lone zero block at 3\nmore\n", 2));
  EXPECT_FALSE(type.onlyWarns("", 2)) << "a status without a warning is no warning";
}

}  // namespace
}  // namespace unfurl
