// Start-up and quit.
#include "app/application_delegate.h"

#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "foundation/journal.h"
#include "foundation/process_info.h"
#include "utils/leftovers.h"
#include "utils/string_utils.h"
#include "utils/unique_directory.h"

namespace unfurl {
namespace {

constexpr const char* kAlertTitle = "Unfurl";

// A property list's text on one line, each run of blanks one space.
std::string oneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Expects a failed status, whose description goes into the text. Start-up stores the result for
// later, while the preferences checkbox shows it at once.
std::string settingsNotSaved(const Status& status) {
  return "the settings could not be saved (" + status.describe() + "); they hold for this run only";
}

}  // namespace

ApplicationDelegate::ApplicationDelegate(Platform platform) : platform_(platform) {}

// The working directory on disk is the quit decision's business, so the
// destructor only lets go of what the controller holds.
ApplicationDelegate::~ApplicationDelegate() = default;

std::string ApplicationDelegate::localized(const std::string& key) const {
  return platform_.mainBundle.localizedString(key, "", "");
}

void ApplicationDelegate::startUp() {
  std::optional<std::string> pendingMessage;
  setupUserDefaults();

  configuration_ = loadConfiguration(platform_.mainBundle, startupProblems_);
  startupProblems_.insert(startupProblems_.end(), settingsTypeProblems_.begin(), settingsTypeProblems_.end());
  // What instances that died left behind: half-made places go, working
  // directories (the user's files) stay; each is named once.
  const Leftovers leftovers = clearLeftovers(journalDirectory());
  if (!leftovers.removed.empty())
    startupProblems_.push_back(stringWithFormat(localized("LeftoversRemoved"), {componentsJoinedByString(leftovers.removed, ", ")}));
  if (!leftovers.kept.empty())
    startupProblems_.push_back(stringWithFormat(localized("LeftoversKept"), {componentsJoinedByString(leftovers.kept, ", ")}));
  if (!configuration_.archiveTypes) pendingMessage = stringWithFormat(localized("ErrorLoadingFilesConfig"));
  if (!configuration_.services) pendingMessage = stringWithFormat(localized("ErrorLoadingServicesConfig"));

  if (!pendingMessage) {
    std::string pattern = escapePercentForPattern(processName()) + "_%@";
    std::optional<std::string> parent = platform_.userDefaults.stringForKey("TempFilesDirectory");
    // The parent is resolved once, here (a relative setting against the
    // directory Unfurl was started in), and held open from then on: the
    // working directory is made through that descriptor, so nobody can
    // redirect it by renaming a directory on the way. A parent that someone
    // else could rename or fill with their own entries is refused.
    Result<DirectoryHandle> parentHandle =
        parent ? openTrustedDirectory(*parent) : Status::Error("TempFilesDirectory is not set");
    if (parentHandle) {
      // Inside a shared /tmp only the user may look into the unpacked files.
      appWorkingDirectoryHandle_ = createUniqueOrRandomDirectoryAt(parentHandle->descriptor(), parentHandle->path(),
                                                                   pattern, DirectoryAttributes{0700})
                                       .optional();
      if (appWorkingDirectoryHandle_) {
        appWorkingDirectory_ = appWorkingDirectoryHandle_->path();
        workingDirectoryNote_ = JournalNote::record(JournalKind::kWorking, *appWorkingDirectory_);
      }
    }
    if (parent && refusedAsUnsafe(parentHandle.status())) {
      pendingMessage = stringWithFormat(localized("InitializationFailureUnsafeDirectory"),
                                        {*parent, parentHandle.status().describe()});
    } else if (!appWorkingDirectory_) {
      pendingMessage = stringWithFormat(localized("InitializationFailure"), {parent.value_or("(not set)")});
    }
  }

  if (pendingMessage) {
    initializationFailed_ = true;
    platform_.application.performAfterDelay([this, message = *pendingMessage] { initializationFailure(message); });
  }
}

void ApplicationDelegate::setupUserDefaults() {
  UserDefaults& defaults = platform_.userDefaults;
  if (std::optional<std::string> path = platform_.mainBundle.pathForResource("defaults", "plist")) {
    Result<PlistValue> shipped = readPropertyListFile(*path);
    if (shipped && shipped->isDictionary()) {
      for (const auto& [key, value] : shipped->dictionary()) {
        const auto stored = defaults.persistentDomain().find(key);
        if (stored == defaults.persistentDomain().end() || !value.isString()) {
          if (!defaults.stringForKey(key)) defaults.setObject(key, value);
          continue;
        }
        // A value of the wrong kind is the user's to mend: named, passed
        // over for this run, and left in the file.
        const bool boolean = isBooleanWord(value.string());
        if (stored->second.isString() && (!boolean || isBooleanWord(stored->second.string()))) continue;
        defaults.useInsteadOfPersistent(key, value.string());
        settingsTypeProblems_.push_back(stringWithFormat(
            localized(boolean ? "SettingNotBoolean" : "SettingNotText"),
            {key, oneLine(stored->second.isString() ? stored->second.string() : writePropertyList(stored->second)),
             value.string()}));
      }
    }
  }
  if (Status saved = defaults.synchronize(); !saved.ok()) settingsSaveProblem_ = settingsNotSaved(saved);
}

void ApplicationDelegate::initializationFailure(const std::string& message) {
  platform_.alertPanels.runAlertPanel(kAlertTitle, message, localized("InitializationFailureButton"), std::nullopt,
                                      std::nullopt);
  platform_.application.terminate();
}

bool ApplicationDelegate::applicationShouldTerminate() {
  size_t entries = 0;
  if (appWorkingDirectory_) {
    if (auto contents = contentsOfDirectory(*appWorkingDirectory_)) entries = contents->size();
  }
  bool deleteWithoutAsking = platform_.userDefaults.boolForKey("DeleteTempFilesOnQuit");
  if (entries == 0 || deleteWithoutAsking) {
    if (appWorkingDirectory_) (void)removeItem(*appWorkingDirectory_);
    workingDirectoryNote_.forget();
    return true;
  }
  // Where no one can be asked, the files are kept (the setting said so),
  // and where they are is said plainly rather than as a question.
  if (!platform_.alertPanels.asksTheUser()) {
    platform_.alertPanels.runAlertPanel(kAlertTitle,
                                        stringWithFormat(localized("TempDirectoryKept"), {*appWorkingDirectory_}),
                                        localized("DecompressionFailedOK"), std::nullopt, std::nullopt);
    workingDirectoryNote_.forget();
    return true;
  }
  int answer = platform_.alertPanels.runAlertPanel(
      kAlertTitle, stringWithFormat(localized("TempDirectoryDeleteWarning"), {*appWorkingDirectory_}),
      localized("TempDirectoryDeleteYesButton"), localized("TempDirectoryDeleteNoButton"),
      localized("TempDirectoryDeleteCancelButton"));
  switch (answer) {
    case 1:
      (void)removeItem(*appWorkingDirectory_);
      workingDirectoryNote_.forget();
      return true;
    case 0:
      workingDirectoryNote_.forget();
      return true;
    default:
      return false;
  }
}

bool ApplicationDelegate::deletesTempFilesOnQuit() const {
  return platform_.userDefaults.boolForKey("DeleteTempFilesOnQuit");
}

void ApplicationDelegate::setDeleteTempFilesOnQuit(bool on) {
  platform_.userDefaults.setBool("DeleteTempFilesOnQuit", on);
  if (Status saved = platform_.userDefaults.synchronize(); !saved.ok()) {
    platform_.alertPanels.runAlertPanel(kAlertTitle, settingsNotSaved(saved), localized("DecompressionFailedOK"),
                                        std::nullopt, std::nullopt);
  }
}

}  // namespace unfurl
