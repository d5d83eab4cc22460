// One running desktop instance per user. The first start listens on a
// socket in a directory only the user can enter; a later start hands its
// request over to it and exits without making a working directory of its
// own. A lock file next to the socket serialises the "connect or listen"
// decision, so two starts at the same moment still end with one instance,
// and a socket left behind by a crash (nobody listening) is removed.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <iosfwd>
#include <optional>
#include <string>

#include "platform/desktop/request.h"

namespace unfurl::desktop {

struct InstancePaths {
  std::string directory;
  std::string socket;  ///< <directory>/unfurl-<uid>.socket
  std::string lock;    ///< <directory>/unfurl-<uid>.lock
};

/// $XDG_RUNTIME_DIR when it is a directory of this user that nobody else
/// can enter; else /tmp/unfurl-<uid>, made with mode 0700 when missing.
/// Empty, with the reason in `error`, when neither can be trusted.
std::optional<InstancePaths> instancePaths(std::string* error);

/// The listening side: receives, checks and acknowledges requests and hands
/// the good ones on, in the order they arrive.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  explicit InstanceServer(QObject* parent = nullptr);
  ~InstanceServer() override;

  /// Listens at `socketPath`, replacing a socket file nobody listens on.
  /// The caller holds the lock.
  bool listen(const std::string& socketPath, std::string* error);
  /// Stops listening and removes the socket file.
  void close();
  bool isListening() const { return server_.isListening(); }

  /// While false (the instance is deciding whether to quit), requesters are
  /// told to ask again shortly instead of being queued.
  void setAcceptingRequests(bool accepting) { accepting_ = accepting; }

 Q_SIGNALS:
  void requestReceived(const unfurl::desktop::Request& request);

 private:
  void takeConnection();

  QLocalServer server_;
  bool accepting_ = true;
};

enum class StartRole {
  Instance,    ///< this process listens now and carries out its own request
  HandedOver,  ///< the running instance took the request; exit 0
  Standalone,  ///< no rendezvous could be made: run alone (said on `err`)
  Failed,      ///< the running instance refused the request (said on `err`)
};

/// Decides this start's role: hands `request` to a running instance, or
/// makes `server` listen so that this process becomes the instance.
StartRole becomeInstanceOrHandOver(InstanceServer& server, const Request& request, std::ostream& err);

}  // namespace unfurl::desktop
