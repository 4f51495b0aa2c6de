/*
 * Builds one error text, then logs and throws that same text, so log entry and exception message
 * match.
 */
#include "camera/CameraError.h"

#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Camera {

void ThrowMissingCamera(char const* prefix, std::string const& name)
{
    std::string text = std::string(prefix) + ": Camera " + name + " does not exist";
    if (text.size() > 127) {
        text.resize(127);
    }
    Log::addError(text);
    throw std::invalid_argument(text);
}

} // namespace Corvane::Camera
