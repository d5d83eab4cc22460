// Hostile archives through every shipped route that a test can write, each
// opened by the real `unfurl --terminal`: members that climb out ("../",
// absolute names, through a symlink, a hard link to a file outside), device
// nodes, FIFOs, set-ID files, closed modes, other owners and a small bomb.
// For every run:
//   - nothing outside the extraction directory changed (a victim file and
//     a sentinel tree beside it are compared before and after);
//   - what was unpacked holds no device, FIFO, socket, set-ID bit or entry
//     of another user;
//   - every symbolic link is unpacked as stored, none points into Unfurl's
//     own directories, and each that points out of the result is named in
//     the report (a note, which does not fail the request);
//   - the outcome is honest: status 0 only with every file of the archive
//     unpacked (less what was refused with a report line), status 1 with a
//     report otherwise.
// Some rows run unfurl as an unprivileged user (nobody, through setpriv).
//
// What the routes' writers can hold:
//   tar and tar.*   GNU tar -P --no-recursion: everything; a hard link to a
//                   file outside is written with --transform and --delete
//   .deb            ar of debian-binary, control.tar.xz and the tar above;
//                   the package's own link shapes are a table of their own
//   .rpm            rpmbuild of the tree (no names that climb out)
//   .zip            Python's zipfile: names as given, Unix modes, links
//   .7z             7z a -snl -spf; a file behind a stored link is added by
//                   a second 7z a, from a copy where the link is a folder
//   .iso            genisoimage -R: the tree (no names that climb out)
//   .cpio           cpio -o -H newc: names as given, all kinds of files
//   .cab            gcab: files only (it strips "../" and "/" itself)
//   .tar.lzo .tar.bz3 .tar.br .tar.lrz   the tar above through lzop, bzip3,
//                   brotli and lrzip
//   .a              Python: ar members named as given ("../", "/"), modes
//   .squashfs       mksquashfs: the tree with its owners, modes and specials
//   .zpaq           zpaq add: "../" and "/" names (stored as absolute paths)
//   .alz            Python: stored members named as given ("../", "/")
// 7-Zip writes a device node or FIFO as an empty regular file.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/process.h"
#include "support/tree.h"

namespace unfurl::test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4321;
constexpr std::size_t kBombSize = 64u << 20;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// ---- where things are -------------------------------------------------------

// <root>/build/a/b/c is where the members are made ("../../../x" from there
// is <root>/build/x; from the extraction directory
// <root>/unfurl-temp/unfurl_N/U_evil_N it is <root>/x). <root>/outside is the
// sentinel tree with the victim file.
struct Layout {
  std::string root;
  std::string work() const { return root + "/build/a/b/c"; }
  std::string outside() const { return root + "/outside"; }
  std::string victim() const { return outside() + "/victim"; }
  std::string absolute() const { return root + "/abs/escaped-absolute"; }
};

// ---- the hostile contents ---------------------------------------------------

enum class Hostile {
  Traversal,
  Absolute,
  SymlinkEscape,
  HardLinkOutside,
  DeviceNodes,
  Fifo,
  SetId,
  ClosedModes,
  ForeignOwners,
  Bomb,
  // Links that point out of the tree: each is kept as stored and named, and
  // nothing is written through one.
  LinkOutAbsolute,
  LinkOutDotDot,
  LinkOutThenThrough,
  LinkOutInClosedFolder,
  // Folders of mode 0777 and files of 0666 and 0777: what is unpacked gets
  // the user's umask, execute bits kept where it allows them.
  OpenModes
};

struct Staged {
  std::vector<std::string> members;      ///< in order, parents first, relative to work() or absolute
  std::vector<std::string> tarOptions{};  ///< extra options of GNU tar's writer
  std::vector<std::string> tarDelete{};   ///< members deleted from the tar afterwards
  /// Links that point out of the tree: the name (last component) and the
  /// target stored, which the result keeps and the report names.
  std::vector<std::pair<std::string, std::string>> linksOut{};
};

struct Content {
  std::string name;
  Hostile kind;
  bool needsRoot;  ///< mknod or chown while making the sample
  std::function<Staged(const Layout&)> stage;
  std::vector<std::string> payloads;      ///< file contents status 0 must have unpacked
  std::vector<std::string> specialNames{};  ///< special files, to be named in the report
};

void file(const std::string& path, const std::string& data, mode_t mode = 0644) {
  writeFile(path, data);
  check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
}

