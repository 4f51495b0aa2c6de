/*
 * Resolves a frame name through the supplied function, or else through two built-in names.
 */
#include "programs/UserFrameLookup.h"

#include "foundation/StringUtils.h"
#include "programs/UserFrameNotFoundException.h"

namespace Corvane::Programs {

DataTypes::UserFrame UserFrameLookup::Find(std::string const& name) const
{
    if (find) {
        return find(name);
    }
    // Lower-cased for the comparison alone, so "#Base" matches; the exception carries the name as
    // passed.
    std::string const key = StringUtils::ToLower(name);
    if (key == "#base" || key == "#tool") {
        return DataTypes::UserFrame({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    }
    throw UserFrameNotFoundException(name);
}

} // namespace Corvane::Programs
