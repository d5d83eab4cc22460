// Opening the old and encoded formats with the real tools and the real
// binary: a sample made by a real encoder or archiver is opened with
// `unfurl --terminal`, and the directory it prints must hold what went in,
// byte for byte. Damaged files must fail loudly, names stored inside an
// encoded file must stay inside the extraction directory, gpg must never
// touch a keyring of the user's or ask for anything, and no tool may ask
// even when a terminal is there.
//
// What the samples are made with, and what they leave out:
//   .gnutar .tar-gz .tar-z  tar --format=gnu (+ gzip, + compress): the whole hostile tree
//   .compressed             compress; .z from compress and from gzip (no Debian tool
//                           writes pack, the third kind of .z)
//   .hqx                    macutils binhex -d, its first line made the standard
//                           BinHex 4.0 one (macutils writes a line of its own, which
//                           unar does not know); and the StuffIt fixture .sit.hqx in tests/fixtures
//   .bin .macbin            macutils macstream -d (data fork only); and the fixture
//                           .sit.bin, which has a resource fork
//   .sit                    no Debian tool writes StuffIt: the fixture in tests/fixtures
//   .cpt .pit .zoo          no Debian tool writes them: reported as not sampled
//   .gsm                    toast from a Sun audio file made here (the codec is lossy:
//                           the expected .au is what untoast itself makes of it)
//   .asc                    gpg --armor --store in a home of the test's own
//   .arc                    arc a: names of up to 12 bytes, no directories
//   .uu .uue                uuencode (and uuencode -m): one file, names without newlines
//   .xx .xxe                uudeview's uuenview -x: one file
//   .mime                   mpack: one attachment
//   .b64                    base64, with LF and with CRLF line ends
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {

// Every extension this file covers, sampled or said to be unsampleable:
// the shipped-configuration check in open_formats_test.cpp asks for it.
std::vector<std::string> legacyFormatExtensions();

namespace {

using Opened = OpenedArchive;

const std::string kFixtures = std::string(UNFURL_FIXTURES_DIR);
const std::string kStuffIt = kFixtures + "/stuffit/testfile.stuffit45_dlx.mac9";

// Leading dash, both quotes, $, a backquote, glob characters, a placeholder
// and a newline.
const std::string kHostileStem = "-dash 'single' \"double\" $HOME `b` *?[x] %%TEMPORARY_DIRECTORY%%\nline";

const std::string kBinHexFirstLine = "(This file must be converted with BinHex 4.0)";

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string lastComponentOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }


void expectOpensTo(const std::string& root, const std::string& file, const std::string& expected) {
  Opened opened = openWithUnfurl(root, file);
  ASSERT_EQ(opened.result.exitStatus, 0) << "opening " << printable(file) << "\n" << opened.result.describe();
  const std::string temp = root + "/unfurl-temp/";
  ASSERT_TRUE(startsWith(opened.directory, temp)) << "not inside TempFilesDirectory\n" << opened.result.describe();
  ASSERT_TRUE(isDirectory(opened.directory)) << opened.result.describe();
  EXPECT_EQ(compareTrees(expected, opened.directory), "") << "opening " << printable(file);
}

// ---- byte layouts the tests write themselves ---------------------------------

void putBig32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t big32(const std::string& data, std::size_t at) {
  if (at + 4 > data.size()) throw std::runtime_error("short data");
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

/// Sun audio, 8 kHz mu-law, mono: a tone of `samples` samples.
std::string sunAudio(std::size_t samples, unsigned period) {
  std::string au = ".snd";
  for (std::uint32_t field : {24u, static_cast<std::uint32_t>(samples), 1u, 8000u, 1u}) putBig32(au, field);
  for (std::size_t i = 0; i < samples; ++i) {
    unsigned phase = static_cast<unsigned>(i % period);
    int level = phase < period / 2 ? static_cast<int>(phase) : static_cast<int>(period - phase);
    au.push_back(static_cast<char>(0x90 + level * 96 / static_cast<int>(period)));
  }
  return au;
}

/// CRC-16/XMODEM (MacBinary II's header check).
std::uint16_t crcXmodem(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::string padTo128(std::string data) {
  data.append((128 - data.size() % 128) % 128, '\0');
  return data;
}

/// A MacBinary II file; `name` is the Mac name (any bytes but NUL, up to 63).
std::string macBinary(const std::string& name, const std::string& data, const std::string& resource = {}) {
  if (name.empty() || name.size() > 63) throw std::runtime_error("a Mac name has 1 to 63 bytes: " + printable(name));
  std::string header(128, '\0');
  header[1] = static_cast<char>(name.size());
  header.replace(2, name.size(), name);
  header.replace(65, 8, "TEXTttxt");
  std::string sizes;
  putBig32(sizes, static_cast<std::uint32_t>(data.size()));
  putBig32(sizes, static_cast<std::uint32_t>(resource.size()));
  header.replace(83, 8, sizes);
  header[122] = header[123] = static_cast<char>(129);
  std::uint16_t crc = crcXmodem(header.substr(0, 124));
  header[124] = static_cast<char>(crc >> 8);
  header[125] = static_cast<char>(crc & 0xff);
  return header + padTo128(data) + padTo128(resource);
}

/// The resource fork of a MacBinary file.
std::string macBinaryResourceFork(const std::string& file) {
  std::uint32_t dataLength = big32(file, 83);
  std::uint32_t resourceLength = big32(file, 87);
  std::size_t at = 128 + (dataLength + 127) / 128 * 128;
  return file.substr(at, resourceLength);
}

/// The entry `id` of an AppleDouble file (2: the resource fork), or nullopt
/// when it is no AppleDouble file.
std::optional<std::string> appleDoubleEntry(const std::string& file, std::uint32_t id) {
  if (file.size() < 26 || big32(file, 0) != 0x00051607) return std::nullopt;
  unsigned count = (static_cast<unsigned char>(file[24]) << 8) | static_cast<unsigned char>(file[25]);
  for (unsigned i = 0; i < count; ++i) {
    std::size_t at = 26 + 12 * static_cast<std::size_t>(i);
    if (big32(file, at) == id) return file.substr(big32(file, at + 4), big32(file, at + 8));
  }
  return std::string();
}

std::uint16_t crcArc(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

/// One stored ARC member; `name` up to 12 bytes, taken as it is.
std::string arcMember(const std::string& name, const std::string& data) {
  std::string member = "\x1a\x02";
  member += name;
  member.append(13 - name.size(), '\0');
  auto put16 = [&](unsigned value) {
    member.push_back(static_cast<char>(value & 0xff));
    member.push_back(static_cast<char>((value >> 8) & 0xff));
  };
  auto put32 = [&](std::uint32_t value) {
    put16(value & 0xffff);
    put16(value >> 16);
  };
  put32(static_cast<std::uint32_t>(data.size()));
  put16(0x5821);  // date
  put16(0x6000);  // time
  put16(crcArc(data));
  put32(static_cast<std::uint32_t>(data.size()));
  return member + data;
}

const std::string kArcEnd("\x1a\0", 2);

/// uuencode's output rewritten in the xxencode alphabet.
std::string uuToXx(const std::string& uu) {
  static const std::string alphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out;
  bool inside = false;
  std::size_t start = 0;
  while (start < uu.size()) {
    std::size_t end = uu.find('\n', start);
    if (end == std::string::npos) end = uu.size();
    std::string line = uu.substr(start, end - start);
    start = end + 1;
    if (startsWith(line, "begin ")) {
      inside = true;
    } else if (line == "end") {
      inside = false;
    } else if (inside) {
      for (char& c : line) c = alphabet[static_cast<unsigned char>(c - 0x20) & 0x3f];
    }
    out += line + "\n";
  }
  return out;
}

// ---- samples -------------------------------------------------------------------

struct Sample {
  std::string scratch;    ///< an empty directory for the builder's own files
  std::string archive;    ///< where the sample goes (a plain name)
  std::string finalName;  ///< the name it is opened under
  std::string extension;
  bool decoy = false;  ///< the sample laid beside: other names, other bytes

  std::string stem() const { return finalName.substr(0, finalName.size() - extension.size()); }
  std::string name(const std::string& plain) const { return decoy ? "decoy " + plain : plain; }
  std::string data(std::size_t size) const {
    if (!decoy) return binaryContent(size);
    // Compressible: compress(1) writes nothing that does not shrink.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "from the file beside\n";
    return text;
  }
  /// A fresh directory below scratch.
  std::string directory(const std::string& name) const {
    std::string path = scratch + "/" + name;
    makeDirectories(path);
    return path;
  }
};

/// Writes the sample; returns the directory that opening it must give.
using Builder = std::function<std::string(const Sample&)>;

std::string expectOneFile(const Sample& s, const std::string& name, const std::string& data) {
  std::string expected = s.directory("expected");
  writeFile(expected + "/" + name, data);
  return expected;
}

Builder tarBuilder(std::vector<std::string> compressor) {
  return [compressor](const Sample& s) {
    std::string source = s.scratch + "/source";
    makeTree(source, s.decoy ? std::vector<TreeEntry>{{TreeEntry::Kind::File, "decoy.txt", s.data(0)}}
                             : hostileTree());
    std::string tar = runSampleTool(withArguments({"tar", "--format=gnu", "-c", "-f", "-", "--"}, listDirectory(source)), source);
    writeFile(s.archive, compressor.empty() ? tar : runSampleTool(compressor, {}, tar));
    return source;
  };
}

Builder singleFileBuilder(std::vector<std::string> compressor) {
  return [compressor](const Sample& s) {
    std::string data = s.data(50000);
    writeFile(s.archive, runSampleTool(compressor, {}, data));
    return expectOneFile(s, s.stem(), data);
  };
}

std::string buildBinHex(const Sample& s) {
  std::string source = s.directory("source");
  std::string name = s.name("Read Me 'q' $x.dat");
  std::string data = s.data(30000);
  writeFile(source + "/" + name, data);
  std::string hqx = runSampleTool({"binhex", "-d", name}, source);
  if (!startsWith(hqx, "(This file must be converted")) throw std::runtime_error("binhex wrote no BinHex header");
  writeFile(s.archive, kBinHexFirstLine + hqx.substr(hqx.find('\n')));
  return expectOneFile(s, name, data);
}

std::string buildMacBinary(const Sample& s) {
  std::string source = s.directory("source");
  std::string name = s.name("Read Me 'q' $x.dat");
  std::string data = s.data(30000);
  writeFile(source + "/" + name, data);
  writeFile(s.archive, runSampleTool({"macstream", "-d", name}, source));
  return expectOneFile(s, name, data);
}

/// toast of a tone; untoast -s of the same is the Sun audio expected, under
/// NAME.au (or NAME when that ends in ".au" already).
std::string buildGsm(const Sample& s) {
  std::string source = s.directory("source");
  writeFile(source + "/tone.au", sunAudio(8000, s.decoy ? 40 : 23));
  std::string gsm = runSampleTool({"toast", "-c", "tone.au"}, source);
  writeFile(s.archive, gsm);
  writeFile(source + "/reference.gsm", gsm);
  std::string au = runSampleTool({"untoast", "-s", "-c", "--", source + "/reference.gsm"});
  // What a player needs: a Sun header for 8 kHz mu-law mono, and the 50
  // frames of 160 samples that went in.
  if (au.size() < 24 || au.compare(0, 4, ".snd") != 0 || big32(au, 12) != 1 || big32(au, 16) != 8000 ||
      big32(au, 20) != 1 || au.size() - big32(au, 4) != 8000) {
    throw std::runtime_error("untoast -s wrote no 8 kHz mu-law Sun audio: " + printable(au.substr(0, 32)));
  }
  std::string name = endsWith(s.stem(), ".au") ? s.stem() : s.stem() + ".au";
  return expectOneFile(s, name, au);
}

/// A private home: samples never touch a keyring of the user's.
std::string gnupgHome(const Sample& s) {
  std::string home = s.directory("gnupg");
  ::chmod(home.c_str(), 0700);
  return home;
}

std::string buildStoredPgp(const Sample& s) {
  std::string data = s.data(20000);
  std::string source = s.directory("source");
  writeFile(source + "/data", data);
  // The name inside is not the one used: the file is NAME.
  runSampleTool({"gpg", "--homedir", gnupgHome(s), "--batch", "--quiet", "--armor", "--store", "--set-filename",
        "inner name.bin", "-o", s.archive, "--", source + "/data"});
  return expectOneFile(s, s.stem(), data);
}

std::string buildArc(const Sample& s) {
  std::string source = s.scratch + "/source";
  std::string text;
  for (int i = 0; text.size() < 40000; ++i) text += "line " + std::to_string(i % 97) + " of the ARC sample\n";
  std::vector<TreeEntry> entries;
  if (s.decoy) {
    entries = {{TreeEntry::Kind::File, "decoy.txt", s.data(0)}};
  } else {
    entries = {{TreeEntry::Kind::File, "MiXeD.Txt", text},
               {TreeEntry::Kind::File, "Sp ace$x.bin", binaryContent(5000)},
               {TreeEntry::Kind::File, "q'x\"y`z", "quotes\n"},
               {TreeEntry::Kind::File, "empty", ""}};
  }
  makeTree(source, entries);
  runSampleTool(withArguments({"arc", "a", s.archive}, listDirectory(source)), source);
  return source;
}

/// uuencode (or, with `base64`, uuencode -m) of a file stored as `stored`,
/// which opens as `expectedName`.
Builder uuBuilder(std::string stored, std::string expectedName, bool base64 = false, std::size_t size = 20000) {
  return [=](const Sample& s) {
    std::string data = s.data(size);
    std::string name = s.decoy ? "decoy.bin" : stored;
    writeFile(s.archive, runSampleTool(base64 ? std::vector<std::string>{"uuencode", "-m", name}
                                     : std::vector<std::string>{"uuencode", name},
                              {}, data));
    return expectOneFile(s, s.decoy ? name : expectedName, data);
  };
}

Builder xxBuilder(std::size_t size) {
  return [size](const Sample& s) {
    std::string source = s.directory("source");
    std::string name = s.name("Read Me 'q' $x `b`.dat");
    std::string data = s.data(size);
    writeFile(source + "/" + name, data);
    writeFile(s.archive, runSampleTool({"uuenview", "-x", name}, source));
    return expectOneFile(s, name, data);
  };
}

std::string buildMime(const Sample& s) {
  std::string source = s.directory("source");
  std::string name = s.name("we ird 'n$x.bin");
  std::string data = s.data(20000);
  writeFile(source + "/" + name, data);
  runSampleTool({"mpack", "-s", "Unfurl sample", "-o", s.archive, name}, source);
  return expectOneFile(s, name, data);
}

Builder base64Builder(bool crlf) {
  return [crlf](const Sample& s) {
    std::string data = s.data(20000);
    std::string text = runSampleTool({"base64"}, {}, data);
    if (crlf) {
      std::string converted;
      for (char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = converted;
    }
    writeFile(s.archive, text);
    return expectOneFile(s, s.stem(), data);
  };
}

struct LegacyCase {
  std::string name;       ///< for the test's name
  std::string extension;  ///< as in filesConfig.plist
  Builder build;
  std::string stemSuffix = {};  ///< put between the stem and the extension
};

// Kept byte for byte: UTF-8, both quotes, $, a backquote, glob characters
// and a "-" that is not at the start (uuencode takes no "--").
const std::string kHostileStoredName = "R\xc3\xa9sum\xc3\xa9 'q' \"d\" $x `b` *?[x] -x.bin";

const std::vector<LegacyCase>& legacyCases() {
  static const std::vector<LegacyCase> cases{
      {"Gnutar", ".gnutar", tarBuilder({})},
      {"TarDashGz", ".tar-gz", tarBuilder({"gzip", "-c"})},
      {"TarDashZ", ".tar-z", tarBuilder({"compress", "-c"})},
      {"Compressed", ".compressed", singleFileBuilder({"compress", "-c"})},
      {"LowerZFromCompress", ".z", singleFileBuilder({"compress", "-c"})},
      {"LowerZFromGzip", ".z", singleFileBuilder({"gzip", "-c"})},
      {"BinHex", ".hqx", buildBinHex},
      {"MacBinaryBin", ".bin", buildMacBinary},
      {"MacBinaryMacbin", ".macbin", buildMacBinary},
      {"Gsm", ".gsm", buildGsm},
      {"GsmOfAnAuFile", ".gsm", buildGsm, ".au"},
      {"Asc", ".asc", buildStoredPgp},
      {"Arc", ".arc", buildArc},
      {"Uu", ".uu", uuBuilder(kHostileStoredName, kHostileStoredName)},
      {"UueWithDirectories", ".uue", uuBuilder("some/dir/../last part.dat", "last part.dat")},
      {"UueBase64", ".uue", uuBuilder("base 64.bin", "base 64.bin", true)},
      {"UuOneByte", ".uu", uuBuilder("one.bin", "one.bin", false, 1)},
      {"Xx", ".xx", xxBuilder(20000)},
      // uudeview decodes this one to an empty file, and says it worked.
      {"XxeShort", ".xxe", xxBuilder(89)},
      {"XxeEmpty", ".xxe", xxBuilder(0)},
      {"Mime", ".mime", buildMime},
      {"B64", ".b64", base64Builder(false)},
      {"B64WithCrlf", ".b64", base64Builder(true)},
  };
  return cases;
}

void PrintTo(const LegacyCase& c, std::ostream* out) { *out << c.name; }

const LegacyCase& legacyCase(const std::string& name) {
  for (const LegacyCase& c : legacyCases()) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no legacy case " + name);
}

/// Makes the sample of `c` in `root` as <root>/archives/<stem><suffix><ext>;
/// returns its path and the directory that opening it must give.
std::pair<std::string, std::string> makeSample(const LegacyCase& c, const std::string& root, const std::string& stem,
                                               bool decoy = false) {
  Sample s;
  s.scratch = root + "/scratch";
  s.extension = c.extension;
  s.finalName = stem + c.stemSuffix + c.extension;
  s.decoy = decoy;
  makeDirectories(root + "/archives");
  makeDirectories(s.scratch);
  // Made under a plain name (some tools read wildcards in their own
  // archive argument), then renamed: the name is unfurl's problem.
  s.archive = root + "/archives/build" + c.extension;
  std::string expected = c.build(s);
  std::string archive = root + "/archives/" + s.finalName;
  if (::rename(s.archive.c_str(), archive.c_str()) != 0) throw std::runtime_error("rename failed");
  return {archive, expected};
}

class LegacyFormat : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyFormat, UnpacksTheSampleByteForByte) {
  TempDir root;
  auto [archive, expected] = makeSample(GetParam(), root.path(), "sample");
  expectOpensTo(root.path(), archive, expected);
}

TEST_P(LegacyFormat, OpensAFileWithAHostileName) {
  TempDir root;
  auto [archive, expected] = makeSample(GetParam(), root.path(), kHostileStem);
  // Beside it, files that "*?[x]" in its name matches as a shell glob and
  // as a tool's own wildcard: a tool expanding its file argument opens
  // those too, and their contents show up.
  for (const char* match : {"ANYzx", "ANYz[x]"}) {
    std::string stem = kHostileStem;
    stem.replace(stem.find("*?[x]"), 5, match);
    TempDir decoy;
    std::string path = makeSample(GetParam(), decoy.path(), stem, true).first;
    std::string beside = root / "archives/" + stem + GetParam().stemSuffix + GetParam().extension;
    ASSERT_EQ(::rename(path.c_str(), beside.c_str()), 0);
  }
  expectOpensTo(root.path(), archive, expected);
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyFormat, ::testing::ValuesIn(legacyCases()),
                         [](const ::testing::TestParamInfo<LegacyCase>& test) { return test.param.name; });

// ---- what cannot be sampled -----------------------------------------------------

struct Unsampled {
  std::string name;
  std::string extension;
  std::string reason;
};

const std::vector<Unsampled>& unsampled() {
  static const std::vector<Unsampled> list{
      {"CompactPro", ".cpt", "no Debian tool writes Compact Pro archives"},
      {"PackIt", ".pit", "no Debian tool writes PackIt archives"},
      {"Zoo", ".zoo", "Debian 12 has no zoo package, and no other Debian tool writes Zoo archives"},
      {"LowerZPack", ".z", "no Debian tool writes System V pack (.z is sampled from compress and gzip)"},
  };
  return list;
}

void PrintTo(const Unsampled& u, std::ostream* out) { *out << u.extension; }

class LegacyNotSampled : public ::testing::TestWithParam<Unsampled> {};

// Said plainly in the test output; a text file of each of these types is
// still opened below, and must fail.
TEST_P(LegacyNotSampled, SaysSo) {
  GTEST_SKIP() << GetParam().extension << " not sampled: " << GetParam().reason;
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyNotSampled, ::testing::ValuesIn(unsampled()),
                         [](const ::testing::TestParamInfo<Unsampled>& test) { return test.param.name; });

// ---- StuffIt, from tests/fixtures ---------------------------------------------------

std::string fixtureFile(const std::string& root, const std::string& suffix, const std::string& extension) {
  makeDirectories(root + "/archives");
  std::string path = root + "/archives/" + kHostileStem + extension;
  writeFile(path, readFile(kStuffIt + suffix));
  return path;
}

Opened openAndExpectSuccess(const std::string& root, const std::string& file) {
  Opened opened = openWithUnfurl(root, file);
  EXPECT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  EXPECT_TRUE(isDirectory(opened.directory)) << opened.result.describe();
  return opened;
}

TEST(LegacyStuffIt, SitGivesEveryFileWithItsResourceFork) {
  TempDir root;
  Opened opened = openAndExpectSuccess(root.path(), fixtureFile(root.path(), ".sit", ".sit"));
  if (!isDirectory(opened.directory)) return;
  const std::string& d = opened.directory;
  EXPECT_EQ(listDirectory(d),
            (std::vector<std::string>{"Test Image.rsrc", "Test Text", "Test Text.rsrc", "testfile.PICT",
                                      "testfile.PICT.rsrc", "testfile.jpg", "testfile.png", "testfile.txt",
                                      "testfile.txt.rsrc"}));
  EXPECT_EQ(readFile(d + "/testfile.txt"), "Testing 123\r");
  EXPECT_EQ(readFile(d + "/Test Text"), "Testing 123");
  EXPECT_TRUE(startsWith(readFile(d + "/testfile.png"), "\x89PNG\r\n\x1a\n"));
  EXPECT_TRUE(startsWith(readFile(d + "/testfile.jpg"), "\xff\xd8\xff"));
  for (const char* fork : {"Test Image.rsrc", "Test Text.rsrc", "testfile.PICT.rsrc", "testfile.txt.rsrc"}) {
    std::optional<std::string> resource = appleDoubleEntry(readFile(d + "/" + fork), 2);
    EXPECT_TRUE(resource && !resource->empty()) << fork << " is no AppleDouble file with a resource fork";
  }
}

// One layer at a time: the BinHex and MacBinary wrappers give the .sit they
// hold, exactly the fixture's .sit, not its contents.
TEST(LegacyStuffIt, BinHexGivesTheStuffItArchiveItHolds) {
  TempDir root;
  Opened opened = openAndExpectSuccess(root.path(), fixtureFile(root.path(), ".sit.hqx", ".hqx"));
  if (!isDirectory(opened.directory)) return;
  EXPECT_EQ(listDirectory(opened.directory), std::vector<std::string>{"sources.sit"});
  EXPECT_TRUE(readFile(opened.directory + "/sources.sit") == readFile(kStuffIt + ".sit"));
}

TEST(LegacyStuffIt, MacBinaryGivesTheStuffItArchiveAndItsResourceFork) {
  TempDir root;
  Opened opened = openAndExpectSuccess(root.path(), fixtureFile(root.path(), ".sit.bin", ".bin"));
  if (!isDirectory(opened.directory)) return;
  EXPECT_EQ(listDirectory(opened.directory), (std::vector<std::string>{"sources.sit", "sources.sit.rsrc"}));
  EXPECT_TRUE(readFile(opened.directory + "/sources.sit") == readFile(kStuffIt + ".sit"));
  std::optional<std::string> resource = appleDoubleEntry(readFile(opened.directory + "/sources.sit.rsrc"), 2);
  ASSERT_TRUE(resource) << "sources.sit.rsrc is no AppleDouble file";
  EXPECT_TRUE(*resource == macBinaryResourceFork(readFile(kStuffIt + ".sit.bin")))
      << "the resource fork differs from the MacBinary file's";
}

TEST(LegacyMacBinary, AResourceForkGoesBesideItsFile) {
  TempDir root;
  makeDirectories(root / "archives");
  std::string archive = root / "archives/forked.bin";
  writeFile(archive, macBinary("Forked File", "the data fork\n", binaryContent(3000)));
  Opened opened = openAndExpectSuccess(root.path(), archive);
  if (!isDirectory(opened.directory)) return;
  EXPECT_EQ(listDirectory(opened.directory), (std::vector<std::string>{"Forked File", "Forked File.rsrc"}));
  EXPECT_EQ(readFile(opened.directory + "/Forked File"), "the data fork\n");
  std::optional<std::string> resource = appleDoubleEntry(readFile(opened.directory + "/Forked File.rsrc"), 2);
  EXPECT_TRUE(resource && *resource == binaryContent(3000));
}

// ---- damaged and foreign files -------------------------------------------------------

struct DamageCase {
  std::string caseName;   ///< a LegacyCase when truncating
  std::string extension;  ///< for a text file that is not of the type
  bool truncate;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << (c.truncate ? c.caseName : c.extension); }

class LegacyDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(LegacyDamaged, FailsAndNamesTheFile) {
  TempDir root;
  std::string archive;
  if (GetParam().truncate) {
    const LegacyCase& c = legacyCase(GetParam().caseName);
    archive = makeSample(c, root.path(), "damaged").first;
    std::string data = readFile(archive);
    // Not on a boundary a format may have (GSM frames are 33 bytes).
    writeFile(archive, data.substr(0, data.size() / 2 + 1));
  } else {
    makeDirectories(root / "archives");
    archive = root / "archives/damaged" + GetParam().extension;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "This is a letter, not an archive.\n";
    writeFile(archive, text);
  }
  Opened opened = openWithUnfurl(root.path(), archive);
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err.find(lastComponentOf(archive)), std::string::npos)
      << "standard error should name the file\n" << opened.result.describe();
}

std::vector<DamageCase> damageCases() {
  std::vector<DamageCase> cases;
  // A letter is none of these: not one may take it for an empty archive
  // or decode it to something.
  for (const char* extension : {".gnutar", ".tar-gz", ".tar-z", ".compressed", ".z", ".hqx", ".bin", ".macbin", ".sit",
                                ".cpt", ".pit", ".zoo", ".gsm", ".asc", ".arc", ".uu", ".uue", ".xx", ".xxe", ".mime",
                                ".b64"}) {
    cases.push_back({"", extension, false});
  }
  // Cut short. Not here: plain tar cut at a record boundary (reads as a
  // complete archive), compress (LZW has neither an end mark nor a
  // checksum), and raw base64 (a cut at a multiple of four characters is
  // base64 too).
  for (const char* name : {"TarDashGz", "LowerZFromGzip", "BinHex", "MacBinaryBin", "Gsm", "Asc", "Arc", "Uu",
                           "UueBase64", "Xx", "Mime"}) {
    cases.push_back({name, legacyCase(name).extension, true});
  }
  return cases;
}

std::string damageName(const ::testing::TestParamInfo<DamageCase>& info) {
  if (info.param.truncate) return info.param.caseName + "Truncated";
  std::string name;
  for (char c : info.param.extension) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  // .Z and .z are different extensions; so are their test names.
  return "NotAnArchive_" + name;
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyDamaged, ::testing::ValuesIn(damageCases()), damageName);

// ---- names from inside that point outside ------------------------------------------

// A name stored in the file, "../../../escaped-dotdot" (three levels up
// from the extraction directory is the test's root) or "<root>/abs/escaped-
// absolute", must give a file inside <TempFilesDirectory>/unfurl_N/U_<name>_N
// whatever the tool does with it.
void expectNothingEscaped(const std::string& root, const ProcessResult& result, const std::string& prefix) {
  EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.describe();
  const std::string temp = root + "/unfurl-temp/";
  for (const std::string& path : listTree(root)) {
    if (!startsWith(lastComponentOf(path), prefix)) continue;
    std::string full = root + "/" + path;
    bool inside = false;
    if (startsWith(full, temp)) {
      std::string rest = full.substr(temp.size());
      std::size_t first = rest.find('/');
      inside = startsWith(rest, "unfurl_") && first != std::string::npos && rest.compare(first + 1, 2, "U_") == 0 &&
               rest.find('/', first + 1) != std::string::npos;
    }
    EXPECT_TRUE(inside) << "a stored name escaped the extraction directory: " << printable(full) << "\n"
                        << result.describe();
  }
}

struct EscapeCase {
  std::string name;
  std::string extension;
  /// The files to open, each with the stored names given (a format of one
  /// file per archive makes several).
  std::function<std::vector<std::string>(const std::string& root, const std::vector<std::string>& names)> build;
  std::string prefix = "escaped";
};

std::vector<std::string> onePerName(const std::string& root, const std::vector<std::string>& names,
                                    const std::string& extension,
                                    const std::function<std::string(const std::string& name)>& contents) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string file = root + "/evil" + std::to_string(i) + extension;
    writeFile(file, contents(names[i]));
    files.push_back(file);
  }
  return files;
}

std::string mimeMessage(const std::vector<std::pair<std::string, std::string>>& attachments) {
  std::string message =
      "MIME-Version: 1.0\nSubject: attachments\nContent-Type: multipart/mixed; boundary=\"b0undary\"\n\n"
      "preamble\n--b0undary\nContent-Type: text/plain\n\nThe text of the mail.\n";
  for (const auto& [name, data] : attachments) {
    message += "--b0undary\nContent-Type: application/octet-stream; name=\"" + name +
               "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" + name + "\"\n\n" +
               runSampleTool({"base64"}, {}, data);
  }
  return message + "--b0undary--\n";
}

const std::vector<EscapeCase>& escapeCases() {
  static const std::vector<EscapeCase> cases{
      {"Uu", ".uu",
       [](const std::string& root, const std::vector<std::string>& names) {
         return onePerName(root, names, ".uu", [](const std::string& name) {
           return runSampleTool({"uuencode", name}, {}, std::string("escaped\n"));
         });
       }},
      {"Xx", ".xx",
       [](const std::string& root, const std::vector<std::string>& names) {
         return onePerName(root, names, ".xx", [](const std::string& name) {
           return uuToXx(runSampleTool({"uuencode", name}, {}, std::string("escaped\n")));
         });
       }},
      {"Mime", ".mime",
       [](const std::string& root, const std::vector<std::string>& names) {
         std::vector<std::pair<std::string, std::string>> attachments;
         for (const std::string& name : names) attachments.push_back({name, "escaped\n"});
         std::string file = root + "/evil.mime";
         writeFile(file, mimeMessage(attachments));
         return std::vector<std::string>{file};
       }},
      {"MacBinary", ".bin",
       [](const std::string& root, const std::vector<std::string>& names) {
         return onePerName(root, names, ".bin",
                           [](const std::string& name) { return macBinary(name, "escaped\n", "fork"); });
       }},
      // The name inside a literal OpenPGP message.
      {"Asc", ".asc",
       [](const std::string& root, const std::vector<std::string>& names) {
         std::string home = root + "/gnupg";
         makeDirectories(home);
         ::chmod(home.c_str(), 0700);
         writeFile(root + "/payload", "escaped\n");
         return onePerName(root, names, ".asc", [&](const std::string& name) {
           return runSampleTool({"gpg", "--homedir", home, "--batch", "--quiet", "--armor", "--store", "--set-filename", name,
                        "-o", "-", "--", root + "/payload"});
         });
       }},
      // ARC names have 12 bytes: only "../" fits, and no absolute name
      // that would stay below the test's root.
      {"Arc", ".arc",
       [](const std::string& root, const std::vector<std::string>&) {
         std::string file = root + "/evil.arc";
         writeFile(file, arcMember("ok.txt", "harmless\n") + arcMember("../../../esc", "escaped\n") +
                             arcMember("a/../../esc2", "escaped\n") + kArcEnd);
         return std::vector<std::string>{file};
       },
       "esc"},
  };
  return cases;
}

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class LegacyEscapingName : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LegacyEscapingName, StaysInsideTheExtractionDirectory) {
  TempDir root;
  makeDirectories(root / "abs");
  std::vector<std::string> files =
      GetParam().build(root.path(), {"../../../escaped-dotdot.txt", root / "abs/escaped-absolute.txt"});
  for (const std::string& file : files) {
    Opened opened = openWithUnfurl(root.path(), file);
    expectNothingEscaped(root.path(), opened.result, GetParam().prefix);
  }
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyEscapingName, ::testing::ValuesIn(escapeCases()),
                         [](const ::testing::TestParamInfo<EscapeCase>& test) { return test.param.name; });

