// What the program asks of a user interface, as small abstract interfaces.
//
// The controller (app/application_delegate.h) only ever talks to these. A
// front end provides every one of them: the desktop front end with Qt
// widgets, the terminal front end with standard output and standard error,
// and the tests with recording fakes. The objects belong to the front end;
// the controller only refers to them, and every call comes from the main
// thread.
//
// A front end must provide:
//   - the outlets: two report windows with their text views and field, the
//     preferences window with its checkbox, the information panel with its
//     field and table;
//   - modal alert panels (default, alternate and other buttons answer 1, 0
//     and -1);
//   - an open panel and a save panel;
//   - optionally, a password panel (an archive that needs a password
//     then fails as such when there is none);
//   - the file viewer (Workspace);
//   - the main loop (Application), which drives the controller through
//     ApplicationDelegateInterface.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/property_list.h"
#include "foundation/secret.h"

namespace unfurl::ui {

/// A colour with its colour space; only device RGB is used here.
struct Color {
  enum class Space { DeviceRGB };
  double red = 0, green = 0, blue = 0, alpha = 1;
  Space space = Space::DeviceRGB;
  bool operator==(const Color&) const = default;
};

/// A font by role: the user's fixed-pitch font or the system font.
struct Font {
  enum class Kind { UserFixedPitch, System };
  Kind kind = Kind::System;
  double pointSize = 12.0;
  bool operator==(const Font&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;
  /// Shows the window if hidden or closed, brings it in front and makes it
  /// the key window.
  virtual void makeKeyAndOrderFront() = 0;
};

class TextView {
 public:
  virtual ~TextView() = default;
  /// Replaces the whole text.
  virtual void setString(const std::string& text) = 0;
  virtual std::string string() const = 0;
  virtual void setFont(const Font& font) = 0;
  virtual void setBackgroundColor(const Color& color) = 0;
};

class TextField {
 public:
  virtual ~TextField() = default;
  /// Replaces the whole text.
  virtual void setStringValue(const std::string& text) = 0;
  virtual std::string stringValue() const = 0;
};

class Checkbox {
 public:
  virtual ~Checkbox() = default;
  /// 1 checked, 0 unchecked (other values: a mixed state).
  virtual void setIntValue(int value) = 0;
  virtual int intValue() const = 0;
};

/// Where a table gets its rows.
class TableDataSource {
 public:
  virtual ~TableDataSource() = default;
  virtual int numberOfRowsInTableView() const = 0;
  /// The value of one cell; empty when the column has none.
  virtual std::optional<std::string> tableViewObjectValueForTableColumnRow(const std::string& columnIdentifier,
                                                                          int rowIndex) const = 0;
};

class TableView {
 public:
  virtual ~TableView() = default;
  virtual void setBackgroundColor(const Color& color) = 0;
  /// Whether a column with this identifier exists.
  virtual bool hasTableColumnWithIdentifier(const std::string& identifier) const = 0;
  virtual void setHeaderFont(const std::string& columnIdentifier, const Font& font) = 0;
  virtual void setDataCellFont(const std::string& columnIdentifier, const Font& font) = 0;
  /// The table does not own its data source.
  virtual void setDataSource(const TableDataSource* source) = 0;
  /// Forgets what was shown and asks the data source again.
  virtual void reloadData() = 0;
};

/// The controller's outlets, connected by the front end.
struct Outlets {
  Window* errorWindow = nullptr;
  TextView* errorTextView = nullptr;
  TextField* errorTextField = nullptr;
  Window* preferencesWindow = nullptr;
  Checkbox* preferencesDeleteFilesCheckbox = nullptr;
  Window* infoPanel = nullptr;
  TextField* infoPanelTextField = nullptr;
  Window* debugWindow = nullptr;
  TextView* debugTextView = nullptr;
  TableView* infoTableView = nullptr;
};

class AlertPanels {
 public:
  virtual ~AlertPanels() = default;
  /// Runs a modal alert; `message` is shown as it is. Returns 1 for the
  /// default button, 0 for the alternate and -1 for the other one.
  virtual int runAlertPanel(const std::string& title, const std::string& message, const std::string& defaultButton,
                            const std::optional<std::string>& alternateButton,
                            const std::optional<std::string>& otherButton) = 0;
  /// Whether an alert with a choice is put to the user; false where every
  /// answer is decided beforehand (the terminal's, by --on-quit), so that
  /// no question is shown that nobody can answer.
  virtual bool asksTheUser() const { return true; }
};

class OpenPanel {
 public:
  virtual ~OpenPanel() = default;
  virtual void setAllowsMultipleSelection(bool allows) = 0;
  /// Runs modally in `directory`, offering files with the extensions in
  /// `types` (without dots). 1 when the user confirmed.
  virtual int runModalForDirectory(const std::string& directory, const std::optional<std::string>& file,
                                   const std::vector<std::string>& types) = 0;
  /// The full paths chosen, in order.
  virtual std::vector<std::string> filenames() const = 0;
};

class SavePanel {
 public:
  virtual ~SavePanel() = default;
  virtual void setTitle(const std::string& title) = 0;
  /// The extension (without dot) the chosen name must end in.
  virtual void setRequiredFileType(const std::string& type) = 0;
  /// Runs modally in `directory` with a preset `file` name; 1 when the
  /// user confirmed.
  virtual int runModalForDirectory(const std::string& directory, const std::string& file) = 0;
  /// The full path chosen, ending in "." and the required file type.
  virtual std::string filename() const = 0;
  /// Whether the panel offers to encrypt the new archive with a password
  /// (set before it runs; off unless the kind of archive can be encrypted).
  virtual void setOffersEncryption(bool offers) { (void)offers; }
  /// After a confirmed run: the password the user chose for the new
  /// archive, nullopt when it is not to be encrypted. Handed over once.
  virtual std::optional<Secret> takeEncryptionPassword() { return std::nullopt; }
};

/// What the user answered when asked for an archive's password.
struct PasswordAnswer {
  enum class Kind {
    /// `password` holds what the user gave.
    Given,
    /// The user stopped the request.
    Cancelled,
    /// No one can be asked (no terminal, no password file; or a password
    /// file whose password was already wrong).
    Unavailable,
  };
  Kind kind = Kind::Unavailable;
  Secret password;
};

/// Asks for the password of an archive that needs one.
class PasswordPanel {
 public:
  virtual ~PasswordPanel() = default;
  /// Asks for the password of `archiveName` (the file's name, for the
  /// user's eyes); `afterWrongPassword` when the last one given opened
  /// nothing. `shownToOtherUsers`: the tool takes the password on its
  /// command line, where other users of this computer can read it while
  /// it runs; the panel says so and gives a password only when the user
  /// agrees (Cancelled when not, Unavailable where no one can agree).
  virtual PasswordAnswer askPassword(const std::string& archiveName, bool afterWrongPassword,
                                     bool shownToOtherUsers) = 0;
};

/// Where a request's reports go as it runs: the trace of a command about to
/// run (when the setting Debug asks for traces) and the report of a request
/// that failed (what failed, and the tool's standard error or other
/// particulars). The front end presents them in its own way.
class Reports {
 public:
  virtual ~Reports() = default;
  virtual void showTrace(const std::string& trace) = 0;
  virtual void showFailure(const std::string& message, const std::string& details) = 0;
};

/// The file viewer.
class Workspace {
 public:
  virtual ~Workspace() = default;
  /// Shows `path` (a directory) with the named application.
  virtual bool openFile(const std::string& path, const std::string& application) = 0;
  /// Shows `path` selected in a viewer rooted at `rootedAt`.
  virtual bool selectFile(const std::string& path, const std::string& rootedAt) = 0;
  /// The file system changed; views should refresh.
  virtual void noteFileSystemChanged() = 0;
};

/// The Services pasteboard: what the file manager hands over with a
/// compression request.
inline constexpr const char* kFilenamesPboardType = "NSFilenamesPboardType";

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual std::vector<std::string> types() const = 0;
  /// For kFilenamesPboardType: an array of full paths.
  virtual std::optional<PlistValue> propertyListForType(const std::string& type) const = 0;
};

/// Receives the file manager's compression requests.
class ServicesProvider {
 public:
  virtual ~ServicesProvider() = default;
  /// `userData` names the kind of archive; on a pasteboard without file
  /// names a text for the requester is stored in `error`.
  virtual void compressFilesUserDataError(const Pasteboard& pasteboard, const std::string& userData,
                                          std::string* error) = 0;
};

/// What the application object calls on its delegate.
class ApplicationDelegateInterface {
 public:
  virtual ~ApplicationDelegateInterface() = default;
  virtual void applicationDidFinishLaunching() = 0;
  /// YES lets the application terminate; NO calls it off.
  virtual bool applicationShouldTerminate() = 0;
};

/// The application object and its main loop.
class Application {
 public:
  virtual ~Application() = default;
  /// Asks the delegate and, when it agrees, ends the main loop.
  virtual void terminate() = 0;
  /// Calls `call` from the main loop once the current work has returned to
  /// it (a delay of zero).
  virtual void performAfterDelay(std::function<void()> call) = 0;
  /// Names the object that receives compression requests.
  virtual void setServicesProvider(ServicesProvider* provider) = 0;
};

}  // namespace unfurl::ui
