// Links of an unpacked tree that point out of it.
//
// Every route unpacks a symbolic link as the archive stores it: a root file
// system or a project's tarball needs its absolute links ("/usr/lib/x") and
// the ones that climb ("../../share"). Nothing is written through one: each
// tool refuses to, or makes its links only once its files are written, no
// tool runs where an earlier step of its route made one, and Unfurl never
// follows one. A link that leads out of the unpacked files is still worth
// knowing of before anything opens it, so each is named in the report.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace unfurl {

struct LinksOut {
  /// How many links lead out.
  std::size_t count = 0;
  /// The first of them, "path -> target" as one line each (paths relative
  /// to the tree's top).
  std::vector<std::string> named;
  /// One line ("unfurl: ...\n") for each link that could not be checked or
  /// given back its stored target; empty when there was none.
  std::string problems;
};

/// How many of the links that lead out are named in the report.
constexpr std::size_t kNamedLinksOut = 10;

/// Walks the tree below the open directory `directoryFd` through
/// descriptors and finds every symbolic link whose target leads out of it:
/// an absolute one, or one whose ".." climb above the top, the links inside
/// the tree followed on the way as the kernel would ("q" -> "p/.." with "p"
/// -> "." leads out). A chain too long to follow (a loop), or a folder on
/// the way that cannot be searched, counts as leading out. A folder of the
/// tree closed to this user (no read or search bit) is opened for the walk
/// and given back its mode afterwards.
///
/// `absolutePrefix`, when given, is the directory's own path as a tool made
/// absolute links point below it (7-Zip turns "/etc/x" into
/// "<directory>/etc/x"): each link whose target starts with it and a slash
/// gets back the stored target ("/etc/x", a new link renamed over it)
/// before it is checked, so that no link is left pointing into Unfurl's
/// private directory.
LinksOut findLinksOut(int directoryFd, const std::optional<std::string>& absolutePrefix);

/// The links of a tree, handed over one at a time by a walk of its own
/// (findLinksOut's, or the single walk of an unpacked tree), then checked
/// together once every folder of the tree can be searched.
class LinksOutFinder {
 public:
  LinksOutFinder(int topFd, std::optional<std::string> absolutePrefix)
      : topFd_(topFd), absolutePrefix_(std::move(absolutePrefix)) {}

  /// The link `name` of the open folder `fd`, at `components` below the
  /// top: read, and given back its stored target as findLinksOut says.
  void add(const std::vector<std::string>& components, int fd, const std::string& name);

  /// Which of the links added lead out.
  LinksOut finish();

 private:
  struct Found {
    std::vector<std::string> components;
    std::string name;
    std::string target;
  };
  int topFd_;
  std::optional<std::string> absolutePrefix_;
  std::vector<Found> found_;
  LinksOut links_;
};

/// The note for the report ("unfurl: ...\n"), through `localized` (which
/// gives a strings-table text by its key); empty when no link leads out.
std::string describeLinksOut(const LinksOut& links, const std::function<std::string(const std::string&)>& localized);

}  // namespace unfurl
