// Which entry of the shipped configuration opens a file: by the end of its
// name as the entries spell it, then ignoring case, then by its content;
// through the built program, on samples made by the real tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/file_manager.h"
#include "foundation/path.h"
#include "support/process.h"

namespace unfurl {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kContent = "hello\n";

class MatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createDirectory(temp_).ok());
    ASSERT_TRUE(createDirectory(dir_ / "content").ok());
    ASSERT_TRUE(writeContentsToFile(dir_ / "content/file.txt", kContent).ok());
  }
  ProcessResult unfurl(std::vector<std::string> arguments) {
    std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "-TempFilesDirectory", temp_, "--on-quit", "keep"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options = test::unfurlRunOptions(dir_ / "scratch");
    options.workingDirectory = dir_.path();
    return test::runProcess(argv, options);
  }
  // Runs `script` in content/ with $OUT the sample's path.
  void makeSample(const std::string& script, const std::string& name) {
    ProcessOptions options;
    options.workingDirectory = dir_ / "content";
    options.environment = test::isolatedEnvironment(dir_ / "scratch");
    options.environment["OUT"] = dir_ / name;
    ProcessResult made = test::runProcess({"/bin/sh", "-c", script}, options);
    ASSERT_EQ(made.exitStatus, 0) << made.describe();
    ASSERT_TRUE(fileExistsAtPath(dir_ / name)) << script;
  }
  // The one directory the run printed.
  static std::string resultOf(const ProcessResult& r) {
    EXPECT_EQ(r.exitStatus, 0) << r.describe();
    EXPECT_FALSE(r.out.empty()) << r.describe();
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out.find('\n'), std::string::npos) << r.describe();
    return out;
  }

  TempDir dir_;
  std::string temp_ = dir_ / "tmp";
};

constexpr const char* kZip = "zip -q \"$OUT.zip\" file.txt && mv \"$OUT.zip\" \"$OUT\"";  // zip adds .zip to a bare name
constexpr const char* kTarGz = "tar -czf \"$OUT\" file.txt";

struct NameCase {
  const char* name;
  const char* file;
  const char* make;
  const char* matchLine;
  const char* extension;            // %%FILE_EXTENSION%%
  const char* nameWithoutExtension;  // %%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%%
  const char* command;              // a piece of the entry's command
};

class MatchingByNameTest : public MatchingTest, public ::testing::WithParamInterface<NameCase> {};

// The trace names how the entry was found and the pieces of the name the
// placeholders cut; the real run then unpacks the sample.
TEST_P(MatchingByNameTest, FindsTheEntryCutsTheNameAndUnpacks) {
  const NameCase& c = GetParam();
  makeSample(c.make, c.file);
  ProcessResult trace = unfurl({"-Debug", "YES", "-RunTask", "NO", c.file});
  EXPECT_EQ(trace.exitStatus, 0) << trace.describe();
  EXPECT_THAT(trace.err, HasSubstr(std::string("\n") + c.matchLine + "\n-----------------\n"));
  EXPECT_THAT(trace.err, HasSubstr(std::string("%%FILE_EXTENSION%% = ") + c.extension + "\n"));
  EXPECT_THAT(trace.err, HasSubstr(std::string("%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%% = \"") +
                                   c.nameWithoutExtension + "\"\n"));
  EXPECT_THAT(trace.err, HasSubstr(c.command));

  ProcessResult run = unfurl({c.file});
  const std::string result = resultOf(run);
  EXPECT_EQ(contentsOfFile(result + "/file.txt").value_or("(none)"), kContent) << run.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Names, MatchingByNameTest,
    ::testing::Values(
        // As before: the exact end of the name, the first entry winning.
        NameCase{"Exact", "a.tar.gz", kTarGz, "matched by name", ".tar.gz", "a", "-I "},
        NameCase{"ExactSecondExtension", "b.tgz", kTarGz, "matched by name", ".tgz", "b", "-I "},
        // Then ignoring case, the extension spelt as the file spells it.
        NameCase{"UpperCase", "PHOTOS.ZIP", kZip, "matched by name, ignoring case", ".ZIP", "PHOTOS", "7z"},
        NameCase{"UpperCaseShortForm", "T.TGZ", kTarGz, "matched by name, ignoring case", ".TGZ", "T", "-I "},
        NameCase{"MixedCase7z", "Backup.7Z", "7z a -bso0 -bsp0 \"$OUT\" file.txt", "matched by name, ignoring case",
                 ".7Z", "Backup", "7z"},
        NameCase{"MixedCaseDoubleExtension", "Mixed.Tar.Bz2", "tar -cjf \"$OUT\" file.txt",
                 "matched by name, ignoring case", ".Tar.Bz2", "Mixed", "-I "},
        // Then by content, the whole name kept.
        NameCase{"NoExtension", "download", kZip, "matched by content: application/zip", "", "download", "7z"},
        NameCase{"MisleadingExtension", "x.txt", kZip, "matched by content: application/zip", "", "x.txt", "7z"},
        NameCase{"UnknownExtensionTar", "backup.2024", "tar -cf \"$OUT\" file.txt",
                 "matched by content: application/x-tar", "", "backup.2024", "tar"},
        NameCase{"DebianPackageWithoutExtension", "package",
                 "mkdir -p pkg/DEBIAN && cp file.txt pkg/ && printf 'Package: t\\nVersion: 1\\nArchitecture: all\\n"
                 "Maintainer: a <a@b.c>\\nDescription: t\\n' > pkg/DEBIAN/control && dpkg-deb --root-owner-group "
                 "-b pkg \"$OUT\" >/dev/null",
                 "matched by content: application/vnd.debian.binary-package", "", "package", "dpkg-deb"}),
    [](const auto& test) { return std::string(test.param.name); });

