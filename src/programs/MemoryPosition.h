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

    // What counts as a change: numbers and angles beyond VALUE_TOLERANCE,
    // pose matrix entries beyond POSE_TOLERANCE.
    static constexpr double VALUE_TOLERANCE = 0.01;
    static constexpr float POSE_TOLERANCE = 1e-4f;

    // An empty record of kind 0, to be filled by a copy from the memory.
    MemoryPosition() = default;
    // A position: the whole state is copied, value 0.0.
    MemoryPosition(std::string_view const& name, DataTypes::RobotState const& state, bool keep);
    // A number with a default state.
    MemoryPosition(std::string_view const& name, double value, bool keep);

    // Same kind and name; numbers within VALUE_TOLERANCE; positions with A,
    // B, C within VALUE_TOLERANCE and tcp within POSE_TOLERANCE per element.
    // Joints are not compared.
    bool operator==(MemoryPosition const& other) const;

    std::string name; // always lower case when made by a constructor
    int kind = KIND_NONE;
    DataTypes::RobotState state;
    double value = 0.0;
    bool keep = false; // survives ProgramMemory::Clear
};

} // namespace Corvane::Programs
