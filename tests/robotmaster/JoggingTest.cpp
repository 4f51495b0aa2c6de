// One cycle's joint and Cartesian jog on a model whose geometry shows every
// step: ramps, the speed reduction of the velocity-limited mode, external
// axes in velocity mode, frames and the kinematic errors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinematics/KinematicException.h"
#include "robotmaster/Jogging.h"
#include "robotmaster/UserFrameStore.h"
#include "support/LogCapture.h"

using namespace Corvane;

namespace {

using Values = JogWatchdog::Values;

// A gantry: joints 1 to 3 carry the tool along base x, y and z (mm), joint 4
// turns it about z (degrees); joints 5 and 6 stay 0 (a pose tilted in B or C
// cannot be reached), the external axes pass through. Soft limits hold for
// joint 1; x beyond reachX is out of reach; failure makes every step throw
// an exception that is no kinematic one.
class Gantry : public Kinematic::RobotKinematic {
public:
    Gantry()
    {
        jointCount = 6;
        softwareMinMax[0] = {-1000.0F, 1000.0F};
    }
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<Gantry>(*this); }

    void SetJoints(Kinematic::JointArray const& userJoints, bool checkLimits) override
    {
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        if (checkLimits && userJoints[0] > softwareMinMax[0][1]) {
            throw Kinematic::JointMaxException('A', 1, userJoints[0], softwareMinMax[0][1]);
        }
        joints = userJoints;
        position = DataTypes::Matrix44();
        position.SetRotationABCDeg(userJoints[3], 0.0, 0.0);
        position.SetTranslation(userJoints[0], userJoints[1], userJoints[2]);
    }

    void SetPosition(DataTypes::Matrix44 const& pose, Kinematic::JointArray& userJoints) override
    {
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        float a = 0.0F;
        float b = 0.0F;
        float c = 0.0F;
        pose.GetABCDeg(&a, &b, &c);
        if (std::fabs(b) > 0.01F || std::fabs(c) > 0.01F || pose(0, 3) > reachX) {
            throw Kinematic::OutOfReachException();
        }
        Kinematic::JointArray solution = joints;
        solution[0] = pose(0, 3);
        solution[1] = pose(1, 3);
        solution[2] = pose(2, 3);
        solution[3] = a;
        std::copy_n(userJoints.begin() + 6, 3, solution.begin() + 6);
        SetJoints(solution, true);
    }

    float reachX = 1000.0F;
    std::string failure;
};

constexpr int JOG_CYCLE_MS = 4;
constexpr double JOG_DT = JOG_CYCLE_MS / 1000.0;

class JoggingTest : public ::testing::Test {
protected:
    JoggingTest()
    {
        Jogging::Settings settings;
        std::fill_n(settings.cartVelocity, 3, 100.0F);
        std::fill_n(settings.oriVelocity, 3, 30.0F);
        m_Jogging.Configure(settings);
        m_Jogging.InitRamps(JOG_CYCLE_MS);
        m_Jogging.SetManualModeMaxVelocity(15.0F);
        m_Model.SetJoints({}, false);
    }

    // Ramps of 2500 mm/s^2 up (10 mm/s per cycle) and 5000 mm/s^2 down.
    void ActiveRamps()
    {
        Jogging::Settings settings = m_Jogging.GetSettings();
        settings.rampsActive = true;
        std::fill_n(settings.jointAccel, 9, 2500.0F);
        std::fill_n(settings.jointDecel, 9, 5000.0F);
        m_Jogging.Configure(settings);
        m_Jogging.InitRamps(JOG_CYCLE_MS);
    }

    enum class Kind { Joints, Base, Tool };
    // One cycle with fresh jog values; the set-points then follow the
    // model, as the cycle reads them back.
    void Step(Kind kind, Values const& values, OpMode mode = OpMode::NoLimit, float overridePercent = 100.0F)
    {
        m_Jogging.Watchdog().Set(values);
        Jogging::Cycle const cycle{.mode = mode, .cycleMs = JOG_CYCLE_MS, .overridePercent = overridePercent};
        if (kind == Kind::Joints) {
            m_Jogging.StepJoints(m_State, m_Model, cycle);
        } else {
            Jogging::Frame const frame = kind == Kind::Tool ? Jogging::Frame::Tool : Jogging::Frame::Base;
            m_Jogging.StepCartesian(frame, m_State, m_Model, cycle);
        }
        Kinematic::JointArray joints{};
        m_Model.GetJoints(joints);
        std::copy(joints.begin(), joints.end(), m_State.jointSetPoints);
    }
    Kinematic::JointArray SetPoints() const
    {
        Kinematic::JointArray out{};
        std::copy_n(m_State.jointSetPoints, 9, out.begin());
        return out;
    }

