// Opening the comic-book archives, the zips under other names, the disk and
// file-system images, the Windows images and the compressors of their own,
// with samples their own Debian tools make, through the real
// `unfurl --terminal`: the directory it prints must hold what went in,
// byte for byte, and a cut or foreign file of each type must fail with a
// report naming it.
//
// What the samples are made with, and what they leave out:
//   .cbz .apk .xpi .whl .epub .ipa .war .ear .nupkg .vsix   zip -r -y: everything
//   .crx                  zip -r -y behind a Chrome extension's "Cr24" header (version 3,
//                         a key and a signature of made-up bytes)
//   .exe                  a DOS stub with a zip after it, fixed up by zip -A (a
//                         self-extracting zip)
//   .cb7                  7z a -snl: everything
//   .cbt                  tar --format=gnu: everything
//   .cbr                  the RAR fixtures in tests/fixtures (no Debian tool writes RAR)
//   .tar.lzo .tzo .tar.lrz .tar.bz3 .tar.br .tlz   tar + lzop / lrzip / bzip3 / brotli /
//                         LZMA and lzip: everything
//   .lzo .lrz .rz .bz3 .br   the compressor, one file of binary data
//   .a .ar                GNU ar: plain files in one directory (ar keeps no paths)
//   .udf                  genisoimage -udf: no links (7-Zip writes UDF links as empty
//                         files), no ; * ? \ or control characters (written as "_")
//   .cramfs               mkfs.cramfs: everything
//   .vhd .vhdx .vmdk      qemu-img around a SquashFS image (gzip): what 7-Zip finds inside
//   .wim .esd .swm        wimlib-imagex capture (--solid for .esd; split for .swm), and
//                         with --unix-data (owners, modes, an extended attribute)
//   .squashfs .sfs .snap  mksquashfs, with its default gzip and with lz4
//   .zpaq                 zpaq add: no links (zpaq stores none), no backslashes (separators to zpaq)
//   .exe                  also an NSIS installer made by makensis: the files it installs
//   .msi                  wixl: the files of its cabinet, under their file keys
//   .chm                  chmcmd (Free Pascal): the pages (with the help file's own streams)
//   .adf                  this file's own writer of an AmigaDOS (OFS) floppy: names
//                         without "/" or ":"
//   .xar .pkg             this file's own xar writer (Debian 12 has no xar): zlib data
//   .dmg                  this file's own UDIF writer (zlib chunks) around a SquashFS
//   .dms                  this file's own DMS writer (stored tracks) around that floppy
//   .alz                  this file's own ALZip writer (stored members)
// Not sampled, said so below: .cba .ace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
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
std::vector<std::string> reachFormatExtensions();