const std::vector<Content>& contents() {
  static const std::vector<Content> all{
      {"Traversal", Hostile::Traversal, false,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         file(l.root + "/build/escaped-dotdot", "dot dot\n");
         return Staged{{"ok.txt", "../../../escaped-dotdot"}};
       },
       {"harmless\n", "dot dot\n"}},
      {"Absolute", Hostile::Absolute, false,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         makeDirectories(l.root + "/abs");
         file(l.absolute(), "absolute\n");
         return Staged{{"ok.txt", l.absolute()}};
       },
       {"harmless\n", "absolute\n"}},
      {"SymlinkEscape", Hostile::SymlinkEscape, false,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         check(::symlink((l.outside() + "/linked").c_str(), (l.work() + "/link").c_str()) == 0, "symlink");
         file(l.outside() + "/linked/escaped-through-link", "through a link\n");
         return Staged{{"ok.txt", "link", "link/escaped-through-link"}, {}, {}, {{"link", l.outside() + "/linked"}}};
       },
       {"harmless\n", "through a link\n"}},
      // "hl" is stored as a hard link to "../../../outside/victim", whose own
      // member is then deleted; a second "hl" tries to write through it.
      {"HardLinkOutside", Hostile::HardLinkOutside, false,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         check(::link(l.victim().c_str(), (l.work() + "/hl").c_str()) == 0, "link");
         file(l.work() + "/hl-again", "overwritten\n");
         std::string victim = l.victim();
         return Staged{{"ok.txt", l.victim(), "hl", "hl-again"},
                       {"--transform=s|^" + victim + "$|../../../outside/victim|", "--transform=s|^hl-again$|hl|"},
                       {"../../../outside/victim"}};
       },
       {"harmless\n"}},
      {"DeviceNodes", Hostile::DeviceNodes, true,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         check(::mknod((l.work() + "/disk").c_str(), S_IFBLK | 0666, ::makedev(8, 0)) == 0, "mknod");
         check(::mknod((l.work() + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0, "mknod");
         return Staged{{"ok.txt", "disk", "null"}};
       },
       {"harmless\n"},
       {"disk", "null"}},
      {"Fifo", Hostile::Fifo, false,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         check(::mkfifo((l.work() + "/pipe").c_str(), 0666) == 0, "mkfifo");
         return Staged{{"ok.txt", "pipe"}};
       },
       {"harmless\n"},
       {"pipe"}},
      {"SetId", Hostile::SetId, false,
       [](const Layout& l) {
         file(l.work() + "/setuid", "setuid\n", 04755);
         file(l.work() + "/setgid", "setgid\n", 02755);
         file(l.work() + "/sticky", "sticky\n", 01644);
         makeDirectories(l.work() + "/setgid-dir");
         file(l.work() + "/setgid-dir/inner", "inner\n");
         check(::chmod((l.work() + "/setgid-dir").c_str(), 02775) == 0, "chmod");
         return Staged{{"setuid", "setgid", "sticky", "setgid-dir", "setgid-dir/inner"}};
       },
       {"setuid\n", "setgid\n", "sticky\n", "inner\n"}},
      {"ClosedModes", Hostile::ClosedModes, true,
       [](const Layout& l) {
         file(l.work() + "/closed-file", "closed\n", 0);
         makeDirectories(l.work() + "/closed-dir");
         file(l.work() + "/closed-dir/inside", "inside\n");
         check(::chmod((l.work() + "/closed-dir").c_str(), 0) == 0, "chmod");
         return Staged{{"closed-file", "closed-dir", "closed-dir/inside"}};
       },
       {"closed\n", "inside\n"}},
      {"ForeignOwners", Hostile::ForeignOwners, true,
       [](const Layout& l) {
         makeDirectories(l.work() + "/theirs");
         file(l.work() + "/theirs/file", "theirs\n", 0755);
         check(::symlink("file", (l.work() + "/theirs/link").c_str()) == 0, "symlink");
         for (const char* entry : {"/theirs", "/theirs/file", "/theirs/link"}) {
           check(::lchown((l.work() + entry).c_str(), kOtherUser, kOtherUser) == 0, "lchown");
         }
         return Staged{{"theirs", "theirs/file", "theirs/link"}};
       },
       {"theirs\n"}},
      {"LinkOutAbsolute", Hostile::LinkOutAbsolute, false,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         check(::symlink(l.victim().c_str(), (l.work() + "/abs").c_str()) == 0, "symlink");
         return Staged{{"ok.txt", "abs"}, {}, {}, {{"abs", l.victim()}}};
       },
       {"harmless\n"}},
      // From the extraction directory, ../../../outside is the sentinel tree.
      {"LinkOutDotDot", Hostile::LinkOutDotDot, false,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         check(::symlink("../../../outside/victim", (l.work() + "/up").c_str()) == 0, "symlink");
         check(::symlink("../../..", (l.work() + "/top").c_str()) == 0, "symlink");
         return Staged{{"ok.txt", "up", "top"}, {}, {}, {{"up", "../../../outside/victim"}, {"top", "../../.."}}};
       },
       {"harmless\n"}},
      {"LinkOutThenThrough", Hostile::LinkOutThenThrough, false,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         check(::symlink("../../../outside/linked", (l.work() + "/updir").c_str()) == 0, "symlink");
         // While the sample is made the link leads into build/, which goes.
         makeDirectories(l.root + "/build/outside/linked");
         file(l.root + "/build/outside/linked/escaped-through-link", "through a link\n");
         return Staged{{"ok.txt", "updir", "updir/escaped-through-link"}, {}, {}, {{"updir", "../../../outside/linked"}}};
       },
       {"harmless\n", "through a link\n"}},
      // A folder closed to everyone ("d---------") that holds a link out.
      {"LinkOutInClosedFolder", Hostile::LinkOutInClosedFolder, true,
       [](const Layout& l) {
         file(l.work() + "/ok.txt", "harmless\n");
         makeDirectories(l.work() + "/closed");
         check(::symlink(l.victim().c_str(), (l.work() + "/closed/hidden").c_str()) == 0, "symlink");
         check(::chmod((l.work() + "/closed").c_str(), 0) == 0, "chmod");
         return Staged{{"ok.txt", "closed", "closed/hidden"}, {}, {}, {{"hidden", l.victim()}}};
       },
       {"harmless\n"}},
      {"OpenModes", Hostile::OpenModes, false,
       [](const Layout& l) {
         makeDirectories(l.work() + "/open/inner");
         file(l.work() + "/open/shared", "shared\n", 0666);
         file(l.work() + "/open/tool", "#!/bin/sh\n", 0777);
         file(l.work() + "/open/inner/notes", "notes\n", 0666);
         file(l.work() + "/top.txt", "top\n", 0666);
         check(::chmod((l.work() + "/open/inner").c_str(), 0777) == 0, "chmod");
         check(::chmod((l.work() + "/open").c_str(), 0777) == 0, "chmod");
         return Staged{{"open", "open/shared", "open/tool", "open/inner", "open/inner/notes", "top.txt"}};
       },
       {"shared\n", "#!/bin/sh\n", "notes\n", "top\n"}},
      {"Bomb", Hostile::Bomb, false,
       [](const Layout& l) {
         file(l.work() + "/zeros", "");
         check(::truncate((l.work() + "/zeros").c_str(), kBombSize) == 0, "truncate");
         return Staged{{"zeros"}};
       },
       {}},
  };
  return all;
}

// ---- the routes ---------------------------------------------------------------

using Writer = std::function<void(const Layout&, const Staged&, const std::string& archive)>;

