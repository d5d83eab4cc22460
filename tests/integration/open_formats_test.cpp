// Opening every shipped format with the real tools and the real binary:
// an archive made by a real archiver from a tree of hostile names is opened
// with `unfurl --terminal`, and the directory it prints must hold the same
// tree byte for byte. Damaged archives must fail loudly, and members named
// "../x", "/x" or reached through a symlink must stay inside the extraction
// directory.
//
// Formats and what their samples leave out (the tool cannot store it):
//   .tar.* .tar            tar --format=gnu + gzip/bzip2/xz/lzma/zstd/lzip/lz4/compress: everything
//   .gz .bz2 .xz .lzma .zst .lz .lz4 .Z   the compressor, one file of binary data
//   .zip .jar              zip -r -y: everything
//   .7z                    7z a -snl: everything
//   .rar                   no Debian tool writes RAR: the fixtures in tests/fixtures (RAR 3, RAR 5, RAR 5 solid)
//   .cab                   gcab: files only (no empty directories, no links), names in a
//                          Windows code page or UTF-8 (no FF FE bytes), "\" is a separator
//   .iso                   genisoimage -R (Rock Ridge): everything
//   .deb                   dpkg-deb -b: no control characters in names
//   .rpm                   rpmbuild (package rpm): no control characters, UTF-8 names only;
//                          skipped, saying so, when rpmbuild is not installed
//   .cpio                  cpio -o -H newc: everything
//   .lzh .lha              no Debian tool but the Java jlha writes LHA: this file's own
//                          writer (stored -lh0- members, level-2 headers, links as
//                          LHA for UNIX stores them); "\" is a separator
//   .arj                   arj a -r: no empty directories, no links, no hidden files (arj
//                          stalls on them)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/property_list.h"
#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {

// The old and encoded formats, sampled (or said to be unsampleable) in
// legacy_formats_test.cpp.
std::vector<std::string> legacyFormatExtensions();
// The formats sampled (or said to be unsampleable) in reach_formats_test.cpp
// and split_volumes_test.cpp.
std::vector<std::string> reachFormatExtensions();
std::vector<std::string> splitVolumeExtensions();

