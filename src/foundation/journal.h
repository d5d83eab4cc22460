// The journal: what a running Unfurl (or one of its bundle's helpers) has
// made outside its working directory and not yet finished with, so that a
// later start can clear what a process that died left half-made.
//
// Each process keeps one small file, $XDG_STATE_HOME/unfurl/<pid>-<start>.journal
// (<start> is the process's start time in clock ticks since boot, so a pid
// used again is not taken for the owner), rewritten whole through a rename
// at each change (owner-only) and removed when nothing is noted. A process
// killed at any moment leaves either the old or the new file, never part of
// one; what a power cut leaves is not its business (the file is not
// synced). Every entry holds the place's device and inode as it was made,
// so that a later start touches only that very directory (with its birth time,
// where the file system keeps one).
//
// This file uses the C library alone: the bundle's helpers build it in.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace unfurl {

enum class JournalKind : char {
  /// Unfurl's own and half-made (the private directory beside an archive, a
  /// save's temporary directory): removed when its owner is gone.
  kPrivate = 'P',
  /// A working directory, which holds the user's files: kept, and named.
  kWorking = 'W',
};

struct JournalEntry {
  JournalKind kind = JournalKind::kPrivate;
  dev_t device = 0;
  ino_t inode = 0;
  /// The birth time in nanoseconds where the file system keeps one (else
  /// 0): an inode number is soon used again for a new directory.
  unsigned long long birth = 0;
  std::string path;
};

/// The identity of the directory at `path` (not followed when a link):
/// device, inode and birth time; none when it cannot be had.
std::optional<JournalEntry> directoryIdentity(const std::string& path);

/// The same for the entry `name` of the directory open as `folderFd`.
std::optional<JournalEntry> directoryIdentityAt(int folderFd, const std::string& name);

/// $XDG_STATE_HOME/unfurl, else $HOME/.local/state/unfurl (each only when
/// absolute); empty when there is neither.
std::string journalDirectory();

/// One entry of this process's journal, forgotten when the object goes.
class JournalNote {
 public:
  JournalNote() = default;
  /// Notes the directory at `path` (an absolute path) as it is now. An
  /// empty note when it cannot be noted (no state directory, a failed
  /// write): the run goes on without one.
  static JournalNote record(JournalKind kind, const std::string& path);
  JournalNote(JournalNote&& other) noexcept;
  JournalNote& operator=(JournalNote&& other) noexcept;
  JournalNote(const JournalNote&) = delete;
  JournalNote& operator=(const JournalNote&) = delete;
  ~JournalNote() { forget(); }

  /// Takes the entry out of the journal (and the file away when it was the
  /// last); nothing for an empty note.
  void forget();
  bool noted() const { return id_ != 0; }

 private:
  explicit JournalNote(int id) : id_(id) {}
  int id_ = 0;
};

/// A journal whose owner process is gone, taken over by this process: its
/// file is renamed to one of this process's own, so two starts never both
/// work on it, and a start that dies meanwhile leaves it for the next.
struct AbandonedJournal {
  std::string file;
  std::vector<JournalEntry> entries;
};

/// The journals in `directory` whose owners are gone, each taken over (see
/// AbandonedJournal); the caller deals with the entries and then removes
/// each `file`.
std::vector<AbandonedJournal> takeOverAbandonedJournals(const std::string& directory);

/// The start time of process `pid` (field 22 of /proc/<pid>/stat); none
/// when there is no such process.
std::optional<unsigned long long> processStartTime(pid_t pid);

}  // namespace unfurl