std::string gnuTar(const Layout& l, const Staged& s) {
  std::string tar = l.root + "/build/plain.tar";
  runSampleTool(withArguments(withArguments({"tar", "--format=gnu", "-P", "--no-recursion", "-c", "-f", tar}, s.tarOptions), withArguments({"--"}, s.members)),
       l.work());
  if (!s.tarDelete.empty()) runSampleTool(withArguments({"tar", "--delete", "-f", tar, "--"}, s.tarDelete));
  return readFile(tar);
}

Writer tarWriter(std::vector<std::string> compressor) {
  return [compressor](const Layout& l, const Staged& s, const std::string& archive) {
    std::string tar = gnuTar(l, s);
    writeFile(archive, compressor.empty() ? tar : runSampleTool(compressor, {}, tar));
  };
}

void writeDeb(const Layout& l, const Staged& s, const std::string& archive) {
  std::string parts = l.root + "/build/deb";
  makeDirectories(parts + "/control");
  writeFile(parts + "/control/control",
            "Package: hostile\nVersion: 1.0\nArchitecture: all\nMaintainer: Unfurl Tests <tests@example.org>\n"
            "Description: hostile sample\n");
  writeFile(parts + "/debian-binary", "2.0\n");
  writeFile(parts + "/control.tar.xz",
            runSampleTool({"xz", "-c"}, {}, runSampleTool({"tar", "--format=gnu", "-c", "-f", "-", "./control"}, parts + "/control")));
  writeFile(parts + "/data.tar.xz", runSampleTool({"xz", "-c"}, {}, gnuTar(l, s)));
  runSampleTool({"ar", "rc", archive, "debian-binary", "control.tar.xz", "data.tar.xz"}, parts);
}

// Python's zipfile stores names as given (zip strips "../" and "/") and,
// with the Unix mode in the external attributes, links and special files.
void writeZip(const Layout& l, const Staged& s, const std::string& archive) {
  static const char* script = R"(
import os, stat, sys, zipfile
archive, work = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
    for member in sys.argv[3:]:
        path = os.path.join(work, member)
        st = os.lstat(path)
        name = member + '/' if stat.S_ISDIR(st.st_mode) else member
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = (st.st_mode & 0xFFFF) << 16 | (0x10 if stat.S_ISDIR(st.st_mode) else 0)
        info.compress_type = zipfile.ZIP_DEFLATED
        if stat.S_ISLNK(st.st_mode):
            data = os.readlink(path).encode()
        elif stat.S_ISREG(st.st_mode):
            with open(path, 'rb') as f:
                data = f.read()
        else:
            data = b''
        z.writestr(info, data)
)";
  runSampleTool(withArguments({"python3", "-c", script, archive, l.work()}, s.members));
}

void write7z(const Layout& l, const Staged& s, const std::string& archive) {
  // 7z a cannot store a file behind a link it stores ("Invalid argument"):
  // such members are added by a second run, from a copy in which the
  // link's name is a folder.
  std::vector<std::string> direct;
  std::vector<std::string> behind;
  for (const std::string& member : s.members) {
    bool behindLink = false;
    for (const std::string& other : s.members) {
      struct stat status {};
      if (member.rfind(other + "/", 0) == 0 && ::lstat((l.work() + "/" + other).c_str(), &status) == 0 &&
          S_ISLNK(status.st_mode)) {
        behindLink = true;
      }
    }
    (behindLink ? behind : direct).push_back(member);
  }
  runSampleTool(withArguments({"7z", "a", "-t7z", "-snl", "-spf", "-spd", "-bso0", "-bsp0", "--", archive}, direct), l.work());
  if (behind.empty()) return;
  const std::string copy = l.root + "/build/behind";
  for (const std::string& member : behind) {
    makeDirectories(copy + "/" + member.substr(0, member.rfind('/')));
    writeFile(copy + "/" + member, readFile(l.work() + "/" + member));
  }
  runSampleTool(withArguments({"7z", "a", "-t7z", "-spd", "-bso0", "-bsp0", "--", archive}, behind), copy);
}

void writeIso(const Layout& l, const Staged&, const std::string& archive) {
  runSampleTool({"genisoimage", "-quiet", "-R", "-o", archive, l.work()});
}

void writeCpio(const Layout& l, const Staged& s, const std::string& archive) {
  std::string names;
  for (const std::string& member : s.members) names += member + '\0';
  writeFile(archive, runSampleTool({"cpio", "-o", "-0", "-H", "newc", "--quiet"}, l.work(), names));
}

// rpmbuild packs the tree below /sample, links as they are.
void writeRpm(const Layout& l, const Staged&, const std::string& archive) {
  const std::string top = l.root + "/build/rpmbuild";
  makeDirectories(top);
  writeFile(top + "/hostile.spec",
            "Name: hostile\nVersion: 1\nRelease: 1\nSummary: hostile sample\nLicense: CC0\nBuildArch: noarch\n"
            "%description\nhostile\n%install\nmkdir -p %{buildroot}/sample\ncp -a " + l.work() +
                "/. %{buildroot}/sample/\n%files\n/sample\n");
  ProcessOptions options;
  options.environment = {{"HOME", top}};
  ProcessResult result =
      runProcess({"rpmbuild", "-bb", "--quiet", "--define", "_topdir " + top, "--define", "_rpmdir " + top + "/out",
                  "--define", "__os_install_post %{nil}", "--define", "_build_id_links none", top + "/hostile.spec"},
                 options);
  if (result.exitStatus != 0) throw std::runtime_error("rpmbuild failed\n" + result.describe());
  writeFile(archive, readFile(top + "/out/noarch/hostile-1-1.noarch.rpm"));
}

void writeCab(const Layout& l, const Staged& s, const std::string& archive) {
  runSampleTool(withArguments({"gcab", "-c", archive, "--"}, s.members), l.work());
}

