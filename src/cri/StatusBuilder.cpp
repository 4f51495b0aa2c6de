/*
 * Prints a robot state and its context as one STATUS text line into the builder's own buffer.
 * Build works on copies of the joint arrays, because PlaceExternalAxes rearranges them in place,
 * and packs the input and output flags into hex words with Mask. The result stays in the buffer
 * for Line, whose view shows other text after the next Build.
 */
#include "cri/StatusBuilder.h"

#include <algorithm>
#include <cstdio>

namespace Corvane::Cri {

namespace {

// The state keeps external axes in slots 6, 7 and 8 even when the robot has fewer than six axes of
// its own.
constexpr int EXTERNAL_SLOTS = 3;
constexpr int FIRST_EXTERNAL = 6;

double D(float value) { return static_cast<double>(value); }

} // namespace

char const* StatusBuilder::MotionTypeName(int motionType)
{
    switch (motionType) {
    case 1:
        return "cartbase";
    case 2:
        return "carttool";
    case 3:
        return "platform";
    default:
        return "joint";
    }
}

// With 5 robot axes and 3 external ones, slot 6 goes to 5, 7 to 6 and 8 to 7, and slot 8 ends as
// 0. The loop must run upwards: each source is read before a later step clears or refills it. With
// 6 robot axes source and target are the same slot, so clearing it would lose the value.
void StatusBuilder::PlaceExternalAxes(float (&joints)[DataTypes::RobotState::JOINT_COUNT], int robotAxes,
                                      int externalAxes)
{
    int const count = std::clamp(externalAxes, 0, EXTERNAL_SLOTS);
    for (int k = 0; k < count; ++k) {
        int const target = robotAxes + k;
        if (target < 0 || target >= DataTypes::RobotState::JOINT_COUNT) {
            continue;
        }
        joints[target] = joints[FIRST_EXTERNAL + k];
        if (robotAxes < FIRST_EXTERNAL) {
            joints[FIRST_EXTERNAL + k] = 0.0F;
        }
    }
}

std::uint64_t StatusBuilder::Mask(bool const* flags, int count)
{
    std::uint64_t mask = 0;
    // Shifting a 64-bit value by 64 or more is undefined, hence the second bound. Flags 0 and 2
    // set give 5.
    for (int i = 0; i < count && i < 64; ++i) {
        if (flags[i]) {
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask;
}

int StatusBuilder::Build(DataTypes::RobotState const& s, Context const& c)
{
    float setPoints[DataTypes::RobotState::JOINT_COUNT];
    float positions[DataTypes::RobotState::JOINT_COUNT];
    std::copy(std::begin(s.jointSetPoints), std::end(s.jointSetPoints), setPoints);
    std::copy(std::begin(s.jointPositions), std::end(s.jointPositions), positions);
    PlaceExternalAxes(setPoints, c.robotAxisCount, c.externalAxisCount);
    PlaceExternalAxes(positions, c.robotAxisCount, c.externalAxisCount);

    // The line shows -1 when operation modes are inactive or the mode lies outside 0 to 2.
    int const opMode = c.opModesActive && c.opMode >= 0 && c.opMode <= 2 ? c.opMode : -1;
    auto const& e = s.errorCodes;
    auto const code = [&e](int i) { return static_cast<int>(e[i].Bits()); };

    // Arguments must follow the format in number, order and type, since varargs convert nothing to
    // fit. Each joint list has 16 places: nine joints, three gripper or tool values and four fixed
    // zeros.
    int const needed = std::snprintf(
        m_Buffer, sizeof(m_Buffer),
        "STATUS MODE %s POSJOINTSETPOINT %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f "
        "0.0 0.0 0.0 0.0 POSJOINTCURRENT %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f "
        "0.0 0.0 0.0 0.0 POSCARTROBOT %1.1f %1.1f %1.1f %1.2f %1.2f %1.2f POSCARTPLATTFORM 0.0 0.0 0.0 "
        "OVERRIDE %1.1f DIN %llx DOUT %llx ESTOP %lu SUPPLY %d CURRENTALL %d "
        "CURRENTJOINTS %d %d %d %d %d %d %d %d %d 0 0 0 0 0 0 0 "
        "ERROR %s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d KINSTATE %d OPMODE %d CARTSPEED %1.1lf "
        "GSIG %llx%llx FRAMEROBOT %s %1.1f %1.1f %1.1f %1.2f %1.2f %1.2f",
        MotionTypeName(c.motionType), D(setPoints[0]), D(setPoints[1]), D(setPoints[2]), D(setPoints[3]),
        D(setPoints[4]), D(setPoints[5]), D(setPoints[6]), D(setPoints[7]), D(setPoints[8]), D(s.gripperValues[0]),
        D(s.gripperValues[1]), D(s.gripperValues[2]), D(positions[0]), D(positions[1]), D(positions[2]),
        D(positions[3]), D(positions[4]), D(positions[5]), D(positions[6]), D(positions[7]), D(positions[8]),
        D(s.toolPositions[0]), D(s.toolPositions[1]), D(s.toolPositions[2]), D(s.tcp(0, 3)), D(s.tcp(1, 3)),
        D(s.tcp(2, 3)), D(s.A), D(s.B), D(s.C), D(s.override),
        static_cast<unsigned long long>(Mask(s.digitalInputs, DataTypes::RobotState::DIGITAL_IO_COUNT)),
        static_cast<unsigned long long>(Mask(s.digitalOutputs, DataTypes::RobotState::DIGITAL_IO_COUNT)),
        static_cast<unsigned long>(s.eStop), s.supplyVoltage, s.currentTotal, s.currents[0], s.currents[1],
        s.currents[2], s.currents[3], s.currents[4], s.currents[5], s.currents[6], s.currents[7], s.currents[8],
        s.errorText.c_str(), code(0), code(1), code(2), code(3), code(4), code(5), code(6), code(7), code(8), code(9),
        code(10), code(11), code(12), code(13), code(14), code(15), s.kinematicState, opMode, D(s.cartSpeed),
        static_cast<unsigned long long>(c.signalsHigh), static_cast<unsigned long long>(c.signalsLow), c.frameName,
        D(c.framePosition.x), D(c.framePosition.y), D(c.framePosition.z), D(c.frameAbc.x), D(c.frameAbc.y),
        D(c.frameAbc.z));
    // Has to come before the cast below, which would turn a negative result into a huge length.
    if (needed < 0) {
        m_Length = 0;
        return 0;
    }
    // A line needing 3000 characters leaves 2047 in the buffer plus the closing 0, while the
    // caller still gets 3000 and can tell that it was cut.
    m_Length = std::min(static_cast<std::size_t>(needed), sizeof(m_Buffer) - 1);
    return needed;
}

} // namespace Corvane::Cri
