/*
 * Turns the end of a request into a desktop notification over D-Bus and carries the user's click
 * back to that request. RequestFeedback finds the request in the list, Notifier sends the notice
 * and keeps the request's id under the number the server answered with, and a later action is
 * traced back through that number. When there is no bus, or the call fails, the summary goes to
 * the status line instead. The list is asked again at each click, because the entry may no longer
 * be there.
 */
#include "desktop/notifications.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "desktop/qt_text.h"
#include "desktop/texts.h"
#include "utils/string_utils.h"

namespace unfurl::desktop {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A server that takes longer than this to answer is taken as none.
constexpr int kNotifyTimeoutMs = 5000;

class NoticeTexts {
 public:
  static std::optional<Notice> forRequest(const RequestEntry& entry) {
    const std::string name = entry.name();
    const bool open = entry.kind == RequestEntry::Kind::Open;
    // Stays empty for a request without a result, so a finished one then has a notice with no
    // body.
    const QString path = entry.result ? pathToQString(*entry.result) : QString();
    switch (entry.state) {
      case RequestEntry::State::Done:
        return Notice{localizedText(open ? "NoticeUnpacked" : "NoticeMade", {name}),
                      path,
                      {{QString::fromLatin1(kShowAction), localizedText("ShowButton")}}};
      case RequestEntry::State::Failed:
        return Notice{localizedText(open ? "NoticeUnpackFailed" : "NoticeMakeFailed", {name}),
                      toQString(entry.message),
                      {{QString::fromLatin1(kDetailsAction), localizedText("NoticeDetailsButton")}}};
      case RequestEntry::State::Cancelled:
        return Notice{localizedText("OutcomeCancelled"),
                      localizedText(open ? "NoticeUnpackingStopped" : "NoticeMakingStopped", {name}),
                      {}};
      // These states have no outcome to tell, so announce() sends nothing for them.
      case RequestEntry::State::Queued:
      case RequestEntry::State::Running:
      case RequestEntry::State::NotRun:
        return std::nullopt;
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<Notice> Notice::forRequest(const RequestEntry& entry) { return NoticeTexts::forRequest(entry); }

Notifier::Notifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // Qt matches these slots by their text signature, so the parameter types must fit the D-Bus
  // ones: a number and a string here, two numbers below.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(serverActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(serverNotificationClosed(uint, uint)));
}

void Notifier::notify(const Notice& notice, std::uint64_t request) {
  if (!bus_.isConnected()) {
    // Queued, so that undelivered comes after notify() has returned, as it does when a call to the
    // server fails. The notice is captured by value because the caller's may be gone by then.
    QMetaObject::invokeMethod(
        this, [this, notice] { Q_EMIT undelivered(notice.summary, notice.body); }, Qt::QueuedConnection);
    return;
  }
  QStringList actions;
  // The server takes one flat list, each key followed by its label, so one button makes two
  // strings.
  for (const auto& [key, label] : notice.actions) actions << key << label;
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("unfurl"));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The argument types make up the D-Bus signature, hence the explicit uint and int. Zero replaces
  // no earlier notification, and -1 leaves the display time to the server.
  call << QStringLiteral("Unfurl") << uint(0) << QStringLiteral("unfurl") << notice.summary << notice.body << actions
       << hints << int(-1);
  // Asynchronous, so a slow server does not freeze the windows. The watcher is a child of this
  // object and goes with it if no reply has come.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kNotifyTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, notice, request] {
    QDBusPendingReply<uint> reply = *watcher;
    // Deleted later because the watcher is still sending its own signal here.
    watcher->deleteLater();
    if (reply.isError()) {
      Q_EMIT undelivered(notice.summary, notice.body);
      return;
    }
    // The number is known only from the reply, so an action can be matched to its request only
    // from here on.
    shown_[reply.value()] = request;
  });
}

void Notifier::serverActionInvoked(uint id, const QString& action) {
  auto found = shown_.find(id);
  if (found == shown_.end()) return;  // another program's notification
  Q_EMIT actionInvoked(found->second, action);
}

// Keeps shown_ from growing with closed notifications; a number that is not ours erases nothing.
void Notifier::serverNotificationClosed(uint id, uint) { shown_.erase(id); }

RequestFeedback::RequestFeedback(QDBusConnection bus, RequestListModel& list, ui::Workspace& workspace,
                                 std::function<void(const QString&)> statusLine, QObject* parent)
    : QObject(parent), list_(list), workspace_(workspace), statusLine_(std::move(statusLine)),
      notifier_(std::move(bus)) {
  connect(&notifier_, &Notifier::actionInvoked, this, [this](std::uint64_t id, const QString& action) {
    const RequestEntry* entry = list_.entry(id);
    if (entry == nullptr) return;
    // "default" is a click on the notification itself: its one action.
    bool failed = entry->state == RequestEntry::State::Failed;
    // The order matters: "default" on a failed request must reach the report before the last
    // branch takes every other "default" as a wish to see the result.
    if (action == QLatin1String(kCopyPathAction)) {
      if (entry->result) QApplication::clipboard()->setText(pathToQString(*entry->result));
    } else if (action == QLatin1String(kDetailsAction) || (action == QLatin1String("default") && failed)) {
      showReport(id);
    } else if (action == QLatin1String(kShowAction) || action == QLatin1String("default")) {
      showResult(id);
    }
  });
  connect(&notifier_, &Notifier::undelivered, this, [this](const QString& summary, const QString&) {
    if (statusLine_) statusLine_(summary);
  });
}

void RequestFeedback::announce(std::uint64_t id) {
  const RequestEntry* entry = list_.entry(id);
  if (entry == nullptr) return;
  if (std::optional<Notice> notice = Notice::forRequest(*entry)) notifier_.notify(*notice, id);
}

void RequestFeedback::showResult(std::uint64_t id) {
  const RequestEntry* entry = list_.entry(id);
  if (entry == nullptr || !entry->result) return;
  // An unpacked result is opened itself; a made archive is selected in its folder, so
  // /home/a/x.zip is shown within /home/a.
  if (entry->kind == RequestEntry::Kind::Open) {
    workspace_.openFile(*entry->result, "Workspace");
  } else {
    workspace_.selectFile(*entry->result, stringByDeletingLastPathComponent(*entry->result));
  }
}

void RequestFeedback::cannotShow(const std::string& directory) {
  const QString text = toQString(localizedString("NoFileManagerCouldShow", {directory}));
  // Said here at once, without waiting for a notification server to answer.
  if (statusLine_) statusLine_(text);
  // The newest request whose result is that folder or lies in it.
  std::uint64_t id = 0;
  // Stops at the first row that fits; id 0 stands for none found. For /tmp/a, the results /tmp/a
  // and /tmp/a/b.zip fit, but /tmp/a/b/c.zip does not.
  for (int row = 0; row < list_.rowCount() && id == 0; ++row) {
    const RequestEntry& entry = list_.entryAt(row);
    if (entry.result && (*entry.result == directory || stringByDeletingLastPathComponent(*entry.result) == directory)) {
      id = entry.id;
    }
  }
  Notice notice{text, QString(), {}};
  // Without a matching request there is no path to copy, so the notice has no button.
  if (id != 0) notice.actions.push_back({QString::fromLatin1(kCopyPathAction), localizedText("CopyPathButton")});
  notifier_.notify(notice, id);
}

void RequestFeedback::showReport(std::uint64_t id) {
  const RequestEntry* entry = list_.entry(id);
  if (entry == nullptr) return;
  reportWindow_.present(*entry);
}

}  // namespace unfurl::desktop
