// What the program asks of a user interface, as small abstract interfaces.
//
// The core (app/, compression/, decompression/) only ever talks to these.
// A front end provides every one of them: the desktop front end with Qt
// widgets, the terminal front end with standard output and standard error,
// and the tests with recording fakes. The objects belong to the front end;
// the core only refers to them, and every call comes from the main thread.
// What the front end shows of its own accord (the preferences, the
// supported-types panel) is its own business: the core gives it the data.
//
// A front end must provide:
//   - the reports: a command's trace and a failure's report, presented in
//     its own way (report windows, standard error);
//   - modal alert panels (default, alternate and other buttons answer 1, 0
//     and -1);
//   - an open panel and a save panel;
//   - optionally, a password panel (an archive that needs a password
//     then fails as such when there is none);
//   - the file viewer (Workspace);
//   - the main loop (Application), which asks its delegate
//     (ApplicationDelegateInterface) before it quits.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/secret.h"

namespace unfurl::ui {

/// A colour with its colour space; only device RGB is used here.
struct Color {
  enum class Space { DeviceRGB };
  double red = 0, green = 0, blue = 0, alpha = 1;
  Space space = Space::DeviceRGB;
  bool operator==(const Color&) const = default;
};

/// Where a table gets its rows.
class TableDataSource {
 public:
  virtual ~TableDataSource() = default;
  virtual int rowCount() const = 0;
  /// The value of one cell; empty when the column has none.
  virtual std::optional<std::string> cellValue(const std::string& columnIdentifier, int rowIndex) const = 0;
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
  /// Asks, modally, starting in `directory`, offering files with the
  /// extensions in `types` (without dots). 1 when the user confirmed.
  virtual int run(const std::string& directory, const std::optional<std::string>& file,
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
  /// Asks, modally, starting in `directory` with a preset `file` name; 1
  /// when the user confirmed.
  virtual int run(const std::string& directory, const std::string& file) = 0;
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

/// What the application object calls on its delegate.
class ApplicationDelegateInterface {
 public:
  virtual ~ApplicationDelegateInterface() = default;
  /// true lets the application terminate; false calls it off.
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
  /// Names the object asked before quitting (see terminate); set when the
  /// user interface is loaded.
  virtual void setDelegate(ApplicationDelegateInterface* delegate) = 0;
};

}  // namespace unfurl::ui