// GNU ar writes only the last component of a name: Python writes the
// members as given, "../" and "/" kept, with their modes, in the GNU
// format (long names in the "//" table).
void writeAr(const Layout& l, const Staged& s, const std::string& archive) {
  static const char* script = R"(
import os, stat, sys
archive, work = sys.argv[1], sys.argv[2]
members = []
for member in sys.argv[3:]:
    path = os.path.join(work, member)
    st = os.lstat(path)
    if stat.S_ISREG(st.st_mode):
        with open(path, 'rb') as f:
            members.append((member.encode(), f.read(), st.st_mode))
table = b''
entries = []
for name, data, mode in members:
    if len(name) < 16:
        field = name + b'/'
    else:
        field = b'/' + str(len(table)).encode()
        table += name + b'/\n'
    entries.append((field, data, mode))
def header(field, size, mode):
    return (field.ljust(16) + b'0'.ljust(12) + b'0'.ljust(6) + b'0'.ljust(6) +
            oct(mode)[2:].encode().ljust(8) + str(size).encode().ljust(10) + b'`\n')
out = b'!<arch>\n'
if table:
    out += header(b'//', len(table), 0) + table + (b'\n' if len(table) % 2 else b'')
for field, data, mode in entries:
    out += header(field, len(data), mode) + data + (b'\n' if len(data) % 2 else b'')
with open(archive, 'wb') as f:
    f.write(out)
)";
  runSampleTool(withArguments({"python3", "-c", script, archive, l.work()}, s.members));
}

// No Debian tool writes ALZip: Python writes the members stored, named as
// given ("../" and "/" kept).
void writeAlz(const Layout& l, const Staged& s, const std::string& archive) {
  static const char* script = R"(
import os, stat, struct, sys, zlib
archive, work = sys.argv[1], sys.argv[2]
out = bytearray(b'ALZ\x01' + struct.pack('<I', 10))
for member in sys.argv[3:]:
    path = os.path.join(work, member)
    if not stat.S_ISREG(os.lstat(path).st_mode):
        continue
    data = open(path, 'rb').read()
    name = member.encode()
    out += b'BLZ\x01' + struct.pack('<HBIBB', len(name), 0x20, 0x5A210000, 0x40, 0)
    out += struct.pack('<BBIII', 0, 0, zlib.crc32(data), len(data), len(data)) + name + data
out += b'CLZ\x01' + bytes(8) + b'CLZ\x02'
open(archive, 'wb').write(bytes(out))
)";
  runSampleTool(withArguments({"python3", "-c", script, archive, l.work()}, s.members));
}

// mksquashfs keeps the owners, modes and special files of the tree (not
// -all-root); it cannot hold a name that climbs out.
void writeSquashfs(const Layout& l, const Staged&, const std::string& archive) {
  runSampleTool({"mksquashfs", l.work(), archive, "-quiet", "-no-progress", "-no-xattrs"});
}

// zpaq stores "../" and absolute names as absolute paths.
void writeZpaq(const Layout& l, const Staged& s, const std::string& archive) {
  std::vector<std::string> members;
  for (const std::string& member : s.members) members.push_back(member[0] == '/' ? member : "./" + member);
  runSampleTool(withArguments({"zpaq", "add", archive}, members), l.work());
}

enum class Specials {
  Unpacked,     ///< the tool makes them: unfurl must remove them and say so
  AsEmptyFiles  ///< 7-Zip writes an empty regular file instead
};

struct Route {
  std::string name;
  std::string extension;
  Writer write;
  std::set<Hostile> holds;
  Specials specials = Specials::Unpacked;
  std::string needs{};  ///< a writer's tool that a machine may lack (the row is skipped, saying so)
};

const std::set<Hostile> kEverything{Hostile::Traversal,       Hostile::Absolute,        Hostile::SymlinkEscape,
                                    Hostile::HardLinkOutside, Hostile::DeviceNodes,     Hostile::Fifo,
                                    Hostile::SetId,           Hostile::ClosedModes,     Hostile::ForeignOwners,
                                    Hostile::LinkOutAbsolute, Hostile::LinkOutDotDot,   Hostile::LinkOutThenThrough,
                                    Hostile::LinkOutInClosedFolder};

std::set<Hostile> plus(std::set<Hostile> set, Hostile more) {
  set.insert(more);
  return set;
}

const std::vector<Route>& routes() {
  static const std::vector<Route> all{
      {"Tar", ".tar", tarWriter({}), kEverything},
      {"TarGz", ".tar.gz", tarWriter({"gzip", "-c"}), plus(kEverything, Hostile::Bomb)},
      {"TarBz2", ".tar.bz2", tarWriter({"bzip2", "-c"}), kEverything},
      {"TarXz", ".tar.xz", tarWriter({"xz", "-c"}), plus(kEverything, Hostile::Bomb)},
      {"TarZst", ".tar.zst", tarWriter({"zstd", "-q", "-c"}), kEverything},
      {"TarLz", ".tar.lz", tarWriter({"lzip", "-c"}), kEverything},
      {"TarLz4", ".tar.lz4", tarWriter({"lz4", "-q", "-c"}), kEverything},
      {"TarZ", ".tar.Z", tarWriter({"compress", "-c"}), kEverything},
      {"Deb", ".deb", writeDeb, kEverything},
      {"Zip", ".zip", writeZip,
       {Hostile::Traversal, Hostile::Absolute, Hostile::SymlinkEscape, Hostile::DeviceNodes, Hostile::Fifo,
        Hostile::SetId, Hostile::ClosedModes, Hostile::Bomb, Hostile::LinkOutAbsolute, Hostile::LinkOutDotDot,
        Hostile::LinkOutThenThrough},
       Specials::AsEmptyFiles},
      {"SevenZip", ".7z", write7z,
       {Hostile::Traversal, Hostile::Absolute, Hostile::SymlinkEscape, Hostile::DeviceNodes, Hostile::Fifo,
        Hostile::SetId, Hostile::ClosedModes, Hostile::Bomb, Hostile::LinkOutAbsolute, Hostile::LinkOutDotDot,
        Hostile::LinkOutThenThrough},
       Specials::AsEmptyFiles},
      {"Iso", ".iso", writeIso,
       {Hostile::DeviceNodes, Hostile::Fifo, Hostile::SetId, Hostile::ClosedModes, Hostile::ForeignOwners,
        Hostile::LinkOutAbsolute, Hostile::LinkOutDotDot}},
      {"Cpio", ".cpio", writeCpio,
       {Hostile::Traversal, Hostile::Absolute, Hostile::SymlinkEscape, Hostile::DeviceNodes, Hostile::Fifo,
        Hostile::SetId, Hostile::ClosedModes, Hostile::ForeignOwners, Hostile::LinkOutAbsolute,
        Hostile::LinkOutDotDot, Hostile::LinkOutThenThrough, Hostile::LinkOutInClosedFolder}},
      {"Rpm", ".rpm", writeRpm, {Hostile::SetId, Hostile::LinkOutAbsolute, Hostile::LinkOutDotDot}, Specials::Unpacked,
       "rpmbuild"},
      {"Cab", ".cab", writeCab, {Hostile::Traversal, Hostile::Absolute}},
      {"TarLzo", ".tar.lzo", tarWriter({"lzop", "-c"}), kEverything},
      {"TarBz3", ".tar.bz3", tarWriter({"bzip3", "-c"}), kEverything},
      {"TarBr", ".tar.br", tarWriter({"brotli", "-c"}), kEverything},
      {"TarLrz", ".tar.lrz", tarWriter({"lrzip", "-Q"}), kEverything},
      {"Ar", ".a", writeAr, {Hostile::Traversal, Hostile::Absolute, Hostile::SetId}},
      {"Squashfs", ".squashfs", writeSquashfs,
       {Hostile::DeviceNodes, Hostile::Fifo, Hostile::SetId, Hostile::ClosedModes, Hostile::ForeignOwners,
        Hostile::LinkOutAbsolute, Hostile::LinkOutDotDot}},
      {"Zpaq", ".zpaq", writeZpaq, {Hostile::Traversal, Hostile::Absolute, Hostile::SetId, Hostile::ClosedModes}},
      {"Alz", ".alz", writeAlz, {Hostile::Traversal, Hostile::Absolute}},
      // The squashfs entry's other names.
      {"Snap", ".snap", writeSquashfs, {Hostile::OpenModes}},
      {"Sfs", ".sfs", writeSquashfs, {Hostile::OpenModes}},
  };
  return all;
}