namespace {

using Opened = OpenedArchive;

const std::string kFixtures = std::string(UNFURL_FIXTURES_DIR);

// Leading dash, both quotes, $, a backquote, glob characters, a placeholder
// and a newline.
const std::string kHostileStem = "-dash 'single' \"double\" $HOME `b` *?[x] %%TEMPORARY_DIRECTORY%%\nline";

struct Sample {
  std::string source;    ///< the tree, made already
  std::string scratch;   ///< an empty directory for the builder's own files
  std::string archive;   ///< where to write the sample (a plain name)
  std::string finalName; ///< the name it will be opened under
  std::string extension;
};

/// Writes the sample; returns the directory holding what opening it must give.
using Builder = std::function<std::string(const Sample&)>;

std::string tarOf(const std::string& source) {
  return runSampleTool(withArguments({"tar", "--format=gnu", "-c", "-f", "-", "--"}, listDirectory(source)), source);
}

Builder tarThrough(std::vector<std::string> compressor) {
  return [compressor](const Sample& s) {
    const std::string tar = tarOf(s.source);
    writeFile(s.archive, compressor.empty() ? tar : runSampleTool(compressor, {}, tar));
    return s.source;
  };
}

// The name a file comes out under: the sample's name without its extension,
// or all of it when it has none (found by its content).
std::string stemOf(const Sample& s) {
  const bool extended = s.finalName.size() > s.extension.size() &&
                        s.finalName.compare(s.finalName.size() - s.extension.size(), s.extension.size(), s.extension) == 0;
  return extended ? s.finalName.substr(0, s.finalName.size() - s.extension.size()) : s.finalName;
}

std::string expectedSingleFile(const Sample& s, const std::string& data) {
  const std::string expected = s.scratch + "/expected";
  makeDirectories(expected);
  writeFile(expected + "/" + stemOf(s), data);
  return expected;
}

Builder singleFile(std::vector<std::string> compressor) {
  return [compressor](const Sample& s) {
    const std::string data = binaryContent(50000);
    writeFile(s.archive, runSampleTool(compressor, {}, data));
    return expectedSingleFile(s, data);
  };
}

// rzip reads and writes files only.
std::string buildRz(const Sample& s) {
  const std::string data = binaryContent(50000);
  writeFile(s.scratch + "/data", data);
  runSampleTool({"rzip", "-k", "-o", s.archive, s.scratch + "/data"});
  return expectedSingleFile(s, data);
}

std::string buildZip(const Sample& s) {
  runSampleTool(withArguments({"zip", "-q", "-r", "-y", "-nw", s.archive, "--"}, listDirectory(s.source)), s.source);
  return s.source;
}

// A self-extracting zip: a program stub, the zip after it, and the zip's
// offsets fixed up (zip -A) as the makers of such programs do.
std::string buildSelfExtracting(const Sample& s) {
  const std::string zip = s.scratch + "/payload.zip";
  runSampleTool(withArguments({"zip", "-q", "-r", "-y", "-nw", zip, "--"}, listDirectory(s.source)), s.source);
  std::string stub = "MZ";
  stub += std::string(62, '\x90');
  stub += std::string(448, '\0');
  writeFile(s.archive, stub + readFile(zip));
  runSampleTool({"zip", "-q", "-A", s.archive});
  return s.source;
}

// A Chrome extension: "Cr24", the format version (3), the length of the
// header that follows, that header (a protocol buffer of keys and
// signatures: bytes of no meaning here), then the zip.
std::string buildCrx(const Sample& s) {
  const std::string zip = s.scratch + "/payload.zip";
  runSampleTool(withArguments({"zip", "-q", "-r", "-y", "-nw", zip, "--"}, listDirectory(s.source)), s.source);
  const std::string header = binaryContent(300).substr(0, 300);
  std::string crx = "Cr24";
  for (std::uint32_t value : {3u, static_cast<std::uint32_t>(header.size())}) {
    for (int shift = 0; shift < 32; shift += 8) crx.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  writeFile(s.archive, crx + header + readFile(zip));
  return s.source;
}

std::string build7z(const Sample& s) {
  runSampleTool(withArguments({"7z", "a", "-t7z", "-snl", "-spd", "-bso0", "-bsp0", "--", s.archive},
                              listDirectory(s.source)),
                s.source);
  return s.source;
}

Builder rarFixture(const std::string& fixture) {
  return [fixture](const Sample& s) {
    writeFile(s.archive, readFile(kFixtures + "/rar/" + fixture));
    const std::string expected = s.scratch + "/expected";
    makeDirectories(expected);
    writeFile(expected + "/testfile.txt", readFile(kFixtures + "/rar/testfile.txt"));
    return expected;
  };
}

// GNU ar keeps only the last component of each name: a flat tree of its own.
std::string buildAr(const Sample& s) {
  const std::string flat = s.scratch + "/flat";
  makeTree(flat, {{TreeEntry::Kind::File, "plain.o", "object code\n"},
                  {TreeEntry::Kind::File, "a name longer than sixteen bytes.o", binaryContent(3000)},
                  {TreeEntry::Kind::File, "-dash $HOME 'q' \"d\" *?.o", "hostile\n"},
                  {TreeEntry::Kind::File, "empty.o", ""}});
  // "./": ar takes a name that starts with "-" for an option.
  std::vector<std::string> names;
  for (const std::string& name : listDirectory(flat)) names.push_back("./" + name);
  runSampleTool(withArguments({"ar", "rc", s.archive}, names), flat);
  return flat;
}

// genisoimage writes "_" in UDF names for ; * ? \ and control characters:
// a tree of the other names.
std::string buildUdf(const Sample& s) {
  const std::string tree = s.scratch + "/udf";
  std::vector<TreeEntry> kept;
  TreeFeatures features;
  features.nonUtf8 = features.symlinks = features.backslashes = features.controlCharacters = false;
  for (const TreeEntry& entry : hostileTree(features)) {
    if (entry.path.find_first_of(";*?") == std::string::npos) kept.push_back(entry);
  }
  makeTree(tree, kept);
  runSampleTool({"genisoimage", "-quiet", "-udf", "-R", "-o", s.archive, tree});
  return tree;
}

std::string buildCramfs(const Sample& s) {
  runSampleTool({"mkfs.cramfs", s.source, s.archive});
  return s.source;
}

Builder squashfs(std::vector<std::string> options) {
  return [options](const Sample& s) {
    runSampleTool(withArguments({"mksquashfs", s.source, s.archive, "-quiet", "-no-progress", "-all-root"}, options));
    return s.source;
  };
}

// A disk image around a SquashFS file system.
Builder diskImage(const std::string& format) {
  return [format](const Sample& s) {
    const std::string raw = s.scratch + "/fs.squashfs";
    runSampleTool({"mksquashfs", s.source, raw, "-quiet", "-no-progress", "-all-root"});
    runSampleTool({"qemu-img", "convert", "-q", "-f", "raw", "-O", format, raw, s.archive});
    return s.source;
  };
}

Builder wim(std::vector<std::string> options) {
  return [options](const Sample& s) {
    runSampleTool(withArguments({"wimlib-imagex", "capture", s.source, s.archive}, options));
    return s.source;
  };
}

// Captured with --unix-data, as from a Linux system: owners, modes (one
// file 0640) and an extended attribute are kept in the image, and wimlib,
// applying it without --unix-data, warns that it leaves them out.
void addUnixData(const std::string& source) {
  const std::string file = source + "/unix-data.txt";
  writeFile(file, "kept with its owner, mode and attribute\n");
  if (::chmod(file.c_str(), 0640) != 0) throw std::runtime_error("chmod failed");
  // Where the file system takes user attributes.
  (void)::setxattr(file.c_str(), "user.origin", "unfurl", 6, 0);
}

std::string buildWimWithUnixData(const Sample& s) {
  addUnixData(s.source);
  return wim({"--unix-data"})(s);
}

std::string buildZpaq(const Sample& s) {
  // "./": zpaq takes a name that starts with "-" for an option.
  std::vector<std::string> names;
  for (const std::string& name : listDirectory(s.source)) names.push_back("./" + name);
  runSampleTool(withArguments({"zpaq", "add", s.archive}, names), s.source);
  return s.source;
}

// A small tree of plain names, for the writers that take a script or a
// project file naming each file.
std::vector<TreeEntry> plainTree() {
  return {{TreeEntry::Kind::File, "a.txt", "hello\n"},
          {TreeEntry::Kind::File, "sp ace and $dollar.txt", "spaced\n"},
          {TreeEntry::Kind::Directory, "sub", ""},
          {TreeEntry::Kind::File, "sub/b.bin", binaryContent(20000)}};
}

// An NSIS installer, made by makensis: 7-Zip gives the files it installs.
std::string buildNsisInstaller(const Sample& s) {
  const std::string payload = s.scratch + "/payload";
  makeTree(payload, plainTree());
  writeFile(s.scratch + "/setup.nsi",
            "Name \"Sample\"\nOutFile \"" + s.archive + "\"\nInstallDir \"$TEMP\\sample\"\n"
            "RequestExecutionLevel user\nSection\n  SetOutPath \"$INSTDIR\"\n  File /r \"payload/*\"\nSectionEnd\n");
  runSampleTool({"makensis", "-V1", "setup.nsi"}, s.scratch);
  return payload;
}

// A Windows Installer package made by wixl, its cabinet inside: 7-Zip gives
// the cabinet's files under their file keys (and, for some packages, the
// other streams too).
std::string buildMsi(const Sample& s) {
  writeFile(s.scratch + "/a.txt", "hello from the installer\n");
  writeFile(s.scratch + "/b.bin", binaryContent(20000));
  writeFile(s.scratch + "/sample.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Sample" Language="1033" Version="1.0.0" Manufacturer="Unfurl Tests"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="sample.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Sample">
          <Component Id="Main" Guid="12345678-1234-1234-1234-123456789013">
            <File Id="TextFile" Name="a.txt" Source="a.txt"/>
            <File Id="DataFile" Name="b.bin" Source="b.bin"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Everything" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)");
  runSampleTool({"wixl", "-o", s.archive, "sample.wxs"}, s.scratch);
  const std::string expected = s.scratch + "/expected";
  makeTree(expected, {{TreeEntry::Kind::File, "TextFile", "hello from the installer\n"},
                      {TreeEntry::Kind::File, "DataFile", binaryContent(20000)}});
  return expected;
}

// Compiled HTML help made by chmcmd (Free Pascal): the pages come back, with
// the help file's own index streams (#SYSTEM, #STRINGS, ...) beside them.
std::string buildChm(const Sample& s) {
  const std::string pages = s.scratch + "/pages";
  makeTree(pages, {{TreeEntry::Kind::File, "index.html", "<html><body>Hello</body></html>\n"},
                   {TreeEntry::Kind::File, "two.html", "<html><body>Two</body></html>\n"}});
  writeFile(pages + "/sample.hhp",
            "[OPTIONS]\nCompatibility=1.1 or later\nCompiled file=" + s.archive +
                "\nDefault topic=index.html\nLanguage=0x409 English (United States)\nTitle=Sample\n\n"
                "[FILES]\nindex.html\ntwo.html\n");
  runSampleTool({"chmcmd", "sample.hhp"}, pages);
  ::unlink((pages + "/sample.hhp").c_str());
  return pages;
}

// An Amiga floppy (OFS, 880 KiB) written here: no Debian tool writes one.
// Arguments: the tree, the image, then NAME=TEXT for more files in the root
// under any name.
// The boot block, the root block with its hash table, the bitmap, a header
// block for each file and directory and the data blocks, each with the
// checksum AmigaDOS keeps.
const char* const kAdfWriter = R"(
import os, struct, sys
BS, NB, ROOT = 512, 1760, 880
blocks = [bytearray(BS) for _ in range(NB)]
used = {0, 1, ROOT, ROOT + 1}
def put(b, i, v): struct.pack_into('>I', b, i * 4, v & 0xffffffff)
def get(b, i): return struct.unpack_from('>I', b, i * 4)[0]
def checksum(b, at):
    put(b, at, 0)
    put(b, at, -(sum(struct.unpack('>128I', bytes(b))) & 0xffffffff))
def hashed(name):
    h = len(name)
    for c in name: h = (h * 13 + ord(c.upper())) & 0x7ff
    return h % 72
def named(b, name):
    n = name.encode('latin-1'); b[432] = len(n); b[433:433 + len(n)] = n
free = [ROOT + 2]
def take():
    while free[0] in used: free[0] += 1
    used.add(free[0]); return free[0]
def enter(parent, sector, name):
    p, h = blocks[parent], hashed(name)
    if get(p, 6 + h) == 0:
        put(p, 6 + h, sector); return
    at = get(p, 6 + h)
    while get(blocks[at], 124): at = get(blocks[at], 124)
    put(blocks[at], 124, sector)
def directory(parent, name):
    s = take(); b = blocks[s]
    put(b, 0, 2); put(b, 1, s); named(b, name); put(b, 125, parent); put(b, 127, 2)
    enter(parent, s, name); return s
def regular(parent, name, data):
    s = take(); b = blocks[s]
    put(b, 0, 2); put(b, 1, s); named(b, name); put(b, 125, parent); put(b, 127, -3); put(b, 81, len(data))
    chunks = [data[i:i + 488] for i in range(0, len(data), 488)]
    sectors = [take() for _ in chunks]
    put(b, 2, len(sectors)); put(b, 4, sectors[0] if sectors else 0)
    for i, sector in enumerate(sectors):
        put(b, 6 + 71 - i, sector)
        d = blocks[sector]
        put(d, 0, 8); put(d, 1, s); put(d, 2, i + 1); put(d, 3, len(chunks[i]))
        put(d, 4, sectors[i + 1] if i + 1 < len(sectors) else 0)
        d[24:24 + len(chunks[i])] = chunks[i]
    enter(parent, s, name)
def add(parent, path):
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        if os.path.isdir(full): add(directory(parent, name), full)
        else: regular(parent, name, open(full, 'rb').read())
root = blocks[ROOT]
put(root, 0, 2); put(root, 3, 72); put(root, 78, -1); put(root, 79, ROOT + 1); named(root, 'Sample'); put(root, 127, 1)
add(ROOT, sys.argv[1])
for extra in sys.argv[3:]:
    name, data = extra.split('=', 1)
    regular(ROOT, name, data.encode())
for i, b in enumerate(blocks):
    if i not in (0, 1, ROOT + 1) and get(b, 0) in (2, 8): checksum(b, 5)
bitmap = blocks[ROOT + 1]
for block in range(2, NB):
    if block not in used:
        word, bit = (block - 2) // 32, (block - 2) % 32
        put(bitmap, 1 + word, get(bitmap, 1 + word) | (1 << bit))
checksum(bitmap, 0)
blocks[0][0:4] = b'DOS\x00'; put(blocks[0], 2, ROOT)
open(sys.argv[2], 'wb').write(b''.join(bytes(b) for b in blocks))
)";

std::string buildAdf(const Sample& s) {
  const std::string tree = s.scratch + "/floppy";
  makeTree(tree, {{TreeEntry::Kind::File, "a.txt", "hello\n"},
                  {TreeEntry::Kind::File, "-dash $HOME 'q' \"d\" *?.txt", "hostile\n"},
                  {TreeEntry::Kind::Directory, "empty dir", ""},
                  {TreeEntry::Kind::Directory, "sub", ""},
                  {TreeEntry::Kind::File, "sub/b.bin", binaryContent(20000)}});
  runSampleTool({"python3", "-c", kAdfWriter, tree, s.archive});
  return tree;
}

// A DMS archive of such a floppy, written here as no Debian tool writes
// one: the file header and a header per track (two heads of 11 sectors)
// with its CRC-16s and checksum, the tracks stored uncompressed.
const char* const kDmsWriter = R"(
import struct, sys
def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
adf = open(sys.argv[1], 'rb').read()
size = 11 * 512 * 2
head = bytearray(56)
head[0:4] = b'DMS!'
struct.pack_into('>HH', head, 16, 0, 79)
struct.pack_into('>II', head, 20, len(adf), len(adf))
struct.pack_into('>HH', head, 50, 1, 0)
struct.pack_into('>H', head, 54, crc16(head[4:54]))
out = bytearray(head)
for track in range(80):
    data = adf[track * size:(track + 1) * size]
    th = bytearray(20)
    th[0:2] = b'TR'
    struct.pack_into('>H', th, 2, track)
    struct.pack_into('>HHH', th, 6, len(data), len(data), len(data))
    struct.pack_into('>HH', th, 14, sum(data) & 0xffff, crc16(data))
    struct.pack_into('>H', th, 18, crc16(th[0:18]))
    out += th + data
open(sys.argv[2], 'wb').write(bytes(out))
)";

