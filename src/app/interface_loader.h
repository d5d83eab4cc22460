// Loading the user interface: the front end has made the outlets and the
// platform services; the loader creates the controller, connects them and
// starts it up.
#pragma once

#include <memory>

#include "app/application_delegate.h"

namespace unfurl {

/// The controller with `outlets` connected, after its start-up has run.
std::unique_ptr<ApplicationDelegate> loadMainInterface(Platform platform, ui::Outlets outlets);

}  // namespace unfurl