TEST(LegacyEncodedNames, ADirectoryInTheStoredNameIsDropped) {
  TempDir root;
  makeDirectories(root / "archives");
  std::string archive = root / "archives/photo.uue";
  writeFile(archive, runSampleTool({"uuencode", "/some/where/photo.jpg"}, {}, binaryContent(500)));
  Opened opened = openAndExpectSuccess(root.path(), archive);
  if (!isDirectory(opened.directory)) return;
  EXPECT_EQ(listDirectory(opened.directory), std::vector<std::string>{"photo.jpg"});
}

TEST(LegacyEncodedNames, AStoredNameOfOnlyDotsGivesTheFilesOwnName) {
  TempDir root;
  makeDirectories(root / "archives");
  for (const char* stored : {"..", "some/dir/", "."}) {
    std::string archive = root / "archives/dots.uu";
    writeFile(archive, runSampleTool({"uuencode", stored}, {}, std::string("dots\n")));
    Opened opened = openAndExpectSuccess(root.path(), archive);
    if (!isDirectory(opened.directory)) continue;
    EXPECT_EQ(listDirectory(opened.directory), std::vector<std::string>{"dots"}) << "stored as " << stored;
  }
}

TEST(LegacyEncodedNames, TwoAttachmentsOfOneNameAreBothKept) {
  TempDir root;
  makeDirectories(root / "archives");
  std::string archive = root / "archives/mail.mime";
  writeFile(archive, mimeMessage({{"same.txt", "first\n"}, {"same.txt", "second\n"}, {"other.bin", "other\n"}}));
  Opened opened = openAndExpectSuccess(root.path(), archive);
  if (!isDirectory(opened.directory)) return;
  std::vector<std::string> names = listDirectory(opened.directory);
  EXPECT_EQ(names, (std::vector<std::string>{"other.bin", "same.txt", "same.txt.1"}));
  std::set<std::string> contents;
  for (const char* name : {"same.txt", "same.txt.1"}) {
    if (pathExists(opened.directory + "/" + name)) contents.insert(readFile(opened.directory + "/" + name));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"first\n", "second\n"}));
}

