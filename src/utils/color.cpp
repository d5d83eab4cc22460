/*
 * Builds the tan background by scaling 8-bit channels to 0..1.
 */
#include "utils/color.h"

namespace unfurl {

ui::Color tanTextBackgroundColor() {
  return ui::Color{221.0 / 255.0, 187.0 / 255.0, 136.0 / 255.0, 1.0, ui::Color::Space::DeviceRGB};
}

}  // namespace unfurl
