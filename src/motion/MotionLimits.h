#pragma once

namespace Corvane::Programs {

// The motion limits a planner works with: per joint (0..5 robot joints,
// 6..8 external axes E1..E3) velocity, acceleration and jerk, and the
// velocity, acceleration and jerk of the tool's translation (mm) and
// orientation (degrees).
struct MotionLimits {
    float jointVel[9] = {};
    float jointAcc[9] = {};
    float jointAccInc[9] = {};
    float cartVel = 0.0f;
    float cartAcc = 0.0f;
    float cartAccInc = 0.0f;
    float oriVel = 0.0f;
    float oriAcc = 0.0f;
    float oriAccInc = 0.0f;
};

} // namespace Corvane::Programs
