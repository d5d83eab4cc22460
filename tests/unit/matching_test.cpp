// The order in which a file is matched to an archive type (the exact end of
// its name, then the same ignoring case, then its content type), the name
// pieces each way gives the placeholders, and the checks of "mime_types".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "decompression/matching.h"
#include "foundation/file_manager.h"
#include "infopanel/supported_types.h"
#include "utils/confinement.h"
#include "support/process.h"
#include "support/recording_ui.h"
#include "support/test_bundle.h"
#include "support/tree.h"

namespace unfurl {
namespace {

using test::RecordingFrontEnd;
using test::TestBundle;
using ::testing::HasSubstr;

class MatchingOrderTest : public ::testing::Test {
 protected:
  std::string loggingDecoderSample(const std::string& log);
  ApplicationDelegate& start(const std::string& filesConfig) {
    bundle_.writeResource("filesConfig.plist", filesConfig);
    frontEnd_ = std::make_unique<RecordingFrontEnd>(bundle_.settingsPath, bundle_.bundlePath);
    ApplicationDelegate& controller = frontEnd_->start();
    frontEnd_->application.runPostedCalls();
    return controller;
  }
  // The type the request to open `path` finds.
  const ArchiveType* typeOf(const std::string& path) {
    return matchFileToConfig(frontEnd_->controller->configuration(), path, frontEnd_->bundle).type;
  }
  // The trace of opening `path` (made empty where it is not there yet)
  // without running anything.
  std::string traceOf(const std::string& path) {
    if (!fileExistsAtPath(path)) {
      EXPECT_TRUE(writeContentsToFile(path, "").ok());
    }
    frontEnd_->defaults.setArgumentDomain({{"Debug", "YES"}, {"RunTask", "NO"}});
    frontEnd_->debugTextView.text.clear();
    frontEnd_->requests->open(path);
    return frontEnd_->debugTextView.text;
  }
  // A real zip archive at `name` in the scratch directory.
  std::string zipNamed(const std::string& name) {
    EXPECT_TRUE(writeContentsToFile(dir_ / "member.txt", "x\n").ok());
    test::ProcessResult made =
        test::runProcess({"/bin/sh", "-c", "cd \"$1\" && zip -q -j out.zip member.txt && mv out.zip \"$2\"", "sh",
                          dir_.path(), name});
    EXPECT_EQ(made.exitStatus, 0) << made.describe();
    return dir_ / name;
  }

  test::TempDir dir_;
  TestBundle bundle_;
  std::unique_ptr<RecordingFrontEnd> frontEnd_;
};

// The tests depend on the order of the entries. .ZIP stands before .zip, so a.Zip, which equals
// neither, shows that the first one is taken. A.TAR.GZ ends in both .tar.gz and .gz, and the
// longer stands first. application/zip is listed by .zip and again by .z7, whose "other-zip" would
// show up if a later entry won.
constexpr const char* kConfig = R"((
    { file_extension = .ZIP; command = upper; },
    { file_extension = .zip; command = lower; mime_types = application/zip; },
    { file_extension = (.tar.gz, .tgz); command = targz; mime_types = (application/gzip); },
    { file_extension = .gz; command = gz; mime_types = (application/gzip, application/x-gzip); },
    { file_extension = .z7; command = other-zip; mime_types = (application/zip); }
))";

// `name` becomes the last part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct OrderCase {
  const char* name;
  const char* file;
  const char* command;  // the entry that matches; "" for none
};

