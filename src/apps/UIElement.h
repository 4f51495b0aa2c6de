#pragma once

#include <chrono>

#include "corvaneapp.pb.h"

namespace Corvane::Apps {

// One element of an app's user interface as the controller keeps it.
struct UIElement {
    corvaneapp::AppUIElement state;                            // current state; is_visible is the element's visibility
    corvaneapp::AppUIElement lastUpdate;                       // the last change applied; empty until the first
    std::chrono::steady_clock::time_point stateChanged{};      // zero until the first change
    std::chrono::steady_clock::time_point visibilityChanged{}; // zero until the first change
};

} // namespace Corvane::Apps
