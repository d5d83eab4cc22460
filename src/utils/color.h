// The program's own colours.
#pragma once

#include "ui/ui.h"

namespace unfurl {

/// The tan background of the report text views and the information table:
/// opaque device RGB 221/255, 187/255, 136/255 (#DDBB88). A new value at
/// every call.
ui::Color tanTextBackgroundColor();

}  // namespace unfurl
