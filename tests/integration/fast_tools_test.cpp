// What the parallel and SIMD compressors Debian ships for the standard
// formats (pigz, igzip, lbzip2, pbzip2, plzip, xz -T0, zstd -T0) do with
// the inputs that tell a decoder to be trusted from one that is not, next
// to the classic tool of each format, run directly:
//
//   - concatenated members (bzip2: streams) must decode to both;
//   - trailing garbage after the last member must fail as gzip does (a
//     status or a line on standard error, which Unfurl counts as failure
//     when opening); a tool that ignores it in silence is marked so in the
//     table, and Unfurl must not open a format through it;
//   - a truncated file must fail with a message;
//   - a good file decodes with status 0 and nothing on standard error,
//     from a file operand and from standard input (as under tar -I);
//   - compress(1) data (.Z), which gzip reads: which fast tools read it;
//     System V pack has no writer in Debian, so it is not sampled here,
//     but igzip reads nothing without the gzip magic, pack's included;
//   - what a fast tool writes passes the classic tool's own test (-t),
//     decodes with it to the same bytes, and, written under tar -I, lists
//     with the classic tar exactly as the plain tar does.
//
// Then the bundle's unfurl-decode, which runs the fast gzip and bzip2
// decoders with a check of the file's end: on every such input, with every
// decoder, it gives the classic tool's verdict and, on success, its bytes;
// under tar -I too, where tar stops reading at the end of the archive.
//
// Then Unfurl itself, with the built bundle: a file with trailing garbage
// fails to open, whatever tool the bundle runs for its format, unless the
// classic tool decoded it whole and says it ignored the rest (gzip: done,
// with gzip's line as the note); the fast
// decoder runs for gzip and bzip2, and what gzip and bzip2 open, it opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

/// Text that compresses well and fills more than one bzip2 block (900 kB),
/// so that a parallel decoder works on several blocks at once.
std::string compressibleData() {
  std::string data = binaryContent(20000);
  for (int line = 0; data.size() < 2'500'000; ++line) {
    data += "line " + std::to_string(line) + " of a file that Unfurl compresses, " +
            std::to_string(line * 7919 % 104729) + "\n";
  }
  return data;
}

void requireTool(const std::string& program) {
  ASSERT_FALSE(findOnPath(program).empty()) << program << " is not installed (scripts/install-deps --test installs it)";
}

/// argv with `input` on standard input; its standard output is the result.
ProcessResult pipeThrough(const std::vector<std::string>& argv, const std::string& input) {
  ProcessOptions options;
  options.input = input;
  return runProcess(argv, options);
}

/// What Unfurl makes of a run when opening: a failure when the status is
/// not 0 or anything came on standard error.
bool countsAsFailure(const ProcessResult& result) { return result.exitStatus != 0 || !result.err.empty(); }

enum class Garbage { Fails, IgnoredSilently };

struct Decoder {
  std::string name;                      ///< for the test's name
  std::vector<std::string> compress;     ///< the classic compressor, standard input to standard output
  std::vector<std::string> decompress;   ///< the decoder, to standard output; a file operand or standard input
  Garbage garbage;                       ///< what it does with bytes after the last member
};

void PrintTo(const Decoder& d, std::ostream* out) { *out << d.name; }

class DecoderTest : public ::testing::TestWithParam<Decoder> {
 protected:
  void SetUp() override {
    requireTool(GetParam().compress.front());
    requireTool(GetParam().decompress.front());
  }

  std::string compressed(const std::string& data) {
    ProcessResult made = pipeThrough(GetParam().compress, data);
    if (made.exitStatus != 0) ADD_FAILURE() << "the sample: " << made.describe();
    return made.out;
  }

  /// The decoder on `bytes`, once with the file as operand (after "--") and
  /// once on standard input.
  std::vector<ProcessResult> decode(const std::string& bytes) {
    writeFile(dir_ / "sample", bytes);
    return {runProcess(withArguments(GetParam().decompress, {"--", dir_ / "sample"})),
            pipeThrough(GetParam().decompress, bytes)};
  }