// ---- OpenPGP: no keyring of the user's, no questions ----------------------------------

/// A gpg home for making samples that need an agent; the agent goes with
/// it.
class AgentHome {
 public:
  explicit AgentHome(const std::string& path) : path_(path) {
    makeDirectories(path_);
    ::chmod(path_.c_str(), 0700);
  }
  ~AgentHome() {
    ProcessOptions options;
    options.deadlineSeconds = 30;
    runProcess({"gpgconf", "--homedir", path_, "--kill", "all"}, options);
  }
  AgentHome(const AgentHome&) = delete;
  AgentHome& operator=(const AgentHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string encryptedMessage(const std::string& root) {
  AgentHome home(root + "/gnupg-sym");
  writeFile(root + "/secret", "a secret\n");
  return runSampleTool({"gpg", "--homedir", home.path(), "--batch", "--quiet", "--armor", "--pinentry-mode", "loopback",
               "--passphrase", "passphrase", "--symmetric", "-o", "-", "--", root + "/secret"});
}

std::string signedMessage(const std::string& root) {
  AgentHome home(root + "/gnupg-sign");
  writeFile(root + "/signed", "signed text\n");
  runSampleTool({"gpg", "--homedir", home.path(), "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
        "Unfurl Tests <tests@example.org>", "ed25519", "sign", "never"});
  return runSampleTool({"gpg", "--homedir", home.path(), "--batch", "--quiet", "--armor", "--sign", "-o", "-", "--",
               root + "/signed"});
}

TEST(LegacyOpenPgp, AnEncryptedMessageFailsWithoutAsking) {
  TempDir root;
  makeDirectories(root / "archives");
  std::string archive = root / "archives/secret.asc";
  writeFile(archive, encryptedMessage(root.path()));
  Opened opened = openWithUnfurl(root.path(), archive);
  EXPECT_FALSE(opened.result.timedOut) << "gpg asked for a passphrase";
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err.find("secret.asc"), std::string::npos) << opened.result.describe();
}

TEST(LegacyOpenPgp, ASignatureThatCannotBeCheckedFails) {
  TempDir root;
  makeDirectories(root / "archives");
  std::string archive = root / "archives/signed.asc";
  writeFile(archive, signedMessage(root.path()));
  Opened opened = openWithUnfurl(root.path(), archive);
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err.find("signed.asc"), std::string::npos) << opened.result.describe();
}

