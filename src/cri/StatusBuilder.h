#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

namespace Corvane::Cri {

// The STATUS line of one connection: one formatted print into a fixed
// buffer, from the state the main loop handed over and the values prepared
// from it (Context). Building allocates nothing.
class StatusBuilder {
public:
    static constexpr std::size_t BUFFER_SIZE = 2048;

    // The values of a STATUS line in the form the line needs: the modes and
    // module counts and the signal masks of the handed state, and the tool
    // centre point in the active user frame.
    struct Context {
        int motionType = 0;
        bool opModesActive = false;
        int opMode = 0;
        int robotAxisCount = 6;
        int externalAxisCount = 0;
        // Global signals 0..63 (bit k: signal k) and 64..99 (bit k-64).
        std::uint64_t signalsLow = 0;
        std::uint64_t signalsHigh = 0;
        char const* frameName = "#base";
        // The tool centre point in the active user frame.
        DataTypes::Vector3 framePosition;
        DataTypes::Vector3 frameAbc;
    };

    // Formats the line; returns the length it needed, which may exceed
    // what the buffer holds (the line is then cut).
    int Build(DataTypes::RobotState const& state, Context const& context);
    // The line of the last Build (cut to the buffer).
    std::string_view Line() const { return {m_Buffer, m_Length}; }

    // Moves the external axes (indices 6..) behind the robot's own axes:
    // index 6+k goes to robotAxes+k, and its old slot is cleared when the
    // robot has fewer than six axes.
    static void PlaceExternalAxes(float (&joints)[DataTypes::RobotState::JOINT_COUNT], int robotAxes,
                                  int externalAxes);
    // Bit i set when flags[i] is, for i below count (at most 64).
    static std::uint64_t Mask(bool const* flags, int count);
    static char const* MotionTypeName(int motionType);

private:
    char m_Buffer[BUFFER_SIZE] = {};
    std::size_t m_Length = 0;
};

} // namespace Corvane::Cri
