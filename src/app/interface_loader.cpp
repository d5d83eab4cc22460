/*
 * Creates the controller and runs its start-up before the caller gets to own it.
 */
#include "app/interface_loader.h"

namespace unfurl {

std::unique_ptr<ApplicationDelegate> loadMainInterface(Platform platform, ui::Outlets outlets) {
  auto controller = std::make_unique<ApplicationDelegate>(platform, outlets);
  controller->awakeFromNib();
  return controller;
}

}  // namespace unfurl
