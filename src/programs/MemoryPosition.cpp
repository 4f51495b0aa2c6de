/*
 * Builds number and position records under lower-cased names and compares them with tolerances, so
 * that small deviations do not count as a change.
 */
#include "programs/MemoryPosition.h"

#include <cmath>

#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

MemoryPosition::MemoryPosition(std::string_view const& name, DataTypes::RobotState const& state, bool keep)
    : name(ToLowerCase(name)), kind(KIND_POSITION), state(state), value(0.0), keep(keep)
{
}

MemoryPosition::MemoryPosition(std::string_view const& name, double value, bool keep)
    : name(ToLowerCase(name)), kind(KIND_NUMBER), value(value), keep(keep)
{
}

bool MemoryPosition::operator==(MemoryPosition const& other) const
{
    if (kind != other.kind || name != other.name) {
        return false;
    }
    if (kind == KIND_NUMBER) {
        // A value that is not a number fails this test even against itself.
        return std::fabs(value - other.value) <= VALUE_TOLERANCE;
    }
    if (kind == KIND_POSITION) {
        // Angles are compared as plain numbers: 179.999 and -179.999 count as different.
        return std::fabs(state.A - other.state.A) <= VALUE_TOLERANCE
            && std::fabs(state.B - other.state.B) <= VALUE_TOLERANCE
            && std::fabs(state.C - other.state.C) <= VALUE_TOLERANCE
            && state.tcp.Equals(other.state.tcp, POSE_TOLERANCE);
    }
    // Records of another kind are equal by kind and name alone.
    return true;
}

} // namespace Corvane::Programs