  TempDir dir_{"unfurl-fast-tools"};
};

TEST_P(DecoderTest, AGoodFileDecodesQuietly) {
  const std::string data = compressibleData();
  for (const ProcessResult& result : decode(compressed(data))) {
    EXPECT_EQ(result.exitStatus, 0) << result.describe();
    EXPECT_EQ(result.err, "") << "a tool that talks on success makes every opening fail";
    EXPECT_TRUE(result.out == data) << "decoded " << result.out.size() << " bytes of " << data.size();
  }
}

TEST_P(DecoderTest, ConcatenatedMembersDecodeToBoth) {
  const std::string first = compressibleData();
  const std::string both = compressed(first) + compressed("and a second member\n");
  for (const ProcessResult& result : decode(both)) {
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == first + "and a second member\n") << "decoded " << result.out.size() << " bytes";
  }
}

TEST_P(DecoderTest, TrailingGarbageFailsOrIsKnownToBeIgnored) {
  const std::string good = compressed(compressibleData());
  // Text and a single byte. (Zeros are padding, not garbage, to gzip and
  // xz, which skip them in silence: a tape or a disk image pads so.)
  for (const std::string& garbage : {std::string("garbage after the end"), std::string("X")}) {
    for (const ProcessResult& result : decode(good + garbage)) {
      if (GetParam().garbage == Garbage::Fails) {
        EXPECT_TRUE(countsAsFailure(result)) << printable(garbage.substr(0, 8)) << ": " << result.describe();
      } else {
        EXPECT_FALSE(countsAsFailure(result))
            << GetParam().name << " now reports trailing garbage (" << printable(garbage.substr(0, 8))
            << "): it may open this format now. " << result.describe();
      }
    }
  }
}

