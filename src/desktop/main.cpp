// unfurl-desktop: the desktop front end. `unfurl` starts it (with its own
// argv) when a display is there; it can be started directly as well.
#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>
#include <vector>

#include "app/command_line.h"
#include "desktop/alert_panels.h"
#include "desktop/desktop_front_end.h"
#include "desktop/request.h"
#include "desktop/single_instance.h"
#include "desktop/texts.h"
#include "foundation/bundle.h"
#include "foundation/format.h"
#include "foundation/process_info.h"
#include "foundation/user_defaults.h"
#include "utils/string_utils.h"
#include "utils/supervisor.h"

namespace {

// While Qt opens the display, a failure to do so (a stale DISPLAY, a
// Wayland session without Qt's Wayland plugin) goes on in the terminal
// front end, as `unfurl` itself does when there is no desktop program,
// instead of ending in Qt's abort with the user's files untouched. What Qt
// says meanwhile is held back: on a failure the user reads one line with
// its first reason (not Qt's advice to reinstall), on success it follows.
std::vector<char*> terminalArgv;
bool openingDisplay = false;
std::string heldBack;

void goOnInTheTerminal(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::string text = message.toLocal8Bit().constData();
  if (!openingDisplay) {
    std::cerr << text << "\n";
    return;
  }
  if (type != QtFatalMsg) {
    heldBack += text + "\n";
    return;
  }
  const std::string reason = heldBack.empty() ? text : heldBack.substr(0, heldBack.find('\n'));
  const std::string self = unfurl::executablePath();
  const unfurl::Bundle bundle = unfurl::Bundle::mainBundle();
  std::cerr << "unfurl: "
            << unfurl::stringWithFormat(bundle.localizedString("NoDisplayGoingOnInTerminal", "", ""), {reason}) << "\n"
            << std::flush;
  if (self.empty()) return;
  std::string unfurl = unfurl::stringByDeletingLastPathComponent(self) + "/unfurl";
  ::execv(unfurl.c_str(), terminalArgv.data());
  std::cerr << "unfurl: "
            << unfurl::stringWithFormat(bundle.localizedString("CannotStartProgram", "", ""),
                                        {unfurl, std::strerror(errno)})
            << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The working directory is named after the program the user started,
  // "unfurl", also when this binary is started by its own name.
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  bool ownName = argv0 == nullptr || unfurl::lastPathComponent(argv0) == "unfurl-desktop";
  unfurl::setProcessNameFromArgv0(ownName ? "unfurl" : argv0);

  unfurl::CommandLine line;
  if (std::optional<int> status = unfurl::parseOrAnswer(argc, argv, &line, std::cout, std::cerr)) return *status;
  const unfurl::CommandLine* commandLine = &line;
  if (commandLine->terminal) {
    std::cerr << "unfurl: " << unfurl::desktop::localizedString("DesktopTerminalOption", {}) << "\n";
    return 2;
  }
  // The desktop asks for a password in its dialog; a request handed to a
  // running instance could not carry one anyway.
  if (commandLine->passwordFile) {
    std::cerr << "unfurl: " << unfurl::desktop::localizedString("DesktopPasswordFileOption", {}) << "\n";
    return 2;
  }
  // Made absolute now: an instance that runs elsewhere may carry it out.
  unfurl::desktop::Request request = unfurl::desktop::requestFromCommandLine(*commandLine);

  // Qt sees no argument of ours: a file named like a Qt option (-style,
  // -platform...) stays a file. Qt's settings come from its environment.
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("unfurl"), nullptr};
  terminalArgv = {qtArgv[0], const_cast<char*>("--terminal")};
  for (int i = 1; i < argc; ++i) terminalArgv.push_back(argv[i]);
  terminalArgv.push_back(nullptr);
  QtMessageHandler qtDefault = qInstallMessageHandler(goOnInTheTerminal);
  openingDisplay = true;
  QApplication application(qtArgc, qtArgv);
  openingDisplay = false;
  std::cerr << heldBack << std::flush;
  qInstallMessageHandler(qtDefault);
  QApplication::setApplicationName(QStringLiteral("Unfurl"));
  QApplication::setApplicationVersion(QStringLiteral(UNFURL_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("unfurl"));

  // Without a place for the settings nothing can start; the user is told
  // what is missing.
  if (unfurl::Result<std::string> store = unfurl::UserDefaults::defaultStorePath(); !store.ok()) {
    const unfurl::Bundle bundle = unfurl::Bundle::mainBundle();
    const std::string message = unfurl::stringWithFormat(bundle.localizedString("CannotStartWithoutSettings", "", ""),
                                                         {store.status().describe()});
    std::cerr << "Unfurl: " << message << "\n" << std::flush;
    unfurl::desktop::MessageBoxAlertPanels alerts(std::cerr);
    const std::string quit = bundle.localizedString("InitializationFailureButton", "", "");
    alerts.runAlertPanel("Unfurl", message, quit, std::nullopt, std::nullopt);
    return 3;
  }

  // The instance holds a connection for each start that waits for it.
  unfurl::raiseDescriptorLimit();
  unfurl::desktop::InstanceServer server;
  int handedOverStatus = 0;
  switch (unfurl::desktop::becomeInstanceOrHandOver(server, request, std::cerr, &handedOverStatus)) {
    case unfurl::desktop::StartRole::HandedOver:
      return handedOverStatus;
    case unfurl::desktop::StartRole::Failed:
      return 1;
    case unfurl::desktop::StartRole::Instance:
    case unfurl::desktop::StartRole::Standalone:
      break;
  }

  unfurl::desktop::DesktopFrontEnd::Options options;
  options.settings = commandLine->settings;
  // --here is this start's request's (which carries it), not the
  // instance's: later plain starts unpack where they would.
  if (commandLine->here) options.settings.erase("UnpackNextToArchive");
  options.server = server.isListening() ? &server : nullptr;
  options.showMainWindow = !(request.info && request.files.empty() && !request.service);
  unfurl::desktop::DesktopFrontEnd frontEnd(std::move(options), std::cerr);
  // An instance about to report its failed start and quit takes nothing
  // more; a start after this finds no one and tries for itself.
  if (frontEnd.controller().initializationFailed()) server.close();
  QObject::connect(&server, &unfurl::desktop::InstanceServer::requestReceived, &server,
                   [&frontEnd, &server](const unfurl::desktop::Request& handedOver, quint64 ticket) {
                     frontEnd.submit(handedOver, [&server, ticket](int status, const std::string& message) {
                       server.finish(ticket, status, message);
                     });
                   });
  // The instance ends as a hand-over does: with the worst status of the
  // requests it was started with (those handed over answer their own).
  int ownStatus = 0;
  if (!request.isEmpty()) {
    frontEnd.submit(request, [&ownStatus](int status, const std::string&) { ownStatus = std::max(ownStatus, status); });
  }
  const int status = frontEnd.exec();
  return status != 0 ? status : ownStatus;
}