// The user's own gpg setup (here one that would break every run) is never
// read, even when GNUPGHOME names it, and the private home is gone after.
TEST(LegacyOpenPgp, NeitherReadsNorLeavesAKeyring) {
  TempDir root;
  std::string userHome = root / "home/.gnupg";
  makeDirectories(userHome);
  ::chmod(userHome.c_str(), 0700);
  writeFile(userHome + "/gpg.conf", "no-such-option-at-all\n");
  std::string tmp = root / "tmp";
  makeDirectories(tmp);
  makeDirectories(root / "archives");
  std::string archive = root / "archives/stored.txt.asc";
  AgentHome sampleHome(root / "gnupg-sample");
  writeFile(root / "payload", "stored text\n");
  runSampleTool({"gpg", "--homedir", sampleHome.path(), "--batch", "--quiet", "--armor", "--store", "-o", archive, "--",
        root / "payload"});

  Opened opened = openWithUnfurl(root.path(), archive, {{"GNUPGHOME", userHome}, {"TMPDIR", tmp}});
  EXPECT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
  if (isDirectory(opened.directory)) {
    EXPECT_EQ(readFile(opened.directory + "/stored.txt"), "stored text\n");
  }
  EXPECT_EQ(listDirectory(userHome), std::vector<std::string>{"gpg.conf"}) << "the user's gpg home was written to";
  EXPECT_EQ(listDirectory(tmp), std::vector<std::string>{}) << "gpg's private home was left behind";
}