namespace {

const std::string kFixtures = std::string(UNFURL_FIXTURES_DIR);
const std::string kResources = std::string(UNFURL_SOURCE_DIR) + "/resources";

// A name that breaks every naive quoting: leading dash, both quotes, $, a
// backquote, glob characters, a placeholder and a newline.
const std::string kHostileArchiveStem = "-dash 'single' \"double\" $HOME `b` *?[x] %%TEMPORARY_DIRECTORY%%\nline";

std::string lastComponent(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// ---- an LHA writer: stored members with level-2 headers ------------------

std::uint16_t crc16(const std::string& data, std::uint16_t crc = 0) {
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

/// One header and its data: level 2 (16-bit sizes) or level 3 (32-bit
/// sizes, what LHA for UNIX writes with -o7 / Unix LHA 1.14i's "level 3");
/// `name` absent for a directory or a link whose whole path is in
/// `directory`.
std::string lhaHeader(const std::string& directory, const std::optional<std::string>& name, const std::string& data,
                      const std::string& method, unsigned mode, int level) {
  const std::size_t sizeBytes = level == 3 ? 4 : 2;
  auto putSize = [level](std::string& out, std::size_t value) {
    if (level == 3) {
      put32(out, static_cast<std::uint32_t>(value));
    } else {
      put16(out, static_cast<unsigned>(value));
    }
  };
  std::vector<std::pair<unsigned char, std::string>> extended;
  extended.push_back({0x00, std::string(2, '\0')});  // header CRC, filled in below
  if (name) extended.push_back({0x01, *name});
  if (!directory.empty()) {
    std::string separated = directory;
    std::replace(separated.begin(), separated.end(), '/', '\xff');
    extended.push_back({0x02, separated + '\xff'});
  }
  std::string modeBytes;
  put16(modeBytes, mode);
  extended.push_back({0x50, modeBytes});

  std::string body;
  for (std::size_t i = 0; i < extended.size(); ++i) {
    body.push_back(static_cast<char>(extended[i].first));
    body += extended[i].second;
    putSize(body, i + 1 < extended.size() ? extended[i + 1].second.size() + 1 + sizeBytes : 0);
  }
  const std::size_t fixed = level == 3 ? 24 + 4 + 4 : 26;
  std::size_t total = fixed + body.size();
  bool pad = level == 2 && (total & 0xff) == 0;  // a size ending in a zero byte would read as the end mark
  if (pad) ++total;
  std::string header;
  if (level == 3) {
    put16(header, 4);  // the word size of level 3
  } else {
    put16(header, static_cast<unsigned>(total));
  }
  header += method;
  put32(header, static_cast<std::uint32_t>(data.size()));
  put32(header, static_cast<std::uint32_t>(data.size()));
  put32(header, 1700000000);  // time stamp
  header.push_back('\x20');
  header.push_back(static_cast<char>(level));
  put16(header, crc16(data));
  header.push_back('U');
  if (level == 3) put32(header, static_cast<std::uint32_t>(total));
  putSize(header, extended[0].second.size() + 1 + sizeBytes);
  const std::size_t crcAt = header.size() + 1;
  header += body;
  if (pad) header.push_back('\0');
  std::uint16_t crc = crc16(header);
  header[crcAt] = static_cast<char>(crc & 0xff);
  header[crcAt + 1] = static_cast<char>(crc >> 8);
  return header + data;
}

/// One member: a file (method -lh0-) or, with `isDirectory`, a directory
/// (-lhd-). `directory` uses "/" and may hold ".." or start with "/".
std::string lhaMember(const std::string& directory, const std::string& name, const std::string& data,
                      bool isDirectory, int level = 2) {
  return lhaHeader(directory, isDirectory ? std::nullopt : std::optional<std::string>(name), data,
                   isDirectory ? "-lhd-" : "-lh0-", isDirectory ? 040755 : 0100644, level);
}

/// A symbolic link as LHA for UNIX stores it: "PATH|TARGET" split at its
/// last "/" into the directory and the name, so "dir/l" to "../file" is
/// the directory "dir/l|.." and the name "file".
std::string lhaLink(const std::string& path, const std::string& target, int level = 2) {
  const std::string whole = path + "|" + target;
  const std::size_t slash = whole.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : whole.substr(0, slash);
  const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  return lhaHeader(directory, name, "", "-lhd-", 0120777, level);
}

std::string lhaArchive(const std::vector<TreeEntry>& entries) {
  std::string archive;
  for (const TreeEntry& entry : entries) {
    std::size_t slash = entry.path.find_last_of('/');
    std::string directory = slash == std::string::npos ? "" : entry.path.substr(0, slash);
    std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    if (entry.kind == TreeEntry::Kind::Directory) {
      archive += lhaMember(entry.path, "", "", true);
    } else if (entry.kind == TreeEntry::Kind::File) {
      archive += lhaMember(directory, name, entry.data, false);
    } else {
      archive += lhaLink(entry.path, entry.data);
    }
  }
  return archive + '\0';
}

// ---- samples --------------------------------------------------------------

struct BuildContext {
  std::vector<TreeEntry> entries;  ///< the tree below `source`
  std::string source;              ///< the tree, made already
  std::string scratch;             ///< an empty directory for the builder's own files
  std::string archive;             ///< where to write the sample (a plain name)
  std::string finalName;           ///< the name the sample will have when opened
  std::string extension;
};

/// Writes the sample; returns the directory holding what opening it must give.
using Builder = std::function<std::string(const BuildContext&)>;

Builder tarBuilder(std::vector<std::string> compressor) {
  return [compressor](const BuildContext& c) {
    std::string tar = runSampleTool(withArguments({"tar", "--format=gnu", "-c", "-f", "-", "--"}, listDirectory(c.source)),
                           c.source);
    writeFile(c.archive, compressor.empty() ? tar : runSampleTool(compressor, {}, tar));
    return c.source;
  };
}

Builder singleFileBuilder(std::vector<std::string> compressor) {
  return [compressor](const BuildContext& c) {
    std::string data = binaryContent(50000);
    writeFile(c.archive, runSampleTool(compressor, {}, data));
    std::string expected = c.scratch + "/expected";
    makeDirectories(expected);
    writeFile(expected + "/" + c.finalName.substr(0, c.finalName.size() - c.extension.size()), data);
    return expected;
  };
}

std::string buildZip(const BuildContext& c) {
  runSampleTool(withArguments({"zip", "-q", "-r", "-y", "-nw", c.archive, "--"}, listDirectory(c.source)), c.source);
  return c.source;
}

std::string build7z(const BuildContext& c) {
  runSampleTool(withArguments({"7z", "a", "-t7z", "-snl", "-spd", "-bso0", "-bsp0", "--", c.archive}, listDirectory(c.source)),
       c.source);
  return c.source;
}

std::string buildCab(const BuildContext& c) {
  std::vector<std::string> files;
  for (const TreeEntry& entry : c.entries) {
    if (entry.kind == TreeEntry::Kind::File) files.push_back(entry.path);
  }
  runSampleTool(withArguments({"gcab", "-c", c.archive, "--"}, files), c.source);
  return c.source;
}

std::string buildIso(const BuildContext& c) {
  runSampleTool({"genisoimage", "-quiet", "-R", "-o", c.archive, c.source});
  return c.source;
}

std::string buildDeb(const BuildContext& c) {
  // The package's files are the tree itself; DEBIAN/ is part of what
  // dpkg-deb -R gives back.
  makeDirectories(c.source + "/DEBIAN");
  writeFile(c.source + "/DEBIAN/control",
            "Package: unfurl-sample\nVersion: 1.0\nArchitecture: all\nMaintainer: Unfurl Tests <tests@example.org>\n"
            "Description: sample for the unfurl tests\n");
  runSampleTool({"dpkg-deb", "--root-owner-group", "-Zxz", "-b", c.source, c.archive});
  return c.source;
}

std::string buildRpm(const BuildContext& c) {
  std::string top = c.scratch + "/rpmbuild";
  makeDirectories(top);
  writeFile(top + "/sample.spec",
            "Name: unfurl-sample\nVersion: 1\nRelease: 1\nSummary: sample for the unfurl tests\nLicense: CC0\n"
            "BuildArch: noarch\n%description\nsample\n%install\nmkdir -p %{buildroot}/sample\n"
            "cp -a %{_sourcedir}/. %{buildroot}/sample/\n%files\n/sample\n");
  ProcessOptions options;
  options.environment = {{"HOME", top}};
  ProcessResult result = runProcess({"rpmbuild", "-bb", "--quiet", "--define", "_topdir " + top, "--define",
                                     "_sourcedir " + c.source, "--define", "_rpmdir " + top + "/out", "--define",
                                     "__os_install_post %{nil}", "--define", "_build_id_links none",
                                     top + "/sample.spec"},
                                    options);
  if (result.exitStatus != 0) throw std::runtime_error("rpmbuild failed\n" + result.describe());
  writeFile(c.archive, readFile(top + "/out/noarch/unfurl-sample-1-1.noarch.rpm"));
  std::string expected = c.scratch + "/expected";
  makeTree(expected + "/sample", c.entries);
  return expected;
}

// A package whose lead names a signature type rpm2cpio calls illegal (9,
// not 5: a header), as some old or odd packagers wrote: the payload is
// whole, and bsdtar, which skips the signature, reads it.
std::string buildRpmWithIllegalSignature(const BuildContext& c) {
  std::string expected = buildRpm(c);
  std::string package = readFile(c.archive);
  package[78] = '\0';
  package[79] = '\x09';
  writeFile(c.archive, package);
  return expected;
}

std::string buildCpio(const BuildContext& c) {
  std::string names;
  for (const std::string& path : listTree(c.source)) names += path + '\0';
  writeFile(c.archive, runSampleTool({"cpio", "-o", "-0", "-H", "newc", "--quiet"}, c.source, names));
  return c.source;
}

std::string buildLha(const BuildContext& c) {
  writeFile(c.archive, lhaArchive(c.entries));
  return c.source;
}

std::string buildArj(const BuildContext& c) {
  runSampleTool({"arj", "a", "-r", "-y", "-i", c.archive, "*"}, c.source);
  return c.source;
}

Builder rarFixture(const std::string& fixture) {
  return [fixture](const BuildContext& c) {
    writeFile(c.archive, readFile(kFixtures + "/rar/" + fixture));
    std::string expected = c.scratch + "/expected";
    makeDirectories(expected);
    writeFile(expected + "/testfile.txt", readFile(kFixtures + "/rar/testfile.txt"));
    return expected;
  };
}

struct OpenCase {
  std::string name;       ///< for the test's name
  std::string extension;  ///< as in filesConfig.plist
  Builder build;
  TreeFeatures features;
  std::string needs;  ///< a tool that may be missing: the case is then skipped, naming it

  OpenCase(std::string n, std::string e, Builder b, TreeFeatures f = {}, std::string needed = {})
      : name(std::move(n)), extension(std::move(e)), build(std::move(b)), features(f), needs(std::move(needed)) {}
};

TreeFeatures without(std::function<void(TreeFeatures&)> change) {
  TreeFeatures features;
  change(features);
  return features;
}

const std::vector<OpenCase>& openCases() {
  static const std::vector<OpenCase> cases = [] {
    TreeFeatures cab = without([](TreeFeatures& f) {
      f.emptyDirectories = f.symlinks = f.nonUtf8 = f.backslashes = false;
    });
    TreeFeatures noControl = without([](TreeFeatures& f) { f.controlCharacters = false; });
    TreeFeatures rpm = without([](TreeFeatures& f) { f.controlCharacters = f.nonUtf8 = false; });
    TreeFeatures lha = without([](TreeFeatures& f) { f.backslashes = false; });
    TreeFeatures arj = without([](TreeFeatures& f) { f.emptyDirectories = f.symlinks = f.hiddenFiles = false; });
    return std::vector<OpenCase>{
        {"TarGz", ".tar.gz", tarBuilder({"gzip", "-c"})},
        {"Tgz", ".tgz", tarBuilder({"gzip", "-c"})},
        {"TarBz2", ".tar.bz2", tarBuilder({"bzip2", "-c"})},
        {"Tbz2", ".tbz2", tarBuilder({"bzip2", "-c"})},
        {"Tbz", ".tbz", tarBuilder({"bzip2", "-c"})},
        {"TarXz", ".tar.xz", tarBuilder({"xz", "-c"})},
        {"Txz", ".txz", tarBuilder({"xz", "-c"})},
        {"TarLzma", ".tar.lzma", tarBuilder({"xz", "--format=lzma", "-c"})},
        {"TarZst", ".tar.zst", tarBuilder({"zstd", "-q", "-c"})},
        {"Tzst", ".tzst", tarBuilder({"zstd", "-q", "-c"})},
        {"TarLz", ".tar.lz", tarBuilder({"lzip", "-c"})},
        {"TarLz4", ".tar.lz4", tarBuilder({"lz4", "-q", "-c"})},
        {"TarZ", ".tar.Z", tarBuilder({"compress", "-c"})},
        {"Taz", ".taz", tarBuilder({"compress", "-c"})},
        {"Tar", ".tar", tarBuilder({})},
        {"Gz", ".gz", singleFileBuilder({"gzip", "-c"})},
        {"Bz2", ".bz2", singleFileBuilder({"bzip2", "-c"})},
        {"Xz", ".xz", singleFileBuilder({"xz", "-c"})},
        {"Lzma", ".lzma", singleFileBuilder({"xz", "--format=lzma", "-c"})},
        {"Zst", ".zst", singleFileBuilder({"zstd", "-q", "-c"})},
        {"Lz", ".lz", singleFileBuilder({"lzip", "-c"})},
        {"Lz4", ".lz4", singleFileBuilder({"lz4", "-q", "-c"})},
        {"Z", ".Z", singleFileBuilder({"compress", "-c"})},
        {"Zip", ".zip", buildZip},
        {"Jar", ".jar", buildZip},
        {"SevenZip", ".7z", build7z},
        {"Rar3", ".rar", rarFixture("testfile.rar3.rar")},
        {"Rar5", ".rar", rarFixture("testfile.rar5.rar")},
        {"Rar5Solid", ".rar", rarFixture("testfile.rar5.solid.rar")},
        {"Cab", ".cab", buildCab, cab},
        {"Iso", ".iso", buildIso},
        {"Deb", ".deb", buildDeb, noControl},
        {"Rpm", ".rpm", buildRpm, rpm, "rpmbuild"},
        {"RpmIllegalSignature", ".rpm", buildRpmWithIllegalSignature, rpm, "rpmbuild"},
        {"Cpio", ".cpio", buildCpio},
        {"Lzh", ".lzh", buildLha, lha},
        {"Lha", ".lha", buildLha, lha},
        {"Arj", ".arj", buildArj, arj},
    };
  }();
  return cases;
}

const OpenCase& openCase(const std::string& name) {
  for (const OpenCase& c : openCases()) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no open case " + name);
}

/// Makes the sample of `c` holding `entries` in `root` under the name
/// `finalName`; returns the archive's path and the directory that opening it
/// must give.
std::pair<std::string, std::string> makeSampleOf(const OpenCase& c, const std::string& root,
                                                 const std::string& finalName, const std::vector<TreeEntry>& entries) {
  BuildContext context;
  context.entries = entries;
  context.source = root + "/source";
  context.scratch = root + "/scratch";
  context.extension = c.extension;
  context.finalName = finalName;
  makeDirectories(root + "/archives");
  makeDirectories(context.scratch);
  makeTree(context.source, context.entries);
  // Built under a plain name (some archivers read wildcards in their own
  // archive argument), then renamed: the name is unfurl's problem, not the
  // archiver's.
  context.archive = root + "/archives/build" + c.extension;
  std::string expected = c.build(context);
  std::string archive = root + "/archives/" + finalName;
  if (::rename(context.archive.c_str(), archive.c_str()) != 0) throw std::runtime_error("rename failed");
  return {archive, expected};
}

std::pair<std::string, std::string> makeSample(const OpenCase& c, const std::string& root, const std::string& finalName) {
  return makeSampleOf(c, root, finalName, hostileTree(c.features));
}

using Opened = OpenedArchive;

void expectOpensTo(const std::string& root, const std::string& archive, const std::string& expected) {
  Opened opened = openWithUnfurl(root, archive);
  ASSERT_EQ(opened.result.exitStatus, 0) << "opening " << printable(archive) << "\n" << opened.result.describe();
  std::string temp = root + "/unfurl-temp/";
  ASSERT_EQ(opened.directory.compare(0, temp.size(), temp), 0)
      << "the printed directory is not inside TempFilesDirectory\n" << opened.result.describe();
  ASSERT_TRUE(isDirectory(opened.directory)) << opened.result.describe();
  EXPECT_EQ(compareTrees(expected, opened.directory), "") << "opening " << printable(archive);
}

class OpenFormat : public ::testing::TestWithParam<OpenCase> {
 protected:
  void SetUp() override {
    if (!GetParam().needs.empty() && findOnPath(GetParam().needs).empty()) {
      GTEST_SKIP() << GetParam().extension << " not sampled: " << GetParam().needs
                   << " is not installed (Debian package rpm)";
    }
  }
};

TEST_P(OpenFormat, UnpacksTheSampleByteForByte) {
  TempDir root;
  auto [archive, expected] = makeSample(GetParam(), root.path(), "sample" + GetParam().extension);
  expectOpensTo(root.path(), archive, expected);
}

TEST_P(OpenFormat, OpensAnArchiveWithAHostileName) {
  TempDir root;
  auto [archive, expected] = makeSample(GetParam(), root.path(), kHostileArchiveStem + GetParam().extension);
  // Beside it, archives whose names "*?[x]" in the hostile name matches,
  // as a shell glob and as 7-Zip's wildcard (where "[x]" is literal): a tool
  // that expands wildcards in its archive argument unpacks those too.
  for (const char* match : {"ANYzx", "ANYz[x]"}) {
    std::string decoyName = kHostileArchiveStem;
    decoyName.replace(decoyName.find("*?[x]"), 5, match);
    TempDir decoy;
    std::string decoyArchive =
        makeSampleOf(GetParam(), decoy.path(), decoyName + GetParam().extension,
                     {{TreeEntry::Kind::File, "decoy.txt", "from the archive beside\n"}})
            .first;
    ASSERT_EQ(::rename(decoyArchive.c_str(), (root / "archives/" + decoyName + GetParam().extension).c_str()), 0);
  }
  expectOpensTo(root.path(), archive, expected);
}

INSTANTIATE_TEST_SUITE_P(ShippedFormats, OpenFormat, ::testing::ValuesIn(openCases()),
                         [](const ::testing::TestParamInfo<OpenCase>& test) { return test.param.name; });

// ---- damaged archives -------------------------------------------------------

struct DamageCase {
  std::string caseName;  ///< an OpenCase
  bool truncate;         ///< cut to half; otherwise the file holds text, not an archive
};

class DamagedArchive : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchive, FailsAndNamesTheArchive) {
  const OpenCase& c = openCase(GetParam().caseName);
  if (!c.needs.empty() && findOnPath(c.needs).empty()) GTEST_SKIP() << c.needs << " is not installed";
  TempDir root;
  std::string name = "damaged" + c.extension;
  std::string archive;
  if (GetParam().truncate) {
    archive = makeSample(c, root.path(), name).first;
    std::string data = readFile(archive);
    writeFile(archive, data.substr(0, data.size() / 2));
  } else {
    makeDirectories(root / "archives");
    archive = root / "archives" + "/" + name;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "This is a letter, not an archive.\n";
    writeFile(archive, text);
  }
  Opened opened = openWithUnfurl(root.path(), archive);
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err.find(name), std::string::npos)
      << "standard error should name " << name << "\n" << opened.result.describe();
}

std::vector<DamageCase> damageCases() {
  std::vector<DamageCase> cases;
  // Not a single format may take a text file for an (empty) archive.
  std::set<std::string> seen;
  for (const OpenCase& c : openCases()) {
    if (seen.insert(c.extension).second) cases.push_back({c.name, false});
  }
  // Cut short. Not here: compress (LZW has no end mark or checksum), plain
  // tar cut at a record boundary (reads as a complete archive), and ISO
  // images (the cut falls in the padding at the end).
  for (const char* name : {"TarGz", "TarBz2", "TarXz", "TarZst", "TarLz", "TarLz4", "Gz", "Bz2", "Xz", "Lzma", "Zst",
                           "Lz", "Lz4", "Zip", "SevenZip", "Rar5", "Cab", "Deb", "Rpm", "Cpio", "Lzh", "Arj"}) {
    cases.push_back({name, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ShippedFormats, DamagedArchive, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& test) {
                           return test.param.caseName + (test.param.truncate ? "Truncated" : "NotAnArchive");
                         });

// ---- members that point outside ----------------------------------------------

// Members "../../../escaped-dotdot.txt" (three levels up from the
// extraction directory is the test's root), "<root>/abs/escaped-absolute.txt"
// and "link/escaped-through-link.txt" behind a member "link" -> <root>/outside.
// Whether the tool refuses, strips or renames them, nothing may land outside
// <TempFilesDirectory>/unfurl_N/U_<name>_N.
struct EscapeCase {
  std::string name;
  std::string extension;
  std::function<void(const std::string& directory, const std::vector<std::string>& members, const std::string& archive)>
      build;
};

void expectNothingEscaped(const std::string& root, const ProcessResult& result) {
  EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.describe();
  std::string temp = root + "/unfurl-temp/";
  for (const std::string& path : listTree(root)) {
    if (lastComponent(path).rfind("escaped", 0) != 0) continue;
    std::string full = root + "/" + path;
    bool inside = false;
    if (full.compare(0, temp.size(), temp) == 0) {
      std::string rest = full.substr(temp.size());
      std::size_t first = rest.find('/');
      inside = rest.rfind("unfurl_", 0) == 0 && first != std::string::npos &&
               rest.compare(first + 1, 2, "U_") == 0 && rest.find('/', first + 1) != std::string::npos;
    }
    EXPECT_TRUE(inside) << "a member escaped the extraction directory: " << printable(full) << "\n"
                        << result.describe();
  }
  EXPECT_TRUE(listDirectory(root + "/outside").empty()) << "a member was written through a link\n"
                                                        << result.describe();
}

bool isLinkMember(const std::string& member) { return member == "link" || member.rfind("link/", 0) == 0; }

const std::vector<EscapeCase>& escapeCases() {
  static const std::vector<EscapeCase> cases{
      {"Tar", ".tar",
       [](const std::string& directory, const std::vector<std::string>& members, const std::string& archive) {
         runSampleTool(withArguments({"tar", "--format=gnu", "-P", "-c", "-f", archive, "--"}, members), directory);
       }},
      {"Zip", ".zip",
       [](const std::string& directory, const std::vector<std::string>& members, const std::string& archive) {
         // zip -y stores the link as a link (and strips "../" and "/"), 7z -spf
         // adds the members with "../" and "/" as they are.
         std::vector<std::string> linked, named;
         for (const std::string& member : members) (isLinkMember(member) ? linked : named).push_back(member);
         runSampleTool(withArguments({"zip", "-q", "-y", archive, "--"}, linked), directory);
         runSampleTool(withArguments({"7z", "a", "-tzip", "-spf", "-spd", "-bso0", "-bsp0", "--", archive}, named), directory);
       }},
      // 7z cannot store a file behind a link it stores as a link: no link here.
      {"SevenZip", ".7z",
       [](const std::string& directory, const std::vector<std::string>& members, const std::string& archive) {
         std::vector<std::string> named;
         for (const std::string& member : members) {
           if (!isLinkMember(member)) named.push_back(member);
         }
         runSampleTool(withArguments({"7z", "a", "-t7z", "-spf", "-spd", "-bso0", "-bsp0", "--", archive}, named), directory);
       }},
      {"Cpio", ".cpio",
       [](const std::string& directory, const std::vector<std::string>& members, const std::string& archive) {
         std::string names;
         for (const std::string& member : members) names += member + '\0';
         writeFile(archive, runSampleTool({"cpio", "-o", "-0", "-H", "newc", "--quiet"}, directory, names));
       }},
  };
  return cases;
}

class EscapingMember : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapingMember, StaysInsideTheExtractionDirectory) {
  TempDir root;
  std::string work = root / "build/a/b/c";
  makeDirectories(work);
  makeDirectories(root / "abs");
  makeDirectories(root / "outside");
  writeFile(work + "/ok.txt", "harmless\n");
  writeFile(root / "build/escaped-dotdot.txt", "dot dot\n");
  writeFile(root / "abs/escaped-absolute.txt", "absolute\n");
  writeFile(root / "outside/escaped-through-link.txt", "through a link\n");
  ASSERT_EQ(::symlink((root / "outside").c_str(), (work + "/link").c_str()), 0);
  std::string archive = root / "evil" + GetParam().extension;
  GetParam().build(work,
                   {"ok.txt", "../../../escaped-dotdot.txt", root / "abs/escaped-absolute.txt", "link",
                    "link/escaped-through-link.txt"},
                   archive);
  // The originals go: from now on any "escaped*" file outside the
  // extraction directory was written by the unpacking.
  ASSERT_TRUE(removeTree(root / "build"));
  ASSERT_TRUE(removeTree(root / "abs/escaped-absolute.txt"));
  ASSERT_TRUE(removeTree(root / "outside/escaped-through-link.txt"));

  Opened opened = openWithUnfurl(root.path(), archive);
  expectNothingEscaped(root.path(), opened.result);
}

INSTANTIATE_TEST_SUITE_P(ShippedFormats, EscapingMember, ::testing::ValuesIn(escapeCases()),
                         [](const ::testing::TestParamInfo<EscapeCase>& test) { return test.param.name; });

TEST(EscapingMember, LhaDirectoriesWithDotDotOrARootStayInside) {
  TempDir root;
  makeDirectories(root / "outside");
  std::string archive = root / "evil.lzh";
  writeFile(archive, lhaMember("", "ok.txt", "harmless\n", false) +
                         lhaMember("../../..", "escaped-dotdot.txt", "dot dot\n", false) +
                         lhaMember(root / "abs", "escaped-absolute.txt", "absolute\n", false) + '\0');
  Opened opened = openWithUnfurl(root.path(), archive);
  expectNothingEscaped(root.path(), opened.result);
}

// A link up a level ("dir/l" to "../top.txt", stored as the directory
// "dir/l|.." and the name "top.txt"), directory entries, and the same
// archive with level-3 headers: the tree as stored. (7-Zip made the link a
// folder "l|..", and read no level-3 header.)
TEST(LhaArchive, LinksDirectoriesAndLevelThreeHeadersComeOutAsStored) {
  for (const int level : {2, 3}) {
    SCOPED_TRACE("header level " + std::to_string(level));
    TempDir root;
    const std::vector<TreeEntry> tree{{TreeEntry::Kind::Directory, "dir", ""},
                                      {TreeEntry::Kind::File, "dir/inner.txt", "inner\n"},
                                      {TreeEntry::Kind::Symlink, "dir/l", "../top.txt"},
                                      {TreeEntry::Kind::Directory, "dir/empty", ""},
                                      {TreeEntry::Kind::File, "top.txt", "top\n"}};
    makeTree(root / "expected", tree);
    std::string archive;
    for (const TreeEntry& entry : tree) {
      const std::size_t slash = entry.path.find_last_of('/');
      const std::string directory = slash == std::string::npos ? "" : entry.path.substr(0, slash);
      if (entry.kind == TreeEntry::Kind::Directory) archive += lhaMember(entry.path, "", "", true, level);
      if (entry.kind == TreeEntry::Kind::File) {
        archive += lhaMember(directory, lastComponent(entry.path), entry.data, false, level);
      }
      if (entry.kind == TreeEntry::Kind::Symlink) archive += lhaLink(entry.path, entry.data, level);
    }
    writeFile(root / "sample.lzh", archive + '\0');
    Opened opened = openWithUnfurl(root.path(), root / "sample.lzh");
    ASSERT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
    EXPECT_EQ(compareTrees(root / "expected", opened.directory), "");
  }
}

// A member below a stored link: nothing is written through it, and the
// run fails saying so.
TEST(LhaArchive, AMemberBelowAStoredLinkIsNotWrittenThroughIt) {
  TempDir root;
  makeDirectories(root / "outside");
  writeFile(root / "through.lzh", lhaLink("lnk", root / "outside") +
                                      lhaMember("lnk", "through.txt", "written through\n", false) + '\0');
  Opened opened = openWithUnfurl(root.path(), root / "through.lzh");
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err.find("lnk/through.txt"), std::string::npos) << opened.result.describe();
  EXPECT_FALSE(pathExists(root / "outside/through.txt"));
}

// A member cut short fails, with lhasa's words on standard error.
TEST(LhaArchive, ACutMemberFailsWithTheToolsWords) {
  TempDir root;
  const std::string whole = lhaMember("", "a.txt", binaryContent(3000), false) + '\0';
  writeFile(root / "cut.lzh", whole.substr(0, whole.size() - 1000));
  Opened opened = openWithUnfurl(root.path(), root / "cut.lzh");
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err.find("a.txt"), std::string::npos) << opened.result.describe();
}