    double m_MaxVelocity[9] = {100, 100, 100, 90, 90, 90, 50, 50, 50};
    Hardware::ExternalAxis m_Axes[3];
    bool m_Defined[3] = {true, false, false};
    // A PLC's external velocity (none: not asked for), and its resets.
    std::array<std::optional<float>, 3> m_PLC{};
    int m_PLCResets = 0;
    std::function<bool(int, float&)> m_ExternalVelocity = [this](int e, float& v) {
        v = m_PLC[static_cast<std::size_t>(e)].value_or(0.0F);
        return m_PLC[static_cast<std::size_t>(e)].has_value();
    };
    std::function<void()> m_ResetExternal = [this] {
        ++m_PLCResets;
        m_PLC = {};
    };
    UserFrameStore m_Frames;
    Jogging m_Jogging{{.jointMaxVelocity = m_MaxVelocity,
                       .externalAxes = m_Axes,
                       .externalAxisDefined = m_Defined,
                       .externalVelocity = m_ExternalVelocity,
                       .resetExternalVelocities = m_ResetExternal,
                       .userFrames = m_Frames}};
    Gantry m_Model;
    DataTypes::RobotState m_State;
};

} // namespace

namespace {

// Joint 1 (x) and the external axis E1, cycle by cycle: the ramp, the
// reduction of the robot joints to the manual-mode TCP speed (15 mm/s) while
// E1 keeps its speed, leaving the limited mode from the reduced speed, a
// lower override, and the stop at the deceleration once nothing is jogged.
TEST_F(JoggingTest, JointJogRampsAndIsReducedToTheManualSpeedCycleByCycle)
{
    ActiveRamps();
    struct Row {
        OpMode mode;
        float jog;      // joint 1 and E1, percent
        float override; // percent
        double x;       // joint 1's speed this cycle, mm/s
        double e1;
    };
    Row const rows[] = {
        {OpMode::NoLimit, 100, 100, 10, 10},
        {OpMode::NoLimit, 100, 100, 20, 20},
        {OpMode::VelocityLimited, 100, 100, 15, 30},
        {OpMode::VelocityLimited, 100, 100, 15, 40},
        {OpMode::NoLimit, 100, 100, 25, 50}, // from 15, not from the ramp's 40
        {OpMode::NoLimit, 50, 100, 35, 40},
        {OpMode::NoLimit, 50, 100, 45, 30},
        {OpMode::NoLimit, 100, 50, 50, 25},
        {OpMode::NoLimit, 0, 100, 30, 5},
        {OpMode::NoLimit, 0, 100, 10, 0},
        {OpMode::NoLimit, 0, 100, 0, 0},
    };
    int cycle = 0;
    for (Row const& row : rows) {
        SCOPED_TRACE(::testing::Message() << "cycle " << ++cycle);
        Kinematic::JointArray const before = SetPoints();
        Step(Kind::Joints, {row.jog, 0, 0, 0, 0, 0, row.jog, 0, 0}, row.mode, row.override);
        Kinematic::JointArray const after = SetPoints();
        EXPECT_NEAR((after[0] - before[0]) / JOG_DT, row.x, 0.01);
        EXPECT_NEAR((after[6] - before[6]) / JOG_DT, row.e1, 0.01);
        EXPECT_EQ(after[1], before[1]);
        EXPECT_EQ(m_State.kinematicState, 0);
        EXPECT_EQ(m_State.jointSetPointVelocities[0], 0.0F);
    }
}

// An external axis in velocity mode is not moved through its set-point: it
// gets the velocity the PLC asked for, or, while it is jogged (joint jogging
// only, at the jog speed without override), its jog velocity, and the PLC's
// is then forgotten. Only the defined axes in a row from E1 take part.
TEST_F(JoggingTest, ExternalAxesInVelocityModeTakeThePLCsVelocityUnlessJogged)
{
    struct Case {
        char const* name;
        Kind kind;
        std::array<bool, 3> defined;
        int velocityAxis; // the axis in velocity mode
        float jog;        // percent, on that axis
        std::optional<float> plc;
        float velocity; // the set-point velocity of that axis
        int resets;
    };
    Case const cases[] = {
        {"PLC's velocity", Kind::Joints, {true, false, false}, 0, 0, 7.0F, 7.0F, 0},
        {"jogged: its jog speed, the PLC's forgotten", Kind::Joints, {true, false, false}, 0, 50, 7.0F, 25.0F, 1},
        {"jogged, no PLC velocity", Kind::Joints, {true, false, false}, 0, -50, std::nullopt, -25.0F, 0},
        {"E3 of three defined", Kind::Joints, {true, true, true}, 2, 0, -3.0F, -3.0F, 0},
        {"E2 without E1 takes no part", Kind::Joints, {false, true, false}, 1, 0, 7.0F, 0.0F, 0},
        {"Cartesian jog: the PLC's velocity", Kind::Base, {true, false, false}, 0, 50, 7.0F, 7.0F, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::copy(c.defined.begin(), c.defined.end(), m_Defined);
        for (auto& axis : m_Axes) {
            axis.MotionMode = Hardware::ExternalAxis::JointMode::Position;
        }
        std::size_t const e = static_cast<std::size_t>(c.velocityAxis);
        m_Axes[e].MotionMode = Hardware::ExternalAxis::JointMode::Velocity;
        m_PLC = {};
        m_PLC[e] = c.plc;
        m_PLCResets = 0;
        Values jog{};
        jog[6 + e] = c.jog;
        Kinematic::JointArray const before = SetPoints();
        Step(c.kind, jog, OpMode::NoLimit, 50.0F);
        EXPECT_FLOAT_EQ(m_State.jointSetPointVelocities[6 + e], c.velocity);
        EXPECT_EQ(m_PLCResets, c.resets);
        EXPECT_EQ(SetPoints(), before); // nothing moves through the set-points
    }
}

// One cycle of Cartesian jogging from rest (ramps off), with the tool
// turned 90 degrees about z: in the base frame along the base axes, in the
// tool frame along the tool's; in the velocity-limited mode the linear
// speed is at most 15 mm/s in the jog's direction.
TEST_F(JoggingTest, CartesianJogMovesAlongTheFrameAtTheLimitedSpeed)
{
    struct Case {
        char const* name;
        Kind kind;
        OpMode mode;
        Values jog;
        float override;
        std::array<double, 4> speed; // x, y, z in mm/s, A in deg/s
    };
    Case const cases[] = {
        {"base x", Kind::Base, OpMode::NoLimit, {50}, 100, {50, 0, 0, 0}},
        {"base x at half override", Kind::Base, OpMode::NoLimit, {50}, 50, {25, 0, 0, 0}},
        {"base xy limited", Kind::Base, OpMode::VelocityLimited, {60, 80}, 100, {9, 12, 0, 0}},
        {"base slow enough", Kind::Base, OpMode::VelocityLimited, {6, 8}, 100, {6, 8, 0, 0}},
        {"tool x is base y", Kind::Tool, OpMode::NoLimit, {50}, 100, {0, 50, 0, 0}},
        {"tool x limited", Kind::Tool, OpMode::VelocityLimited, {100}, 100, {0, 15, 0, 0}},
        {"turn about z, not limited", Kind::Base, OpMode::VelocityLimited, {0, 0, 0, 50}, 100, {0, 0, 0, 15}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        m_Model.SetJoints({10, 20, 30, 90}, false);
        m_Jogging.ResetRamps();
        Kinematic::JointArray joints{};
        m_Model.GetJoints(joints);
        std::copy(joints.begin(), joints.end(), m_State.jointSetPoints);
        Step(c.kind, c.jog, c.mode, c.override);
        Kinematic::JointArray const after = SetPoints();
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR((after[k] - joints[k]) / JOG_DT, c.speed[k], 0.05) << "joint " << k + 1;
        }
        EXPECT_EQ(m_State.kinematicState, 0);
    }
}

// A step the model refuses: the set-points stay, the state shows the
// refusal's code, or -1 with an error line for any other failure.
TEST_F(JoggingTest, ARefusedStepKeepsTheSetPointsAndShowsWhy)
{
    int const jointMax = Kinematic::JointMaxException('A', 1, 0, 0).GetErrorCode();
    int const outOfReach = Kinematic::OutOfReachException().GetErrorCode();
    enum class Fault { SoftLimit, OutOfReach, Throws };
    struct Case {
        char const* name;
        Kind kind;
        OpMode mode;
        Fault fault;
        int state;
        char const* error; // the error line; none: null
    };
    Case const cases[] = {
        {"joint past its soft limit", Kind::Joints, OpMode::NoLimit, Fault::SoftLimit, jointMax, nullptr},
        {"same, velocity limited", Kind::Joints, OpMode::VelocityLimited, Fault::SoftLimit, jointMax, nullptr},
        {"joint step fails", Kind::Joints, OpMode::NoLimit, Fault::Throws, -1, "Error during joint motion: gone"},
        {"out of reach", Kind::Base, OpMode::NoLimit, Fault::OutOfReach, outOfReach, nullptr},
        {"base step fails", Kind::Base, OpMode::NoLimit, Fault::Throws, -1, "Error during cart-base motion: gone"},
        {"tool step fails", Kind::Tool, OpMode::NoLimit, Fault::Throws, -1, "Error during cart-tool motion: gone"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Corvane::Test::LogCapture errors(Logging::ERROR);
        // A step of 0.4 mm from x = 0 lies past 0.01 mm.
        m_Model.softwareMinMax[0][1] = c.fault == Fault::SoftLimit ? 0.01F : 1000.0F;
        m_Model.reachX = c.fault == Fault::OutOfReach ? 0.01F : 1000.0F;
        m_Model.failure = c.fault == Fault::Throws ? "gone" : "";
        m_State.kinematicState = 0;
        Kinematic::JointArray const before = SetPoints();
        Step(c.kind, {100}, c.mode);
        EXPECT_EQ(SetPoints(), before);
        EXPECT_EQ(m_State.kinematicState, c.state);
        EXPECT_EQ(errors.Lines(), c.error == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        m_Model.failure.clear();
    }
}

} // namespace
