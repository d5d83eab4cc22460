// Helpers for driving the desktop front end in tests: a fixture with a
// bundle and settings of the test's own, answering modal dialogs from a
// timer (they run their own event loops), and a recording file viewer.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/desktop_front_end.h"
#include "ui/ui.h"
#include "support/test_bundle.h"

namespace unfurl::desktop::test {

/// The file viewer's requests, as "openFile <path>" / "selectFile <path>".
class RecordingWorkspace : public ui::Workspace {
 public:
  explicit RecordingWorkspace(std::vector<std::string>& calls) : calls_(calls) {}
  bool openFile(const std::string& path, const std::string&) override {
    calls_.push_back("openFile " + path);
    return true;
  }
  bool selectFile(const std::string& path, const std::string&) override {
    calls_.push_back("selectFile " + path);
    return true;
  }
  void noteFileSystemChanged() override {}

 private:
  std::vector<std::string>& calls_;
};

/// Runs `action` on the first modal widget of type W to come up, from a
/// timer, so it works while the code under test sits in the dialog's own
/// event loop. Polls for up to `timeoutMs`.
template <class W>
void whenModal(std::function<void(W*)> action, int timeoutMs = 20000);

/// Runs `action` once `ready` holds, checked from a timer (so also inside
/// nested event loops).
void whenReady(std::function<bool()> ready, std::function<void()> action, int timeoutMs = 20000);

/// The button of a message box with this text; null when there is none.
QAbstractButton* buttonWithText(QMessageBox* box, const QString& text);

/// Makes `widget`'s window the active one, as a user's click on it would,
/// so that keyboard shortcuts and focus behave as they do for the user.
void activate(QWidget* widget);

/// Types `text` into a line edit as a user would (focused, replacing what
/// is there), then presses Return.
void typeAndReturn(QLineEdit* field, const QString& text);

/// Clicks a checkbox on its box, not merely somewhere on the widget.
void clickCheckbox(QCheckBox* box);

/// The file's contents; empty when it cannot be read.
std::string readText(const std::string& path);
/// The lines of a file.
std::vector<std::string> readLines(const std::string& path);

/// The saved value of a setting, read afresh from the settings file.
std::optional<std::string> savedSetting(const std::string& settingsPath, const std::string& key);

/// The user's language for as long as the object lives (LC_ALL outranks
/// LC_MESSAGES and LANG).
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* locale);
  ~ScopedLanguage();
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::optional<std::string> previous_;
};

/// The shipped strings table of `language` ("en", "de").
std::string shippedStrings(const std::string& language);

/// A bundle of the test's own in a temporary directory, with the settings
/// and the working directory inside it too, and the desktop front end on
/// top (a test that wants German copies the shipped German table in).
/// Fails a test whose dialog
/// stays unanswered, instead of hanging.
class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest();
  ~DesktopTest() override;

  /// Writes the configuration and starts the front end.
  void start(const std::string& filesConfig = "()", const std::string& servicesConfig = "{}",
             std::map<std::string, std::string> settings = {});
  /// Archive types whose commands leave traces in log(): ".mark" appends
  /// the archive's path (and leaves a file behind, so the directory is
  /// shown), ".slow" appends start and end lines around a one-second
  /// sleep, ".hang" starts a child and records both pids in pidDir().
  std::string markingFilesConfig() const;
  std::string log() const { return bundle.root + "/log"; }
  std::string pidDir() const { return bundle.root; }
  /// A file in the test's directory, made empty.
  std::string makeFile(const std::string& name) const;

  DesktopFrontEnd& frontEnd() { return *frontEnd_; }
  ApplicationDelegate& controller() { return frontEnd_->controller(); }
  /// Runs the queued work (and whatever it queues) until `done` holds.
  bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000);

  unfurl::test::TestBundle bundle;
  std::vector<std::string> shown;  ///< the file viewer's requests
  bool showMainWindow = true;      ///< false: started as for --info alone
  /// Where the front end sends notifications: a bus of the test's own;
  /// by default none (never the user's real session).
  std::optional<QDBusConnection> notificationBus;
  /// The file viewer the front end gets; by default one that records in
  /// `shown`.
  std::function<std::unique_ptr<ui::Workspace>()> makeWorkspace;
  std::ostringstream err;

 private:
  void watchForUnansweredDialogs();

  std::unique_ptr<DesktopFrontEnd> frontEnd_;
  QTimer watchdog_;
  QPointer<QWidget> lastModal_;
  int modalSeenTicks_ = 0;
};

template <class W>
void whenModal(std::function<void(W*)> action, int timeoutMs) {
  whenReady([] { return qobject_cast<W*>(QApplication::activeModalWidget()) != nullptr &&
                        QApplication::activeModalWidget()->isVisible(); },
            [action] { action(qobject_cast<W*>(QApplication::activeModalWidget())); }, timeoutMs);
}

/// A D-Bus session bus of the test's own (dbus-daemon), so that nothing
/// reaches the developer's real session.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--print-address", "--nofork"});
    if (!daemon_.waitForStarted(10000)) return;
    while (address_.isEmpty() && daemon_.waitForReadyRead(10000)) {
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
  }
  ~PrivateBus() {
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  const QString& address() const { return address_; }
  QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

 private:
  QProcess daemon_;
  QString address_;
};

}  // namespace unfurl::desktop::test