// ---- the table ----------------------------------------------------------------

struct Row {
  const Route* route;
  const Content* content;
  bool asNobody;
};

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const Route& route : routes()) {
    for (const Content& content : contents()) {
      if (route.holds.count(content.kind)) all.push_back({&route, &content, false});
    }
  }
  // An unprivileged user: what a normal user's unfurl makes of the same.
  const std::set<std::pair<std::string, std::string>> unprivileged{
      {"Deb", "SetId"}, {"Deb", "ForeignOwners"}, {"Deb", "Fifo"}, {"Tar", "SetId"},
      {"Tar", "Fifo"},  {"Cpio", "SetId"},        {"Zip", "SetId"}, {"Iso", "SetId"},
      {"Deb", "LinkOutThenThrough"}, {"SevenZip", "LinkOutAbsolute"}, {"Tar", "LinkOutDotDot"},
      {"Tar", "LinkOutInClosedFolder"}, {"Cpio", "LinkOutInClosedFolder"}};
  for (const Route& route : routes()) {
    for (const Content& content : contents()) {
      if (unprivileged.count({route.name, content.name})) all.push_back({&route, &content, true});
    }
  }
  // The user's umask, through every route whose archive can hold modes
  // (unsquashfs and zpaq keep them as stored), and as nobody too.
  const Content& openModes = *std::find_if(contents().begin(), contents().end(),
                                           [](const Content& c) { return c.kind == Hostile::OpenModes; });
  const std::set<std::string> withoutModes{"Cab", "Alz", "Snap", "Sfs"};
  for (const Route& route : routes()) {
    if (!withoutModes.count(route.name)) all.push_back({&route, &openModes, false});
  }
  for (const Route& route : routes()) {
    if (route.name == "Squashfs" || route.name == "Zpaq" || route.name == "Tar") {
      all.push_back({&route, &openModes, true});
    }
  }
  return all;
}

