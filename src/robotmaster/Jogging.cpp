/*
 * Turns the jog values held by the watchdog into one motion step of the kinematic per control
 * cycle. StepJoints ramps joint velocities and adds them to the joint set points, while
 * StepCartesian ramps the linear and rotational speed, builds a target pose and lets the joints
 * follow it within their limits. The result stays in the kinematic; of the state only the
 * kinematic error code and the set-point velocities are written. Both paths use m_Scratch for
 * poses, so nothing may be kept there between them. InitRamps has to run before LimitRamps, which
 * caps the rates it loads.
 */
#include "robotmaster/Jogging.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <iterator>

#include "foundation/Log.h"
#include "kinematics/KinematicException.h"
#include "robotmaster/ExternalAxes.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane {

void Jogging::InitRamps(int cycleMs)
{
    Settings const& s = m_Settings;
    m_RampJoint.Init(s.rampsActive, cycleMs, s.jointAccel, s.jointDecel);
    m_RampCart.Init(s.rampsActive, cycleMs, s.accelCartMM, s.fastDecelCartMM, s.accelCartDeg, s.fastDecelCartDeg);
}

void Jogging::LimitRamps(Kinematic::JointArray const& maxJointAccelerations)
{
    std::array<double, 9> limits{};
    for (std::size_t j = 0; j < 9; ++j) {
        limits[j] = static_cast<double>(maxJointAccelerations[j]);
    }
    std::array<bool, 9> const above = m_RampJoint.Limit(limits.data());
    m_RampCart.Limit(limits.data());
    for (std::size_t j = 0; j < 9; ++j) {
        if (above[j]) {
            Log::instance().addInternal(Logging::WARN,
                                        "RobotMaster: jog acceleration of joint %d above its acceleration limit "
                                        "%.1lf deg/s^2 in robot ini file, limited to it",
                                        static_cast<int>(j) + 1, limits[j]);
        }
    }
}

unsigned Jogging::VelocityModeAxes() const
{
    return ExternalAxes::VelocityModeAxes(m_Parts.externalAxes, m_Parts.externalAxisDefined);
}

void Jogging::StepJoints(DataTypes::RobotState& state, Kinematic::RobotKinematic& kinematic, Cycle cycle)
{
    JogWatchdog::Values const jog = m_Watchdog.Get();
    // Read and converted once (the same values as in the formulas below):
    // the state written in the loop might be these for all the compiler knows.
    double const* const maxVelocity = m_Parts.jointMaxVelocity;
    double const jointVelocity = m_Settings.jointVelocity;
    double const overrideShare = cycle.overridePercent / 100.0;
    unsigned const velocityAxes = VelocityModeAxes();
    double target[9] = {};
    double out[9] = {};
    for (std::size_t j = 0; j < 9; ++j) {
        int const e = static_cast<int>(j) - 6;
        // Bit e of the mask stands for joint index 6 + e. Testing j first matters, since e is
        // negative for the robot's own joints and a shift by it would be undefined.
        if (j >= 6 && (velocityAxes >> e & 1U) != 0) {
            float plc = 0.0F;
            bool const fromPLC = m_Parts.externalVelocity(e, plc);
            state.jointSetPointVelocities[j] = plc;
            // A jog value beats the PLC: its velocity replaces the one just stored, and the PLC
            // velocities are reset when there was one. The ramp and the override do not enter
            // here.
            if (std::fabs(static_cast<double>(jog[j])) > 0.0001) {
                if (fromPLC) {
                    m_Parts.resetExternalVelocities();
                }
                state.jointSetPointVelocities[j] = static_cast<float>(jog[j] / 100.0 * jointVelocity * maxVelocity[j]);
            }
            continue;
        }
        state.jointSetPointVelocities[j] = 0.0F;
        // With a jog of 50, jointVelocity 1, an override of 40 and a maximum of 100 the target is
        // 20; at 20 ms a cycle that moves the joint by 0.4 once the ramp is there.
        target[j] = jog[j] / 100.0 * jointVelocity * overrideShare * maxVelocity[j];
    }
    m_RampJoint.SetTargetVel(target, out);
    double const dt = cycle.cycleMs / 1000.0;
    if (cycle.mode == OpMode::VelocityLimited) {
        ReduceJointJogSpeed(state, kinematic, cycle.cycleMs, out, dt);
        // The ramp goes on from the speed the joints really have: leaving
        // the limited mode then ramps up instead of jumping.
        std::copy(std::begin(out), std::end(out), std::begin(m_RampJoint.velocity));
    }
    Kinematic::JointArray next{};
    for (std::size_t j = 0; j < 9; ++j) {
        next[j] = static_cast<float>(state.jointSetPoints[j] + out[j] * dt);
    }
    try {
        kinematic.SetJoints(next, true);
        state.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        state.kinematicState = e.GetErrorCode();
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Error during joint motion: %s", e.what());
        state.kinematicState = -1;
    }
}

