// A request to the running instance: what one start of unfurl-desktop
// asks for (files to open, or files to compress with a service), and its
// wire form for handing it to an instance that already runs.
//
// The wire form is a frame: a 4-byte big-endian length, then a QDataStream
// payload that starts with a magic number and a version. Every field is
// checked on receipt; a request that is not well formed is refused with a
// reason, never half carried out.
#pragma once

#include <QByteArray>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "foundation/status.h"

namespace unfurl::desktop {

struct Request {
  /// Absolute paths (resolved against the requester's directory), in order.
  std::vector<std::string> files;
  /// Compress `files` with this service instead of opening them.
  std::optional<std::string> service;
  /// The service's archive, absolute; no save dialog then.
  std::optional<std::string> saveAs;
  /// -Key Value settings, for this request only.
  std::map<std::string, std::string> settings;
  /// Show the supported-types panel.
  bool info = false;
  /// The requester waits for the request to be carried out and is told
  /// how it went (its exit status), instead of leaving once it is queued.
  bool wait = false;
  /// Compress `files` as the Compress dialog says (--compress).
  bool compress = false;

  bool operator==(const Request&) const = default;
  /// Nothing to do but bring the instance forward.
  bool isEmpty() const { return files.empty() && !service && !compress && !info; }
};

/// The command line's request, its paths made absolute here and now (the
/// instance that carries it out runs elsewhere).
Request requestFromCommandLine(const CommandLine& commandLine);

/// The largest frame accepted: far above any real request, small enough
/// that a broken peer cannot make the instance hoard memory.
inline constexpr quint32 kMaxFrameBytes = 4u * 1024 * 1024;

QByteArray frame(const QByteArray& payload);

enum class FrameState { Incomplete, Complete, TooLarge };
/// Takes the first whole frame off the front of `buffer` into `payload`.
FrameState takeFrame(QByteArray& buffer, QByteArray* payload);

QByteArray encodeRequest(const Request& request);
/// The request in `payload`; a failure saying why when it is not a
/// well-formed request of this version.
Result<Request> decodeRequest(const QByteArray& payload);

/// The instance's answer.
struct Reply {
  enum class Status : quint8 {
    Accepted = 0,  ///< queued; the requester is done
    Refused = 1,   ///< not well formed; `message` says why
    Retry = 2,     ///< the instance is quitting; ask again shortly
    /// The request a waiting requester handed over has been carried out;
    /// `exitStatus` is what the requester exits with, `message` says
    /// what failed, if anything did.
    Finished = 3,
  };
  Status status = Status::Accepted;
  std::string message;
  int exitStatus = 0;
};

QByteArray encodeReply(const Reply& reply);
Result<Reply> decodeReply(const QByteArray& payload);

}  // namespace unfurl::desktop
