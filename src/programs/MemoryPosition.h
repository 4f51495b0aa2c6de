#pragma once

#include <string>
#include <string_view>

#include "foundation/RobotState.h"

namespace Corvane::Programs {

// One program variable: a number or a position. A plain copyable record; the
// memory keeps each one behind a shared pointer.
struct MemoryPosition {
    static constexpr int KIND_NONE = 0;
    static constexpr int KIND_POSITION = 1;
    static constexpr int KIND_NUMBER = 2;

    // An empty record of kind 0, to be filled by a copy from the memory.
    MemoryPosition() = default;
    // A position: the whole state is copied, value 0.0.
    MemoryPosition(std::string_view const& name, DataTypes::RobotState const& state, bool keep);
    // A number with a default state.
    MemoryPosition(std::string_view const& name, double value, bool keep);

    // Same kind and name; numbers within 0.01; positions with A, B, C within
    // 0.01 and tcp within 1e-4 per element. Joints are not compared.
    bool operator==(MemoryPosition const& other) const;

    std::string name; // always lower case when made by a constructor
    int kind = KIND_NONE;
    DataTypes::RobotState state;
    double value = 0.0;
    bool keep = false; // survives ProgramMemory::Clear
};

} // namespace Corvane::Programs
