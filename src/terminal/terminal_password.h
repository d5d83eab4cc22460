// Passwords in the terminal: from the first line of a file (or standard
// input) given with --password-file, else typed at the controlling
// terminal with echo off, else none (the request then fails, saying the
// archive needs a password).
#pragma once

#include <optional>
#include <string>

#include "foundation/bundle.h"
#include "foundation/secret.h"
#include "foundation/status.h"
#include "ui/ui.h"

namespace unfurl::terminal {

/// The first line of the file at `path` ("-": standard input), without
/// its newline; read a byte at a time, so nothing after the line is taken
/// from standard input. A failure names the file and the reason.
Result<Secret> readPasswordFile(const std::string& path, const Bundle& bundle);

class TerminalPasswordPanel : public ui::PasswordPanel {
 public:
  /// `fromFile`: the password of --password-file, which answers every
  /// first question and no question after a wrong password.
  /// `allowVisible` (--allow-visible-password): the password of the file
  /// may go where other users can see it.
  TerminalPasswordPanel(std::optional<Secret> fromFile, const Bundle& bundle, bool allowVisible = false)
      : fromFile_(std::move(fromFile)), bundle_(bundle), allowVisible_(allowVisible) {}

  /// Asks on /dev/tty ("Password for NAME: ", echo off) when there is no
  /// password file; Unavailable without a controlling terminal, Cancelled
  /// for Ctrl+C, or Ctrl+D on an empty line. A password other users would
  /// see is asked for only after the user agreed to that at the terminal
  /// (the first time for an archive; Cancelled for no), and taken from the
  /// file only with `allowVisible` (else Unavailable, saying why on
  /// standard error).
  ui::PasswordAnswer askPassword(const std::string& archiveName, bool afterWrongPassword,
                                 bool shownToOtherUsers) override;

 private:
  std::optional<Secret> fromFile_;
  const Bundle& bundle_;
  bool allowVisible_;
};

/// The front end's save panel, with the password of --password-file for
/// the new archive when the service can encrypt.
class EncryptingSavePanel : public ui::SavePanel {
 public:
  EncryptingSavePanel(ui::SavePanel& panel, std::optional<Secret> password)
      : panel_(panel), password_(std::move(password)) {}
  void setTitle(const std::string& title) override { panel_.setTitle(title); }
  void setRequiredFileType(const std::string& type) override { panel_.setRequiredFileType(type); }
  int run(const std::string& directory, const std::string& file) override { return panel_.run(directory, file); }
  std::string filename() const override { return panel_.filename(); }
  void setOffersEncryption(bool offers) override { (void)offers; }
  /// The password of --password-file, whether or not the service can
  /// encrypt: one that cannot is refused by the controller rather than
  /// making an archive without the protection asked for.
  std::optional<Secret> takeEncryptionPassword() override;

 private:
  ui::SavePanel& panel_;
  std::optional<Secret> password_;
};

}  // namespace unfurl::terminal