// Every content type the shipped compressors' entries list reaches an entry
// that opens the sample: a single compressed file comes out under the
// sample's whole name.
struct CompressedCase {
  const char* name;
  const char* make;
  const char* type;
};

class MatchingCompressedByContentTest : public MatchingTest, public ::testing::WithParamInterface<CompressedCase> {};

TEST_P(MatchingCompressedByContentTest, OpensTheFileUnderItsWholeName) {
  makeSample(GetParam().make, "sample");
  ProcessResult trace = unfurl({"-Debug", "YES", "-RunTask", "NO", "sample"});
  EXPECT_THAT(trace.err, HasSubstr(std::string("matched by content: ") + GetParam().type + "\n")) << trace.describe();
  ProcessResult run = unfurl({"sample"});
  const std::string result = resultOf(run);
  EXPECT_EQ(contentsOfFile(result + "/sample").value_or("(none)"), kContent) << run.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Compressors, MatchingCompressedByContentTest,
    ::testing::Values(CompressedCase{"Gzip", "gzip -c file.txt > \"$OUT\"", "application/gzip"},
                      CompressedCase{"Bzip2", "bzip2 -c file.txt > \"$OUT\"", "application/x-bzip2"},
                      CompressedCase{"Xz", "xz -c file.txt > \"$OUT\"", "application/x-xz"},
                      CompressedCase{"Lzma", "xz --format=lzma -c file.txt > \"$OUT\"", "application/x-lzma"},
                      CompressedCase{"Zstd", "zstd -q -c file.txt > \"$OUT\"", "application/zstd"},
                      CompressedCase{"Lzip", "lzip -c file.txt > \"$OUT\"", "application/x-lzip"},
                      CompressedCase{"Lz4", "lz4 -q -c file.txt > \"$OUT\"", "application/x-lz4"},
                      CompressedCase{"Compress", "compress -c file.txt > \"$OUT\"", "application/x-compress"}),
    [](const auto& test) { return std::string(test.param.name); });

// The archives found by content unpack their member.
struct ArchiveCase {
  const char* name;
  const char* make;
  const char* type;
};

class MatchingArchiveByContentTest : public MatchingTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(MatchingArchiveByContentTest, UnpacksTheMember) {
  makeSample(GetParam().make, "sample");
  ProcessResult trace = unfurl({"-Debug", "YES", "-RunTask", "NO", "sample"});
  EXPECT_THAT(trace.err, HasSubstr(std::string("matched by content: ") + GetParam().type + "\n")) << trace.describe();
  ProcessResult run = unfurl({"sample"});
  const std::string result = resultOf(run);
  EXPECT_EQ(contentsOfFile(result + "/file.txt").value_or("(none)"), kContent) << run.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Archives, MatchingArchiveByContentTest,
    ::testing::Values(
        ArchiveCase{"SevenZip", "7z a -bso0 -bsp0 -t7z \"$OUT.7z\" file.txt && mv \"$OUT.7z\" \"$OUT\"",
                    "application/x-7z-compressed"},
        ArchiveCase{"Cabinet", "gcab -cz \"$OUT\" file.txt", "application/vnd.ms-cab-compressed"},
        ArchiveCase{"Iso", "mkdir -p iso && cp file.txt iso/ && genisoimage -quiet -R -o \"$OUT\" iso",
                    "application/x-iso9660-image"},
        ArchiveCase{"Cpio", "echo file.txt | cpio -o -H newc --quiet > \"$OUT\"", "application/x-cpio"},
        ArchiveCase{"Arj", "arj a -y \"$OUT.arj\" file.txt >/dev/null && mv \"$OUT.arj\" \"$OUT\"", "application/x-arj"},
        ArchiveCase{"Arc", "arc a \"$OUT.arc\" file.txt >/dev/null && mv \"$OUT.arc\" \"$OUT\"", "application/x-arc"},
        // libmagic has no type for a stored cabinet: the entry's signature.
        ArchiveCase{"StoredCabinet", "gcab -c \"$OUT\" file.txt",
                    "application/octet-stream, signature 0: 4D 53 43 46 00 00 00 00"}),
    [](const auto& test) { return std::string(test.param.name); });