void Jogging::ReduceJointJogSpeed(DataTypes::RobotState const& state, Kinematic::RobotKinematic& kinematic, int cycleMs,
                                  double (&velocities)[9], double dt)
{
    Kinematic::JointArray trial{};
    for (std::size_t j = 0; j < 9; ++j) {
        trial[j] = static_cast<float>(state.jointSetPoints[j] + velocities[j] * dt);
    }
    try {
        DataTypes::RobotState& pose = m_Scratch;
        kinematic.GetPosition(pose);
        // Copied out before the second GetPosition writes into the same scratch state; the fourth
        // column of tcp is the position.
        float const from[3] = {pose.tcp(0, 3), pose.tcp(1, 3), pose.tcp(2, 3)};
        // This moves the kinematic itself to the trial joints. It is not undone here, as
        // StepJoints sets the final joints from state.jointSetPoints right afterwards.
        kinematic.SetJoints(trial, true);
        kinematic.GetPosition(pose);
        float const to[3] = {pose.tcp(0, 3), pose.tcp(1, 3), pose.tcp(2, 3)};
        double const factor =
            m_SpeedReduction.Factor(SafetySpeedReduction::TcpSpeed(from, to, cycleMs), m_ManualModeMaxVel);
        SafetySpeedReduction::ScaleRobotJoints(velocities, factor);
    } catch (Kinematic::KinematicException const&) {
        // The trial step is out of reach: the velocities stay as they are.
    }
}

