// Jogging: joint and Cartesian jog values, their ramps and speed limits, and
// the motion mode the jog keys act in.
#include "robotmaster/RobotMaster.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Jogging -------------------------------------------------------------------------------------

std::array<float, 9> RobotMaster::JogValues() const { return m_JogWatchdog.Get(); }

void RobotMaster::SetJogValues(std::array<float, 9> const& values) { m_JogWatchdog.Set(values); }

void RobotMaster::CheckJogValues() { m_JogWatchdog.Check(); }

bool RobotMaster::IsMoving() const
{
    return IsRunning(m_MainIPO) || IsRunning(m_MoveToIPO) || m_JogWatchdog.AnyRequested();
}

CommandResult RobotMaster::SetVelocities(float e1, float e2, float e3)
{
    if (!m_Protocol->IsMotorsEnabled()) {
        return CommandResult::Refused("the motors are not enabled");
    }
    if (IsRunning(m_MainIPO)) {
        return CommandResult::Refused("the program runs");
    }
    return SubmitForResult({.op = CycleCommand::Op::ExternalVelocities, .values = {e1, e2, e3}}, "SetVelocities");
}

void RobotMaster::GetVelocities(float& e1, float& e2, float& e3) const
{
    // As the last cycle published them: a status read never waits for the cycle.
    DataTypes::RobotState const state = Snapshot();
    e1 = state.jointSetPointVelocities[6];
    e2 = state.jointSetPointVelocities[7];
    e3 = state.jointSetPointVelocities[8];
}

bool RobotMaster::ExternalAxisInVelocityMode(int e) const
{
    return e < DefinedExternalAxisCount() && m_ExternalAxes[e].MotionMode == Hardware::ExternalAxis::JointMode::Velocity;
}

void RobotMaster::JogJoints(OpMode mode)
{
    std::array<float, 9> const jog = JogValues();
    double target[9] = {};
    double out[9] = {};
    float const override = m_Override;
    for (std::size_t j = 0; j < 9; ++j) {
        int const e = static_cast<int>(j) - 6;
        if (j >= 6 && ExternalAxisInVelocityMode(e)) {
            float modbus = 0.0F;
            bool const fromModbus = m_Services.externalJointVelocity(e, modbus);
            m_State.jointSetPointVelocities[j] = modbus;
            if (std::fabs(static_cast<double>(jog[j])) > 0.0001) {
                if (fromModbus) {
                    m_Services.resetExternalJointVelocities();
                }
                m_State.jointSetPointVelocities[j] =
                    static_cast<float>(jog[j] / 100.0 * m_JogJointVelocity * m_JointMaxVelocity[j]);
            }
            continue;
        }
        m_State.jointSetPointVelocities[j] = 0.0F;
        target[j] = jog[j] / 100.0 * m_JogJointVelocity * (override / 100.0) * m_JointMaxVelocity[j];
    }
    m_JogRampJoint.SetTargetVel(target, out);
    double const dt = m_CycleTimeMS / 1000.0;
    if (mode == OpMode::VelocityLimited) {
        ReduceJointJogSpeed(out, dt);
        // The ramp goes on from the speed the joints really have: leaving
        // the limited mode then ramps up instead of jumping.
        std::copy(std::begin(out), std::end(out), std::begin(m_JogRampJoint.velocity));
    }
    Kinematic::JointArray next{};
    for (std::size_t j = 0; j < 9; ++j) {
        next[j] = static_cast<float>(m_State.jointSetPoints[j] + out[j] * dt);
    }
    try {
        m_Kinematic->SetJoints(next, true);
        m_State.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        m_State.kinematicState = e.GetErrorCode();
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Error during joint motion: %s", e.what());
        m_State.kinematicState = -1;
    }
}

void RobotMaster::ReduceJointJogSpeed(double (&velocities)[9], double dt)
{
    Kinematic::JointArray trial{};
    for (std::size_t j = 0; j < 9; ++j) {
        trial[j] = static_cast<float>(m_State.jointSetPoints[j] + velocities[j] * dt);
    }
    try {
        DataTypes::RobotState& pose = m_JogScratch;
        m_Kinematic->GetPosition(pose);
        float const from[3] = {pose.tcp(0, 3), pose.tcp(1, 3), pose.tcp(2, 3)};
        m_Kinematic->SetJoints(trial, true);
        m_Kinematic->GetPosition(pose);
        float const to[3] = {pose.tcp(0, 3), pose.tcp(1, 3), pose.tcp(2, 3)};
        double const factor =
            m_SpeedReduction.Factor(SafetySpeedReduction::TcpSpeed(from, to, m_CycleTimeMS), m_ManualModeMaxVel);
        SafetySpeedReduction::ScaleRobotJoints(velocities, factor);
    } catch (Kinematic::KinematicException const&) {
        // The trial step is out of reach: the velocities stay as they are.
    }
}

