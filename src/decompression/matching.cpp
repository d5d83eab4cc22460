#include "decompression/matching.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <magic.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "app/command_run.h"
#include "decompression/compressed_tar.h"
#include "foundation/path.h"

namespace unfurl {

// The magic database is opened once and kept; a cookie serves one call at
// a time.
std::string contentTypeOf(const std::string& path) {
  static std::mutex mutex;
  static magic_t cookie = [] {
    magic_t opened = ::magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_ENCODING);
    if (opened != nullptr && ::magic_load(opened, nullptr) != 0) {
      ::magic_close(opened);
      opened = nullptr;
    }
    return opened;
  }();
  if (cookie == nullptr) return {};
  // A device is never opened (opening some has effects of its own); the
  // descriptor is checked again, as the name may change in between.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string type;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    std::lock_guard<std::mutex> lock(mutex);
    if (const char* found = ::magic_descriptor(cookie, fd)) type = found;
    // A file of one type that holds another (MacBinary around StuffIt)
    // can be reported as several lines: the first is the file's own.
    type = type.substr(0, type.find('\n'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\r')) type.pop_back();
  }
  ::close(fd);
  return type;
}

namespace {

// The first kSignatureReach bytes of the regular file at `path` (all of a
// shorter one); empty when it cannot be read.
std::string fileHead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string head;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    head.resize(kSignatureReach);
    std::size_t filled = 0;
    while (filled < head.size()) {
      const ssize_t n = ::read(fd, head.data() + filled, head.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    head.resize(filled);
  }
  ::close(fd);
  return head;
}

// The program that decodes `compression` for the tar form `tarForm`: the
// tool chosen for its wrapped program, or its bundled copy, or its name.
std::string tarDecoder(const ArchiveType& tarForm, const std::string& compression, const Bundle& bundle) {
  auto it = tarForm.compressedTarTypes.find(compression);
  if (it == tarForm.compressedTarTypes.end()) return {};
  if (auto tool = tarForm.chosenTools.find(it->second); tool != tarForm.chosenTools.end()) return tool->second.program;
  return bundle.pathForResource(it->second, "").value_or(it->second);
}

// The entry that opens the file as the compressed tar it is, when its
// content type `compression` is one a tar form lists and a tar is inside;
// `compression` must be one of `allowed` when that is given.
const ArchiveType* tarFormHolding(const Configuration& configuration, const std::string& path,
                                  const std::string& compression, const Bundle& bundle,
                                  const UserDefaults* settings, const std::vector<std::string>* allowed = nullptr) {
  const ArchiveType* tarForm = configuration.tarFormFor(compression);
  if (tarForm == nullptr) return nullptr;
  if (allowed != nullptr && std::find(allowed->begin(), allowed->end(), compression) == allowed->end()) return nullptr;
  // The decoder runs confined as the tools do, with nothing to write.
  const std::string decoder = tarDecoder(*tarForm, compression, bundle);
  const ConfinementRequest confinement =
      settings != nullptr ? toolConfinement(*settings, bundle.bundlePath(), {decoder}, std::nullopt, -1)
                          : ConfinementRequest{};
  return holdsTar(path, compression, decoder, confinement) ? tarForm : nullptr;
}

// Whether some tar form lists one of the content types of `type`, which
// is not one itself: a plain compressed file (".gz") that may hold a tar.
bool mayHoldTar(const Configuration& configuration, const ArchiveType& type) {
  if (!type.compressedTarTypes.empty()) return false;
  return std::any_of(type.mimeTypes.begin(), type.mimeTypes.end(),
                     [&](const std::string& mime) { return configuration.tarFormFor(mime) != nullptr; });
}

}  // namespace

// By the end of the name as the entries spell it, the first entry winning;
// failing that the same ignoring case; failing that by the content type.
FileMatch matchFile(const Configuration& configuration, const std::string& path, const Bundle& bundle,
                    const UserDefaults* settings) {
  FileMatch match;
  const std::string name = lastPathComponent(path);
  if ((match.type = configuration.archiveTypeFor(path))) {
    match.extension = match.type->extensionEnding(path).value_or("");
  } else if ((match.type = configuration.archiveTypeIgnoringCaseFor(path))) {
    match.kind = MatchKind::ByNameIgnoringCase;
    match.extension = match.type->extensionEndingIgnoringCase(name).value_or("");
  }
  if (match.type != nullptr) {
    if (mayHoldTar(configuration, *match.type)) {
      const std::string compression = contentTypeOf(path);
      if (const ArchiveType* tarForm =
              tarFormHolding(configuration, path, compression, bundle, settings, &match.type->mimeTypes)) {
        match.type = tarForm;
        match.mimeType = std::string("application/x-tar in ") + compression;
      }
    }
    return match;
  }
  match.kind = MatchKind::ByContent;
  match.mimeType = contentTypeOf(path);
  if (const ArchiveType* tarForm = tarFormHolding(configuration, path, match.mimeType, bundle, settings)) {
    match.type = tarForm;
    match.mimeType = "application/x-tar in " + match.mimeType;
    return match;
  }
  match.type = configuration.archiveTypeForMimeType(match.mimeType);
  if (match.type == nullptr) {
    // A format libmagic has no name for: the entries' own signatures.
    const auto [type, signature] = configuration.archiveTypeForSignature(fileHead(path));
    if (type != nullptr) {
      match.type = type;
      match.mimeType += (match.mimeType.empty() ? "" : ", ") + std::string("signature ") + signature->text;
    }
  }
  return match;
}

namespace {

// The files beside `archive` whose names may be other parts of a set, out
// of `siblings`, the names in its folder.
std::vector<std::string> requestFiles(const std::string& archive, const std::vector<std::string>& siblings) {
  std::vector<std::string> files{archive};
  const std::string name = lastPathComponent(archive);
  const std::string stem = name.substr(0, name.find('.'));
  if (stem.empty()) return files;
  const std::string folder = stringByDeletingLastPathComponent(archive);
  for (const std::string& sibling : siblings) {
    if (sibling == name || sibling.size() <= stem.size() || sibling.compare(0, stem.size(), stem) != 0) continue;
    const char next = sibling[stem.size()];
    if (next != '.' && (next < '0' || next > '9')) continue;
    if (sibling.find_first_of("0123456789", stem.size()) == std::string::npos) continue;
    files.push_back(pathWithComponents(folder, sibling));
  }
  return files;
}

}  // namespace

FileMatch matchFileToConfig(const Configuration& configuration, const std::string& opened, const Bundle& bundle,
                            const UserDefaults* settings) {
  // The folder is listed once: for the set, and for what its tool may read.
  VolumeProbe probe = fileSystemVolumeProbe();
  std::optional<std::pair<std::string, std::vector<std::string>>> listed;
  probe.namesIn = [&listed, namesIn = probe.namesIn](const std::string& directory) {
    if (!listed || listed->first != directory) listed.emplace(directory, namesIn(directory));
    return listed->second;
  };
  std::optional<VolumeSet> volumes = volumeSetFor(opened, probe);
  // A later part of a split archive is of the type of the set's first part.
  const std::string path = volumes ? volumes->firstPart : opened;
  FileMatch match = matchFile(configuration, path, bundle, settings);
  match.opened = opened;
  match.path = path;
  match.volumes = std::move(volumes);
  const std::size_t slash = path.find_last_of('/');
  match.readable = requestFiles(path, probe.namesIn(slash == std::string::npos ? "." : path.substr(0, slash + 1)));
  return match;
}

std::vector<std::string> allSupportedFileExtensions(const Configuration& configuration) {
  std::vector<std::string> types;
  if (!configuration.archiveTypes) return types;
  std::set<std::string> listed;
  for (const ArchiveType& type : *configuration.archiveTypes) {
    for (const std::string& extension : type.extensions) {
      if (listed.insert(extension).second) types.push_back(extension.substr(1));
    }
  }
  return types;
}

}  // namespace unfurl
