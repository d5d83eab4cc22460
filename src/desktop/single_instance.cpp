#include "desktop/single_instance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <algorithm>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/qt_text.h"
#include "desktop/texts.h"

namespace unfurl::desktop {
namespace {

// A requester that says nothing is dropped after this long, so it cannot
// hold a connection open for ever.
constexpr int kIdleConnectionMs = 3000;
// The longest pause of the listener when it is out of descriptors.
constexpr int kMostBackOffMs = 1000;
// How long a requester waits for the instance to take its request. The
// instance acknowledges as soon as the request is queued, even while a
// dialog of its own is open, so this only runs out on a hung instance.
constexpr int kReplyTimeoutMs = 30000;
// How long to keep asking an instance that is deciding whether to quit.
constexpr int kRetryForMs = 120000;
constexpr int kLockTimeoutMs = 20000;

// Whether the directory is ours alone: a real directory (not a link),
// owned by us, with no access for group or others.
Status isPrivateDirectory(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Status::IOError(path, errno);
  if (!S_ISDIR(info.st_mode)) return Status::Error(path + " is not a directory");
  if (info.st_uid != ::getuid()) return Status::Error(path + " belongs to another user");
  if ((info.st_mode & 077) != 0) return Status::Error(path + " can be entered by other users");
  return Status::OK();
}

bool peerIsThisUser(qintptr descriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

void reply(QLocalSocket& socket, Reply::Status status, const std::string& message = {}) {
  socket.write(frame(encodeReply(Reply{status, message})));
  socket.disconnectFromServer();
}

// Lost: the connection closed before an answer (the instance went away);
// Silent: it stayed open without one (the instance hangs).
enum class Outcome { Accepted, Retry, Refused, Lost, Silent };

// Waits, for as long as the request takes, for the instance to say how the
// accepted request went. The instance going away (quitting before it got
// to the request, or dying) closes the connection and ends the wait.
std::optional<Reply> awaitFinished(QLocalSocket& socket, QByteArray& buffer, std::string* message) {
  QByteArray payload;
  while (true) {
    buffer += socket.readAll();
    FrameState state = takeFrame(buffer, &payload);
    if (state == FrameState::TooLarge) {
      *message = localizedString("HandOverAnswerNotUnderstood", {});
      return std::nullopt;
    }
    if (state == FrameState::Complete) {
      Result<Reply> answer = decodeReply(payload);
      if (!answer) {
        *message = answer.status().describe();
        return std::nullopt;
      }
      if (answer->status != Reply::Status::Finished) {
        *message = "the running Unfurl gave an answer this one does not understand";
        return std::nullopt;
      }
      return *answer;
    }
    if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
      *message = localizedString("HandOverWentAway", {});
      return std::nullopt;
    }
    socket.waitForReadyRead(1000);
  }
}

// Sends the request on a connected socket and waits for the answer; what
// came after the answer stays in `buffer`.
Outcome sendRequest(QLocalSocket& socket, const Request& request, QByteArray& buffer, std::string* message) {
  socket.write(frame(encodeRequest(request)));
  QDeadlineTimer deadline(kReplyTimeoutMs);
  while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState) {
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) break;
  }
  QByteArray payload;
  while (true) {
    buffer += socket.readAll();
    FrameState state = takeFrame(buffer, &payload);
    if (state == FrameState::Complete) break;
    if (state == FrameState::TooLarge || deadline.hasExpired()) {
      *message = "the running Unfurl did not answer";
      return Outcome::Silent;
    }
    if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      buffer += socket.readAll();
      if (takeFrame(buffer, &payload) == FrameState::Complete) break;
      if (socket.state() == QLocalSocket::ConnectedState) {
        *message = "the running Unfurl did not answer";
        return Outcome::Silent;
      }
      *message = "the running Unfurl closed the connection";
      return Outcome::Lost;
    }
  }
  Result<Reply> answer = decodeReply(payload);
  if (!answer) {
    *message = answer.status().describe();
    return Outcome::Refused;
  }
  *message = answer->message;
  switch (answer->status) {
    case Reply::Status::Accepted:
      return Outcome::Accepted;
    case Reply::Status::Retry:
      return Outcome::Retry;
    default:
      return Outcome::Refused;
  }
}

}  // namespace

