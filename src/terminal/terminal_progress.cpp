#include "terminal/terminal_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/requests.h"
#include "foundation/bundle.h"
#include "foundation/format.h"
#include "foundation/path.h"
#include "utils/string_utils.h"

namespace unfurl::terminal {
namespace {

// The first of the signals that end a terminal job (kRelayedSignals) that
// came while a tool ran: it cancels the run instead. One the user had
// ignored (nohup) stays ignored.
volatile std::sig_atomic_t received = 0;

void noteSignal(int signal) {
  if (received == 0) received = signal;
}

// Columns of the terminal at `fd`; 80 when it does not say.
std::size_t terminalWidth(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Characters (not bytes) of UTF-8 text: every byte but continuation bytes.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// The first `width` characters of `text`.
std::string firstCharacters(const std::string& text, std::size_t width) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == width) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string progressLine(const std::string& what, const ProgressEstimate& estimate, double elapsedSeconds,
                         const ProgressWords& words, std::size_t width) {
  std::string line = what;
  if (estimate.fraction) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(std::clamp(*estimate.fraction, 0.0, 1.0) * 100));
    line += std::string("  ") + percent;
    // A tool that has stopped reading (it writes what it read) shows no speed.
    if (estimate.bytesPerSecond && *estimate.bytesPerSecond > 0) line += "  " + formatRate(*estimate.bytesPerSecond);
    if (estimate.secondsLeft) line += "  " + stringWithFormat(words.timeLeft, {formatDuration(*estimate.secondsLeft)});
  } else {
    line += "  " + stringWithFormat(words.runningFor, {formatDuration(elapsedSeconds)});
  }
  return characters(line) > width ? firstCharacters(line, width) : line;
}

std::string progressContext(const Bundle& bundle, const std::string& key, const std::string& path) {
  return stringWithFormat(bundle.localizedString(key, "", ""), {stringEscapedAsOneLine(lastPathComponent(path))});
}

void reportCancelled(std::ostream& err, const Bundle& bundle, const std::string& subject) {
  err << "Unfurl: " << cancelledMessage(bundle, subject) << '\n' << std::flush;
}

void endBySignal(int signal, std::ostream& out, std::ostream& err) {
  out.flush();
  err.flush();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  ::sigemptyset(&defaultAction.sa_mask);
  ::sigaction(signal, &defaultAction, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

TerminalProgress::TerminalProgress(std::ostream& err, const Bundle& bundle, int fd, double showAfterSeconds)
    : err_(err), bundle_(bundle), fd_(fd), terminal_(::isatty(fd) == 1), showAfter_(showAfterSeconds) {
  received = 0;
}

void TerminalProgress::setContext(std::string key, std::string path) {
  contextKey_ = std::move(key);
  contextPath_ = std::move(path);
  context_.clear();
}

void TerminalProgress::wordLine() {
  if (!wordsRead_) {
    words_.timeLeft = bundle_.localizedString("ProgressTimeLeft", words_.timeLeft, "");
    words_.runningFor = bundle_.localizedString("ProgressRunningFor", words_.runningFor, "");
    wordsRead_ = true;
  }
  if (context_.empty() && !contextKey_.empty()) context_ = progressContext(bundle_, contextKey_, contextPath_);
}

TerminalProgress::~TerminalProgress() {
  clearLine();
  restoreHandlers();
}

int TerminalProgress::stoppedBySignal() const { return received; }

void TerminalProgress::installHandlers() {
  if (installed_) return;
  sigset_t none;
  ::sigemptyset(&none);
  actions_.replace(noteSignal, none);
  installed_ = true;
}

void TerminalProgress::restoreHandlers() {
  if (!installed_) return;
  actions_.restore();
  installed_ = false;
}

void TerminalProgress::taskReads(const std::string& path) {
  // From before the tool is started: a Ctrl+C at any moment of the run
  // ends it rather than this program alone.
  installHandlers();
  progress_.watch(path);
}

void TerminalProgress::taskProcessGroup(int group) { progress_.start(group); }

void TerminalProgress::taskStarted(const std::string&, const std::vector<std::string>&) { lastDrawn_ = -1; }

bool TerminalProgress::shouldCancel(double elapsedSeconds) {
  const bool cancel = received != 0;
  // Without a terminal no line is drawn, so /proc is not read either.
  if (!terminal_) return cancel;
  const ProgressEstimate estimate = progress_.sample(elapsedSeconds);
  if (terminal_ && !cancel && elapsedSeconds >= showAfter_ && (lastDrawn_ < 0 || elapsedSeconds - lastDrawn_ >= 0.25)) {
    lastDrawn_ = elapsedSeconds;
    wordLine();
    const std::size_t width = terminalWidth(fd_) - 1;  // the last column would wrap on some terminals
    const std::string line = progressLine(context_.empty() ? "Unfurl" : context_, estimate, elapsedSeconds, words_, width);
    const std::size_t drawn = characters(line);
    err_ << '\r' << line;
    if (drawn < drawnWidth_) err_ << std::string(drawnWidth_ - drawn, ' ') << '\r' << line;
    err_.flush();
    drawnWidth_ = drawn;
  }
  return cancel;
}

void TerminalProgress::clearLine() {
  if (drawnWidth_ == 0) return;
  err_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
  drawnWidth_ = 0;
}

void TerminalProgress::taskEnded() {
  clearLine();
  progress_.stop();
  restoreHandlers();
}

}  // namespace unfurl::terminal
