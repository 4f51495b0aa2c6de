#pragma once

namespace Corvane {

// The safety speed reduction of joint jogging in the velocity-limited
// operation mode: when the TCP would move faster than the manual-mode
// maximum, the robot joints' velocities are scaled down to it. The first
// cycle of each episode of reduction logs it; a cycle without reduction
// ends the episode.
class SafetySpeedReduction {
public:
    // The factor for the robot joints' velocities: maxSpeed / tcpSpeed when
    // tcpSpeed (mm/s) exceeds maxSpeed, else 1.
    double Factor(double tcpSpeed, double maxSpeed);
    // Scales the robot joints (0..5) of the nine velocities; the external
    // axes (6..8) keep theirs.
    static void ScaleRobotJoints(double (&velocities)[9], double factor);
    // TCP speed in mm/s of a move from one position to another in one cycle.
    static double TcpSpeed(float const (&from)[3], float const (&to)[3], int cycleTimeMs);

    bool IsArmed() const { return m_Armed; }

private:
    bool m_Armed = true;
};

} // namespace Corvane
