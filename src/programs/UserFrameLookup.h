#pragma once

#include <functional>
#include <string>

#include "foundation/UserFrame.h"

namespace Corvane::Programs {

// The user frames a motion command's target is given in, by name. The robot
// master hands in its frame store (UserFramesSingleton); the function throws
// UserFrameNotFoundException for a name it does not know and may be called
// from the path computation thread. Without one, "#base" and "#tool" are the
// identity frame and every other name is unknown.
struct UserFrameLookup {
    std::function<DataTypes::UserFrame(std::string const& name)> find;

    DataTypes::UserFrame Find(std::string const& name) const;
};

} // namespace Corvane::Programs
