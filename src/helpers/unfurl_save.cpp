// unfurl-save: makes an archive in a private directory beside its
// destination and puts it in place only when the tool succeeded.
//
//   unfurl-save [--stdout] [--volumes SIZE] DESTINATION NAME -- PROGRAM [ARGUMENT...] {end} [NAME...]
//
// The directory is made with mkdtemp (mode 0700) in DESTINATION's
// directory, so that the final rename(2) is atomic and no other user sees
// the archive while it is written. PROGRAM runs in this process's working
// directory with its arguments and then the NAMEs, passed as they are (the
// items to archive: no text in them is ever replaced); in the arguments
//   - "{archive}" stands for the file to write, DIRECTORY/NAME;
//   - "{exclude}" for the directory's name relative to the working
//     directory (physical paths) when it lies inside it, which an archiver
//     told to store the working directory's contents must leave out;
//   - an argument that starts with "{?}" is passed (without the "{?}")
//     only when there is such a name, and left out otherwise;
//   - "{end}", which must be there, ends them.
// With --stdout, PROGRAM's standard output is the file to write.
//
// With --volumes and a SIZE that is not empty, PROGRAM writes the archive
// in parts of SIZE (7-Zip's -v: NAME.001, NAME.002 ...): an argument that
// starts with "{v?}" is passed (without the "{v?}") only then, with "{size}"
// in it standing for SIZE, and each part NAME.NNN goes to DESTINATION.NNN
// as a single archive does to DESTINATION. Parts DESTINATION.NNN that
// follow the new last one belonged to the set replaced and are removed,
// so the set is never a mix of old and new parts.
//
// When PROGRAM exits 0 and wrote the file: if DESTINATION exists, the new
// file takes its mode (set-ID bits aside) and its group where the user may
// give it (where not, the group gets no more than others have); a mode
// that cannot be given fails the save. Then the file is renamed over
// DESTINATION (a directory there is refused, a symbolic link is replaced,
// not followed). The new file is synced to disk before the rename, and the
// directory after it. On every way out the private directory is removed, so a
// failed or stopped run leaves DESTINATION as it was and nothing behind.
// Exit status: PROGRAM's, or 1 (128 + the signal when it was stopped).
//
// A tool confined to one directory cannot make one beside DESTINATION nor
// rename into it. Then Unfurl makes the private directory itself and names
// it in $UNFURL_SAVE_DIRECTORY: the archive is written there and left for
//
//   unfurl-save --finish DIRECTORY DESTINATION
//
// which Unfurl runs unconfined once the tool has succeeded: it takes the
// one regular file in DIRECTORY, gives it DESTINATION's mode and group as
// above, renames it over DESTINATION and removes DIRECTORY. With
//
//   unfurl-save --finish --volumes DIRECTORY DESTINATION
//
// DIRECTORY holds the parts NAME.001 ... NAME.NNN instead, which go to
// DESTINATION.001 ... as above.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/journal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kName = "unfurl-save";
std::string privateDirectory;
// Made by the caller, who removes it: only its contents go here.
bool directoryGiven = false;
// The private directory in the journal while it exists: this process
// killed, the next start of Unfurl takes it away.
unfurl::JournalNote privateDirectoryNote;

int removeEntry(const char* path, const struct stat*, int, struct FTW* walk) {
  if (walk->level > 0 || !directoryGiven) ::remove(path);
  return 0;
}

void removePrivateDirectory() {
  if (!privateDirectory.empty()) nftw(privateDirectory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  privateDirectory.clear();
  privateDirectoryNote.forget();
}

[[noreturn]] void fail(const std::string& what, int status = 1) {
  std::fprintf(stderr, "%s: %s\n", kName, what.c_str());
  removePrivateDirectory();
  std::exit(status);
}

std::string errorText() { return std::strerror(errno); }

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string physicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) fail("resolving " + path + ": " + errorText());
  return resolved;
}

