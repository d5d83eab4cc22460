// Directory trees for round trips: one with hostile names (shell
// metacharacters, placeholders, option-looking names, a newline, bytes that
// are not UTF-8, ...), and a byte-for-byte comparison of two trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unfurl::test {

struct TreeEntry {
  enum class Kind { File, Directory, Symlink };
  Kind kind = Kind::File;
  std::string path;  ///< relative, "/"-separated; parents come earlier in a tree
  std::string data;  ///< a file's contents or a link's target
};

/// What a format can hold; each switch removes the names or entries that
/// need it. Everything is on by default.
struct TreeFeatures {
  bool controlCharacters = true;  ///< a newline and a tab in names
  bool nonUtf8 = true;            ///< a name with the bytes FF FE
  bool emptyDirectories = true;
  bool symlinks = true;
  bool hiddenFiles = true;        ///< a name starting with "."
  bool backslashes = true;        ///< "\" in a name (Windows formats take it for a separator)
};

/// Files with hostile names: spaces, ' " $ ` % \ ; & | < > * ? [ ], a
/// leading "-", "--checkpoint-action=exec=sh x" beside a script "x" that
/// would leave a marker if run, "$(touch pwned)", "`touch pwned`", "@list"
/// and "-r" (7z and zip read those as list files and options), "%%FILE%%"
/// and other placeholders, UTF-8, a long name, nested directories, an empty
/// file, a binary file; minus what `features` turns off.
std::vector<TreeEntry> hostileTree(const TreeFeatures& features = {});

/// The names of the marker files that a command executing a hostile name
/// would leave in its working directory.
std::vector<std::string> executionMarkers();

/// `size` bytes holding every byte value, then a pattern that compresses
/// (compress(1) refuses to write output that is not smaller).
std::string binaryContent(std::size_t size = 20000);

/// A zip of one stored member, "a.txt" holding "hello\n", whose Zip64
/// locator claims `locatorDisks` disks and whose end record gives `endDisk`
/// as its disk number (0xFFFF: "see the Zip64 record"): what a fuzzer or an
/// attacker writes to claim a split set of any size.
std::string zipClaimingDisks(std::uint32_t locatorDisks, std::uint16_t endDisk);

/// Creates `entries` below `root` (made when missing).
void makeTree(const std::string& root, const std::vector<TreeEntry>& entries);

/// Compares the trees below two directories: the same names (byte for
/// byte), the same kinds, the same file contents and link targets (links
/// are not followed). Permissions and times are not compared. Returns an
/// empty string when equal, else a message naming the first difference
/// (names printed with \n and \xNN escapes).
std::string compareTrees(const std::string& expected, const std::string& actual);

/// Every path below `root`, relative, parents before their contents,
/// siblings in byte order.
std::vector<std::string> listTree(const std::string& root);

/// The names in a directory (no "." or ".."), in byte order.
std::vector<std::string> listDirectory(const std::string& directory);

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);  ///< without following a final link
bool isDirectory(const std::string& path);
void makeDirectories(const std::string& path);

}  // namespace unfurl::test
