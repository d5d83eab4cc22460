// The entry point: reads the command line and hands over to a front end.
#include <iostream>

#include "app/command_line.h"
#include "platform/foundation/process_info.h"
#include "platform/terminal/terminal_front_end.h"

int main(int argc, char** argv) {
  unfurl::setProcessNameFromArgv0(argc > 0 ? argv[0] : nullptr);
  std::string error;
  std::optional<unfurl::CommandLine> commandLine = unfurl::parseCommandLine(argc, argv, &error);
  if (!commandLine) {
    std::cerr << "unfurl: " << error << "\n" << unfurl::usageText();
    return 2;
  }
  if (commandLine->help) {
    std::cout << unfurl::usageText();
    return 0;
  }
  if (commandLine->version) {
    std::cout << "Unfurl " << UNFURL_VERSION << "\n";
    return 0;
  }
  return unfurl::terminal::runTerminal(*commandLine, std::cout, std::cerr);
}