Result<InstancePaths> instancePaths() {
  std::string uid = std::to_string(::getuid());
  std::string directory;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && isPrivateDirectory(runtime).ok()) {
    directory = runtime;
  } else {
    directory = "/tmp/unfurl-" + uid;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return Status::IOError(directory, errno);
    if (Status usable = isPrivateDirectory(directory); !usable.ok()) return usable;
  }
  return InstancePaths{directory, directory + "/unfurl-" + uid + ".socket", directory + "/unfurl-" + uid + ".lock"};
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {}

InstanceServer::~InstanceServer() { close(); }

// The socket is made here rather than by QLocalServer, which stops
// listening for good when an accept fails (as it does out of descriptors).
Status InstanceServer::listen(const std::string& socketPath) {
  close();
  const auto fail = [&](int number) {
    if (listening_ >= 0) ::close(listening_);
    listening_ = -1;
    return Status::IOError(socketPath, number);
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return fail(ENAMETOOLONG);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listening_ < 0) return fail(errno);
  // A socket file left by an instance that died (the caller holds the lock).
  ::unlink(socketPath.c_str());
  // Only this user may connect (the directory is private too, and each
  // peer is checked).
  const mode_t mask = ::umask(0177);
  const int bound = ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  ::umask(mask);
  if (bound != 0) return fail(bindError);
  if (::listen(listening_, SOMAXCONN) != 0) return fail(errno);
  socketPath_ = socketPath;
  notifier_ = new QSocketNotifier(listening_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &InstanceServer::acceptWaiting);
  return Status::OK();
}

void InstanceServer::close() {
  if (listening_ < 0) return;
  delete notifier_;
  notifier_ = nullptr;
  ::close(listening_);
  listening_ = -1;
  ::unlink(socketPath_.c_str());
}

void InstanceServer::acceptWaiting() {
  while (listening_ >= 0) {
    const int connection = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection >= 0) {
      backOffMs_ = 0;
      auto* socket = new QLocalSocket(this);
      if (!socket->setSocketDescriptor(connection)) {
        ::close(connection);
        delete socket;
        continue;
      }
      takeConnection(socket);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      backOffMs_ = std::min(kMostBackOffMs, backOffMs_ == 0 ? 50 : backOffMs_ * 2);
      notifier_->setEnabled(false);
      QTimer::singleShot(backOffMs_, this, [this] {
        if (notifier_ != nullptr) {
          notifier_->setEnabled(true);
          acceptWaiting();
        }
      });
    }
    return;  // EAGAIN: nothing more waits
  }
}

void InstanceServer::takeConnection(QLocalSocket* socket) {
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  if (!peerIsThisUser(socket->socketDescriptor())) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  // Stopped once the request is in: a requester waiting for its outcome
  // stays connected for as long as the request takes.
  auto* idle = new QTimer(socket);
  idle->setSingleShot(true);
  connect(idle, &QTimer::timeout, socket, &QLocalSocket::abort);
  idle->start(kIdleConnectionMs);
  auto buffer = std::make_shared<QByteArray>();
  connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, idle] {
    if (socket->property("unfurlTaken").toBool()) {
      socket->readAll();  // one request per connection; the rest is ignored
      return;
    }
    *buffer += socket->readAll();
    QByteArray payload;
    switch (takeFrame(*buffer, &payload)) {
      case FrameState::Incomplete:
        return;
      case FrameState::TooLarge:
        reply(*socket, Reply::Status::Refused, localizedString("HandOverTooLarge", {}));
        return;
      case FrameState::Complete:
        break;
    }
    if (!accepting_) {
      reply(*socket, Reply::Status::Retry);
      return;
    }
    Result<Request> request = decodeRequest(payload);
    if (!request) {
      reply(*socket, Reply::Status::Refused, request.status().describe());
      return;
    }
    if (!request->wait) {
      reply(*socket, Reply::Status::Accepted);
      Q_EMIT requestReceived(*request, 0);
      return;
    }
    idle->stop();
    socket->setProperty("unfurlTaken", true);
    socket->write(frame(encodeReply(Reply{Reply::Status::Accepted, {}})));
    // Sent now, not when the loop next runs: the request may run (and
    // this instance end) before that.
    socket->flush();
    quint64 ticket = ++lastTicket_;
    waiting_[ticket] = socket;
    connect(socket, &QLocalSocket::disconnected, this, [this, ticket] { waiting_.erase(ticket); });
    Q_EMIT requestReceived(*request, ticket);
  });
}