void RobotMaster::JogCartesian(bool toolFrame, OpMode mode)
{
    std::array<float, 9> const jog = JogValues();
    DataTypes::RobotState& current = m_JogScratch;
    m_Kinematic->GetPosition(current);
    current.UpdateABC();
    DataTypes::Matrix44 const& pose = current.tcp;
    Kinematic::JointArray joints{};
    m_Kinematic->GetJoints(joints);

    float const override = m_Override;
    double v[3];
    double w[3];
    for (std::size_t k = 0; k < 3; ++k) {
        v[k] = jog[k] / 100.0 * m_JogCartVelocity[k] * override / 100.0;
        w[k] = jog[3 + k] / 100.0 * m_JogOriVelocity[k] * override / 100.0;
    }
    double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double const lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (mode == OpMode::VelocityLimited && m_ManualModeMaxVel < lv) {
        lv = m_ManualModeMaxVel;
    }
    double lin = 0.0;
    double rot = 0.0;
    m_JogRampCart.SetTargetVel(lv, lw, &lin, &rot);
    double const sL = lv > 0.00001 ? lin / lv : 0.0;
    double const sR = lw > 0.00001 ? rot / lw : 0.0;
    double const dt = m_CycleTimeMS / 1000.0;

    DataTypes::Matrix44 target;
    if (toolFrame) {
        DataTypes::Vector3 const d{static_cast<float>(v[0] * sL * dt), static_cast<float>(v[1] * sL * dt),
                                   static_cast<float>(v[2] * sL * dt)};
        DataTypes::Vector3 const position = pose * d;
        DataTypes::Matrix44 turn;
        turn.SetRotationABCDeg(w[0] * sR * dt, w[1] * sR * dt, w[2] * sR * dt);
        target = turn * pose; // P · M: the turn about the tool's own axes
        target.SetTranslation(position);
    } else {
        // The active frame as the store last published it: no lock, no copy
        // of its name.
        UserFrameStore::ActiveFrame frame;
        m_Services.userFrames->ReadActiveFrame(frame);
        if (frame.followsTool) {
            DataTypes::UserFrame const tool = UserFrameStore::ToolFrame(pose);
            frame.baseToUser = tool.GetMatrixBaseToUser();
            frame.userToBase = tool.GetMatrixUserToBase();
        }
        DataTypes::Matrix44 user;
        user.SetRotationABCDeg(w[0], w[1], w[2]);
        user.SetTranslation(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
        // UserToBase · T_u · BaseToUser.
        DataTypes::Matrix44 const inBase = frame.baseToUser * user * frame.userToBase;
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
    Kinematic::JointArray const before = joints;
    try {
        m_Kinematic->SetPosition(target, joints);
        // The joints follow within their acceleration limits.
        m_Kinematic->GetJoints(joints);
        if (m_JogRampCart.FollowJoints(before.data(), joints.data())) {
            m_Kinematic->SetJoints(joints, true);
        }
        m_State.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        m_State.kinematicState = e.GetErrorCode();
        // No step there: the joints come to rest along their last motion.
        joints = before;
        if (m_JogRampCart.FollowJoints(before.data(), joints.data())) {
            try {
                m_Kinematic->SetJoints(joints, true);
            } catch (Kinematic::KinematicException const&) {
                // Not even that: the joints stay.
            }
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(
            Logging::ERROR, toolFrame ? "Error during cart-tool motion: %s" : "Error during cart-base motion: %s",
            e.what());
        m_State.kinematicState = -1;
    }
    for (int e = 0; e < DefinedExternalAxisCount(); ++e) {
        if (ExternalAxisInVelocityMode(e)) {
            float modbus = 0.0F;
            m_Services.externalJointVelocity(e, modbus);
            m_State.jointSetPointVelocities[6 + e] = modbus;
        }
    }
}

// --- Motion mode ---------------------------------------------------------------------------------------

CommandResult RobotMaster::SetMotionMode(int type)
{
    if (type < ROBOT_JOINT || type > PLATFORM) {
        return CommandResult::InvalidParams("no such motion type");
    }
    m_MotionType = type;
    switch (static_cast<MotionType>(type)) {
    case ROBOT_JOINT:
        m_JogRampJoint.Reset();
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-JOINT");
        break;
    case ROBOT_CART_BASE:
        m_JogRampCart.Reset();
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-CART-BASE");
        break;
    case ROBOT_CART_TOOL:
        m_JogRampCart.Reset();
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-CART-TOOL");
        break;
    case PLATFORM:
        LogInfo("RobotMaster:  Changing motion mode to PLATFORM");
        break;
    }
    return CommandResult::Done();
}

void RobotMaster::ToggleMotionMode()
{
    struct Step {
        int next;
        char const* log;
    };
    static Step const steps[] = {
        {ROBOT_CART_BASE, "RobotMaster:  Changing motion mode to ROBOT-CART-BASE"},
        {ROBOT_CART_TOOL, "RobotMaster:  Changing motion mode to ROBOT-CART-TOOL"},
        {PLATFORM, "RobotMaster:  Changing motion mode to PLATFORM-CART"},
        {ROBOT_JOINT, "RobotMaster:  Changing motion mode to ROBOT-JOINT"},
    };
    int const current = m_MotionType;
    if (current < 0 || current > 3) {
        return;
    }
    m_MotionType = steps[current].next;
    LogInfo(steps[current].log);
}

} // namespace Corvane