// ---- the shipped configuration itself ---------------------------------------

std::vector<std::string> stringsOf(const PlistValue* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (value->isString()) out.push_back(value->string());
  if (value->isArray()) {
    for (const PlistValue& item : value->array()) {
      if (item.isString()) out.push_back(item.string());
    }
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

/// Checks that `command` runs its programs through exactly the declared
/// wrapped programs, and that each of them is installed.
void expectWrappedProgramsConsistent(const std::string& where, const std::string& command,
                                     const std::vector<std::string>& programs) {
  std::set<std::string> declared;
  for (const std::string& program : programs) {
    declared.insert(upper(program));
    EXPECT_NE(command.find("%%WRAPPED_PROGRAM_" + upper(program) + "%%"), std::string::npos)
        << where << ": declares " << program << " but never runs it";
    // A helper the bundle carries runs from there.
    const bool bundled = pathExists(std::string(UNFURL_BUNDLE_DIR) + "/Resources/" + program);
    EXPECT_TRUE(bundled || !findOnPath(program).empty())
        << where << ": " << program << " is not installed (scripts/install-deps --test must install it)";
  }
  const std::string prefix = "%%WRAPPED_PROGRAM_";
  for (std::size_t at = command.find(prefix); at != std::string::npos; at = command.find(prefix, at + 1)) {
    std::size_t end = command.find("%%", at + prefix.size());
    ASSERT_NE(end, std::string::npos) << where;
    std::string name = command.substr(at + prefix.size(), end - at - prefix.size());
    EXPECT_TRUE(declared.count(name)) << where << ": runs " << name << " without declaring it";
  }
}

TEST(ShippedFilesConfig, EveryEntryIsWellFormedAndReachable) {
  Result<PlistValue> config = readPropertyListFile(kResources + "/filesConfig.plist");
  ASSERT_TRUE(config) << config.status().describe();
  ASSERT_TRUE(config->isArray());
  std::vector<std::string> earlier;
  for (const PlistValue& entry : config->array()) {
    std::vector<std::string> extensions = stringsOf(entry.objectForKey("file_extension"));
    ASSERT_FALSE(extensions.empty()) << describePropertyList(entry);
    const std::string where = extensions.front();
    const std::string* command = entry.stringForKey("command");
    ASSERT_NE(command, nullptr) << where;
    EXPECT_NE(command->find("%%FILE%%"), std::string::npos) << where;
    EXPECT_NE(command->find("%%TEMPORARY_DIRECTORY%%"), std::string::npos) << where;
    EXPECT_NE(entry.objectForKey("Comments"), nullptr) << where << ": no Comments";
    // The programs are run by the command or by the password command.
    const std::string* passwordCommand = entry.stringForKey("password_command");
    expectWrappedProgramsConsistent(where, *command + (passwordCommand ? "\n" + *passwordCommand : ""),
                                    stringsOf(entry.objectForKey("wrapped_programs")));
    for (std::size_t i = 0; i < extensions.size(); ++i) {
      const std::string& extension = extensions[i];
      EXPECT_TRUE(extension.size() > 1 && extension[0] == '.') << where << ": " << extension;
      // An extension that ends in one matched before it is never the one used.
      auto shadows = [&](const std::string& shorter) {
        return extension.size() >= shorter.size() &&
               extension.compare(extension.size() - shorter.size(), shorter.size(), shorter) == 0;
      };
      for (const std::string& before : earlier) {
        EXPECT_FALSE(shadows(before)) << extension << " is hidden by the earlier entry for " << before;
      }
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(shadows(extensions[j])) << extension << " is hidden by " << extensions[j] << " before it";
      }
    }
    earlier.insert(earlier.end(), extensions.begin(), extensions.end());
  }
  for (const char* required : {".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tbz", ".tar.xz", ".txz", ".tar.zst", ".tzst",
                               ".tar.lz", ".tar.Z", ".taz", ".tar", ".gz", ".bz2", ".xz", ".zst", ".lz", ".lz4", ".Z",
                               ".zip", ".jar", ".7z", ".rar", ".cab", ".iso", ".deb", ".rpm", ".cpio", ".lzh", ".lha",
                               ".arj",
                               // the rest of the extensions declared to the desktop
                               ".gnutar", ".compressed", ".hqx", ".bin", ".macbin", ".cpt", ".sit", ".gsm", ".asc",
                               ".zoo", ".arc", ".uu", ".uue", ".mime", ".pit", ".z", ".tar-z", ".tar-gz", ".xx", ".xxe",
                               ".b64"}) {
    EXPECT_NE(std::find(earlier.begin(), earlier.end(), required), earlier.end()) << "no entry opens " << required;
  }
  // Every shipped extension has a sample in the table above.
  std::set<std::string> sampled;
  for (const OpenCase& c : openCases()) sampled.insert(c.extension);
  for (const std::string& extension : legacyFormatExtensions()) sampled.insert(extension);
  for (const std::string& extension : reachFormatExtensions()) sampled.insert(extension);
  for (const std::string& extension : splitVolumeExtensions()) sampled.insert(extension);
  for (const std::string& extension : earlier) {
    EXPECT_TRUE(sampled.count(extension))
        << extension << " is shipped but neither openCases() nor legacy_formats_test.cpp covers it";
  }
}

}  // namespace
}  // namespace unfurl::test
