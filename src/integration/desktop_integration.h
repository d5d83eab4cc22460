// Desktop integration for the current user: the desktop entry, the MIME
// types Unfurl adds, the icons and the file managers' compress actions.
#pragma once

#include <iosfwd>

#include "app/command_line.h"

namespace unfurl::integration {

/// Carries out --install-desktop-integration (with --set-default-handler)
/// or --uninstall-desktop-integration; returns the exit status.
int runDesktopIntegration(const CommandLine& commandLine, std::ostream& out, std::ostream& err);

}  // namespace unfurl::integration