class MatchingOrderTableTest : public MatchingOrderTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(MatchingOrderTableTest, TakesTheEntryOfTheFirstWayThatMatches) {
  start(kConfig);
  const ArchiveType* type = typeOf(std::string("/nowhere/") + GetParam().file);
  EXPECT_EQ(type == nullptr ? "" : type->command, GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MatchingOrderTableTest,
    ::testing::Values(
        // An exact end wins over an earlier entry that matches ignoring case.
        OrderCase{"ExactLowerCase", "a.zip", "lower"}, OrderCase{"ExactUpperCase", "a.ZIP", "upper"},
        // Ignoring case, the first entry wins, as by name.
        OrderCase{"MixedCaseFirstEntry", "a.Zip", "upper"}, OrderCase{"UpperTarGz", "A.TAR.GZ", "targz"},
        OrderCase{"UpperGz", "A.GZ", "gz"}, OrderCase{"MixedTgz", "a.TgZ", "targz"},
        // A file that does not exist has no content to read.
        OrderCase{"NoExtensionNoFile", "download", ""}, OrderCase{"OtherExtension", "a.zipx", ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(MatchingOrderTest, IgnoringCaseTheFileSpellsTheExtensionThePlaceholdersCut) {
  start(kConfig);
  const std::string trace = traceOf(dir_ / "My.Photos.TaR.gZ");
  EXPECT_THAT(trace, HasSubstr("command = targz\n"));
  EXPECT_THAT(trace, HasSubstr("%%FILE_EXTENSION%% = .TaR.gZ\n"));
  EXPECT_THAT(trace, HasSubstr("%%FILENAME-WITHOUT_FILE_EXTENSION%% = \"" + dir_ / "My.Photos" + "\"\n"));
  EXPECT_THAT(trace, HasSubstr("%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%% = \"My.Photos\"\n"));
  EXPECT_THAT(trace, HasSubstr("\nmatched by name, ignoring case\n-----------------\n"));
  EXPECT_EQ(frontEnd_->taskRunner.tasks.size(), 0u);
}

TEST_F(MatchingOrderTest, ByNameTheTraceSaysSo) {
  start(kConfig);
  const std::string trace = traceOf(dir_ / "a.tgz");
  EXPECT_THAT(trace, HasSubstr("%%FILE_EXTENSION%% = .tgz\n"));
  EXPECT_THAT(trace, HasSubstr("\nmatched by name\n-----------------\n"));
}

TEST_F(MatchingOrderTest, ByContentTheFirstEntryListingTheTypeWinsAndTheNameIsKeptWhole) {
  start(kConfig);
  const std::string zip = zipNamed("download.bin");
  const ArchiveType* type = typeOf(zip);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->command, "lower");
  const std::string trace = traceOf(zip);
  EXPECT_THAT(trace, HasSubstr("%%FILE_EXTENSION%% = \n"));
  EXPECT_THAT(trace, HasSubstr("%%FILENAME-WITHOUT_FILE_EXTENSION%% = \"" + zip + "\"\n"));
  EXPECT_THAT(trace, HasSubstr("%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%% = \"download.bin\"\n"));
  EXPECT_THAT(trace, HasSubstr("\nmatched by content: application/zip\n-----------------\n"));
}

TEST_F(MatchingOrderTest, TheNameWinsOverTheContent) {
  start(kConfig);
  // A zip named .gz goes to the .gz entry, as it did before content counted.
  const ArchiveType* type = typeOf(zipNamed("odd.gz"));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->command, "gz");
}

TEST_F(MatchingOrderTest, ContentNoEntryListsMatchesNothing) {
  start(R"(( { file_extension = .zip; command = z; } ))");
  const std::string zip = zipNamed("download");
  EXPECT_EQ(typeOf(zip), nullptr);
  HandledRequest outcome = frontEnd_->requests->open(zip);
  EXPECT_EQ(outcome.status, RequestOutcome::Status::Failed);
  EXPECT_EQ(outcome.refusal, HandledRequest::Refusal::NoArchiveType);
  EXPECT_EQ(outcome.message, zip + ": no archive type matches this file's name");
}

TEST_F(MatchingOrderTest, ADirectoryIsNotMatchedByContent) {
  start(R"(( { file_extension = .zip; command = z; mime_types = (inode/directory); } ))");
  ASSERT_TRUE(createDirectory(dir_ / "folder").ok());
  EXPECT_EQ(typeOf(dir_ / "folder"), nullptr);
}

// A compressed file that may hold a tar, which only the entry's decoder
// can tell: binary bytes that libmagic names no type inside the gzip (not
// random ones, of which about one in sixty begins "MZ", a DOS program to
// libmagic). The decoder notes each run in `log`.
std::string MatchingOrderTest::loggingDecoderSample(const std::string& log) {
  bundle_.writeResource("dec", "#!/bin/sh\necho ran >> \"" + log + "\"\ncat > /dev/null\n");
  EXPECT_EQ(::chmod((bundle_.resourcePath + "/dec").c_str(), 0755), 0);
  start(R"((
      { file_extension = .tar.gz; command = targz; wrapped_programs = (dec);
        compressed_tar_types = { "application/gzip" = dec; }; },
      { file_extension = .gz; command = gz; mime_types = (application/gzip); }
  ))");
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) % 256));
  const std::string plain = dir_ / "data";
  EXPECT_TRUE(writeContentsToFile(plain, bytes).ok());
  test::ProcessResult made = test::runProcess({"gzip", "-n", plain});
  EXPECT_EQ(made.exitStatus, 0) << made.describe();
  return plain + ".gz";
}

