#pragma once

#include "programs/ElementRegistry.h"

namespace Corvane::Apps {

class AppManager;

// Adds the program element "App", its commands calling the apps of `apps`.
void RegisterAppElements(Programs::ElementRegistry& registry, AppManager& apps);

} // namespace Corvane::Apps