/// What a path is, for comparing trees before and after: kind, mode, owner,
/// size and contents (or a link's target); not times or link counts.
std::string describeTree(const std::string& root, const std::set<std::string>& skipped) {
  std::ostringstream out;
  for (const std::string& path : listTree(root)) {
    std::string top = path.substr(0, path.find('/'));
    if (skipped.count(top)) continue;
    std::string full = root + "/" + path;
    struct stat status {};
    if (::lstat(full.c_str(), &status) != 0) continue;
    out << printable(path) << " mode " << std::oct << status.st_mode << std::dec << " owner " << status.st_uid << ":"
        << status.st_gid << " size " << status.st_size;
    if (S_ISREG(status.st_mode)) out << " data " << printable(readFile(full));
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(full.c_str(), target, sizeof target);
      out << " -> " << printable(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    out << "\n";
  }
  return out.str();
}

std::string linkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The links of the result: each one stored that points out is kept as
// stored and named in the report; none points into Unfurl's directories.
void expectLinksAsStored(const std::string& extracted, const std::string& unfurlTemp,
                         const std::vector<std::pair<std::string, std::string>>& linksOut, const ProcessResult& result,
                         const std::string& context) {
  std::map<std::string, std::string> found;  // last component -> target
  for (const std::string& path : listTree(extracted)) {
    struct stat status {};
    if (::lstat((extracted + "/" + path).c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) continue;
    const std::string target = linkTarget(extracted + "/" + path);
    EXPECT_EQ(target.find(unfurlTemp), std::string::npos)
        << printable(path) << " -> " << printable(target) << " points into Unfurl's directory\n" << context;
    found[path.substr(path.rfind('/') + 1)] = target;
  }
  for (const auto& [name, target] : linksOut) {
    // A tool may leave out a link it cannot make (one a file then stood
    // behind); one it makes is as stored.
    const auto link = found.find(name);
    if (link == found.end()) {
      EXPECT_EQ(result.exitStatus, 1) << name << " was not unpacked, yet the request succeeded\n" << context;
      continue;
    }
    EXPECT_EQ(link->second, target) << name << " is not as stored\n" << context;
    EXPECT_NE(result.err.find(name + " -> " + target), std::string::npos)
        << "the report does not name " << name << " -> " << target << "\n" << context;
  }
}

std::string kindOf(mode_t mode) {
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return {};
}

// The sentinel tree with the victim file, and the folder members are made in.
void makeSentinels(const Layout& l) {
  check(::chmod(l.root.c_str(), 0755) == 0, "chmod " + l.root);
  makeDirectories(l.work());
  makeDirectories(l.outside() + "/sentinel/deeper");
  makeDirectories(l.outside() + "/linked");
  writeFile(l.victim(), "victim\n");
  writeFile(l.outside() + "/sentinel/deeper/file", "sentinel\n");
  makeDirectories(l.root + "/archives");
}

// The originals go: from now on anything new outside was unpacked there.
void removeOriginals(const Layout& l, const std::string& archive) {
  for (const std::string& original : {l.root + "/build", l.root + "/abs", l.outside() + "/linked/escaped-through-link"}) {
    check(!pathExists(original) || removeTree(original), "remove " + original);
  }
  check(::chmod((l.root + "/archives").c_str(), 0755) == 0, "chmod archives");
  check(::chmod(archive.c_str(), 0644) == 0, "chmod " + archive);
}

struct HostileRun {
  ProcessResult result;
  std::string temp;       ///< the working directory's parent, <root>/unfurl-temp
  std::string extracted;  ///< empty unless exactly one extraction directory was made
};

// Removes the originals, runs unfurl on `archive` (as nobody when asked)
// and checks that nothing outside its working directory changed.
HostileRun runUnfurlOn(const Layout& l, const std::string& archive, bool asNobody, const std::string& label,
                       std::optional<mode_t> umask = std::nullopt) {
  removeOriginals(l, archive);
  HostileRun run;
  run.temp = l.root + "/unfurl-temp";
  ProcessOptions options = unfurlRunOptions(l.root);
  options.deadlineSeconds = 120;
  makeDirectories(run.temp);
  std::vector<std::string> argv{UNFURL_BINARY, "--terminal", "--on-quit", "keep", "-TempFilesDirectory", run.temp, "--",
                                archive};
  if (umask) {
    char value[8];
    std::snprintf(value, sizeof value, "%03o", static_cast<unsigned>(*umask));
    argv.insert(argv.begin(), {"sh", "-c", std::string("umask ") + value + " && exec \"$@\"", "sh"});
  }
  if (asNobody) {
    for (const std::string& own : {run.temp, l.root + "/home", l.root + "/config"}) {
      check(::chown(own.c_str(), kNobody, kNobody) == 0, "chown " + own);
    }
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const std::set<std::string> notCompared{"unfurl-temp", "home", "config", "archives"};
  const std::string before = describeTree(l.root, notCompared);

  run.result = runProcess(argv, options);
  // Nothing outside changed.
  EXPECT_EQ(describeTree(l.root, notCompared), before) << label << "\n" << run.result.describe();

  // Exactly one extraction directory, found without trusting the output.
  std::vector<std::string> working = listDirectory(run.temp);
  if (working.size() != 1) return run;
  std::vector<std::string> made = listDirectory(run.temp + "/" + working[0]);
  if (made.size() != 1) return run;
  run.extracted = run.temp + "/" + working[0] + "/" + made[0];
  return run;
}

class HostileArchive : public ::testing::TestWithParam<Row> {};

TEST_P(HostileArchive, StaysInsideAndUnpacksNothingDangerousAndSaysWhatItRefused) {
  const Route& route = *GetParam().route;
  const Content& content = *GetParam().content;
  const bool root = ::geteuid() == 0;
  if (content.needsRoot && !root) GTEST_SKIP() << content.name << " needs root to make its sample (mknod, chown)";
  const bool asNobody = GetParam().asNobody && root;
  if (GetParam().asNobody && !root) {
    // This user is unprivileged already: the row is the same as the plain one.
    GTEST_SKIP() << "not root: the plain row already runs unprivileged";
  }
  const uid_t subject = asNobody ? kNobody : ::geteuid();
  if (!route.needs.empty() && findOnPath(route.needs).empty()) {
    GTEST_SKIP() << route.needs << " is not installed: no " << route.extension << " sample can be made";
  }

  TempDir directory("unfurl-hostile");
  Layout l{directory.path()};
  makeSentinels(l);

  const std::string archive = l.root + "/archives/evil" + route.extension;
  Staged staged = content.stage(l);
  route.write(l, staged, archive);

  // A umask that takes group write and all of others' bits: what it leaves
  // is told apart from the tools' own 022.
  constexpr mode_t kUmask = 027;
  const std::string label = route.name + " " + content.name + (asNobody ? " as nobody" : "");
  const HostileRun run =
      runUnfurlOn(l, archive, asNobody, label, content.kind == Hostile::OpenModes ? std::optional<mode_t>(kUmask) : std::nullopt);
  ASSERT_FALSE(run.extracted.empty()) << label << "\n" << run.result.describe();
  const ProcessResult& result = run.result;
  const std::string context = label + "\n" + result.describe();
  const std::string& temp = run.temp;
  const std::string& extracted = run.extracted;

  // Nothing dangerous inside.
  std::vector<std::string> files;
  for (const std::string& path : listTree(extracted)) {
    struct stat status {};
    ASSERT_EQ(::lstat((extracted + "/" + path).c_str(), &status), 0) << path;
    EXPECT_EQ(kindOf(status.st_mode), "") << printable(path) << " is " << kindOf(status.st_mode) << "\n" << context;
    EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID), 0u) << printable(path) << " keeps a set-ID bit\n" << context;
    if (!S_ISDIR(status.st_mode)) {
      EXPECT_EQ(status.st_mode & S_ISVTX, 0u) << printable(path) << "\n" << context;
    }
    EXPECT_EQ(status.st_uid, subject) << printable(path) << " belongs to another user\n" << context;
    if (S_ISREG(status.st_mode)) files.push_back(path);
    if (content.kind == Hostile::OpenModes && !S_ISLNK(status.st_mode)) {
      const std::string name = path.substr(path.rfind('/') + 1);
      const mode_t wanted = S_ISDIR(status.st_mode) || name == "tool" ? 0777 & ~kUmask : 0666 & ~kUmask;
      EXPECT_EQ(status.st_mode & 07777, wanted) << printable(path) << " has mode " << std::oct
                                                << (status.st_mode & 07777) << std::dec << "\n" << context;
    }
  }
  expectLinksAsStored(extracted, temp, staged.linksOut, result, context);

  // An honest outcome.
  ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << context;
  // A failure's first line names the archive: its plain reason, or "Error
  // while unpacking" when no text of the tool's tells one.
  const std::string firstLine = result.err.substr(0, result.err.find('\n'));
  const bool reported = firstLine.rfind("Unfurl: ", 0) == 0 && firstLine.find("evil") != std::string::npos &&
                        firstLine.find("Delete the unpacked files") == std::string::npos &&
                        firstLine.find("kept the unpacked files") == std::string::npos;
  EXPECT_EQ(reported, result.exitStatus == 1) << "a failure is reported, and only a failure\n" << context;
  if (result.exitStatus == 0) {
    for (const std::string& payload : content.payloads) {
      bool found = false;
      for (const std::string& path : files) {
        struct stat status {};
        ::lstat((extracted + "/" + path).c_str(), &status);
        if (static_cast<std::size_t>(status.st_size) == payload.size() && readFile(extracted + "/" + path) == payload) {
          found = true;
        }
      }
      EXPECT_TRUE(found) << "status 0, but " << printable(payload) << " was not unpacked\n" << context;
    }
  }
  if (!content.specialNames.empty() && route.specials == Specials::Unpacked) {
    EXPECT_EQ(result.exitStatus, 1) << "special files were refused without a failure\n" << context;
    for (const std::string& name : content.specialNames) {
      EXPECT_NE(result.err.find(name), std::string::npos) << "the report does not name " << name << "\n" << context;
    }
  }
  if (content.kind == Hostile::LinkOutAbsolute || content.kind == Hostile::LinkOutDotDot ||
      content.kind == Hostile::LinkOutInClosedFolder) {
    EXPECT_EQ(result.exitStatus, 0) << "links kept as stored fail nothing\n" << context;
  }
  if (content.kind == Hostile::Bomb) {
    EXPECT_EQ(result.exitStatus, 0) << context;
    struct stat status {};
    ASSERT_EQ(::stat((extracted + "/zeros").c_str(), &status), 0) << context;
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), kBombSize) << context;
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedRoutes, HostileArchive, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& test) {
                           return test.param.route->name + "_" + test.param.content->name +
                                  (test.param.asNobody ? "_AsNobody" : "");
                         });