// What a request decides of its file is decided once: a compressed file
// that may hold a tar is looked into once, though the decoder that shows
// it is a program run for the purpose.
TEST_F(MatchingOrderTest, ARequestLooksIntoItsFileOnce) {
  const std::string log = dir_ / "decoder-runs";
  const std::string file = loggingDecoderSample(log);
  frontEnd_->defaults.setArgumentDomain({{"RunTask", "NO"}});
  frontEnd_->requests->open(file);
  EXPECT_EQ(contentsOfFile(log).optional(), "ran\n");
}

TEST_F(MatchingOrderTest, TheDecoderThatLooksIntoAFileRunsConfinedAsTheToolsDo) {
  if (confinementSupport().kind == ConfinementSupport::Kind::None) GTEST_SKIP() << "no confinement on this system";
  const std::string log = dir_ / "decoder-runs";
  const std::string file = loggingDecoderSample(log);
  frontEnd_->defaults.setArgumentDomain({{"RunTask", "NO"}, {"ConfineTools", "YES"}});
  frontEnd_->requests->open(file);
  EXPECT_FALSE(test::pathExists(log)) << "the decoder wrote beside the file it read";
}

struct MimeTypesFault {
  const char* name;
  const char* entry;
  const char* problem;
};

class MimeTypesCheckTest : public MatchingOrderTest, public ::testing::WithParamInterface<MimeTypesFault> {};

TEST_P(MimeTypesCheckTest, IsRefusedNamingTheFileTheEntryAndTheKey) {
  // A valid entry goes first, so the faulty one is number 2: entries are counted from 1.
  ApplicationDelegate& c = start(std::string("({ file_extension = .a; command = x; }, ") + GetParam().entry + ")");
  ASSERT_EQ(c.startupProblems().size(), 1u);
  EXPECT_EQ(c.startupProblems()[0], bundle_.resourcePath + "/filesConfig.plist: entry 2: " + GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MimeTypesCheckTest,
    ::testing::Values(
        MimeTypesFault{"Dictionary", "{ file_extension = .b; command = x; mime_types = { a = b; }; }",
                       "\"mime_types\" must be a string or an array of strings"},
        MimeTypesFault{"ListInList", "{ file_extension = .b; command = x; mime_types = (a/b, (c/d)); }",
                       "\"mime_types\" must be a string or an array of strings"},
        MimeTypesFault{"NoSlash", "{ file_extension = .b; command = x; mime_types = zip; }",
                       "\"mime_types\" holds \"zip\", which is not a type/subtype"},
        MimeTypesFault{"Empty", "{ file_extension = .b; command = x; mime_types = (\"\"); }",
                       "\"mime_types\" holds \"\", which is not a type/subtype"},
        MimeTypesFault{"NoSubtype", "{ file_extension = .b; command = x; mime_types = (application/); }",
                       "\"mime_types\" holds \"application/\", which is not a type/subtype"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(MatchingOrderTest, AStringIsAListOfOneType) {
  ApplicationDelegate& c = start(R"(( { file_extension = .b; command = x; mime_types = application/zip; } ))");
  EXPECT_TRUE(c.startupProblems().empty());
  const ArchiveType* type = typeOf(zipNamed("plain"));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->mimeTypes, std::vector<std::string>{"application/zip"});
}

// The supported-types panel names the content types after the comment.
TEST_F(MatchingOrderTest, ThePanelNamesTheContentTypesOfEachEntry) {
  ApplicationDelegate& c = start(R"((
      { file_extension = (.xz, .lzma); command = x; mime_types = (application/x-xz, application/x-lzma);
        Comments = { .xz = "xz file"; }; },
      { file_extension = .zip; command = x; mime_types = application/zip; },
      { file_extension = .a; command = x; Comments = "no types"; }
  ))");
  auto row = [](const char* extension, const char* comment) {
    return PlistValue(PlistDictionary{{"extensions", extension}, {"tools", ""}, {"comments", comment}});
  };
  EXPECT_THAT(infoAboutSupportedFileExtensions(c.configuration(), frontEnd_->bundle),
              ::testing::ElementsAre(row(".xz", "xz file; MIME types: application/x-xz, application/x-lzma"),
                                     row(".lzma", "; MIME types: application/x-xz, application/x-lzma"),
                                     row(".zip", "; MIME type: application/zip"), row(".a", "no types")));
}

}  // namespace
}  // namespace unfurl
