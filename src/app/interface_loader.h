// Loading the user interface: the front end has made the outlets and the
// platform services; the loader creates the controller, connects them and
// starts it up.
#pragma once

#include <memory>

#include "app/application_delegate.h"

namespace unfurl {

/// The controller with `outlets` connected, after its start-up has run.
std::unique_ptr<ApplicationDelegate> loadMainInterface(Platform platform, ui::Outlets outlets);

/// The outlets of a front end whose parts carry the outlets' names (the
/// checkbox is `deleteFilesCheckbox`).
template <typename Parts>
ui::Outlets outletsNamedIn(Parts& parts) {
  return ui::Outlets{.errorWindow = &parts.errorWindow,
                     .errorTextView = &parts.errorTextView,
                     .errorTextField = &parts.errorTextField,
                     .preferencesWindow = &parts.preferencesWindow,
                     .preferencesDeleteFilesCheckbox = &parts.deleteFilesCheckbox,
                     .infoPanel = &parts.infoPanel,
                     .infoPanelTextField = &parts.infoPanelTextField,
                     .debugWindow = &parts.debugWindow,
                     .debugTextView = &parts.debugTextView,
                     .infoTableView = &parts.infoTableView};
}

}  // namespace unfurl