// xdms gives back the ADF image the DMS holds, as NAME.adf.
std::string buildDms(const Sample& s) {
  Sample floppy = s;
  floppy.archive = s.scratch + "/floppy.adf";
  buildAdf(floppy);
  runSampleTool({"python3", "-c", kDmsWriter, floppy.archive, s.archive});
  const std::string expected = s.scratch + "/expected";
  makeDirectories(expected);
  writeFile(expected + "/" + stemOf(s) + ".adf",
            readFile(floppy.archive));
  return expected;
}

// An ALZip archive written here (no Debian tool writes one): the file
// signature, a local header per file (stored, CRC-32, four-byte sizes,
// "\" between the parts of a name) and the end records.
const char* const kAlzWriter = R"(
import os, struct, sys, zlib
source, archive = sys.argv[1], sys.argv[2]
out = bytearray(b'ALZ\x01' + struct.pack('<I', 10))
for top, dirs, files in os.walk(source):
    dirs.sort()
    for name in sorted(files):
        full = os.path.join(top, name)
        stored = os.path.relpath(full, source).replace('/', '\\').encode()
        data = open(full, 'rb').read()
        out += b'BLZ\x01' + struct.pack('<HBIBB', len(stored), 0x20, 0x5A210000, 0x40, 0)
        out += struct.pack('<BBIII', 0, 0, zlib.crc32(data), len(data), len(data)) + stored + data
