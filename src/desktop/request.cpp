/*
 * Turns a command line into a Request and carries requests and replies over a byte stream. A
 * payload is encoded, put behind its length by frame(), cut off the receive buffer by takeFrame()
 * and then decoded. The stream holds no field names, so each encoder and its decoder must handle
 * the same fields in the same order. A new request field belongs at the end, read only from the
 * version that brought it.
 */
#include "desktop/request.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>
#include <cctype>

#include "desktop/qt_text.h"
#include "desktop/texts.h"

namespace unfurl::desktop {
namespace {

constexpr quint32 kRequestMagic = 0x55524551;  // "UREQ"
constexpr quint32 kReplyMagic = 0x55524550;    // "UREP"
// Version 2 added the requester's wish to wait, version 3 the Compress
// dialog; older requests (from an older Unfurl) are still taken.
constexpr quint16 kVersion = 3;
constexpr quint16 kOldestVersion = 1;
// Counted apart from the request's version: decodeReply() takes exactly this number, with no range
// of older ones.
constexpr quint16 kReplyVersion = 1;
constexpr quint32 kMaxFiles = 100000;
constexpr quint32 kMaxSettings = 1000;

// Pins the stream format, so two programs running with different Qt releases still lay out the
// fields alike. Encoders and decoders all have to go through here.
QDataStream& prepared(QDataStream& stream) {
  stream.setVersion(QDataStream::Qt_6_4);
  return stream;
}

bool hasNul(const QByteArray& bytes) { return bytes.contains('\0'); }

// The emptiness test must come first, as front() may not be called on an empty array.
bool isAbsolutePath(const QByteArray& bytes) { return !bytes.isEmpty() && bytes.front() == '/' && !hasNul(bytes); }

// Takes 1 to 256 bytes, a letter first: "a.b-1" passes, "1a" and "-a" do not. The casts matter
// because the character tests are undefined for negative char values.
bool isSettingKey(const QByteArray& key) {
  if (key.isEmpty() || key.size() > 256 || !std::isalpha(static_cast<unsigned char>(key.front()))) return false;
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

Request requestFromCommandLine(const CommandLine& commandLine) {
  Request request;
  for (const std::string& file : commandLine.files) request.files.push_back(absolutePath(file));
  request.service = commandLine.service;
  request.compress = commandLine.compress;
  if (commandLine.saveAs) request.saveAs = absolutePath(*commandLine.saveAs);
  request.settings = commandLine.settings;
  request.info = commandLine.info;
  // The sense is turned round here: a request from the command line waits unless told not to,
  // while a bare Request does not wait.
  request.wait = !commandLine.noWait;
  return request;
}

// The length counts the payload without its own four bytes: 5 bytes of payload give 00 00 00 05
// and a frame of 9 bytes.
QByteArray frame(const QByteArray& payload) {
  QByteArray framed(4, '\0');
  qToBigEndian(static_cast<quint32>(payload.size()), framed.data());
  return framed + payload;
}

// Unless the answer is Complete, buffer and payload stay untouched, so the caller can append more
// bytes and ask again. With 12 bytes buffered and a length of 5, the payload is bytes 4 to 8 and
// the last 3 stay for the next frame.
FrameState takeFrame(QByteArray& buffer, QByteArray* payload) {
  if (buffer.size() < 4) return FrameState::Incomplete;
  quint32 length = qFromBigEndian<quint32>(buffer.constData());
  // Tested before the body has arrived, so four bytes are enough to refuse an oversized frame.
  if (length > kMaxFrameBytes) return FrameState::TooLarge;
  if (static_cast<quint64>(buffer.size()) < 4 + static_cast<quint64>(length)) return FrameState::Incomplete;
  *payload = buffer.mid(4, length);
  buffer.remove(0, 4 + length);
  return FrameState::Complete;
}

QByteArray encodeRequest(const Request& request) {
  QByteArray payload;
  QDataStream out(&payload, QIODevice::WriteOnly);
  prepared(out) << kRequestMagic << kVersion;
  out << static_cast<quint32>(request.files.size());
  for (const std::string& file : request.files) out << toBytes(file);
  // The flag tells an absent value from an empty one. The bytes are written either way, so the
  // decoder reads the same fields in both cases.
  out << request.service.has_value() << toBytes(request.service.value_or(""));
  out << request.saveAs.has_value() << toBytes(request.saveAs.value_or(""));
  out << static_cast<quint32>(request.settings.size());
  for (const auto& [key, value] : request.settings) out << toBytes(key) << toBytes(value);
  out << request.info;
  out << request.wait;
  out << request.compress;
  return payload;
}

// The stream keeps its first error, so a short payload can be noticed after several reads. Nothing
// is returned until the whole payload has been read and the fields agree with each other.
Result<Request> decodeRequest(const QByteArray& payload) {
  auto fail = [](const std::string& reason) { return Status::Error(reason); };
  QDataStream in(payload);
  prepared(in);
  quint32 magic = 0;
  quint16 version = 0;
  in >> magic >> version;
  if (in.status() != QDataStream::Ok || magic != kRequestMagic) return fail(localizedString("HandOverNotARequest", {}));
  if (version < kOldestVersion || version > kVersion) {
    return fail(localizedString("HandOverVersion", {std::to_string(version), std::to_string(kVersion)}));
  }

  Request request;
  quint32 count = 0;
  in >> count;
  if (count > kMaxFiles) return fail(localizedString("HandOverTooManyFiles", {}));
  for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
    QByteArray file;
    in >> file;
    // Leaves before the path check, so a payload that ends early is reported as cut short and not
    // as a bad path.
    if (in.status() != QDataStream::Ok) break;
    if (!isAbsolutePath(file)) return fail(localizedString("HandOverFileNotAbsolute", {std::to_string(i + 1)}));
    request.files.push_back(fromBytes(file));
  }

  bool hasService = false, hasSaveAs = false;
  QByteArray service, saveAs;
  in >> hasService >> service >> hasSaveAs >> saveAs;
  if (in.status() == QDataStream::Ok && hasService) {
    if (service.isEmpty() || service.size() > 256 || hasNul(service))
      return fail(localizedString("HandOverServiceInvalid", {}));
    request.service = fromBytes(service);
  }
  if (in.status() == QDataStream::Ok && hasSaveAs) {
    if (!isAbsolutePath(saveAs)) return fail(localizedString("HandOverSaveAsNotAbsolute", {}));
    request.saveAs = fromBytes(saveAs);
  }

  quint32 settings = 0;
  in >> settings;
  if (settings > kMaxSettings) return fail(localizedString("HandOverTooManySettings", {}));
  for (quint32 i = 0; i < settings && in.status() == QDataStream::Ok; ++i) {
    QByteArray key, value;
    in >> key >> value;
    if (in.status() != QDataStream::Ok) break;
    if (!isSettingKey(key)) return fail(localizedString("HandOverSettingNameInvalid", {}));
    if (hasNul(value)) return fail(localizedString("HandOverSettingValueInvalid", {fromBytes(key)}));
    // A key sent twice keeps its last value.
    request.settings[fromBytes(key)] = fromBytes(value);
  }
  in >> request.info;
  // Version 1 ends after info and version 2 after wait; fields that were not sent keep their
  // default of false.
  if (version >= 2) in >> request.wait;
  if (version >= 3) in >> request.compress;

  if (in.status() != QDataStream::Ok) return fail(localizedString("HandOverCutShort", {}));
  if (!in.atEnd()) return fail(localizedString("HandOverTrailingBytes", {}));
  // From here on the fields are well formed and only their combination is judged: saveAs needs a
  // service, a service needs files, and compress needs files and no service. A request with none
  // of these passes.
  if (request.saveAs && !request.service) return fail(localizedString("CommandLineSaveAsWithoutService", {}));
  if (request.service && request.files.empty()) return fail(localizedString("CommandLineServiceWithoutFiles", {}));
  if (request.compress && (request.service || request.files.empty())) {
    return fail(localizedString("HandOverCompressWithoutFiles", {}));
  }
  return request;
}

// The exit status travels as one byte and only with Finished: 300 is sent as 255 and -1 as 0.
QByteArray encodeReply(const Reply& reply) {
  QByteArray payload;
  QDataStream out(&payload, QIODevice::WriteOnly);
  prepared(out) << kReplyMagic << kReplyVersion << static_cast<quint8>(reply.status) << toBytes(reply.message);
  // Only a waiting requester is ever sent a Finished answer, so the answers
  // an older requester understands keep their form.
  if (reply.status == Reply::Status::Finished) out << static_cast<quint8>(std::clamp(reply.exitStatus, 0, 255));
  return payload;
}

Result<Reply> decodeReply(const QByteArray& payload) {
  QDataStream in(payload);
  prepared(in);
  quint32 magic = 0;
  quint16 version = 0;
  quint8 status = 0;
  QByteArray message;
  quint8 exitStatus = 0;
  in >> magic >> version >> status >> message;
  // Must mirror the encoder's condition; an exit byte left unread would fail the atEnd() test
  // below. For other answers the exit status stays 0.
  if (status == static_cast<quint8>(Reply::Status::Finished)) in >> exitStatus;
  if (in.status() != QDataStream::Ok || !in.atEnd() || magic != kReplyMagic || version != kReplyVersion ||
      status > static_cast<quint8>(Reply::Status::Finished)) {
    return Status::Error(localizedString("HandOverAnswerNotUnderstood", {}));
  }
  return Reply{static_cast<Reply::Status>(status), fromBytes(message), exitStatus};
}

}  // namespace unfurl::desktop
