// Confinement of the tools Unfurl runs: each run's shell (and everything it
// starts) may write only beneath the request's own directories and a private
// temporary directory, read the system, the bundle and the request's own
// files, and reach no network. The kernel holds the line: Landlock, applied
// in the child between fork and exec, with the highest ABI the kernel offers
// and only what that ABI has; where Landlock is missing, bubblewrap when it
// is installed; else the tool runs as it is, and that is said.
#pragma once

#include <string>
#include <vector>

#include "foundation/bundle.h"
#include "foundation/status.h"

namespace unfurl {

/// What one request's tool may touch.
struct ConfinementRequest {
  /// Off: the tool runs unconfined (the setting ConfineTools is NO).
  bool enabled = false;
  /// Directories the tool may write beneath (create, remove, rename, make
  /// directories and links, truncate): the extraction directory, or the
  /// save's private directory.
  std::vector<std::string> writable{};
  /// Files and folders of the user's that it may read: the archive and the
  /// other parts of its set, or the selected items.
  std::vector<std::string> readable{};
  /// Folders whose names (not contents) it may list: the archive's, for a
  /// tool that looks there for the parts of a set or takes the archive's
  /// name as a pattern.
  std::vector<std::string> listable{};
  /// Folders it may read and run programs from, besides the system's (the
  /// bundle).
  std::vector<std::string> programs{};
  /// The directory (Unfurl's working directory) in which each run gets a
  /// private temporary directory, handed to the tool as TMPDIR and HOME;
  /// `scratchParentDescriptor` holds it open when it is not negative.
  std::string scratchParent{};
  int scratchParentDescriptor = -1;
  /// Variables ("NAME=value") set for the tool when it runs confined.
  std::vector<std::string> environment{};
};

/// Which confinement this system gives a run.
struct ConfinementSupport {
  enum class Kind { Landlock, Bubblewrap, None };
  Kind kind = Kind::None;
  /// The Landlock ABI the kernel offers (Landlock only).
  int abi = 0;
  /// The bubblewrap program (Bubblewrap only).
  std::string bubblewrap{};
  /// Why Landlock is not there (Bubblewrap and None): the kernel's answer.
  std::string landlockMissing{};
  /// None although bubblewrap is installed: it failed to make a sandbox.
  bool bubblewrapFails = false;
};

/// Asks the kernel now (one system call) and looks for bubblewrap on PATH.
ConfinementSupport confinementSupport();

/// "Landlock ABI 11", "bubblewrap (/usr/bin/bwrap; Landlock: ...)", or
/// "none (Landlock: ...; bubblewrap is not installed)".
std::string describeConfinementSupport(const ConfinementSupport& support);

/// Why a system without any confinement has none: "the kernel has no
/// Landlock, and bubblewrap is not installed".
std::string noConfinementReason(const ConfinementSupport& support);

/// The debug trace's line for a request: "confined: Landlock ABI 4, writes
/// only DIR", or "not confined: ..." with the reason, in the language of
/// `bundle`'s tables.
std::string confinementTraceLine(const Bundle& bundle, const ConfinementRequest& request);

/// A request's confinement made ready in the parent before the fork: its
/// private temporary directory, the environment that names it, and the
/// Landlock ruleset with its rules (or the bubblewrap command before the
/// program's own). The child only enters it (enterInChild) and execs with
/// environment(). The temporary directory goes when this does.
class PreparedConfinement {
 public:
  PreparedConfinement() = default;
  ~PreparedConfinement();
  PreparedConfinement(const PreparedConfinement&) = delete;
  PreparedConfinement& operator=(const PreparedConfinement&) = delete;

  /// Prepares `request` (with `alsoReadable`, files Unfurl hands the
  /// shell itself). A failure, saying why, when a confined run cannot be
  /// made ready: the tool is then not run. A request that is not enabled,
  /// or a system without any confinement, prepares nothing and succeeds.
  Status prepare(const ConfinementRequest& request, const std::vector<std::string>& alsoReadable);

  /// The environment for the exec; null for the caller's own.
  char* const* environment() const { return environmentPointers_.empty() ? nullptr : environmentPointers_.data(); }
  /// Arguments that go before the program's own (bubblewrap's), or none.
  const std::vector<std::string>& wrapper() const { return wrapper_; }
  /// In the child after fork, before exec: no new privileges, then the
  /// ruleset. Async-signal-safe. 0, or the errno of what failed.
  int enterInChild() const;

 private:
  int rulesetFd_ = -1;
  std::string scratch_;
  int scratchParentFd_ = -1;
  std::vector<std::string> environment_;
  std::vector<char*> environmentPointers_;
  std::vector<std::string> wrapper_;
};

}  // namespace unfurl
