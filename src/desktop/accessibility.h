// What assistive technologies are told of the program's windows: each of
// its own top-level windows that Qt knows only as a plain widget is a
// window (or, for the progress window, a dialog) named by its title, not
// an anonymous "filler".
#pragma once

namespace unfurl::desktop {

/// Installs the accessibility factory for the program's own windows; once
/// per process, later calls do nothing. QApplication must exist.
void installAccessibleWindowRoles();

}  // namespace unfurl::desktop