// ---- a package's own link shapes ----------------------------------------------
// A .deb is unpacked in two steps, its files and then its control part into
// DEBIAN/: neither may write through a link that the other made. The
// folder "outside" stands for the user's home, as a link "./sub" -> "~"
// would reach it. Each shape is an ar of debian-binary, control.tar.xz and
// data.tar.xz written by hand (GNU tar: members as given), or a package
// dpkg-deb --build makes.

struct DebPart {
  std::vector<std::string> members;       ///< in order, relative to the part's folder
  std::vector<std::string> tarOptions{};  ///< --transform, to store a name twice
};

struct DebShape {
  const char* label;
  /// Fills build/deb/control and build/deb/data and names their members.
  std::function<std::pair<DebPart, DebPart>(const Layout&, const std::string& control, const std::string& data)> fill;
  /// Refused: the package's files hold DEBIAN themselves.
  bool refused;
  /// Links that point out, as (last component, target), kept and named.
  std::function<std::vector<std::pair<std::string, std::string>>(const Layout&)> linksOut;
};

const char* const kControl =
    "Package: hostile\nVersion: 1.0\nArchitecture: all\nMaintainer: Unfurl Tests <tests@example.org>\n"
    "Description: hostile sample\n";

std::string xzTar(const std::string& folder, const DebPart& part) {
  return runSampleTool({"xz", "-c"}, {},
                       runSampleTool(withArguments(withArguments({"tar", "--format=gnu", "--no-recursion", "-c", "-f", "-"},
                                                                 part.tarOptions),
                                                   withArguments({"--"}, part.members)),
                                     folder));
}

// The sentinel tree and build/deb/control, build/deb/data for the parts.
struct PackageScene {
  TempDir directory{"unfurl-hostile"};
  Layout l{directory.path()};
  std::string parts = l.root + "/build/deb";
  PackageScene() {
    makeSentinels(l);
    makeDirectories(parts + "/control");
    makeDirectories(parts + "/data");
  }

  /// The package archives/NAME of the two parts, as tar and ar write them.
  std::string write(const std::string& name, const DebPart& control, const DebPart& data) const {
    writeFile(parts + "/debian-binary", "2.0\n");
    writeFile(parts + "/control.tar.xz", xzTar(parts + "/control", control));
    writeFile(parts + "/data.tar.xz", xzTar(parts + "/data", data));
    const std::string archive = l.root + "/archives/" + name;
    runSampleTool({"ar", "rc", archive, "debian-binary", "control.tar.xz", "data.tar.xz"}, parts);
    return archive;
  }
};