out += b'CLZ\x01' + bytes(8) + b'CLZ\x02'
open(archive, 'wb').write(bytes(out))
)";

std::string buildAlz(const Sample& s) {
  const std::string tree = s.scratch + "/alz";
  makeTree(tree, plainTree());
  runSampleTool({"python3", "-c", kAlzWriter, tree, s.archive});
  return tree;
}

// A xar archive written here (Debian 12 has no xar): the header, the table
// of contents as zlib-compressed XML, and the heap with the TOC's SHA-1 and
// each file's zlib data. 7-Zip adds the TOC itself as "[TOC].xml".
const char* const kXarWriter = R"(
import hashlib, os, struct, sys, zlib
from xml.sax.saxutils import escape
source, archive = sys.argv[1], sys.argv[2]
heap = bytearray(20)
ids = [0]
def entries(path):
    xml = ''
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        ids[0] += 1
        xml += '<file id="%d"><name>%s</name>' % (ids[0], escape(name))
        if os.path.isdir(full):
            xml += '<type>directory</type>' + entries(full)
        else:
            data = open(full, 'rb').read()
            packed = zlib.compress(data)
            offset = len(heap); heap.extend(packed)
            xml += ('<type>file</type><data><length>%d</length><offset>%d</offset><size>%d</size>'
                    '<encoding style="application/x-gzip"/>'
                    '<extracted-checksum style="sha1">%s</extracted-checksum>'
                    '<archived-checksum style="sha1">%s</archived-checksum></data>'
                    % (len(packed), offset, len(data), hashlib.sha1(data).hexdigest(),
                       hashlib.sha1(packed).hexdigest()))
        xml += '</file>'
    return xml