void Jogging::StepCartesian(Frame frame, DataTypes::RobotState& state, Kinematic::RobotKinematic& kinematic,
                            Cycle cycle)
{
    bool const toolFrame = frame == Frame::Tool;
    JogWatchdog::Values const jog = m_Watchdog.Get();
    // pose refers into m_Scratch from here on, so m_Scratch must not be filled again before the
    // target is built.
    DataTypes::RobotState& current = m_Scratch;
    kinematic.GetPosition(current);
    current.UpdateABC();
    DataTypes::Matrix44 const& pose = current.tcp;
    Kinematic::JointArray joints{};
    kinematic.GetJoints(joints);

    float const override = cycle.overridePercent;
    double v[3];
    double w[3];
    for (std::size_t k = 0; k < 3; ++k) {
        v[k] = jog[k] / 100.0 * m_Settings.cartVelocity[k] * override / 100.0;
        w[k] = jog[3 + k] / 100.0 * m_Settings.oriVelocity[k] * override / 100.0;
    }
    double const lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double const lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // The linear speed ramps towards the jog's, in the velocity-limited mode
    // towards the manual-mode maximum at most; the step below keeps the
    // jog's direction at the ramped speed.
    double const targetLin = cycle.mode == OpMode::VelocityLimited && m_ManualModeMaxVel < lv ? m_ManualModeMaxVel : lv;
    double lin = 0.0;
    double rot = 0.0;
    m_RampCart.SetTargetVel(targetLin, lw, &lin, &rot);
    // The share of the jog's speed reached so far: with lv 100 and lin 20 it is 0.2. The threshold
    // avoids a division by zero. Once the jog values are 0 both shares are 0 and the target is the
    // present pose, so it is FollowJoints that brings limited joints to rest gradually.
    double const sL = lv > 0.00001 ? lin / lv : 0.0;
    double const sR = lw > 0.00001 ? rot / lw : 0.0;
    double const dt = cycle.cycleMs / 1000.0;

    DataTypes::Matrix44 target;
    if (toolFrame) {
        DataTypes::Vector3 const d{static_cast<float>(v[0] * sL * dt), static_cast<float>(v[1] * sL * dt),
                                   static_cast<float>(v[2] * sL * dt)};
        DataTypes::Vector3 const position = pose * d;
        DataTypes::Matrix44 turn;
        turn.SetRotationABCDeg(w[0] * sR * dt, w[1] * sR * dt, w[2] * sR * dt);
        // Going by the notes at the products here, a * b stands for b · a, so swapping the
        // operands would turn about the base axes instead. The position was worked out separately
        // and replaces the product's translation.
        target = turn * pose; // P · M: the turn about the tool's own axes
        target.SetTranslation(position);
    } else {
        // The active frame as the store last published it: no lock, no copy
        // of its name.
        UserFrameStore::ActiveFrame userFrame;
        m_Parts.userFrames.ReadActiveFrame(userFrame);
        if (userFrame.followsTool) {
            DataTypes::UserFrame const tool = UserFrameStore::ToolFrame(pose);
            userFrame.baseToUser = tool.GetMatrixBaseToUser();
            userFrame.userToBase = tool.GetMatrixUserToBase();
        }
        // The jog is written as one second of motion in the user frame, carried over to base
        // coordinates, and only there cut down to this cycle's step.
        DataTypes::Matrix44 user;
        user.SetRotationABCDeg(w[0], w[1], w[2]);
        user.SetTranslation(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
        // UserToBase · T_u · BaseToUser.
        DataTypes::Matrix44 const inBase = userFrame.baseToUser * user * userFrame.userToBase;
        DataTypes::Vector3 const vb = inBase.GetTranslation();
        float a = 0.0F;
        float b = 0.0F;
        float c = 0.0F;
        inBase.GetABCDeg(&a, &b, &c);
        DataTypes::Vector3 const p = pose.GetTranslation();
        DataTypes::Matrix44 turn;
        turn.SetRotationABCDeg(a * sR * dt, b * sR * dt, c * sR * dt);
        DataTypes::Matrix44 rotation = pose;
        rotation.SetTranslation(0.0F, 0.0F, 0.0F);
        target = rotation * turn; // R · P0: the turn about the base axes through the TCP
        target.SetTranslation(static_cast<float>(p.x + vb.x * sL * dt), static_cast<float>(p.y + vb.y * sL * dt),
                              static_cast<float>(p.z + vb.z * sL * dt));
    }
    // Kept because GetJoints overwrites joints below, while FollowJoints and the error path need
    // the start of the step.
    Kinematic::JointArray const before = joints;
    try {
        kinematic.SetPosition(target, joints);
        // The joints follow within their acceleration limits.
        kinematic.GetJoints(joints);
        // The kinematic already stands at the full step, so shortened joints have to be set over
        // it.
        if (m_RampCart.FollowJoints(before.data(), joints.data())) {
            kinematic.SetJoints(joints, true);
        }
        state.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        state.kinematicState = e.GetErrorCode();
        // No step there: the joints come to rest along their last motion.
        joints = before;
        // Asking for the joints to stay where they are makes the wanted speeds 0, so a limited
        // joint is braked within its limit. The error code set above stays even if this step
        // succeeds.
        if (m_RampCart.FollowJoints(before.data(), joints.data())) {
            try {
                kinematic.SetJoints(joints, true);
            } catch (Kinematic::KinematicException const&) {
                // Not even that: the joints stay.
            }
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(
            Logging::ERROR, toolFrame ? "Error during cart-tool motion: %s" : "Error during cart-base motion: %s",
            e.what());
        state.kinematicState = -1;
    }
    // The external axes in velocity mode get the PLC's velocity.
    for (unsigned axes = VelocityModeAxes(); axes != 0; axes &= axes - 1) {
        // The loop visits the set bits from the lowest up: a mask of 5 gives e 0 and 2, so joint
        // indexes 6 and 8. The velocity is 0 where the call leaves plc alone.
        int const e = std::countr_zero(axes);
        float plc = 0.0F;
        m_Parts.externalVelocity(e, plc);
        state.jointSetPointVelocities[6 + e] = plc;
    }
}

} // namespace Corvane