// `text` with each "{archive}" and "{exclude}" replaced, in one pass, so that
// a marker in what was put in (a folder named "{exclude}") stays as it is.
std::string substituted(const std::string& text, const std::string& archive, const std::string& exclude,
                        const std::string& size) {
  static const std::string kArchive = "{archive}", kExclude = "{exclude}", kSize = "{size}";
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, kArchive.size(), kArchive) == 0) {
      result += archive;
      at += kArchive.size();
    } else if (text.compare(at, kExclude.size(), kExclude) == 0) {
      result += exclude;
      at += kExclude.size();
    } else if (!size.empty() && text.compare(at, kSize.size(), kSize) == 0) {
      result += size;
      at += kSize.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

volatile sig_atomic_t stoppedBy = 0;

void noteSignal(int signal) { stoppedBy = signal; }

// Gives the made `archive` the mode and group of an existing `destination`
// and renames it over that; `tool` names what made it. The private
// directory stays.
void renameIntoPlace(const std::string& archive, const std::string& destination, const std::string& tool) {
  const int made = open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat madeStatus {};
  if (made < 0 || fstat(made, &madeStatus) != 0 || !S_ISREG(madeStatus.st_mode)) {
    fail(tool + " wrote no archive");
  }
  struct stat old {};
  if (stat(destination.c_str(), &old) == 0) {
    mode_t mode = old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (old.st_gid != madeStatus.st_gid && fchown(made, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not a group of the user's: the group may see what others may.
      mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | ((mode & S_IRWXO) << 3);
    }
    if (fchmod(made, mode) != 0) fail("giving the new archive the mode of " + destination + ": " + errorText());
  }
  // On disk before it takes the old archive's name, so that a power cut
  // leaves the old archive or the new one, never an empty file.
  if (fsync(made) != 0) fail("writing " + archive + " to disk: " + errorText());
  close(made);
  if (stoppedBy != 0) {
    removePrivateDirectory();
    std::exit(128 + stoppedBy);
  }
  if (rename(archive.c_str(), destination.c_str()) != 0) fail("saving " + destination + ": " + errorText());
}

int putInPlace(const std::string& archive, const std::string& destination, const std::string& tool) {
  renameIntoPlace(archive, destination, tool);
  removePrivateDirectory();
  // The rename itself on disk: the folder's entry.
  const std::string folder = directoryOf(destination);
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Some file systems cannot sync a directory (EINVAL); the rename stands.
  if (folderFd < 0 || (fsync(folderFd) != 0 && errno != EINVAL)) {
    fail(destination + " is saved, but " + folder + " could not be written to disk: " + errorText());
  }
  close(folderFd);
  return 0;
}

// A part's number as 7-Zip writes it: ".001" and up, at least three digits.
std::string partSuffix(unsigned number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "." + digits;
}

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The parts STEM.001 ... in the private directory go to DESTINATION.001
// ...; the old set's later parts go. `count` is how many there are.
int putPartsInPlace(const std::string& stem, unsigned count, const std::string& destination, const std::string& tool) {
  if (count == 0) fail(tool + " wrote no archive");
  for (unsigned part = 1; part <= count; ++part) {
    renameIntoPlace(stem + partSuffix(part), destination + partSuffix(part), tool);
  }
  for (unsigned part = count + 1; isRegularFile(destination + partSuffix(part)); ++part) {
    if (::unlink((destination + partSuffix(part)).c_str()) != 0) {
      fail("removing " + destination + partSuffix(part) + " of the set replaced: " + errorText());
    }
  }
  removePrivateDirectory();
  return 0;
}

// How many parts STEM.001, STEM.002 ... follow one another without a gap.
unsigned partsMade(const std::string& stem) {
  unsigned count = 0;
  while (isRegularFile(stem + partSuffix(count + 1))) ++count;
  return count;
}

// --finish [--volumes] DIRECTORY DESTINATION: the one file (or the parts)
// a confined run left in DIRECTORY goes in place.
int finish(const std::string& directory, const std::string& destination, bool volumes) {
  privateDirectory = directory;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) fail("reading " + directory + ": " + errorText());
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.push_back(entry->d_name);
  }
  closedir(listing);
  if (volumes) {
    // The first part names the set; every file there must be one of it.
    std::string stem;
    for (const std::string& name : names) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".001") == 0) stem = directory + "/" + name.substr(0, name.size() - 4);
    }
    const unsigned count = stem.empty() ? 0 : partsMade(stem);
    if (count == 0 || count != names.size()) {
      fail("the tool left " + std::to_string(names.size()) + " files in " + directory + ", not the parts of one archive");
    }
    return putPartsInPlace(stem, count, destination, "the tool");
  }
  if (names.size() != 1) fail("the tool left " + std::to_string(names.size()) + " files in " + directory + ", not one archive");
  return putInPlace(directory + "/" + names.front(), destination, "the tool");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--finish") == 0) return finish(argv[2], argv[3], false);
  if (argc == 5 && std::strcmp(argv[1], "--finish") == 0 && std::strcmp(argv[2], "--volumes") == 0) {
    return finish(argv[3], argv[4], true);
  }
  int at = 1;
  bool toStandardOutput = false;
  if (at < argc && std::strcmp(argv[at], "--stdout") == 0) {
    toStandardOutput = true;
    ++at;
  }
  std::string volumeSize;
  if (at + 1 < argc && std::strcmp(argv[at], "--volumes") == 0) {
    volumeSize = argv[at + 1];
    at += 2;
  }
  if (argc - at < 4 || std::strcmp(argv[at + 2], "--") != 0) {
    std::fprintf(stderr,
                 "usage: %s [--stdout] [--volumes SIZE] DESTINATION NAME -- PROGRAM [ARGUMENT...] {end} [NAME...]\n",
                 kName);
    return 2;
  }
  if (toStandardOutput && !volumeSize.empty()) fail("--stdout writes one file: it takes no --volumes");
  const std::string destination = argv[at];
  const std::string name = argv[at + 1];
  if (destination.empty() || name.empty() || name.find('/') != std::string::npos) fail("bad destination or name");
  at += 3;

  // A stop (Cancel, a closed terminal, the disk guard) reaches the tool
  // too, in the same process group; this process ends it, waits for it and
  // cleans up.
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaction(signal, &action, nullptr);

  if (const char* given = std::getenv("UNFURL_SAVE_DIRECTORY"); given != nullptr && given[0] == '/') {
    // Unfurl made it, and notes it in its own journal.
    privateDirectory = given;
    directoryGiven = true;
  } else {
    std::string pattern = directoryOf(destination) + "/.unfurl-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("making a private directory beside " + destination + ": " + errorText());
    privateDirectory = pattern;
    if (pattern[0] == '/') {
      privateDirectoryNote = unfurl::JournalNote::record(unfurl::JournalKind::kPrivate, pattern);
    } else if (char here[PATH_MAX]; getcwd(here, sizeof here) != nullptr) {
      privateDirectoryNote =
          unfurl::JournalNote::record(unfurl::JournalKind::kPrivate, std::string(here) + "/" + pattern);
    }
  }
  const std::string archive = privateDirectory + "/" + name;

  std::string exclude;
  const std::string inside = physicalPath(privateDirectory);
  std::string here = physicalPath(".");
  if (here != "/") here += "/";
  if (inside.compare(0, here.size(), here) == 0 && inside.size() > here.size()) exclude = inside.substr(here.size());

  std::vector<std::string> arguments;
  int end = at;
  while (end < argc && std::strcmp(argv[end], "{end}") != 0) ++end;
  if (end == argc) fail("no {end} after the arguments");
  for (int i = at; i < end; ++i) {
    std::string argument = argv[i];
    if (argument.compare(0, 3, "{?}") == 0) {
      if (exclude.empty()) continue;
      argument.erase(0, 3);
    }
    if (argument.compare(0, 4, "{v?}") == 0) {
      if (volumeSize.empty()) continue;
      argument.erase(0, 4);
    }
    arguments.push_back(substituted(argument, archive, exclude, volumeSize));
  }
  for (int i = end + 1; i < argc; ++i) arguments.push_back(argv[i]);
  if (arguments.empty()) fail("no program to run");
  std::vector<char*> args;
  for (std::string& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (toStandardOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, archive.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                     0666);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) fail(arguments[0] + ": " + std::strerror(spawned), 127);
  // Once stopped, what the tool would still write is thrown away, so it is
  // not waited for: it is killed (it has had the stop's signal too), and
  // the disk it was filling has its room back as soon as possible.
  int status = 0;
  bool killed = false;
  for (;;) {
    if (stoppedBy != 0 && !killed) killed = kill(child, SIGKILL) == 0;
    if (waitpid(child, &status, 0) >= 0) break;
    if (errno != EINTR) fail("waiting for " + arguments[0] + ": " + errorText());
  }
  if (stoppedBy != 0) {
    removePrivateDirectory();
    return 128 + stoppedBy;
  }
  if (WIFSIGNALED(status)) fail(arguments[0] + " was stopped by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0) {
    removePrivateDirectory();
    return WEXITSTATUS(status);
  }

  if (directoryGiven) {
    // Left for --finish; only what was made is checked here.
    if (!isRegularFile(volumeSize.empty() ? archive : archive + partSuffix(1))) fail(arguments[0] + " wrote no archive");
    return 0;
  }
  if (!volumeSize.empty()) return putPartsInPlace(archive, partsMade(archive), destination, arguments[0]);
  return putInPlace(archive, destination, arguments[0]);
}