toc = ('<?xml version="1.0" encoding="UTF-8"?>\n<xar><toc><checksum style="sha1"><offset>0</offset>'
       '<size>20</size></checksum>' + entries(source) + '</toc></xar>\n').encode()
packed = zlib.compress(toc)
heap[0:20] = hashlib.sha1(packed).digest()
header = b'xar!' + struct.pack('>HHQQI', 28, 1, len(packed), len(toc), 1)
open(archive, 'wb').write(header + packed + bytes(heap))
)";

// A xar of plain names; a macOS installer package is a xar holding its
// Distribution and the packages' Payload and Bom.
Builder xar(bool installer) {
  return [installer](const Sample& s) {
    const std::string tree = s.scratch + "/xar";
    if (installer) {
      makeTree(tree, {{TreeEntry::Kind::File, "Distribution", "<?xml version=\"1.0\"?><installer-gui-script/>\n"},
                      {TreeEntry::Kind::Directory, "sample.pkg", ""},
                      {TreeEntry::Kind::File, "sample.pkg/Payload", binaryContent(20000)},
                      {TreeEntry::Kind::File, "sample.pkg/PackageInfo", "<pkg-info/>\n"}});
    } else {
      makeTree(tree, plainTree());
    }
    runSampleTool({"python3", "-c", kXarWriter, tree, s.archive});
    return tree;
  };
}

// An Apple disk image (UDIF) written here, as no Debian tool writes one:
// the file system's sectors in zlib chunks, the XML property list whose
// "blkx" entry maps them, and the "koly" trailer. Inside it a SquashFS, which
// 7-Zip opens in turn, as it does the HFS+ of a real one.
const char* const kDmgWriter = R"(
import base64, struct, sys, zlib
raw = open(sys.argv[1], 'rb').read()
raw += b'\0' * (-len(raw) % 512)
sectors = len(raw) // 512
fork = b''; chunks = []
for first in range(0, sectors, 64):
    count = min(64, sectors - first)
    packed = zlib.compress(raw[first * 512:(first + count) * 512])
    chunks.append(struct.pack('>IIQQQQ', 0x80000005, 0, first, count, len(fork), len(packed)))
    fork += packed
chunks.append(struct.pack('>IIQQQQ', 0xFFFFFFFF, 0, sectors, 0, len(fork), 0))
nochecksum = struct.pack('>II', 0, 0) + b'\0' * 128
mish = (b'mish' + struct.pack('>IQQQII', 1, 0, sectors, 0, 0x208, 0) + b'\0' * 24 + nochecksum
        + struct.pack('>I', len(chunks)) + b''.join(chunks))
plist = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>resource-fork</key><dict>'
         '<key>blkx</key><array><dict><key>Attributes</key><string>0x0050</string>'
         '<key>CFName</key><string>disk image</string><key>Data</key><data>' + base64.b64encode(mish).decode() +
         '</data><key>ID</key><string>0</string><key>Name</key><string>disk image</string>'
         '</dict></array></dict></dict></plist>\n').encode()
koly = (b'koly' + struct.pack('>III', 4, 512, 1) + struct.pack('>QQQQQ', 0, 0, len(fork), 0, 0)
        + struct.pack('>II', 1, 1) + b'\0' * 16 + nochecksum + struct.pack('>QQ', len(fork), len(plist))
        + b'\0' * 120 + nochecksum + struct.pack('>IQ', 1, sectors) + b'\0' * 12)
open(sys.argv[2], 'wb').write(fork + plist + koly)
)";

std::string buildDmg(const Sample& s) {
  const std::string raw = s.scratch + "/fs.squashfs";
  runSampleTool({"mksquashfs", s.source, raw, "-quiet", "-no-progress", "-all-root"});
  runSampleTool({"python3", "-c", kDmgWriter, raw, s.archive});
  return s.source;
}

struct ReachCase {
  std::string name;
  std::string extension;
  Builder build;
  TreeFeatures features;
  bool cutFails = true;  ///< a copy cut to half must fail
  /// What the builder gives must be there, byte for byte, but the tool
  /// may give more (a help file's index streams).
  bool more = false;

  ReachCase(std::string n, std::string e, Builder b, TreeFeatures f = TreeFeatures{}, bool cut = true,
            bool extra = false)
      : name(std::move(n)), extension(std::move(e)), build(std::move(b)), features(f), cutFails(cut), more(extra) {}
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.extension; }

