/*
 * Stands in for the user interface: each request is written to one shared CallLog, so the order
 * across different panels can be checked, and answers come from values the test set beforehand.
 * RecordingFrontEnd owns the fakes and the log, and start() hands them to a RequestHandler. Calls
 * posted for later wait in the application fake until the test runs them.
 */
#include "support/recording_ui.h"

#include <algorithm>

namespace unfurl::test {

int CallLog::count(const std::string& prefix) const {
  // rfind from position 0 can match only at the very start, so "alert" counts "alert Disk full"
  // but not a line with that word further on. An empty prefix counts every call.
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

int ScriptedAlertPanels::runAlertPanel(const std::string& title, const std::string& message,
                                       const std::string& defaultButton,
                                       const std::optional<std::string>& alternateButton,
                                       const std::optional<std::string>& otherButton) {
  shown.push_back({title, message, defaultButton, alternateButton, otherButton});
  log_.add("alert " + message);
  if (answers.empty()) return 1;
  int answer = answers.front();
  answers.pop_front();
  return answer;
}

int ScriptedOpenPanel::run(const std::string& dir, const std::optional<std::string>& file,
                           const std::vector<std::string>& offered) {
  (void)file;
  directory = dir;
  types = offered;
  log_.add("openPanel.run " + dir);
  return answer;
}

int ScriptedSavePanel::run(const std::string& dir, const std::string& file) {
  directory = dir;
  presetFile = file;
  log_.add("savePanel.run " + dir);
  return answer;
}

bool RecordingWorkspace::openFile(const std::string& path, const std::string& application) {
  log_.add("workspace.openFile " + path + " " + application);
  return true;
}

bool RecordingWorkspace::selectFile(const std::string& path, const std::string& rootedAt) {
  log_.add("workspace.selectFile " + path + " " + rootedAt);
  return true;
}

void RecordingApplication::terminate() {
  log_.add("application.terminate");
  // The delegate may refuse, which leaves `terminated` false; without a delegate the request
  // succeeds. Only the flag changes, and the test process runs on.
  if (delegate == nullptr || delegate->applicationShouldTerminate()) terminated = true;
}

void RecordingApplication::performAfterDelay(std::function<void()> call) {
  log_.add("application.performAfterDelay");
  posted.push_back(std::move(call));
}

void RecordingApplication::runPostedCalls() {
  while (!posted.empty()) {
    // The batch is swapped out before it runs, because a call may post another, and growing
    // `posted` while looping over it would invalidate the iteration. The outer loop picks up the
    // newcomers, so a call that always posts again would never let this return.
    std::vector<std::function<void()>> calls;
    calls.swap(posted);
    for (auto& call : calls) call();
  }
}

ui::PasswordAnswer ScriptedPasswordPanel::askPassword(const std::string& archiveName, bool afterWrongPassword,
                                                     bool shownToOtherUsers) {
  log_.add("passwordPanel.askPassword " + archiveName + (afterWrongPassword ? " afterWrongPassword" : "") +
           (shownToOtherUsers ? " shownToOtherUsers" : ""));
  if (answers.empty()) return {};
  ui::PasswordAnswer answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

ui::PasswordAnswer ScriptedPasswordPanel::given(const std::string& password) {
  return {ui::PasswordAnswer::Kind::Given, Secret(password)};
}

ui::PasswordAnswer ScriptedPasswordPanel::cancelled() { return {ui::PasswordAnswer::Kind::Cancelled, Secret()}; }

// The fakes keep references to `log`, which is declared ahead of them and so is built first and
// destroyed last.
RecordingFrontEnd::RecordingFrontEnd(const std::string& settingsPath, const std::string& bundlePath,
                                     std::vector<std::string> languages)
    : defaults(settingsPath), bundle(bundlePath, std::move(languages)) {}

ApplicationDelegate& RecordingFrontEnd::start() {
  (void)defaults.load();
  requests = std::make_unique<RequestHandler>(Platform{defaults, bundle, application, alerts, openPanel, savePanel,
                                                       workspace, taskRunner, *this, &passwordPanel});
  // Borrowed from the handler, so it is good only while `requests` holds that handler; calling
  // start() again replaces both.
  controller = &requests->controller();
  return *controller;
}

void RecordingFrontEnd::showFailure(const std::string& message, const std::string& details) {
  // Each failure overwrites the texts of the one before; only the log shows how many there were.
  errorTextField.text = message;
  errorTextView.text = details;
  log.add("errorWindow.present");
}

void RecordingFrontEnd::showTrace(const std::string& trace) {
  debugTextView.text = trace;
  log.add("debugWindow.present");
}

}  // namespace unfurl::test