TEST_P(DecoderTest, ATruncatedFileFailsWithAMessage) {
  const std::string good = compressed(compressibleData());
  for (const ProcessResult& result : decode(good.substr(0, good.size() / 2))) {
    EXPECT_NE(result.exitStatus, 0) << result.describe();
    EXPECT_NE(result.err, "") << "a failure without a word";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, DecoderTest,
    ::testing::Values(
        Decoder{"gzip", {"gzip", "-c"}, {"gzip", "-d", "-c"}, Garbage::Fails},
        // Both stop at the end of the last member and say nothing of
        // what follows; pigz -v would (status 1), but it also writes
        // "NAME to <stdout>" on success.
        Decoder{"igzip", {"gzip", "-c"}, {"igzip", "-d", "-c"}, Garbage::IgnoredSilently},
        Decoder{"pigz", {"gzip", "-c"}, {"pigz", "-d", "-c"}, Garbage::IgnoredSilently},
        // bzip2 warns on standard error with status 0; pbzip2 warns on a
        // file operand and fails on standard input; lbzip2 says nothing.
        Decoder{"bzip2", {"bzip2", "-c"}, {"bzip2", "-d", "-c"}, Garbage::Fails},
        Decoder{"lbzip2", {"bzip2", "-c"}, {"lbzip2", "-d", "-c"}, Garbage::IgnoredSilently},
        Decoder{"pbzip2", {"bzip2", "-c"}, {"pbzip2", "-d", "-c"}, Garbage::Fails},
        Decoder{"xz", {"xz", "-c"}, {"xz", "-d", "-c"}, Garbage::Fails},
        Decoder{"xzThreaded", {"xz", "-c"}, {"xz", "-T0", "-d", "-c"}, Garbage::Fails},
        // Decoding a file written with threads (several blocks) too.
        Decoder{"xzThreadedMultiBlock",
                {"xz", "-T0", "--block-size=256KiB", "-c"},
                {"xz", "-T0", "-d", "-c"},
                Garbage::Fails},
        // lzip and plzip alike ignore trailing data unless given -a.
        Decoder{"lzip", {"lzip", "-c"}, {"lzip", "-d", "-c"}, Garbage::IgnoredSilently},
        Decoder{"plzip", {"lzip", "-c"}, {"plzip", "-d", "-c"}, Garbage::IgnoredSilently},
        Decoder{"lzipStrict", {"lzip", "-c"}, {"lzip", "-a", "-d", "-c"}, Garbage::Fails},
        Decoder{"plzipStrict", {"lzip", "-c"}, {"plzip", "-a", "-d", "-c"}, Garbage::Fails},
        Decoder{"zstd", {"zstd", "-q", "-c"}, {"zstd", "-d", "-c", "-q"}, Garbage::Fails},
        Decoder{"zstdThreaded", {"zstd", "-q", "-c"}, {"zstd", "-T0", "-d", "-c", "-q"}, Garbage::Fails}),
    [](const ::testing::TestParamInfo<Decoder>& test) { return test.param.name; });

// ---- compress(1) data, which gzip reads ------------------------------------------

struct LzwReader {
  std::string name;
  std::vector<std::string> decompress;
  bool reads;
};

void PrintTo(const LzwReader& r, std::ostream* out) { *out << r.name; }

class LzwTest : public ::testing::TestWithParam<LzwReader> {};

TEST_P(LzwTest, CompressDataIsReadOnlyByTheToolsThatSaySo) {
  requireTool("compress");
  requireTool(GetParam().decompress.front());
  const std::string data = compressibleData();
  ProcessResult lzw = pipeThrough({"compress", "-c"}, data);
  ASSERT_EQ(lzw.exitStatus, 0) << lzw.describe();
  ProcessResult result = pipeThrough(GetParam().decompress, lzw.out);
  if (GetParam().reads) {
    EXPECT_EQ(result.exitStatus, 0) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == data);
  } else {
    EXPECT_TRUE(countsAsFailure(result)) << result.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, LzwTest,
                         ::testing::Values(LzwReader{"gzip", {"gzip", "-d", "-c"}, true},
                                           LzwReader{"pigz", {"pigz", "-d", "-c"}, true},
                                           LzwReader{"igzip", {"igzip", "-d", "-c"}, false}),
                         [](const ::testing::TestParamInfo<LzwReader>& test) { return test.param.name; });

// ---- writing ------------------------------------------------------------------

struct Encoder {
  std::string name;
  std::vector<std::string> compress;  ///< the fast tool, standard input to standard output
  std::vector<std::string> test;      ///< the classic tool's test of a file
  std::string classicProgram;         ///< the classic tool, which decodes with -d -c
};

void PrintTo(const Encoder& e, std::ostream* out) { *out << e.name; }

class EncoderTest : public ::testing::TestWithParam<Encoder> {
 protected:
  void SetUp() override {
    requireTool(GetParam().compress.front());
    requireTool(GetParam().classicProgram);
  }
  TempDir dir_{"unfurl-fast-tools"};
};

TEST_P(EncoderTest, WritesWhatTheClassicToolReads) {
  const std::string data = compressibleData();
  ProcessResult made = pipeThrough(GetParam().compress, data);
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  EXPECT_EQ(made.err, "");
  writeFile(dir_ / "sample", made.out);
  ProcessResult tested = runProcess(withArguments(GetParam().test, {dir_ / "sample"}));
  EXPECT_EQ(tested.exitStatus, 0) << tested.describe();
  EXPECT_EQ(tested.err, "");
  ProcessResult decoded = pipeThrough({GetParam().classicProgram, "-d", "-c"}, made.out);
  EXPECT_EQ(decoded.exitStatus, 0) << decoded.describe();
  EXPECT_TRUE(decoded.out == data) << "decoded " << decoded.out.size() << " bytes of " << data.size();
}

TEST_P(EncoderTest, UnderTarTheClassicTarListsTheSameMembers) {
  makeTree(dir_ / "tree", hostileTree());
  writeFile(dir_ / "tree/big.txt", compressibleData());
  std::string program;
  for (const std::string& word : GetParam().compress) {
    if (word != "-c") program += (program.empty() ? "" : " ") + word;
  }
  ProcessResult plain = runProcess({"tar", "-c", "-f", dir_ / "plain.tar", "--format=gnu", "-C", dir_ / "tree", "."});
  ASSERT_EQ(plain.exitStatus, 0) << plain.describe();
  ProcessResult made = runProcess(
      {"tar", "-c", "-f", dir_ / "fast.tar.x", "--format=gnu", "-I", program, "-C", dir_ / "tree", "."});
  ASSERT_EQ(made.exitStatus, 0) << made.describe();
  EXPECT_EQ(made.err, "");
  ProcessResult expected = runProcess({"tar", "-t", "-v", "--numeric-owner", "-f", dir_ / "plain.tar"});
  ProcessResult listed =
      runProcess({"tar", "-t", "-v", "--numeric-owner", "-f", dir_ / "fast.tar.x", "-I", GetParam().classicProgram});
  ASSERT_EQ(listed.exitStatus, 0) << listed.describe();
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, expected.out);
  EXPECT_GT(expected.out.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, EncoderTest,
    ::testing::Values(Encoder{"pigz", {"pigz", "-c"}, {"gzip", "-t"}, "gzip"},
                      Encoder{"igzip", {"igzip", "-c"}, {"gzip", "-t"}, "gzip"},
                      Encoder{"lbzip2", {"lbzip2", "-c"}, {"bzip2", "-t"}, "bzip2"},
                      Encoder{"pbzip2", {"pbzip2", "-c"}, {"bzip2", "-t"}, "bzip2"},
                      Encoder{"xzThreaded", {"xz", "-T0", "-c"}, {"xz", "-t"}, "xz"},
                      Encoder{"zstdThreaded", {"zstd", "-T0", "-q", "-c"}, {"zstd", "-q", "-t"}, "zstd"},
                      Encoder{"plzip", {"plzip", "-c"}, {"lzip", "-t"}, "lzip"}),
    [](const ::testing::TestParamInfo<Encoder>& test) { return test.param.name; });

// ---- unfurl-decode: the fast decoders with the classic tool's verdict -----------

const std::string kDecodeHelper = std::string(UNFURL_BUNDLE_DIR) + "/Resources/unfurl-decode";

struct Strict {
  std::string name;
  std::string format;   ///< the classic tool: gzip or bzip2
  std::string decoder;  ///< the one unfurl-decode runs
};

void PrintTo(const Strict& s, std::ostream* out) { *out << s.name; }

/// A file of `format` as the world has them: each made from the classic
/// tool's output of `data`.
struct Sample {
  std::string name;
  std::string bytes;
};

std::vector<Sample> samplesOf(const std::string& format, const std::string& data) {
  auto make = [&](const std::string& text) { return pipeThrough({format, "-c"}, text).out; };
  const std::string good = make(data);
  return {{"good", good},
          {"two members", good + make("and a second member\n")},
          {"empty data", make("")},
          {"text after the end", good + "garbage after the end"},
          {"one byte after the end", good + "X"},
          {"zeros after the end", good + std::string(100, '\0')},
          {"the magic after the end", good + (format == "gzip" ? std::string("\x1f\x8b") : std::string("BZh9"))},
          {"truncated", good.substr(0, good.size() / 2)},
          {"the last byte missing", good.substr(0, good.size() - 1)}};
}

/// argv with the file `input` as its standard input, as the shell's "<"
/// gives it (a regular file, not a pipe).
ProcessResult runOnFile(const std::vector<std::string>& argv, const std::string& input) {
  return runProcess(withArguments({"sh", "-c", "exec \"$@\" < \"$0\"", input}, argv));
}

class StrictDecodeTest : public ::testing::TestWithParam<Strict> {
 protected:
  void SetUp() override {
    requireTool(GetParam().format);
    requireTool(GetParam().decoder);
    ASSERT_TRUE(pathExists(kDecodeHelper)) << kDecodeHelper << " is not built";
  }
  TempDir dir_{"unfurl-fast-tools"};
};

TEST_P(StrictDecodeTest, GivesTheClassicToolsVerdictAndBytes) {
  const std::string data = compressibleData();
  for (const Sample& sample : samplesOf(GetParam().format, data)) {
    SCOPED_TRACE(sample.name);
    writeFile(dir_ / "sample", sample.bytes);
    ProcessResult classic = runOnFile({GetParam().format, "-d", "-c"}, dir_ / "sample");
    ProcessResult strict = runOnFile({kDecodeHelper, GetParam().format, GetParam().decoder, "-d", "-c"}, dir_ / "sample");
    EXPECT_EQ(countsAsFailure(strict), countsAsFailure(classic)) << "classic: " << classic.describe()
                                                                 << "\nunfurl-decode: " << strict.describe();
    if (!countsAsFailure(classic)) {
      EXPECT_TRUE(strict.out == classic.out) << "decoded " << strict.out.size() << " bytes of " << classic.out.size();
    } else {
      EXPECT_NE(strict.err, "") << "a failure without a word";
    }
  }
}

// tar reads up to the end of the archive and closes its end of the pipe,
// maybe before the decoder has written the padding after it; the verdict
// on what follows must come all the same. Several runs, since that moment
// varies.
TEST_P(StrictDecodeTest, UnderTarTrailingGarbageFailsAndAGoodArchiveUnpacks) {
  writeFile(dir_ / "big.txt", compressibleData());
  const std::string tarball = runSampleTool({"tar", "-c", "-f", "-", "--format=gnu", "big.txt"}, dir_.path());
  const std::string good = pipeThrough({GetParam().format, "-c"}, tarball).out;
  writeFile(dir_ / "good.tar.x", good);
  writeFile(dir_ / "damaged.tar.x", good + "garbage after the end");
  const std::string program = kDecodeHelper + " " + GetParam().format + " " + GetParam().decoder;
  for (int run = 0; run < 8; ++run) {
    for (const std::string& name : {std::string("good"), std::string("damaged")}) {
      const std::string out = dir_ / ("out-" + name + std::to_string(run));
      makeDirectories(out);
      ProcessResult result = runProcess({"tar", "-x", "-f", dir_ / (name + ".tar.x"), "-C", out, "-I", program});
      if (name == "good") {
        EXPECT_FALSE(countsAsFailure(result)) << result.describe();
        EXPECT_TRUE(readFile(out + "/big.txt") == readFile(dir_ / "big.txt"));
      } else {
        EXPECT_TRUE(countsAsFailure(result)) << "run " << run << ": " << result.describe();
      }
    }
  }
}

// Which path a file takes: the fast decoder alone, or the classic tool
// after it (found on PATH, here behind a script that notes each run).
// Files the classic tool accepts as they come from every writer of the
// format take the fast path, so the check costs no second read.
TEST(StrictDecodePath, FilesFromEveryWriterTakeTheFastPathAndOnlyOddOnesTheClassicTool) {
  ASSERT_TRUE(pathExists(kDecodeHelper)) << kDecodeHelper << " is not built";
  TempDir dir("unfurl-fast-tools");
  makeDirectories(dir / "bin");
  for (const std::string& classic : {std::string("gzip"), std::string("bzip2")}) {
    const std::string real = findOnPath(classic);
    ASSERT_FALSE(real.empty()) << classic;
    writeFile(dir / ("bin/" + classic), "#!/bin/sh\necho \"$0\" >> \"" + (dir / "classic-ran") + "\"\nexec " + real +
                                            " \"$@\"\n");
    ASSERT_EQ(::chmod((dir / ("bin/" + classic)).c_str(), 0755), 0);
  }
  const std::string data = compressibleData();
  struct Case {
    std::string format;
    std::string decoder;
    std::vector<std::string> writer;
    std::string extra;  ///< appended to what the writer made
    bool classicRuns;
  };
  const std::vector<Case> cases = {
      {"gzip", "igzip", {"gzip", "-c"}, "", false},
      {"gzip", "igzip", {"pigz", "-c"}, "", false},
      {"gzip", "igzip", {"igzip", "-c"}, "", false},
      {"gzip", "pigz", {"gzip", "-c"}, "", false},
      {"gzip", "igzip", {"gzip", "-c"}, "garbage", true},
      {"gzip", "igzip", {"gzip", "-c"}, std::string(64, '\0'), true},
      {"bzip2", "lbzip2", {"bzip2", "-c"}, "", false},
      {"bzip2", "lbzip2", {"lbzip2", "-c"}, "", false},
      {"bzip2", "lbzip2", {"pbzip2", "-c"}, "", false},
      {"bzip2", "pbzip2", {"bzip2", "-1", "-c"}, "", false},
      {"bzip2", "lbzip2", {"bzip2", "-c"}, "garbage", true},
      {"bzip2", "lbzip2", {"bzip2", "-c"}, std::string(64, '\0'), true},
  };
  ProcessOptions options;
  options.environment["PATH"] = (dir / "bin") + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
  for (const Case& c : cases) {
    const std::string name = c.writer.front() + " for " + c.decoder + (c.extra.empty() ? "" : ", with bytes after");
    SCOPED_TRACE(name);
    requireTool(c.writer.front());
    requireTool(c.decoder);
    ProcessResult made = pipeThrough(c.writer, data);
    ASSERT_EQ(made.exitStatus, 0) << made.describe();
    writeFile(dir / "sample", made.out + c.extra);
    std::remove((dir / "classic-ran").c_str());
    ProcessResult result = runProcess(
        {"sh", "-c", "exec \"$@\" < \"$0\" > /dev/null", dir / "sample", kDecodeHelper, c.format, c.decoder, "-d", "-c"},
        options);
    EXPECT_EQ(pathExists(dir / "classic-ran"), c.classicRuns) << result.describe();
    if (!c.classicRuns) {
      EXPECT_FALSE(countsAsFailure(result)) << result.describe();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Decoders, StrictDecodeTest,
                         ::testing::Values(Strict{"igzip", "gzip", "igzip"}, Strict{"pigz", "gzip", "pigz"},
                                           Strict{"gzip", "gzip", "gzip"}, Strict{"lbzip2", "bzip2", "lbzip2"},
                                           Strict{"pbzip2", "bzip2", "pbzip2"}, Strict{"bzip2", "bzip2", "bzip2"}),
                         [](const ::testing::TestParamInfo<Strict>& test) { return test.param.name; });

// ---- Unfurl with the built bundle ------------------------------------------------

struct Damaged {
  std::string extension;
  std::vector<std::string> make;  ///< writes the sample from standard input to standard output
  bool tar;                       ///< the payload is a tar archive
  /// The tool decodes the whole payload and warns of what follows: done,
  /// with its warning as the note.
  bool warns = false;
};

void PrintTo(const Damaged& d, std::ostream* out) { *out << d.extension; }

class TrailingGarbageTest : public ::testing::TestWithParam<Damaged> {};

TEST_P(TrailingGarbageTest, OpeningFailsOrIsDoneWithTheToolsWarning) {
  requireTool(GetParam().make.front());
  TempDir root("unfurl-fast-tools");
  const std::string data = compressibleData();
  std::string payload = data;
  if (GetParam().tar) {
    writeFile(root / "big.txt", payload);
    payload = runSampleTool({"tar", "-c", "-f", "-", "--format=gnu", "big.txt"}, root.path());
  }
  std::string sample = pipeThrough(GetParam().make, payload).out;
  ASSERT_FALSE(sample.empty());
  writeFile(root / ("sample" + GetParam().extension), sample + "garbage after the end");
  OpenedArchive opened = openWithUnfurl(root.path(), root / ("sample" + GetParam().extension));
  if (GetParam().warns) {
    ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
    EXPECT_TRUE(readFile(opened.directory + (GetParam().tar ? "/big.txt" : "/sample")) == data);
    EXPECT_THAT(opened.result.err,
                ::testing::HasSubstr("unfurl: unpacked whole; the tool warned: gzip: stdin: decompression OK, "
                                     "trailing garbage ignored\n"));
  } else {
    EXPECT_NE(opened.result.exitStatus, 0) << opened.result.describe();
    EXPECT_NE(opened.result.err, "") << "a failure must say what went wrong";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, TrailingGarbageTest,
    ::testing::Values(Damaged{".tar.gz", {"gzip", "-c"}, true, true}, Damaged{".gz", {"gzip", "-c"}, false, true},
                      Damaged{".tar.bz2", {"bzip2", "-c"}, true}, Damaged{".bz2", {"bzip2", "-c"}, false},
                      Damaged{".tar.xz", {"xz", "-c"}, true}, Damaged{".xz", {"xz", "-c"}, false},
                      Damaged{".tar.zst", {"zstd", "-q", "-c"}, true}, Damaged{".zst", {"zstd", "-q", "-c"}, false},
                      Damaged{".tar.lz", {"lzip", "-c"}, true}, Damaged{".lz", {"lzip", "-c"}, false}),
    [](const ::testing::TestParamInfo<Damaged>& test) {
      std::string name;
      for (char c : test.param.extension) name += (c == '.') ? '_' : c;
      return name.substr(1);
    });

// gzip and bzip2 files open through the fast decoder, as the classic tool
// opens them: several members (each a part of the same tar or data), zeros
// after the end (gzip skips them, bzip2 warns of them), a truncated file.
struct Variant {
  std::string extension;
  std::string format;  ///< the classic tool, which made the sample
  std::string runs;    ///< the debug trace's line for the tool chosen
};

void PrintTo(const Variant& v, std::ostream* out) { *out << v.extension; }

class FastOpeningTest : public ::testing::TestWithParam<Variant> {};

TEST_P(FastOpeningTest, OpensWhatTheClassicToolOpensAndNothingElse) {
  const Variant& v = GetParam();
  requireTool(v.format);
  requireTool(v.format == "gzip" ? "igzip" : "lbzip2");
  TempDir root("unfurl-fast-tools");
  const bool tar = v.extension.rfind(".tar", 0) == 0;
  const std::string data = compressibleData();
  std::string payload = data;
  if (tar) {
    writeFile(root / "big.txt", data);
    payload = runSampleTool({"tar", "-c", "-f", "-", "--format=gnu", "big.txt"}, root.path());
  }
  auto make = [&](const std::string& bytes) { return pipeThrough({v.format, "-c"}, bytes).out; };
  const std::size_t half = payload.size() / 2;
  const std::string whole = make(payload);
  struct Case {
    std::string name;
    std::string bytes;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"one member", whole, true},
      {"two members", make(payload.substr(0, half)) + make(payload.substr(half)), true},
      {"zeros after the end", whole + std::string(512, '\0'), v.format == "gzip"},
      {"truncated", whole.substr(0, whole.size() * 3 / 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = root / ("sample" + v.extension);
    writeFile(file, c.bytes);
    OpenedArchive opened = openWithUnfurl(root.path(), file);
    if (c.opens) {
      ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
      EXPECT_TRUE(readFile(opened.directory + (tar ? "/big.txt" : "/sample")) == data);
    } else {
      EXPECT_NE(opened.result.exitStatus, 0) << opened.result.describe();
      EXPECT_NE(opened.result.err, "") << "a failure must say what went wrong";
    }
  }
  // The fast decoder is the one that runs.
  ProcessOptions isolated;
  isolated.environment = isolatedEnvironment(root.path());
  ProcessResult info = runProcess({UNFURL_BINARY, "--terminal", "--info"}, isolated);
  EXPECT_THAT(info.out, ::testing::ContainsRegex("\n\\" + v.extension + " [^\n]*" + v.runs));
}

INSTANTIATE_TEST_SUITE_P(Types, FastOpeningTest,
                         ::testing::Values(Variant{".tar.gz", "gzip", "gzip: igzip runs"},
                                           Variant{".gz", "gzip", "gzip: igzip runs"},
                                           Variant{".tar.bz2", "bzip2", "bzip2: lbzip2 runs"},
                                           Variant{".bz2", "bzip2", "bzip2: lbzip2 runs"}),
                         [](const ::testing::TestParamInfo<Variant>& test) {
                           std::string name;
                           for (char c : test.param.extension) name += (c == '.') ? '_' : c;
                           return name.substr(1);
                         });

}  // namespace
}  // namespace unfurl::test
