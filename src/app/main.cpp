// The entry point: reads the command line and hands over to a front end.
// The desktop front end is a separate program in the bundle, so that the
// terminal path never loads Qt.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include "app/command_line.h"
#include "integration/desktop_integration.h"
#include "foundation/bundle.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "terminal/terminal_front_end.h"
#include "utils/task_texts.h"

namespace {

bool displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  unfurl::setProcessNameFromArgv0(argc > 0 ? argv[0] : nullptr);
  unfurl::CommandLine line;
  if (std::optional<int> status = unfurl::parseOrAnswer(argc, argv, &line, std::cout, std::cerr)) return *status;
  const unfurl::CommandLine* commandLine = &line;
  const unfurl::Bundle bundle = unfurl::Bundle::mainBundle();
  unfurl::warnOfUnknownSettings(*commandLine, bundle, std::cerr);
  if (commandLine->installDesktopIntegration || commandLine->uninstallDesktopIntegration) {
    return unfurl::integration::runDesktopIntegration(*commandLine, std::cout, std::cerr);
  }
  // A password file is read here, in the terminal: the desktop asks for a
  // password in its own dialog, and a request handed to a running desktop
  // Unfurl carries no password.
  if (!commandLine->terminal && !commandLine->passwordFile && displayAvailable()) {
    std::string desktop = bundle.bundlePath() + "/unfurl-desktop";
    if (::access(desktop.c_str(), X_OK) == 0) {
      ::execv(desktop.c_str(), argv);
      std::cerr << unfurl::taskLine("DesktopNotStarted", "cannot start the desktop front end %@: %@; going on in the terminal",
                            {desktop, std::strerror(errno)});
    } else {
      // A display but no desktop front end: built without it, or its
      // package not installed. Said, so that no window is waited for.
      std::cerr << "unfurl: "
                << unfurl::stringWithFormat(
                       bundle.localizedString("DesktopFrontEndMissing",
                                              "there is a display, but no desktop front end (%@; the Debian "
                                              "package unfurl-desktop): going on in the terminal",
                                              ""),
                       {desktop})
                << "\n";
    }
  }
  return unfurl::terminal::runTerminal(*commandLine, std::cout, std::cerr);
}
