#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/UserFrame.h"

namespace Corvane::Programs {

// The user frames a motion command's target is given in, by name. The robot
// master hands in its frame store (UserFrameStore); the function throws
// UserFrameNotFoundException for a name it does not know and may be called
// from the path computation thread. Without one, "#base" and "#tool" are the
// identity frame and every other name is unknown.
struct UserFrameLookup {
    std::function<DataTypes::UserFrame(std::string const& name)> find;
    // Counts the changes of the stored frames `find` looks up (never the
    // moving "#tool"); called from the control cycle, so it must only read
    // a counter. Without one the frames never change.
    std::function<std::uint64_t()> changes{};

    DataTypes::UserFrame Find(std::string const& name) const;
    std::uint64_t Changes() const { return changes ? changes() : 0; }
};

} // namespace Corvane::Programs
