/*
 * Stateless inline helpers that check channel numbers, pass questions about error texts to
 * ErrorTextJudge, report serious failures to the process state and pack joint values.
 */
#pragma once

// Small helpers the robot master's source files share (set-up, robot file,
// cycle, operations). Only RobotMaster*.cpp include this header.

#include <algorithm>
#include <string>

#include "foundation/Log.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/ErrorTextJudge.h"
#include "robotmaster/OperationMode.h"
#include "robotmaster/ProcessState.h"

namespace Corvane::RobotMasterInternal {

inline constexpr int MAX_CHANNEL = 63;

// Both ends count: 0 and 63 pass, -1 and 64 do not.
inline bool IsChannel(int channel) { return channel >= 0 && channel <= MAX_CHANNEL; }

inline bool AllowsMotion(std::string const& errorText) { return ErrorTextJudge::AllowsMotion(errorText); }

// Uses the judge's brake release rule, not the motion rule above.
inline bool AllowsEnabledTime(std::string const& errorText) { return ErrorTextJudge::AllowsBrakeRelease(errorText); }

inline void SetSeriousFailure(ProcessState& process, std::string const& reason)
{
    process.EnterSeriousFailure(reason);
}

// Takes the array by reference with its size, so one of another length does not compile.
inline Kinematic::JointArray JointsOf(float const (&values)[9])
{
    Kinematic::JointArray joints;
    std::copy_n(values, 9, joints.begin());
    return joints;
}

inline void LogInfo(std::string const& text) { Log::addInfo(text); }

} // namespace Corvane::RobotMasterInternal
