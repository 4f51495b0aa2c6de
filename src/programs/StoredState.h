#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "foundation/Matrix44.h"
#include "foundation/ModuleErrorBits.h"
#include "foundation/RobotState.h"

namespace Corvane::Programs {

// The robot state a program variable keeps, as plain words: every field of
// DataTypes::RobotState but its texts (error texts, program file), which a
// variable does not keep. Trivially copyable, so the memory can copy it word
// by word while another thread reads it.
struct StoredState {
    using State = DataTypes::RobotState;

    // The fields of state; CopyTo leaves the texts of the target as they are.
    static StoredState From(State const& state);
    void CopyTo(State& state) const;
    // The pose and the joint set-points only.
    void CopyPoseTo(State& state) const;
    // The pose and the joint set-points, and every field after them, hold
    // their defaults, bit for bit (the record has no padding).
    bool PoseIsDefault() const;
    bool RestIsDefault() const;

    // The pose (tcp, A, B, C) and the joint set-points come first, in
    // these bytes.
    static constexpr std::size_t POSE_BYTES =
        sizeof(DataTypes::Matrix44) + 3 * sizeof(float) + State::JOINT_COUNT * sizeof(float);

    DataTypes::Matrix44 tcp;
    float A = 0.0f;
    float B = 0.0f;
    float C = 0.0f;
    float jointSetPoints[State::JOINT_COUNT] = {};
    float jointPositions[State::JOINT_COUNT] = {};
    float jointSetPointVelocities[State::JOINT_COUNT] = {};
    float programVelocities[State::JOINT_COUNT] = {};
    float gripperValues[State::TOOL_AXIS_COUNT] = {};
    float toolPositions[State::TOOL_AXIS_COUNT] = {};
    float platformSetPoints[State::PLATFORM_AXIS_COUNT] = {};
    float platformPositions[State::PLATFORM_AXIS_COUNT] = {};
    Foundation::ModuleErrorBits errorCodes[State::MODULE_COUNT] = {};
    float boardTemperatures[State::MODULE_COUNT] = {};
    float motorTemperatures[State::MODULE_COUNT] = {};
    bool digitalInputs[State::DIGITAL_IO_COUNT] = {};
    bool digitalOutputs[State::DIGITAL_IO_COUNT] = {};
    bool globalSignals[State::GLOBAL_SIGNAL_COUNT] = {};
    float cartSpeed = 0.0f;
    float override = 0.0f;
    int kinematicState = 0;
    int supplyVoltage = 0;
    int currentTotal = 0;
    int currents[State::MODULE_COUNT] = {};
    std::uint32_t eStop = 0;
    float cpuTemperature = 0.0f;
    bool allReferenced = false;
    bool referenced[State::MODULE_COUNT] = {};
    // Fills the bytes up to the next int, so that the record has no
    // padding and two records compare byte by byte.
    bool unused[3] = {};
    int programCommand = 0;
    int programCommandCount = 0;
    int programRunState = 0;
};

static_assert(std::is_trivially_copyable_v<StoredState>, "copied word by word");
static_assert(offsetof(StoredState, jointPositions) == StoredState::POSE_BYTES, "the pose comes first");
static_assert(StoredState::POSE_BYTES % sizeof(std::uint64_t) == 0, "the pose fills whole words");
static_assert(offsetof(StoredState, programCommand) == offsetof(StoredState, unused) + sizeof(StoredState::unused) &&
                  sizeof(StoredState) == offsetof(StoredState, programRunState) + sizeof(int),
              "no padding");

} // namespace Corvane::Programs
