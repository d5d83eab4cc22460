// The parts of Unfurl that bench/run times on their own, each a mode of
// this one program, built by bench/run against the core library:
//
//   unfurl_bench stderr FILE          run /bin/sh -c 'cat FILE >&2' through
//                                     the task runner, keeping its standard
//                                     error as Unfurl does
//   unfurl_bench command BUNDLE N...  build the tar.gz compressing command for
//                                     N names as the compression service does;
//                                     prints "N milliseconds" per N
//   unfurl_bench remove DIR           remove a tree as quitting does
//   unfurl_bench maketree DIR N       make N small files below DIR, 1000 a directory
//   unfurl_bench check DIR            check an unpacked tree as an open does after
//                                     its tool has run (one walk)
//   unfurl_bench check-apart DIR      the same checks one after another, each
//                                     walking the tree itself
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "compression/compression_command.h"
#include "decompression/extracted_tree.h"
#include "config/wrapped_program.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "utils/string_utils.h"
#include "utils/task.h"

namespace {

using namespace unfurl;

int fail(const std::string& message) {
  std::fprintf(stderr, "unfurl_bench: %s\n", message.c_str());
  return 1;
}

int standardError(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return fail("cannot read " + file);
  const auto expected = static_cast<std::size_t>(info.st_size);
  const TaskResult result = performTask("/bin/sh", "/", {"-c", "cat " + stringWithShellCharactersQuoted(file) + " >&2"});
  // Standard error is kept as its first and last MiB and a line on what
  // was left out between them.
  constexpr std::size_t kKept = 2u << 20;
  const bool whole = result.standardError.size() == expected;
  const bool capped = expected > kKept && result.standardError.size() > kKept &&
                      result.standardError.size() < kKept + 200;
  if (result.terminationStatus != 0 || !(whole || capped)) {
    return fail("kept " + std::to_string(result.standardError.size()) + " of " + std::to_string(expected) + " bytes");
  }
  return 0;
}

// Names as a file manager hands them over: absolute, some with spaces and
// the characters quoting has to escape.
std::vector<std::string> selection(std::size_t count) {
  std::vector<std::string> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "/home/user/Pictures/holiday 2024/IMG_" + std::to_string(100000 + i);
    if (i % 7 == 0) name += " \"copy\" $1";
    files.push_back(name + ".jpg");
  }
  return files;
}

// The steps of the compression service from the selection to the command
// line, with the entry's own template and wrapped programs (found on PATH).
std::string buildCommand(const std::vector<std::string>& files, const std::string& archive, const PlistDictionary& entry) {
  WrappedPrograms wrapped;
  for (const std::string& program : wrappedProgramNames(entry)) {
    wrapped.keys.push_back(wrappedProgramPlaceholder(program));
    wrapped.values.push_back(program);
  }
  CompressionSubstitutions substitutions = compressionSubstitutions(files, archive, wrapped);
  return stringByReplacingValuesInArray(entry.at("command").string(), substitutions.searches, substitutions.values);
}

int command(const std::string& bundle, const std::vector<std::size_t>& counts) {
  Result<PlistValue> services = readPropertyListFile(bundle + "/Resources/servicesConfig.plist");
  if (!services) return fail(services.status().describe());
  const PlistValue* entry = services->objectForKey("tar.gz");
  if (entry == nullptr || !entry->isDictionary() || entry->stringForKey("command") == nullptr) {
    return fail("no tar.gz service in " + bundle);
  }
  for (std::size_t count : counts) {
    const std::vector<std::string> files = selection(count);
    // The fastest of several runs: the least disturbed by the machine.
    double best = 1e300;
    std::size_t length = 0;
    for (int run = 0; run < 15; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const std::string line = buildCommand(files, "/home/user/Pictures/holiday.tar.gz", entry->dictionary());
      const auto end = std::chrono::steady_clock::now();
      length = line.size();
      best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::printf("%zu %.3f %zu\n", count, best, length);
  }
  return 0;
}

int makeTree(const std::string& root, long count) {
  if (!createDirectory(root, 0755).ok()) return fail("cannot make " + root);
  std::string directory;
  for (long i = 0; i < count; ++i) {
    if (i % 1000 == 0) {
      directory = root + "/d" + std::to_string(i / 1000);
      if (!createDirectory(directory, 0755).ok()) return fail("cannot make " + directory);
    }
    if (!writeContentsToFile(directory + "/file" + std::to_string(i) + ".txt", "a small file\n").ok()) {
      return fail("cannot write");
    }
  }
  return 0;
}

// The checks after a run, in one walk or apart; a tree that needs nothing
// is left as it was, so the same tree serves every run.
int checkTree(const std::string& root, bool oneWalk) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + root);
  std::string report;
  if (oneWalk) {
    const ExtractedTreeCheck check = checkExtractedTree(fd, 022, std::nullopt);
    report = check.report + check.links.problems;
  } else {
    report = cleanExtractedTree(fd, 022);
    repairNameEncoding(fd);
    report += findLinksOut(fd, std::nullopt).problems;
  }
  ::close(fd);
  return report.empty() ? 0 : fail(report);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "stderr") return standardError(args[1]);
  if (args.size() >= 3 && args[0] == "command") {
    std::vector<std::size_t> counts;
    for (std::size_t i = 2; i < args.size(); ++i) counts.push_back(std::strtoul(args[i].c_str(), nullptr, 10));
    return command(args[1], counts);
  }
  if (args.size() == 2 && args[0] == "remove") return removeItem(args[1]).ok() ? 0 : fail("cannot remove " + args[1]);
  if (args.size() == 3 && args[0] == "maketree") return makeTree(args[1], std::strtol(args[2].c_str(), nullptr, 10));
  if (args.size() == 2 && (args[0] == "check" || args[0] == "check-apart")) return checkTree(args[1], args[0] == "check");
  return fail("usage: unfurl_bench stderr FILE | command BUNDLE N... | remove DIR | maketree DIR N | check DIR |"
              " check-apart DIR");
}
