/*
 * Turns names that are not UTF-8 into UTF-8 in three walks over one open directory. The first
 * gathers the names, the second looks for clashes and unwritable directories while changing
 * nothing, and the third rewrites link targets and renames. Between the first two, one encoding is
 * told for all the names together and a map from old to new names is built, which both later walks
 * consult. A walk's callback returns the subdirectories to enter, or nullopt to stop. What
 * happened is gathered in one NameRepair, from which the report's note is written.
 */
#include "decompression/name_encoding.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

#include "decompression/encoding_detection.h"
#include "decompression/tree_walk.h"
#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "foundation/utf8.h"
#include "utils/string_utils.h"

namespace unfurl {
namespace {

using tree::Entry;
using tree::joined;
using tree::linkTarget;
using tree::openDirectoryAt;
using tree::replaceLink;
using tree::walkTree;

// `target` with each of its components that is one of the renamed names
// replaced by its new name; the slashes, "." and ".." stay where they are.
std::string renamedTarget(const std::string& target, const std::map<std::string, std::string>& converted) {
  // With "A" renamed to "B", "../A/x" becomes "../B/x", and "A/" becomes "B/": its last component
  // is empty, is not in the map and adds nothing.
  std::string result;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = target.find('/', start);
    const std::string component = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const auto found = converted.find(component);
    result += found == converted.end() ? component : found->second;
    if (slash == std::string::npos) break;
    result += '/';
    start = slash + 1;
  }
  return result;
}

std::vector<std::string> subdirectoriesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) {
    if (entry.directory) names.push_back(entry.name);
  }
  return names;
}

}  // namespace

NameRepair repairNameEncoding(int directoryFd) {
  NameRepair repair;
  // The names that are not UTF-8, each once, for the detector.
  std::set<std::string> distinct;
  walkTree(directoryFd, [&](const std::vector<std::string>&, int, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
      if (!isValidUtf8(entry.name)) {
        // Counted by place, while the set keeps the bytes once: a name found in three directories
        // adds 3 here and one entry to `distinct`.
        ++repair.count;
        distinct.insert(entry.name);
      }
    }
    return std::optional<std::vector<std::string>>(subdirectoriesOf(entries));
  });
  if (repair.count == 0) return repair;
  // Set ahead of the checks, so that the early returns below report the names as left; only the
  // end of the function changes it.
  repair.outcome = NameRepair::Outcome::Left;

  const std::vector<std::string> names(distinct.begin(), distinct.end());
  repair.encoding = encodingOfNames(names);
  if (repair.encoding.empty()) {
    repair.reason = NameRepair::Reason::UnknownEncoding;
    return repair;
  }
  std::map<std::string, std::string> converted;
  // One name that does not convert gives up the whole repair, before anything on disk has changed.
  for (const std::string& name : names) {
    std::optional<std::string> inUtf8 = nameInUtf8(name, repair.encoding);
    if (!inUtf8) {
      repair.reason = NameRepair::Reason::UnknownEncoding;
      return repair;
    }
    converted[name] = std::move(*inUtf8);
  }
  auto finalName = [&](const std::string& name) {
    const auto found = converted.find(name);
    return found == converted.end() ? name : found->second;
  };

  // Nothing is renamed unless every directory can take its new names.
  const bool checked = walkTree(directoryFd, [&](const std::vector<std::string>& components, int fd,
                                                 const std::vector<Entry>& entries)
                                                 -> std::optional<std::vector<std::string>> {
    // Names that stay as they are go in too, so a converted name that meets an existing UTF-8 one
    // is caught. The map is new for each directory, as equal names in different directories do not
    // clash.
    std::map<std::string, std::string> taken;  // new name -> old name
    bool renamesHere = false;
    for (const Entry& entry : entries) {
      const std::string target = finalName(entry.name);
      renamesHere = renamesHere || target != entry.name;
      const auto [found, inserted] = taken.emplace(target, entry.name);
      if (!inserted) {
        repair.reason = NameRepair::Reason::SameName;
        repair.name = joined(components, found->second);
        repair.other = joined(components, entry.name);
        repair.converted = joined(components, target);
        return std::nullopt;
      }
    }
    // Renaming needs write and search permission on the directory, judged by the effective user. A
    // read-only directory with nothing to rename does not stop the repair.
    if (renamesHere && ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      repair.reason = NameRepair::Reason::NotRenamed;
      repair.error = std::strerror(errno);
      for (const Entry& entry : entries) {
        if (finalName(entry.name) != entry.name) {
          repair.name = joined(components, entry.name);
          break;
        }
      }
      return std::nullopt;
    }
    return subdirectoriesOf(entries);
  });
  if (!checked) return repair;

  // Each directory's entries are renamed before it is gone into, by the
  // new names, so the walk finds them where they now are. A link that
  // names renamed entries is made to name them by their new names.
  walkTree(directoryFd, [&](const std::vector<std::string>& components, int fd,
                            const std::vector<Entry>& entries) -> std::optional<std::vector<std::string>> {
    std::vector<std::string> subdirectories;
    for (const Entry& entry : entries) {
      // The link is replaced under its old name first; after the rename below, `entry.name` would
      // no longer find it.
      if (entry.link) {
        const std::optional<std::string> pointsAt = linkTarget(fd, entry.name);
        // A target that is valid UTF-8 has only valid components, and the map holds only names
        // that are not, so there is nothing to replace in it.
        if (pointsAt && !isValidUtf8(*pointsAt)) {
          const std::string renamed = renamedTarget(*pointsAt, converted);
          if (renamed != *pointsAt && !replaceLink(fd, entry.name, renamed)) {
            repair.reason = NameRepair::Reason::NotRenamed;
            repair.name = joined(components, entry.name);
            repair.error = std::strerror(errno);
            return std::nullopt;
          }
        }
      }
      const std::string target = finalName(entry.name);
      if (target != entry.name) {
        // An entry that took the new name since the check makes this fail instead of being
        // overwritten.
        if (const int error = renameAtWithoutReplacing(fd, entry.name, fd, target, entry.directory).errorNumber();
            error != 0) {
          repair.reason = NameRepair::Reason::NotRenamed;
          repair.name = joined(components, entry.name);
          repair.error = std::strerror(error);
          return std::nullopt;
        }
        ++repair.renamed;
      }
      // The old name no longer exists here, so the walk must go on by the new one.
      if (entry.directory) subdirectories.push_back(target);
    }
    return subdirectories;
  });
  // A failure in the last walk has set a reason, so the outcome stays Left even when some names
  // were renamed.
  if (repair.reason == NameRepair::Reason::None) repair.outcome = NameRepair::Outcome::Renamed;
  return repair;
}