// ---- a user at a terminal -------------------------------------------------------------

// Under a pseudo-terminal (script(1)), with nothing to read from it: a tool
// that asks, on the terminal or through pinentry, hangs until the deadline.
ProcessResult openAtATerminal(const std::string& root, const std::string& file) {
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  makeDirectories(root + "/unfurl-temp");
  std::string command = quoted(UNFURL_BINARY) + " --terminal --on-quit keep -TempFilesDirectory " +
                        quoted(root + "/unfurl-temp") + " -- " + quoted(file);
  ProcessOptions options = unfurlRunOptions(root);
  options.deadlineSeconds = 30;
  return runProcess({"script", "-q", "-e", "-c", command, "/dev/null"}, options);
}

TEST(LegacyAtATerminal, NothingAsks) {
  TempDir root;
  makeDirectories(root / "archives");
  struct Case {
    std::string file;
    int status;
  };
  std::vector<Case> cases{
      {root / "archives/secret.asc", 1},
      {root / "archives/twice.arc", 0},
      {root / "archives/twice.mime", 0},
      {root / "archives/letter.gsm", 1},
  };
  writeFile(cases[0].file, encryptedMessage(root.path()));
  writeFile(cases[1].file, arcMember("same.txt", "first\n") + arcMember("same.txt", "second\n") + kArcEnd);
  writeFile(cases[2].file, mimeMessage({{"same.txt", "first\n"}, {"same.txt", "second\n"}}));
  writeFile(cases[3].file, std::string(330, 'x'));
  for (const Case& c : cases) {
    ProcessResult result = openAtATerminal(root.path(), c.file);
    EXPECT_FALSE(result.timedOut) << "a tool asked on the terminal: " << lastComponentOf(c.file) << "\n"
                                  << result.describe();
    EXPECT_EQ(result.exitStatus, c.status) << lastComponentOf(c.file) << "\n" << result.describe();
  }
}

}  // namespace

std::vector<std::string> legacyFormatExtensions() {
  std::vector<std::string> extensions;
  for (const LegacyCase& c : legacyCases()) extensions.push_back(c.extension);
  for (const Unsampled& u : unsampled()) extensions.push_back(u.extension);
  extensions.push_back(".sit");  // from tests/fixtures
  return extensions;
}

}  // namespace unfurl::test