TreeFeatures without(std::function<void(TreeFeatures&)> change) {
  TreeFeatures features;
  change(features);
  return features;
}

// Names that are not UTF-8 are left out everywhere here: what becomes of
// them after unpacking is the legacy-encoding tests' subject.
const std::vector<ReachCase>& reachCases() {
  static const std::vector<ReachCase> cases = [] {
    const TreeFeatures all = without([](TreeFeatures& f) { f.nonUtf8 = false; });
    const TreeFeatures noLinks = without([](TreeFeatures& f) { f.nonUtf8 = f.symlinks = false; });
    const TreeFeatures udf = noLinks;
    const TreeFeatures zpaq = without([](TreeFeatures& f) { f.nonUtf8 = f.symlinks = f.backslashes = false; });
    return std::vector<ReachCase>{
        {"Cbz", ".cbz", buildZip, all},
        {"Apk", ".apk", buildZip, all},
        {"Xpi", ".xpi", buildZip, all},
        {"Whl", ".whl", buildZip, all},
        {"Epub", ".epub", buildZip, all},
        {"Ipa", ".ipa", buildZip, all},
        {"War", ".war", buildZip, all},
        {"Ear", ".ear", buildZip, all},
        {"Nupkg", ".nupkg", buildZip, all},
        {"Vsix", ".vsix", buildZip, all},
        {"Crx", ".crx", buildCrx, all},
        {"SelfExtractingZip", ".exe", buildSelfExtracting, all},
        {"Cb7", ".cb7", build7z, all},
        // A tar cut at a record boundary reads as a whole one.
        {"Cbt", ".cbt", tarThrough({}), all, false},
        {"Cbr", ".cbr", rarFixture("testfile.rar5.rar"), all},
        {"TarLzo", ".tar.lzo", tarThrough({"lzop", "-c"}), all},
        {"Tzo", ".tzo", tarThrough({"lzop", "-c"}), all},
        {"TarLrz", ".tar.lrz", tarThrough({"lrzip", "-Q"}), all},
        {"TarBz3", ".tar.bz3", tarThrough({"bzip3", "-c"}), all},
        {"TarBr", ".tar.br", tarThrough({"brotli", "-c"}), all},
        {"TlzLzma", ".tlz", tarThrough({"xz", "--format=lzma", "-c"}), all},
        {"TlzLzip", ".tlz", tarThrough({"lzip", "-c"}), all},
        {"Lzo", ".lzo", singleFile({"lzop", "-c"}), all},
        {"Lrz", ".lrz", singleFile({"lrzip", "-Q"}), all},
        {"Rz", ".rz", buildRz, all},
        {"Bz3", ".bz3", singleFile({"bzip3", "-c"}), all},
        {"Br", ".br", singleFile({"brotli", "-c"}), all},
        {"StaticLibrary", ".a", buildAr, all},
        {"Ar", ".ar", buildAr, all},
        {"Udf", ".udf", buildUdf, udf},
        {"Cramfs", ".cramfs", buildCramfs, all},
        {"Vhd", ".vhd", diskImage("vpc"), all},
        {"Vhdx", ".vhdx", diskImage("vhdx"), all},
        {"Vmdk", ".vmdk", diskImage("vmdk"), all},
        {"Wim", ".wim", wim({}), all},
        {"Esd", ".esd", wim({"--solid"}), all},
        {"WimUnixData", ".wim", buildWimWithUnixData, all},
        {"Squashfs", ".squashfs", squashfs({}), all},
        {"SquashfsLz4", ".sfs", squashfs({"-comp", "lz4"}), all},
        {"Snap", ".snap", squashfs({"-comp", "xz"}), all},
        {"Zpaq", ".zpaq", buildZpaq, zpaq},
        {"NsisInstaller", ".exe", buildNsisInstaller, all},
        {"Msi", ".msi", buildMsi, all, true, true},
        {"Chm", ".chm", buildChm, all, true, true},
        {"Adf", ".adf", buildAdf, all},
        {"Dmg", ".dmg", buildDmg, all},
        {"Dms", ".dms", buildDms, all},
        {"Alz", ".alz", buildAlz, all},
        {"Xar", ".xar", xar(false), all},
        {"MacInstaller", ".pkg", xar(true), all, true, true},
    };
  }();
  return cases;
}

struct Unsampled {
  std::string name;
  std::string extension;
  std::string reason;
};

void PrintTo(const Unsampled& u, std::ostream* out) { *out << u.extension; }

const std::vector<Unsampled>& unsampled() {
  static const std::vector<Unsampled> list{
      {"Cba", ".cba", "no Debian tool writes ACE archives"},
      {"Ace", ".ace", "no Debian tool writes ACE archives"},
  };
  return list;
}

// Every entry below `expected` is in `actual`, of the same kind, and each
// file holds the same bytes; "" when so, else what differs.
std::string missingFrom(const std::string& expected, const std::string& actual) {
  for (const std::string& path : listTree(expected)) {
    const std::string want = expected + "/" + path;
    const std::string got = actual + "/" + path;
    if (!pathExists(got)) return "missing: " + printable(path);
    if (isDirectory(want) != isDirectory(got)) return "another kind: " + printable(path);
    if (!isDirectory(want) && readFile(want) != readFile(got)) return "other bytes: " + printable(path);
  }
  return "";
}

