/*
 * Gets a password as raw bytes into a Secret, either up front from a file or standard input, or by
 * asking on the controlling terminal. The panel prefers the password read beforehand and opens the
 * terminal only when there is none, so standard output and error may be redirected while it asks.
 * Both routes read single bytes and share one length limit. On the terminal, a consent question
 * may come first, then the prompt, each under its own spell of quiet settings that are put back
 * when its scope ends.
 */
#include "terminal/terminal_password.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "foundation/format.h"
#include "utils/string_utils.h"
#include "utils/task.h"

namespace unfurl::terminal {
namespace {

// What the tool can be handed, with the newline that ends the line.
constexpr std::size_t kLongestPassword = kLongestStandardInput - 1;

// Reads one byte; 1, 0 at end of file, -1 (errno set) on failure.
int readByte(int fd, char& byte) {
  for (;;) {
    // Asking for one byte leaves whatever follows the password's newline unread in a pipe or on
    // standard input.
    const ssize_t count = ::read(fd, &byte, 1);
    if (count >= 0 || errno != EINTR) return static_cast<int>(count);
  }
}

// The controlling terminal with echo and signals off (so that Ctrl+C is
// read as a byte here and the settings are always put back), one byte at a
// time; the settings go back when it goes.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) : fd_(fd) {
    // On failure changed_ stays false, so the destructor has nothing to put back and quiet() tells
    // the caller not to prompt.
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    // Without ICANON the kernel no longer edits the line, so askPassword handles backspace, Ctrl+U
    // and Ctrl+D itself.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    // TCSAFLUSH also drops keys typed before the change, so typing ahead cannot answer a question
    // not yet shown.
    changed_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~QuietTerminal() {
    if (changed_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  bool quiet() const { return changed_; }

 private:
  // Borrowed: the descriptor must stay open until the destructor has restored the settings.
  int fd_;
  termios saved_{};
  bool changed_ = false;
};

void writeText(int fd, const std::string& text) { (void)writeAll(fd, text); }

}  // namespace

Result<Secret> readPasswordFile(const std::string& path, const Bundle& bundle) {
  const bool standardInput = path == "-";
  const std::string shown = standardInput ? bundle.localizedString("PasswordFileStandardInput", "standard input", "")
                                          : stringEscapedAsOneLine(path);
  auto unreadable = [&](int error) {
    return Status::Error(stringWithFormat(
        bundle.localizedString("PasswordFileUnreadable", "cannot read the password file %@: %@", ""),
        {shown, std::strerror(error)}));
  };
  // A FIFO is waited on, as any reader of one waits for its writer.
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return unreadable(errno);
  Secret password;
  std::optional<Status> failure;
  for (;;) {
    char byte = 0;
    const int count = readByte(fd, byte);
    if (count < 0) {
      // errno is turned into text here, before the close below can change it.
      failure = unreadable(errno);
      break;
    }
    // Only the first line counts, and its newline is not kept; a carriage return before it would
    // be. An empty file gives an empty password, not an error.
    if (count == 0 || byte == '\n') break;
    // Tested after the newline, so a password of exactly kLongestPassword bytes passes and one
    // more byte fails.
    if (password.size() == kLongestPassword) {
      failure = Status::Error(
          stringWithFormat(bundle.localizedString("PasswordFileTooLong", "the password in %@ is longer than %@ bytes", ""),
                           {shown, std::to_string(kLongestPassword)}));
      break;
    }
    password.push_back(byte);
  }
  if (!standardInput) ::close(fd);
  if (failure) return *failure;
  return password;
}

ui::PasswordAnswer TerminalPasswordPanel::askPassword(const std::string& archiveName, bool afterWrongPassword,
                                                     bool shownToOtherUsers) {
  ui::PasswordAnswer answer;
  const std::string shownName = stringEscapedAsOneLine(archiveName);
  if (fromFile_) {
    if (shownToOtherUsers && !allowVisible_) {
      writeText(STDERR_FILENO,
                "Unfurl: " +
                    stringWithFormat(bundle_.localizedString("VisiblePasswordNeedsConsent", "", ""), {shownName}) +
                    "\n");
      return answer;
    }
    // The file holds one password, so after a wrong one there is nothing new to give and the
    // answer keeps its default kind.
    if (!afterWrongPassword) {
      answer.kind = ui::PasswordAnswer::Kind::Given;
      answer.password = *fromFile_;
    }
    return answer;
  }
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return answer;
  {
    QuietTerminal terminal(tty);
    if (!terminal.quiet()) {
      ::close(tty);
      return answer;
    }
    // Asked on the first try only; a retry goes straight to the prompt.
    if (shownToOtherUsers && !afterWrongPassword) {
      // One key: y (or the language's own) goes on, anything else stops.
      writeText(tty, stringWithFormat(bundle_.localizedString("VisiblePasswordQuestion", "", ""), {shownName}) + " ");
      char byte = 0;
      const bool read = readByte(tty, byte) == 1;
      writeText(tty, "\n");
      const std::string yes = bundle_.localizedString("VisiblePasswordYesKeys", "yY", "");
      if (!read || byte == 0 || yes.find(byte) == std::string::npos) answer.kind = ui::PasswordAnswer::Kind::Cancelled;
    }
  }
  if (answer.kind == ui::PasswordAnswer::Kind::Cancelled) {
    ::close(tty);
    return answer;
  }
  {
    QuietTerminal terminal(tty);
    if (!terminal.quiet()) {
      ::close(tty);
      return answer;
    }
    std::string prompt;
    if (afterWrongPassword) prompt = bundle_.localizedString("WrongPassword", "", "") + "\n";
    prompt += stringWithFormat(bundle_.localizedString("PasswordFor", "", ""), {shownName});
    writeText(tty, prompt + ": ");
    answer.kind = ui::PasswordAnswer::Kind::Given;
    for (;;) {
      char byte = 0;
      const int count = readByte(tty, byte);
      // Ctrl+C arrives as byte 0x03 because ISIG is off. Ctrl+D (0x04) cancels an empty entry but
      // otherwise ends it, like Enter.
      if (count <= 0 || byte == 0x03 || (byte == 0x04 && answer.password.empty())) {
        answer.kind = ui::PasswordAnswer::Kind::Cancelled;
        break;
      }
      if (byte == '\n' || byte == '\r' || byte == 0x04) break;
      if (byte == 0x7f || byte == 0x08) {
        // Backspace: the last byte goes (of a UTF-8 letter, all of it).
        Secret shorter;
        std::string_view bytes = answer.password.bytes();
        std::size_t end = bytes.size();
        while (end > 0 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80) --end;
        // The loop above skipped the continuation bytes; this drops the lead or ASCII byte. For 61
        // C3 A9, end goes from 3 to 2, then to 1, leaving 61.
        if (end > 0) --end;
        for (std::size_t i = 0; i < end; ++i) shorter.push_back(bytes[i]);
        answer.password = std::move(shorter);
        continue;
      }
      if (byte == 0x15) {  // Ctrl+U: start again
        answer.password = Secret();
        continue;
      }
      // At the limit further bytes are ignored, while Enter and the editing keys, tested above,
      // still work.
      if (answer.password.size() == kLongestPassword) continue;
      answer.password.push_back(byte);
    }
    writeText(tty, "\n");
  }
  ::close(tty);
  // Bytes typed before a cancel are not handed to the caller.
  if (answer.kind != ui::PasswordAnswer::Kind::Given) answer.password = Secret();
  return answer;
}

std::optional<Secret> EncryptingSavePanel::takeEncryptionPassword() {
  std::optional<Secret> password = std::move(password_);
  // A moved-from optional still holds a value, so without the reset a second call would return an
  // engaged one instead of nothing.
  password_.reset();
  return password;
}

}  // namespace unfurl::terminal