// Types no Debian tool writes a sample of: the first bytes of a file of
// each, as its writer starts it, are enough for libmagic to name the type
// and the entry to be found (the run itself is not asked for).
TEST_F(MatchingTest, TypesWithoutASampleToolAreFoundByTheirFirstBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
    const char* tool;  // the line of the trace naming the program
  };
  for (const Case& c : {Case{"zoo", std::string("ZOO 2.10 Archive.\x1a\0\0\xdc\xa7\xc4\xfd\x22\0\0\0\xde\xff\xff\xff\x01\0\0", 34),
                             "application/x-zoo", "%%WRAPPED_PROGRAM_UNAR%% = unar\n"},
                        Case{"dms", std::string("DMS!") + std::string(100, '\0'),
                             "text/plain, signature 0: 44 4D 53 21", "%%WRAPPED_PROGRAM_XDMS%% = xdms\n"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeContentsToFile(dir_ / c.name, c.bytes).ok());
    ProcessResult trace = unfurl({"-Debug", "YES", "-RunTask", "NO", c.name});
    EXPECT_THAT(trace.err, HasSubstr(std::string("matched by content: ") + c.type + "\n")) << trace.describe();
    EXPECT_THAT(trace.err, HasSubstr(c.tool));
  }
}

// A RAR archive (no Debian tool makes one: the fixture) named without its
// extension.
TEST_F(MatchingTest, ARarArchiveIsFoundByContent) {
  const std::string fixtures = UNFURL_FIXTURES_DIR;
  ASSERT_TRUE(
      writeContentsToFile(dir_ / "from-the-web", contentsOfFile(fixtures + "/rar/testfile.rar5.rar").value_or(""))
          .ok());
  ProcessResult trace = unfurl({"-Debug", "YES", "-RunTask", "NO", "from-the-web"});
  EXPECT_THAT(trace.err, HasSubstr("matched by content: application/x-rar\n")) << trace.describe();
  const std::string result = resultOf(unfurl({"from-the-web"}));
  EXPECT_EQ(contentsOfFile(result + "/testfile.txt").optional(),
            contentsOfFile(fixtures + "/rar/testfile.txt").optional());
}

// A compressed tar under a name no entry knows (a renamed download, a
// ".crate", a file without extension) unpacks its tar, whatever the
// compression: libmagic looks inside some, the decoder's first blocks tell
// the others. The whole tree comes out, and nothing else.
struct CompressedTarCase {
  const char* name;
  const char* make;  // writes the compressed tar of file.txt and sub/ to $OUT
  const char* type;  // the compression's content type
};

class MatchingCompressedTarTest : public MatchingTest, public ::testing::WithParamInterface<CompressedTarCase> {};