std::string describeNameRepair(const NameRepair& repair,
                               const std::function<std::string(const std::string&)>& localized) {
  const std::string count = std::to_string(repair.count);
  const std::string encoding = repair.encoding;
  std::string note;
  switch (repair.outcome) {
    case NameRepair::Outcome::AllUtf8:
      return {};
    case NameRepair::Outcome::Renamed:
      note = stringWithFormat(localized("NamesRenamedToUtf8"), {count, encoding});
      break;
    case NameRepair::Outcome::Left:
      if (repair.reason == NameRepair::Reason::SameName) {
        // Names come from the archive and may hold line breaks; escaping keeps the note on one
        // line.
        note = stringWithFormat(localized("NamesLeftSameName"),
                                {count, encoding, stringEscapedAsOneLine(repair.name),
                                 stringEscapedAsOneLine(repair.other), stringEscapedAsOneLine(repair.converted)});
      } else if (repair.reason == NameRepair::Reason::NotRenamed && repair.renamed > 0) {
        // Only the last walk raises `renamed`, so above zero it means a stop partway: 2 of 5
        // names, say. A stop in the checking walk leaves it at 0 and takes the next branch.
        note = stringWithFormat(localized("NamesPartlyRenamed"),
                                {std::to_string(repair.renamed), count, encoding,
                                 stringEscapedAsOneLine(repair.name), repair.error});
      } else if (repair.reason == NameRepair::Reason::NotRenamed) {
        note = stringWithFormat(localized("NamesLeftNotRenamed"),
                                {count, stringEscapedAsOneLine(repair.name), repair.error});
      } else {
        note = stringWithFormat(localized("NamesLeftUnknownEncoding"), {count});
      }
      break;
  }
  return "unfurl: " + note + "\n";
}

}  // namespace unfurl