void InstanceServer::finish(quint64 ticket, int exitStatus, const std::string& message) {
  auto found = waiting_.find(ticket);
  if (found == waiting_.end()) return;
  QPointer<QLocalSocket> socket = found->second;
  waiting_.erase(found);
  if (socket == nullptr || socket->state() != QLocalSocket::ConnectedState) return;
  socket->write(frame(encodeReply(Reply{Reply::Status::Finished, message, exitStatus})));
  socket->flush();
  socket->disconnectFromServer();
}

StartRole becomeInstanceOrHandOver(InstanceServer& server, const Request& request, std::ostream& err,
                                   int* exitStatus) {
  if (exitStatus != nullptr) *exitStatus = 0;
  Result<InstancePaths> paths = instancePaths();
  if (!paths) {
    err << "Unfurl: " << localizedString("SingleInstanceNoPaths", {paths.status().describe()}) << "\n" << std::flush;
    return StartRole::Standalone;
  }
  QDeadlineTimer retryUntil(kRetryForMs);
  while (true) {
    QLockFile lock(pathToQString(paths->lock));
    if (!lock.tryLock(kLockTimeoutMs)) {
      err << "Unfurl: " << localizedString("SingleInstanceNoLock", {paths->lock}) << "\n" << std::flush;
      return StartRole::Standalone;
    }
    QLocalSocket socket;
    socket.connectToServer(pathToQString(paths->socket));
    if (!socket.waitForConnected(3000)) {
      const Status listening = server.listen(paths->socket);
      if (listening.ok()) return StartRole::Instance;
      err << "Unfurl: " << localizedString("SingleInstanceCannotListen", {listening.describe()}) << "\n" << std::flush;
      return StartRole::Standalone;
    }
    lock.unlock();
    if (!peerIsThisUser(socket.socketDescriptor())) {
      err << "Unfurl: " << localizedString("SingleInstanceForeignSocket", {paths->socket}) << "\n" << std::flush;
      return StartRole::Failed;
    }
    std::string message;
    QByteArray buffer;
    switch (sendRequest(socket, request, buffer, &message)) {
      case Outcome::Accepted: {
        if (!request.wait) return StartRole::HandedOver;
        std::optional<Reply> finished = awaitFinished(socket, buffer, &message);
        if (!finished) {
          err << "Unfurl: " << message << "\n" << std::flush;
          if (exitStatus != nullptr) *exitStatus = 1;
          return StartRole::HandedOver;
        }
        if (!finished->message.empty()) err << "Unfurl: " << finished->message << "\n" << std::flush;
        if (exitStatus != nullptr) *exitStatus = finished->exitStatus;
        return StartRole::HandedOver;
      }
      case Outcome::Refused:
        err << "Unfurl: " << localizedString("HandOverRefused", {message}) << "\n" << std::flush;
        return StartRole::Failed;
      case Outcome::Silent:
        err << "Unfurl: " << localizedString("HandOverSilent", {message, paths->socket}) << "\n" << std::flush;
        return StartRole::Failed;
      case Outcome::Retry:
      case Outcome::Lost:
        // Quitting, or gone in the meantime: ask again; next time this
        // start may well become the instance itself.
        if (retryUntil.hasExpired()) {
          err << "Unfurl: "
              << localizedString("HandOverNotTaken",
                                 {message.empty() ? localizedString("HandOverQuitting", {}) : message})
              << "\n"
              << std::flush;
          return StartRole::Failed;
        }
        QThread::msleep(200);
        break;
    }
  }
}

}  // namespace unfurl::desktop
