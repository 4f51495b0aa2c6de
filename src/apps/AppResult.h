#pragma once

#include <string_view>

namespace Corvane::Apps {

// The outcome of a registry operation that clients (the CRI, the app API)
// ask for, one type for all of them.
enum class AppResult {
    Done,      // the operation took effect
    Unchanged, // the app was in that state already
    NotFound,  // no app has that name
    Enabled,   // refused: the app is enabled
    Disabled,  // refused: the app is not enabled
    Failed,    // the operation failed (the log says why)
};

// "done", "unchanged", "app not found", "app is enabled", "app is disabled",
// "failed".
std::string_view ToString(AppResult result);

} // namespace Corvane::Apps
