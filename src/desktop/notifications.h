// Desktop notifications (org.freedesktop.Notifications on the session
// bus): each finished request says so, with an action that shows the
// result or brings up the report. Where no notification server answers,
// the text goes to the main window's status line instead.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/request_list.h"
#include "ui/ui.h"

namespace unfurl::desktop {

struct Notice {
  QString summary;
  QString body;
  /// (key, label) pairs, in order.
  std::vector<std::pair<QString, QString>> actions;

  /// What a finished request says: "Unpacked photos.tar.gz" with Show,
  /// "Could not unpack photos.tar.gz" with Details, "Made …", "Could not
  /// make …", "Cancelled"; nothing for a request not run (the user chose
  /// that).
  static std::optional<Notice> forRequest(const RequestEntry& entry);
};

inline constexpr const char* kShowAction = "show";
inline constexpr const char* kDetailsAction = "details";
inline constexpr const char* kCopyPathAction = "copy-path";

/// Sends notices to the notification server and hears which action the
/// user chose.
class Notifier : public QObject {
  Q_OBJECT

 public:
  explicit Notifier(QDBusConnection bus, QObject* parent = nullptr);

  /// Shows `notice` for the request `request`. Without an answering server
  /// undelivered() follows, from the main loop.
  void notify(const Notice& notice, std::uint64_t request);

 Q_SIGNALS:
  void actionInvoked(std::uint64_t request, const QString& action);
  void undelivered(const QString& summary, const QString& body);

 private Q_SLOTS:
  void serverActionInvoked(uint id, const QString& action);
  void serverNotificationClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  std::map<uint, std::uint64_t> shown_;  // notification id -> request
};

/// What the user learns of each request: its line in the request list, a
/// notification once it has finished, and what the notification's and the
/// list's actions do.
class RequestFeedback : public QObject {
  Q_OBJECT

 public:
  RequestFeedback(QDBusConnection bus, RequestListModel& list, ui::Workspace& workspace,
                  std::function<void(const QString&)> statusLine, QObject* parent = nullptr);

  /// Announces the request `id`, which has just finished.
  void announce(std::uint64_t id);
  /// Shows the request's result in the file viewer, as the request itself
  /// did: the directory unpacked into, the archive made selected.
  void showResult(std::uint64_t id);
  /// Brings up the request's own report.
  void showReport(std::uint64_t id);
  /// Nothing could show `directory`: says so on the status line and in a
  /// notification that offers to copy the path of the request shown there.
  void cannotShow(const std::string& directory);

  Notifier& notifier() { return notifier_; }
  RequestReportWindow& reportWindow() { return reportWindow_; }

 private:
  RequestListModel& list_;
  ui::Workspace& workspace_;
  std::function<void(const QString&)> statusLine_;
  Notifier notifier_;
  RequestReportWindow reportWindow_;
};

}  // namespace unfurl::desktop
