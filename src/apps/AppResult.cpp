/*
 * Maps each outcome to a fixed text; the views refer to string literals and stay valid.
 */
#include "apps/AppResult.h"

namespace Corvane::Apps {

std::string_view ToString(AppResult result)
{
    switch (result) {
    case AppResult::Done:
        return "done";
    case AppResult::Unchanged:
        return "unchanged";
    case AppResult::NotFound:
        return "app not found";
    case AppResult::Enabled:
        return "app is enabled";
    case AppResult::Disabled:
        return "app is disabled";
    // Shares the final return with values outside the enumeration.
    case AppResult::Failed:
        break;
    }
    return "failed";
}

} // namespace Corvane::Apps
