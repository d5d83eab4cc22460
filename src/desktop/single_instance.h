// One running desktop instance per user. The first start listens on a
// socket in a directory only the user can enter; a later start hands its
// request over to it without making a working directory of its own and,
// unless told not to, waits until the request has been carried out, to
// exit with its status. A lock file next to the socket serialises the
// "connect or listen" decision, so two starts at the same moment still end
// with one instance, and a socket left behind by a crash (nobody
// listening) is removed.
#pragma once

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QObject>
#include <QPointer>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

#include "desktop/request.h"
#include "foundation/status.h"

namespace unfurl::desktop {

struct InstancePaths {
  std::string directory;
  std::string socket;  ///< <directory>/unfurl-<uid>.socket
  std::string lock;    ///< <directory>/unfurl-<uid>.lock
};

/// $XDG_RUNTIME_DIR when it is a directory of this user that nobody else
/// can enter; else /tmp/unfurl-<uid>, made with mode 0700 when missing.
/// A failure saying why when neither can be trusted.
Result<InstancePaths> instancePaths();

/// The listening side: receives, checks and acknowledges requests and hands
/// the good ones on, in the order they arrive.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  explicit InstanceServer(QObject* parent = nullptr);
  ~InstanceServer() override;

  /// Listens at `socketPath`, replacing a socket file nobody listens on.
  /// The caller holds the lock. A failure names the path and the system's
  /// reason.
  Status listen(const std::string& socketPath);
  /// Stops listening and removes the socket file.
  void close();
  bool isListening() const { return listening_ >= 0; }

  /// While false (the instance is deciding whether to quit), requesters are
  /// told to ask again shortly instead of being queued.
  void setAcceptingRequests(bool accepting) { accepting_ = accepting; }

  /// Tells the requester that waits for the request `ticket` (from
  /// requestReceived) how it went, and lets it go. Ticket 0 (nobody
  /// waits) and a requester that has left are passed over.
  void finish(quint64 ticket, int exitStatus, const std::string& message);
  /// How many requesters are waiting for an answer now.
  size_t waitingRequesters() const { return waiting_.size(); }

 Q_SIGNALS:
  /// A request was queued; `ticket` is non-zero when its requester waits
  /// for finish().
  void requestReceived(const unfurl::desktop::Request& request, quint64 ticket);

 private:
  /// Accepts what waits. Out of descriptors (EMFILE, ENFILE), it stops
  /// for a moment, longer each time up to a second, and goes on: what
  /// waits stays queued, and idle connections are dropped meanwhile.
  void acceptWaiting();
  void takeConnection(QLocalSocket* socket);

  int listening_ = -1;
  std::string socketPath_;
  QSocketNotifier* notifier_ = nullptr;
  int backOffMs_ = 0;
  bool accepting_ = true;
  quint64 lastTicket_ = 0;
  std::map<quint64, QPointer<QLocalSocket>> waiting_;
};

enum class StartRole {
  Instance,    ///< this process listens now and carries out its own request
  HandedOver,  ///< the running instance took the request (and, when the
               ///< requester waits, carried it out): exit with `exitStatus`
  Standalone,  ///< no rendezvous could be made: run alone (said on `err`)
  Failed,      ///< the running instance refused the request (said on `err`)
};

/// Decides this start's role: hands `request` to a running instance, or
/// makes `server` listen so that this process becomes the instance.
/// When `request.wait` is set, a hand-over waits until the instance has
/// carried the request out: `exitStatus` gets its status (0 done, 1 failed
/// or cancelled, 2 an unknown service), or 1 when the instance went away
/// first (said on `err`).
StartRole becomeInstanceOrHandOver(InstanceServer& server, const Request& request, std::ostream& err,
                                   int* exitStatus = nullptr);

}  // namespace unfurl::desktop
