/*
 * Drives the desktop front end from within its own event loops. Waiting is done by polling timers
 * that share one owner object, so an action still runs while a modal dialog holds up the code that
 * opened it. The fixture first points the environment at a bundle of its own; start() then writes
 * the configuration and builds the front end from the fixture's fields, so a test sets those
 * fields before calling it. A watchdog timer runs alongside and rejects dialogs nobody answers.
 * Teardown stops the watchdog and deletes waiting timers before the front end goes, because their
 * callbacks reach into it.
 */
#include "gui_support.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDialog>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest/QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/user_defaults.h"

namespace unfurl::desktop::test {

// Owns the timers of whenReady, so that those a test left waiting go with
// the test.
QObject& pendingActions() {
  static QObject owner;
  return owner;
}

void whenReady(std::function<bool()> ready, std::function<void()> action, int timeoutMs) {
  auto* timer = new QTimer(&pendingActions());
  // The time runs from this call, not from the first tick, so work done before the event loop
  // spins counts against it.
  auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, ready, action, deadline] {
    // Readiness is checked before the deadline, so a condition that comes true by the last tick
    // still counts.
    if (ready()) {
      // Stopped before the action runs: an action that spins a nested event loop would otherwise
      // let this timer fire again and act twice. The timer is inside its own signal here, hence
      // deleteLater and not delete.
      timer->stop();
      timer->deleteLater();
      action();
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "what the test waited for did not come";
    }
  });
  timer->start();
}

void activate(QWidget* widget) {
  QWidget* window = widget->window();
  window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window, 20000)) << window->windowTitle().toStdString();
}

void typeAndReturn(QLineEdit* field, const QString& text) {
  ASSERT_NE(field, nullptr);
  activate(field);
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

void clickCheckbox(QCheckBox* box) {
  // Where the box sits within the widget depends on the style, so the style is asked for its
  // rectangle.
  QStyleOptionButton option;
  option.initFrom(box);
  QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

QAbstractButton* buttonWithText(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readText(path));
  // A final newline adds no empty line: "a\nb\n" gives two lines. Tests count log lines on that
  // basis.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<std::string> savedSetting(const std::string& settingsPath, const std::string& key) {
  UserDefaults fresh(settingsPath);
  (void)fresh.load();
  return fresh.stringForKey(key);
}

ScopedLanguage::ScopedLanguage(const char* locale) {
  const char* old = std::getenv("LC_ALL");
  // Left empty when the variable was unset, so the destructor can tell unset from set to an empty
  // string.
  if (old != nullptr) previous_ = old;
  ::setenv("LC_ALL", locale, 1);
}

ScopedLanguage::~ScopedLanguage() {
  if (previous_) {
    ::setenv("LC_ALL", previous_->c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

std::string shippedStrings(const std::string& language) {
  return readText(std::string(UNFURL_SOURCE_DIR) + "/resources/" + language + ".lproj/Localizable.strings");
}

DesktopTest::DesktopTest() {
  ::setenv("UNFURL_BUNDLE", bundle.bundlePath.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (bundle.root + "/config").c_str(), 1);
  ::setenv("HOME", bundle.root.c_str(), 1);
  watchdog_.setInterval(500);
  QObject::connect(&watchdog_, &QTimer::timeout, [this] { watchForUnansweredDialogs(); });
  watchdog_.start();
}

DesktopTest::~DesktopTest() {
  watchdog_.stop();
  // A copy of the list, since each deleted child takes itself out of its parent's own list.
  const QObjectList timers = pendingActions().children();
  qDeleteAll(timers);
  frontEnd_.reset();
  // Timers of a failed test must not act on the next one.
  QCoreApplication::processEvents();
  // The texts of the tests that make no bundle come from the built one.
  ::setenv("UNFURL_BUNDLE", UNFURL_BUNDLE_DIR, 1);
}

void DesktopTest::watchForUnansweredDialogs() {
  QWidget* modal = QApplication::activeModalWidget();
  // A newly seen dialog starts the count afresh. lastModal_ is a QPointer, so a deleted dialog
  // reads as null and a new one at the same address is not taken for it.
  if (modal == nullptr || modal != lastModal_) {
    lastModal_ = modal;
    modalSeenTicks_ = 0;
    return;
  }
  // The progress window is up for as long as its tool runs.
  if (modal->objectName() == QStringLiteral("progressWindow")) return;
  // The first sighting sets the count to 0, so the failure comes 30 ticks of 500 ms later, after
  // about 15 seconds.
  if (++modalSeenTicks_ < 30) return;
  ADD_FAILURE() << "a dialog stayed unanswered: " << modal->windowTitle().toStdString() << " "
                << (qobject_cast<QMessageBox*>(modal) != nullptr
                        ? qobject_cast<QMessageBox*>(modal)->text().toStdString()
                        : std::string());
  // Rejecting ends the dialog's own event loop, so the code waiting in it returns and the test can
  // finish.
  if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
}

void DesktopTest::start(const std::string& filesConfig, const std::string& servicesConfig,
                        std::map<std::string, std::string> settings) {
  frontEnd_.reset();  // one front end at a time, as in the program
  bundle.writeResource("filesConfig.plist", filesConfig);
  bundle.writeResource("servicesConfig.plist", servicesConfig);
  DesktopFrontEnd::Options options;
  options.settings = std::move(settings);
  options.workspace = makeWorkspace ? makeWorkspace() : std::make_unique<RecordingWorkspace>(shown);
  options.showMainWindow = showMainWindow;
  // No socket exists at this path, so the default is an unconnected QDBusConnection.
  options.notificationBus = notificationBus.value_or(
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/unfurl-test-bus"),
                                    QStringLiteral("unfurl-test-no-bus")));
  frontEnd_ = std::make_unique<DesktopFrontEnd>(std::move(options), err);
}

std::string DesktopTest::markingFilesConfig() const {
  // The shell of ".hang" waits for its background sleep, so the run lasts a minute unless
  // something stops it.
  return "(\n"
         "  { file_extension = .mark; command = \"echo %%FILE%% >> " + log() + "; echo x > out\"; },\n"
         "  { file_extension = .slow; command = \"echo start %%FILENAME-WITHOUT_PATH%% >> " + log() +
         "; sleep 1; echo end %%FILENAME-WITHOUT_PATH%% >> " + log() + "\"; },\n"
         "  { file_extension = .hang; command = \"sleep 60 & echo $! > " + pidDir() + "/child; echo $$ > " +
         pidDir() + "/shell; wait\"; }\n"
         ")\n";
}

std::string DesktopTest::makeFile(const std::string& name) const {
  std::string path = bundle.root + "/" + name;
  std::ofstream(path, std::ios::binary).flush();
  return path;
}

bool DesktopTest::runUntil(const std::function<bool()>& done, int timeoutMs) {
  // Spins the event loop while it waits, and gives false when the time runs out, so callers assert
  // on the result.
  return QTest::qWaitFor(done, timeoutMs);
}

}  // namespace unfurl::desktop::test
