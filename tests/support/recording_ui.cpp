#include "support/recording_ui.h"

#include <algorithm>

#include "app/interface_loader.h"


namespace unfurl::test {

int CallLog::count(const std::string& prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

void RecordingTextView::setString(const std::string& value) {
  text = value;
  log_.add(name_ + ".setString");
}

void RecordingTextView::setFont(const ui::Font& f) {
  font = f;
  log_.add(name_ + ".setFont");
}

void RecordingTextView::setBackgroundColor(const ui::Color& c) {
  backgroundColor = c;
  log_.add(name_ + ".setBackgroundColor");
}

void RecordingTextField::setStringValue(const std::string& value) {
  text = value;
  log_.add(name_ + ".setStringValue");
}

bool RecordingTableView::hasTableColumnWithIdentifier(const std::string& identifier) const {
  return std::find(columns.begin(), columns.end(), identifier) != columns.end();
}

void RecordingTableView::setHeaderFont(const std::string& column, const ui::Font& font) {
  headerFonts.emplace_back(column, font);
}

void RecordingTableView::setDataCellFont(const std::string& column, const ui::Font& font) {
  cellFonts.emplace_back(column, font);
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

int ScriptedOpenPanel::runModalForDirectory(const std::string& dir, const std::optional<std::string>& file,
                                            const std::vector<std::string>& offered) {
  (void)file;
  directory = dir;
  types = offered;
  log_.add("openPanel.runModal " + dir);
  return answer;
}

int ScriptedSavePanel::runModalForDirectory(const std::string& dir, const std::string& file) {
  directory = dir;
  presetFile = file;
  log_.add("savePanel.runModal " + dir);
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

std::optional<PlistValue> FakePasteboard::propertyListForType(const std::string& type) const {
  if (type != ui::kFilenamesPboardType) return std::nullopt;
  return PlistValue(PlistArray(files.begin(), files.end()));
}

void RecordingApplication::terminate() {
  log_.add("application.terminate");
  if (delegate == nullptr || delegate->applicationShouldTerminate()) terminated = true;
}

void RecordingApplication::performAfterDelay(std::function<void()> call) {
  log_.add("application.performAfterDelay");
  posted.push_back(std::move(call));
}

void RecordingApplication::runPostedCalls() {
  while (!posted.empty()) {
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

RecordingFrontEnd::RecordingFrontEnd(const std::string& settingsPath, const std::string& bundlePath,
                                     std::vector<std::string> languages)
    : defaults(settingsPath), bundle(bundlePath, std::move(languages)) {}

ApplicationDelegate& RecordingFrontEnd::start() {
  (void)defaults.load();
  requests = std::make_unique<RequestHandler>(
      Platform{defaults, bundle, application, alerts, openPanel, savePanel, workspace, taskRunner, &passwordPanel},
      outletsNamedIn(*this));
  controller = &requests->controller();
  application.delegate = controller;
  return *controller;
}

}  // namespace unfurl::test