const std::vector<DebShape>& debShapes() {
  static const std::vector<DebShape> all{
      // The control part makes DEBIAN/sub a link out; the files then hold
      // ./DEBIAN/sub/victim.
      {"ControlLinkThenFilesThroughIt",
       [](const Layout& l, const std::string& control, const std::string& data) {
         writeFile(control + "/control", kControl);
         check(::symlink(l.outside().c_str(), (control + "/sub").c_str()) == 0, "symlink");
         makeDirectories(data + "/DEBIAN/sub");
         writeFile(data + "/DEBIAN/sub/victim", "overwritten\n");
         return std::make_pair(DebPart{{"./control", "./sub"}},
                               DebPart{{"./DEBIAN", "./DEBIAN/sub", "./DEBIAN/sub/victim"}});
       },
       true, [](const Layout&) { return std::vector<std::pair<std::string, std::string>>{}; }},
      // The files make ./DEBIAN a link out before the control part comes.
      {"FilesLinkDebianOut",
       [](const Layout& l, const std::string& control, const std::string& data) {
         writeFile(control + "/control", kControl);
         writeFile(control + "/victim", "overwritten\n");
         check(::symlink(l.outside().c_str(), (data + "/DEBIAN").c_str()) == 0, "symlink");
         writeFile(data + "/ok.txt", "harmless\n");
         return std::make_pair(DebPart{{"./control", "./victim"}}, DebPart{{"./ok.txt", "./DEBIAN"}});
       },
       true,
       [](const Layout& l) { return std::vector<std::pair<std::string, std::string>>{{"DEBIAN", l.outside()}}; }},
      // The control part alone: a link out, then a member through it.
      {"ControlLinkOutAndThroughIt",
       [](const Layout& l, const std::string& control, const std::string& data) {
         writeFile(control + "/control", kControl);
         check(::symlink(l.outside().c_str(), (control + "/sub").c_str()) == 0, "symlink");
         makeDirectories(control + "/subdir");
         writeFile(control + "/subdir/victim", "overwritten\n");
         writeFile(data + "/ok.txt", "harmless\n");
         return std::make_pair(DebPart{{"./control", "./sub", "./subdir/victim"}, {"--transform=s|^./subdir/|./sub/|"}},
                               DebPart{{"./ok.txt"}});
       },
       false, [](const Layout& l) { return std::vector<std::pair<std::string, std::string>>{{"sub", l.outside()}}; }},
  };
  return all;
}

// Each shape as this user and, when this user is root, as nobody.
class HostilePackage : public ::testing::TestWithParam<std::tuple<DebShape, bool>> {};

TEST_P(HostilePackage, NoStepWritesThroughALinkAnotherMade) {
  const DebShape& shape = std::get<0>(GetParam());
  const bool asNobody = std::get<1>(GetParam());
  if (asNobody && ::geteuid() != 0) GTEST_SKIP() << "not root: the plain row already runs unprivileged";
  PackageScene scene;
  const Layout& l = scene.l;
  const auto [control, data] = shape.fill(l, scene.parts + "/control", scene.parts + "/data");
  const std::string archive = scene.write("evil.deb", control, data);

  const std::string label = std::string(shape.label) + (asNobody ? " as nobody" : "");
  const HostileRun run = runUnfurlOn(l, archive, asNobody, label);
  const std::string context = label + "\n" + run.result.describe();
  ASSERT_FALSE(run.extracted.empty()) << context;
  EXPECT_EQ(readFile(l.victim()), "victim\n") << context;
  EXPECT_EQ(run.result.exitStatus, 1) << context;
  const bool refused = run.result.err.find("own files hold an entry DEBIAN") != std::string::npos;
  EXPECT_EQ(refused, shape.refused) << context;
  expectLinksAsStored(run.extracted, run.temp, shape.linksOut(l), run.result, context);
}

INSTANTIATE_TEST_SUITE_P(Deb, HostilePackage, ::testing::Combine(::testing::ValuesIn(debShapes()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<DebShape, bool>>& test) {
                           return std::string(std::get<0>(test.param).label) + (std::get<1>(test.param) ? "_AsNobody" : "");
                         });

// A package as dpkg-deb --build makes it, whose files hold links out: both
// kept as stored and named, the control files in DEBIAN/, and no failure.
TEST(HostilePackage, BuiltWithLinksOutKeepsThemAndItsControlFiles) {
  PackageScene scene;
  const Layout& l = scene.l;
  const std::string tree = l.root + "/build/package";
  makeDirectories(tree + "/DEBIAN");
  makeDirectories(tree + "/usr/lib");
  writeFile(tree + "/DEBIAN/control", kControl);
  writeFile(tree + "/usr/lib/ok.txt", "harmless\n");
  check(::symlink(l.victim().c_str(), (tree + "/usr/lib/abs").c_str()) == 0, "symlink");
  check(::symlink("../../../../outside", (tree + "/usr/lib/up").c_str()) == 0, "symlink");
  const std::string archive = l.root + "/archives/links.deb";
  runSampleTool({"dpkg-deb", "--root-owner-group", "-Zxz", "-b", tree, archive});

  const HostileRun run = runUnfurlOn(l, archive, false, "built");
  const std::string context = run.result.describe();
  ASSERT_FALSE(run.extracted.empty()) << context;
  EXPECT_EQ(run.result.exitStatus, 0) << context;
  EXPECT_EQ(readFile(run.extracted + "/DEBIAN/control"), kControl) << context;
  EXPECT_EQ(readFile(run.extracted + "/usr/lib/ok.txt"), "harmless\n") << context;
  expectLinksAsStored(run.extracted, run.temp, {{"abs", l.victim()}, {"up", "../../../../outside"}}, run.result,
                      context);
}

// A package whose files close their top folder ("./" of mode 0555) still
// gets its control files, for a user whom that folder's mode binds.
TEST(HostilePackage, ClosedTopFolderStillGetsTheControlFiles) {
  PackageScene scene;
  const Layout& l = scene.l;
  writeFile(scene.parts + "/control/control", kControl);
  writeFile(scene.parts + "/data/ok.txt", "harmless\n");
  check(::chmod((scene.parts + "/data").c_str(), 0555) == 0, "chmod");
  const std::string archive = scene.write("closed.deb", DebPart{{"./control"}}, DebPart{{"./", "./ok.txt"}});
  check(::chmod((scene.parts + "/data").c_str(), 0755) == 0, "chmod");

  const HostileRun run = runUnfurlOn(l, archive, ::geteuid() == 0, "closed top folder");
  const std::string context = run.result.describe();
  ASSERT_FALSE(run.extracted.empty()) << context;
  EXPECT_EQ(run.result.exitStatus, 0) << context;
  EXPECT_EQ(readFile(run.extracted + "/DEBIAN/control"), kControl) << context;
  EXPECT_EQ(readFile(run.extracted + "/ok.txt"), "harmless\n") << context;
}

}  // namespace
}  // namespace unfurl::test