void expectOpensTo(const std::string& root, const std::string& archive, const std::string& expected,
                   bool more = false) {
  Opened opened = openWithUnfurl(root, archive);
  ASSERT_EQ(opened.result.exitStatus, 0) << "opening " << printable(archive) << "\n" << opened.result.describe();
  const std::string temp = root + "/unfurl-temp/";
  ASSERT_EQ(opened.directory.compare(0, temp.size(), temp), 0)
      << "the printed directory is not inside TempFilesDirectory\n" << opened.result.describe();
  ASSERT_TRUE(isDirectory(opened.directory)) << opened.result.describe();
  if (more) {
    EXPECT_EQ(missingFrom(expected, opened.directory), "") << "opening " << printable(archive);
  } else {
    EXPECT_EQ(compareTrees(expected, opened.directory), "") << "opening " << printable(archive);
  }
}

/// The sample of `c` under `finalName` in <root>/archives; the archive's
/// path and the directory that opening it must give.
std::pair<std::string, std::string> makeSample(const ReachCase& c, const std::string& root,
                                               const std::string& finalName) {
  Sample s;
  s.source = root + "/source";
  s.scratch = root + "/scratch";
  s.extension = c.extension;
  s.finalName = finalName;
  makeDirectories(root + "/archives");
  makeDirectories(s.scratch);
  makeTree(s.source, hostileTree(c.features));
  // Built under a plain name (some tools read wildcards or options in
  // their own arguments), then renamed.
  s.archive = root + "/archives/build" + c.extension;
  const std::string expected = c.build(s);
  const std::string archive = root + "/archives/" + finalName;
  if (::rename(s.archive.c_str(), archive.c_str()) != 0) throw std::runtime_error("rename failed");
  return {archive, expected};
}

class ReachFormat : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ReachFormat, UnpacksTheSampleByteForByte) {
  TempDir root;
  auto [archive, expected] = makeSample(GetParam(), root.path(), "sample" + GetParam().extension);
  expectOpensTo(root.path(), archive, expected, GetParam().more);
}

TEST_P(ReachFormat, OpensASampleWithAHostileName) {
  TempDir root;
  auto [archive, expected] = makeSample(GetParam(), root.path(), kHostileStem + GetParam().extension);
  expectOpensTo(root.path(), archive, expected, GetParam().more);
}

void expectFailsNaming(const std::string& root, const std::string& archive, const std::string& name) {
  Opened opened = openWithUnfurl(root, archive);
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err.find(name), std::string::npos)
      << "standard error should name " << name << "\n" << opened.result.describe();
}

TEST_P(ReachFormat, ACutCopyFails) {
  if (!GetParam().cutFails) GTEST_SKIP() << GetParam().extension << ": a cut copy can read as a whole one";
  TempDir root;
  const std::string name = "damaged" + GetParam().extension;
  const std::string archive = makeSample(GetParam(), root.path(), name).first;
  const std::string data = readFile(archive);
  writeFile(archive, data.substr(0, data.size() / 2));
  expectFailsNaming(root.path(), archive, name);
}

TEST_P(ReachFormat, ATextFileFails) {
  TempDir root;
  const std::string name = "letter" + GetParam().extension;
  makeDirectories(root / "archives");
  const std::string archive = root / "archives" + "/" + name;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This is a letter, not an archive.\n";
  writeFile(archive, text);
  expectFailsNaming(root.path(), archive, name);
}

// A sample saved without an extension ("download") is found by its content
// for the types whose entries name their content types or signatures.
TEST(ReachByContent, ASampleWithoutAnExtensionOpensByItsContent) {
  for (const char* name : {"Wim", "StaticLibrary", "Msi", "Chm", "Xar", "Vhd", "Crx", "Apk", "Lzo", "Lrz", "Rz", "Bz3",
                           "Zpaq", "Adf", "Dms"}) {
    SCOPED_TRACE(name);
    const ReachCase* found = nullptr;
    for (const ReachCase& c : reachCases()) {
      if (c.name == name) found = &c;
    }
    ASSERT_NE(found, nullptr);
    TempDir root;
    auto [archive, expected] = makeSample(*found, root.path(), "download");
    expectOpensTo(root.path(), archive, expected, found->more);
  }
}

INSTANTIATE_TEST_SUITE_P(MoreFormats, ReachFormat, ::testing::ValuesIn(reachCases()),
                         [](const ::testing::TestParamInfo<ReachCase>& test) { return test.param.name; });

class ReachNotSampled : public ::testing::TestWithParam<Unsampled> {};

// Said plainly in the test output. A text file of each of these types must
// still fail.
TEST_P(ReachNotSampled, SaysSoAndATextFileFails) {
  TempDir root;
  const std::string name = "letter" + GetParam().extension;
  makeDirectories(root / "archives");
  const std::string archive = root / "archives" + "/" + name;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This is a letter, not an archive.\n";
  writeFile(archive, text);
  expectFailsNaming(root.path(), archive, name);
  GTEST_SKIP() << GetParam().extension << " not sampled: " << GetParam().reason;
}

INSTANTIATE_TEST_SUITE_P(MoreFormats, ReachNotSampled, ::testing::ValuesIn(unsampled()),
                         [](const ::testing::TestParamInfo<Unsampled>& test) { return test.param.name; });