TEST_P(MatchingCompressedTarTest, UnpacksTheTarUnderAnyName) {
  ASSERT_TRUE(createDirectory(dir_ / "content/sub").ok());
  ASSERT_TRUE(writeContentsToFile(dir_ / "content/sub/inner.txt", "inner\n").ok());
  for (const char* file : {"t.tar.foo", "serde-1.0.0.crate", "download"}) {
    SCOPED_TRACE(file);
    makeSample(GetParam().make, file);
    ProcessResult trace = unfurl({"-Debug", "YES", "-RunTask", "NO", file});
    EXPECT_THAT(trace.err, HasSubstr(std::string("matched by content: application/x-tar in ") + GetParam().type + "\n"))
        << trace.describe();
    ProcessResult run = unfurl({file});
    const std::string result = resultOf(run);
    EXPECT_THAT(contentsOfDirectory(result).value_or(std::vector<std::string>{}),
                ::testing::UnorderedElementsAre("file.txt", "sub"))
        << run.describe();
    EXPECT_EQ(contentsOfFile(result + "/file.txt").value_or("(none)"), kContent) << run.describe();
    EXPECT_EQ(contentsOfFile(result + "/sub/inner.txt").value_or("(none)"), "inner\n") << run.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compressors, MatchingCompressedTarTest,
    ::testing::Values(CompressedTarCase{"Gzip", "tar -cf - file.txt sub | gzip -c > \"$OUT\"", "application/gzip"},
                      CompressedTarCase{"Bzip2", "tar -cf - file.txt sub | bzip2 -c > \"$OUT\"", "application/x-bzip2"},
                      CompressedTarCase{"Xz", "tar -cf - file.txt sub | xz -c > \"$OUT\"", "application/x-xz"},
                      CompressedTarCase{"Lzma", "tar -cf - file.txt sub | xz --format=lzma -c > \"$OUT\"",
                                        "application/x-lzma"},
                      CompressedTarCase{"Zstd", "tar -cf - file.txt sub | zstd -q -c > \"$OUT\"", "application/zstd"},
                      CompressedTarCase{"Lzip", "tar -cf - file.txt sub | lzip -c > \"$OUT\"", "application/x-lzip"},
                      CompressedTarCase{"Lz4", "tar -cf - file.txt sub | lz4 -q -c > \"$OUT\"", "application/x-lz4"},
                      CompressedTarCase{"Compress", "tar -cf - file.txt sub | compress -c > \"$OUT\"",
                                        "application/x-compress"}),
    [](const auto& test) { return std::string(test.param.name); });

// A name the plain compressor's entry matches (".gz", ".XZ") that holds a
// tar (tar -cz writes such files under any name) unpacks the tar; the name
// still loses only the compressor's extension. A plain compressed file of
// the same name is still one file.
TEST_F(MatchingTest, APlainCompressorsNameHoldingATarUnpacksTheTar) {
  struct Case {
    const char* file;
    const char* stem;
    const char* make;
    const char* matchLine;
  };
  for (const Case& c :
       {Case{"packed.gz", "packed", kTarGz, "matched by name, holding application/x-tar in application/gzip"},
        Case{"PACKED.XZ", "PACKED", "tar -cJf \"$OUT\" file.txt",
             "matched by name, ignoring case, holding application/x-tar in application/x-xz"},
        Case{"packed.zst", "packed", "tar -cf - file.txt | zstd -q -c > \"$OUT\"",
             "matched by name, holding application/x-tar in application/zstd"}}) {
    SCOPED_TRACE(c.file);
    makeSample(c.make, c.file);
    ProcessResult trace = unfurl({"-Debug", "YES", "-RunTask", "NO", c.file});
    EXPECT_THAT(trace.err, HasSubstr(std::string("\n") + c.matchLine + "\n")) << trace.describe();
    EXPECT_THAT(trace.err, HasSubstr(std::string("%%FILENAME-WITHOUT_FILE_EXTENSION-WITHOUT_PATH%% = \"") + c.stem +
                                     "\"\n"));
    const std::string result = resultOf(unfurl({c.file}));
    EXPECT_EQ(lastPathComponent(result).rfind(std::string("U_") + c.stem + "_", 0), 0u) << result;
    EXPECT_THAT(contentsOfDirectory(result).value_or(std::vector<std::string>{}), ::testing::ElementsAre("file.txt"));
    EXPECT_EQ(contentsOfFile(result + "/file.txt").value_or("(none)"), kContent);
  }
  makeSample("gzip -c file.txt > \"$OUT\"", "plain.gz");
  ProcessResult trace = unfurl({"-Debug", "YES", "-RunTask", "NO", "plain.gz"});
  EXPECT_THAT(trace.err, HasSubstr("\nmatched by name\n")) << trace.describe();
  const std::string result = resultOf(unfurl({"plain.gz"}));
  EXPECT_EQ(contentsOfFile(result + "/plain").value_or("(none)"), kContent);
}

// No entry matches the name in any case nor lists the content's type.
TEST_F(MatchingTest, AFileNothingMatchesIsRefusedAsBefore) {
  ASSERT_TRUE(writeContentsToFile(dir_ / "notes", "just some words\n").ok());
  ASSERT_TRUE(writeContentsToFile(dir_ / "README.TXT", "just some words\n").ok());
  for (const char* name : {"notes", "README.TXT"}) {
    ProcessResult r = unfurl({name});
    EXPECT_EQ(r.exitStatus, 1) << r.describe();
    EXPECT_THAT(r.err, HasSubstr(dir_ / name + ": no archive type matches this file's name")) << r.describe();
    EXPECT_THAT(r.out, Not(HasSubstr("U_")));
  }
}

// A FIFO without a matching name is not read to learn its type: the
// request is refused at once, saying what the file is, instead of waiting
// for a writer.
TEST_F(MatchingTest, AFifoIsNotReadForItsContent) {
  ProcessResult made = test::runProcess({"mkfifo", dir_ / "pipe"});
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  ProcessResult r = unfurl({"pipe"});
  EXPECT_EQ(r.exitStatus, 1) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("pipe is a named pipe (FIFO), not a file"));
}

}  // namespace
}  // namespace unfurl
