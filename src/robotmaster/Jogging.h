#pragma once

#include <functional>

#include "foundation/RobotState.h"
#include "hardware/ExternalAxis.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/JogAccelControlCart.h"
#include "robotmaster/JogAccelControlJoint.h"
#include "robotmaster/JogWatchdog.h"
#include "robotmaster/OperationModeSelector.h"
#include "robotmaster/SafetySpeedReduction.h"

namespace Corvane {

namespace Test {
class RobotMasterProbe;
}

class UserFrameStore;

// Jogging on the control cycle: the jog values with their watchdog, the jog
// settings of the robot file, the joint and Cartesian ramps and the safety
// speed reduction. One cycle's joint or Cartesian jog moves the kinematic
// model by one step and sets the working state's set-point velocities and
// kinematic state; the set-points follow from the model.
//
// The clients' threads set the jog values (the watchdog is made for that);
// the rest runs on the control cycle, or while no cycle runs (the settings
// while the robot file is read).
class Jogging {
    friend class Test::RobotMasterProbe;

public:
    // The robot file's jog settings ("Velocities" and "AccelerationJog").
    struct Settings {
        // Share of each joint's maximum velocity at a jog value of 100 %.
        float jointVelocity = 1.0F;
        // mm/s and deg/s at a jog value of 100 %, per axis X, Y, Z / A, B, C.
        float cartVelocity[3] = {100.0F, 100.0F, 100.0F};
        float oriVelocity[3] = {30.0F, 30.0F, 30.0F};
        bool rampsActive = false;
        // The joints' jog acceleration and deceleration; without an
        // AccelerationJog line these keep their defaults.
        float jointAccel[9] = {90.0F, 90.0F, 90.0F, 90.0F, 90.0F, 90.0F, 90.0F, 90.0F, 90.0F};
        float jointDecel[9] = {360.0F, 360.0F, 360.0F, 360.0F, 360.0F, 360.0F, 360.0F, 360.0F, 360.0F};
        // The line's values for every joint (deg/s^2) and for the Cartesian
        // ramp (mm/s^2, deg/s^2).
        float accelJoint = 90.0F;
        float fastDecelJoint = 360.0F;
        float accelCartMM = 500.0F;
        float fastDecelCartMM = 1500.0F;
        float accelCartDeg = 45.0F;
        float fastDecelCartDeg = 180.0F;
    };

    // What the robot master shares with jogging, referred to for its life.
    struct Parts {
        // deg/s (mm/s for a linear joint) of the robot joints and the
        // external axes.
        double const (&jointMaxVelocity)[9];
        // The external axes and which of them are defined (the first count
        // of defined ones in a row take part).
        Hardware::ExternalAxis const (&externalAxes)[3];
        bool const (&externalAxisDefined)[3];
        // The external velocity a PLC asked for (false and 0: none), and
        // forgetting those velocities.
        std::function<bool(int e, float& v)> const& externalVelocity;
        std::function<void()> const& resetExternalVelocities;
        // The active user frame for Cartesian jogging in the base frame.
        UserFrameStore const& userFrames;
    };

    // One cycle's jog is handed the working state (set-points read,
    // set-point velocities and kinematic state written), the kinematic model
    // it moves and these (small enough to be passed in registers).
    struct Cycle {
        OpMode mode;
        int cycleMs;
        float overridePercent;
    };

    explicit Jogging(Parts const& parts) : m_Parts(parts) {}
    Jogging(Jogging const&) = delete;
    Jogging& operator=(Jogging const&) = delete;

    Settings const& GetSettings() const { return m_Settings; }
    void Configure(Settings const& settings) { m_Settings = settings; }
    // The TCP speed (mm/s) of the velocity-limited operation mode.
    void SetManualModeMaxVelocity(float mmPerSecond) { m_ManualModeMaxVel = mmPerSecond; }
    // Sets the ramps up with the settings for this cycle time.
    void InitRamps(int cycleMs);
    // Bounds the ramps by the joints' acceleration limits; logs each joint
    // whose jog rate of the robot file was above its limit.
    void LimitRamps(Kinematic::JointArray const& maxJointAccelerations);

    // The jog values and their watchdog (Check once per cycle).
    JogWatchdog& Watchdog() { return m_Watchdog; }
    JogWatchdog const& Watchdog() const { return m_Watchdog; }

    // Jogging starts again from rest (a freeze, a reset, a change of mode).
    void ResetJointRamp() { m_RampJoint.Reset(); }
    void ResetCartesianRamp() { m_RampCart.Reset(); }
    void ResetRamps()
    {
        m_RampJoint.Reset();
        m_RampCart.Reset();
    }

    // One cycle of joint jogging: every joint's velocity ramps towards its
    // share of the jog speed at the override; in the velocity-limited mode
    // the robot joints are scaled down to the manual-mode TCP speed. An
    // external axis in velocity mode gets the PLC's velocity, or its jog
    // velocity when it is jogged (the PLC's is then forgotten).
    void StepJoints(DataTypes::RobotState& state, Kinematic::RobotKinematic& kinematic, Cycle cycle);
    // One cycle of Cartesian jogging in the base frame (through the active
    // user frame) or the tool frame; in the velocity-limited mode the linear
    // speed is at most the manual-mode TCP speed. The joints follow within
    // their acceleration limits, also where the step is out of reach.
    enum class Frame { Base, Tool };
    void StepCartesian(Frame frame, DataTypes::RobotState& state, Kinematic::RobotKinematic& kinematic, Cycle cycle);

private:
    // The external axes in velocity mode, bit e for axis e: of the defined
    // ones in a row from E1.
    unsigned VelocityModeAxes() const;
    // The speed reduction: scales the velocities down for the limited mode.
    void ReduceJointJogSpeed(DataTypes::RobotState const& state, Kinematic::RobotKinematic& kinematic, int cycleMs,
                             double (&velocities)[9], double dt);

    Parts m_Parts;
    Settings m_Settings;
    float m_ManualModeMaxVel = 250.0F;
    JogWatchdog m_Watchdog;
    JogAccelControlJoint m_RampJoint;
    JogAccelControlCart m_RampCart;
    SafetySpeedReduction m_SpeedReduction;
    // Scratch state of the steps (kept to avoid a copy per cycle).
    DataTypes::RobotState m_Scratch;
};

} // namespace Corvane