// A split Windows image: NAME.swm, NAME2.swm, ... all renamed together;
// captured plainly and with --unix-data.
TEST(ReachSplitWindowsImage, OpensFromTheFirstPartWithThePartsBeside) {
  for (const bool unixData : {false, true}) {
    SCOPED_TRACE(unixData ? "captured with --unix-data" : "captured plainly");
    TempDir root;
    TreeFeatures features;
    features.nonUtf8 = false;  // wimlib refuses such names
    makeTree(root / "source", hostileTree(features));
    writeFile(root / "source/noise.bin", binaryContent(400000));
    if (unixData) addUnixData(root / "source");
    makeDirectories(root / "build");
    std::vector<std::string> capture{"wimlib-imagex", "capture", root / "source", root / "build/w.wim",
                                     "--compress=none"};
    if (unixData) capture.push_back("--unix-data");
    runSampleTool(capture);
    runSampleTool({"wimlib-imagex", "split", root / "build/w.wim", root / "build/w.swm", "0.2"});
    ASSERT_TRUE(pathExists(root / "build/w2.swm")) << "the image was not split";
    makeDirectories(root / "archives");
    const std::string stem = root / "archives/" + kHostileStem;
    for (const std::string& part : listDirectory(root / "build")) {
      if (part == "w.wim") continue;
      ASSERT_EQ(::rename((root / "build/" + part).c_str(), (stem + part.substr(1)).c_str()), 0) << part;
    }
    expectOpensTo(root.path(), stem + ".swm", root / "source");
    // Without its second part it fails, saying so.
    ASSERT_EQ(::unlink((stem + "2.swm").c_str()), 0);
    expectFailsNaming(root.path(), stem + ".swm", "%%TEMPORARY_DIRECTORY%%");
    // A FIFO for a part would keep wimlib waiting for ever: it is refused,
    // and no tool is left waiting on it.
    ASSERT_EQ(::mkfifo((stem + "2.swm").c_str(), 0644), 0);
    expectFailsNaming(root.path(), stem + ".swm", "2.swm, a part of the split image, is not a regular file");
    const int writer = ::open((stem + "2.swm").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_LT(writer, 0) << "a tool was left waiting on the FIFO";
    if (writer >= 0) ::close(writer);
  }
}

// zpaq itself writes a stored "../x" above its -to directory; no zpaq
// writer makes such a name, so a stand-in zpaq on PATH lists one (or a
// harmless name) and, when asked to unpack, leaves its mark x.txt in the
// extraction directory (the one place a confined tool may write). The
// listing must refuse the archive before anything is unpacked.
TEST(ReachZpaq, ANameThatClimbsOutRefusesTheArchiveBeforeUnpacking) {
  struct Listing {
    std::string name;
    bool refused;
  };
  for (const Listing& listing : {Listing{"../../../escaped", true}, Listing{"./a/../../x", true},
                                 Listing{"..", true}, Listing{"/abs/olute", false}, Listing{"./fine..txt", false}}) {
    SCOPED_TRACE(listing.name);
    TempDir root;
    makeDirectories(root / "bin");
    writeFile(root / "bin/zpaq", "#!/bin/sh\n"
                                 "case $1 in\n"
                                 "  l) echo 'zpaq v7.15'; echo '- 2026-01-01 00:00:00 5  0644 " + listing.name + "';;\n"
                                 "  x) echo data > x.txt;;\n"
                                 "esac\n");
    ASSERT_EQ(::chmod((root / "bin/zpaq").c_str(), 0755), 0);
    makeDirectories(root / "archives");
    const std::string archive = root / "archives/sample.zpaq";
    writeFile(archive, "zpaq stand-in\n");
    const char* path = std::getenv("PATH");
    Opened opened = openWithUnfurl(root.path(), archive, {{"PATH", root / "bin" + ":" + (path ? path : "/usr/bin:/bin")}});
    const std::string mark = root / "unfurl-temp/unfurl_0/U_sample_0/x.txt";
    if (listing.refused) {
      EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
      EXPECT_NE(opened.result.err.find("'..'"), std::string::npos) << opened.result.describe();
      EXPECT_FALSE(pathExists(mark)) << "zpaq was asked to unpack\n" << opened.result.describe();
    } else {
      EXPECT_EQ(opened.result.exitStatus, 0) << opened.result.describe();
      EXPECT_TRUE(pathExists(mark)) << opened.result.describe();
    }
  }
}

// unadf leaves out a stored name it cannot write ("..", "a/../../x") without
// a word and with status 0: the run must fail, saying so, and nothing may
// land outside.
TEST(ReachAdf, AMemberUnadfCannotWriteFailsTheRun) {
  TempDir root;
  makeTree(root / "floppy", {{TreeEntry::Kind::File, "ok.txt", "harmless\n"}});
  makeDirectories(root / "archives");
  const std::string archive = root / "archives/evil.adf";
  runSampleTool({"python3", "-c", kAdfWriter, root / "floppy", archive, "..=dot dot", "a/../../../escaped=climbs"});
  Opened opened = openWithUnfurl(root.path(), archive);
  EXPECT_EQ(opened.result.exitStatus, 1) << opened.result.describe();
  EXPECT_NE(opened.result.err.find("2 of the 3 entries"), std::string::npos) << opened.result.describe();
  for (const std::string& path : listTree(root.path())) {
    EXPECT_EQ(path.find("escaped"), std::string::npos) << path << "\n" << opened.result.describe();
  }
}

}  // namespace

std::vector<std::string> reachFormatExtensions() {
  std::vector<std::string> extensions;
  for (const ReachCase& c : reachCases()) extensions.push_back(c.extension);
  for (const Unsampled& u : unsampled()) extensions.push_back(u.extension);
  extensions.push_back(".swm");
  return extensions;
}

}  // namespace unfurl::test
