// The cycle's safety steps on their own, over the parts they are handed:
// the operation mode and the reset it asks for while the robot references,
// the judgement of the error text and the holds of the motion, stepped
// cycle by cycle.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeHardwareProtocol.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "robotmaster/CycleOperationsRecord.h"
#include "robotmaster/SafetyInputs.h"

using namespace Corvane;

namespace {

using Programs::IPO;

constexpr int AUTO_INPUT = 1;
constexpr int ENABLE_INPUT = 2;
constexpr int BRAKE_OUTPUT = 5;

struct SafetyRig {
    SafetyRig()
        : protocol(std::make_unique<Test::FakeHardwareProtocol>()),
          kinematic(std::make_unique<Kinematic::RobotKinematicCartesian1Axis>()), safety({.main = main,
                                                                                          .logic = logic,
                                                                                          .moveTo = moveTo,
                                                                                          .referenceAll = referenceAll,
                                                                                          .protocol = protocol,
                                                                                          .kinematic = kinematic,
                                                                                          .motionSource = motionSource,
                                                                                          .operations = operations})
    {
    }
    Test::FakeHardwareProtocol& Fake() { return static_cast<Test::FakeHardwareProtocol&>(*protocol); }
    IPO main{IPO::IPO_MAIN};
    IPO logic{IPO::IPO_LOGIC};
    IPO moveTo{IPO::IPO_MOVETO};
    MotionSource motionSource{main, moveTo, logic};
    std::unique_ptr<Hardware::HardwareProtocol> protocol;
    std::unique_ptr<Kinematic::RobotKinematic> kinematic;
    Test::WaitingSequenceHost sequenceHost;
    ReferenceAllSequence referenceAll{sequenceHost};
    Test::CycleOperationsRecord operations;
    SafetyInputs safety;
    DataTypes::RobotState state;
};

// The mode follows the two inputs; a change resets the robot only while a
// reference-all runs or the hardware references, and the modes set up
// again start from no motion.
TEST(SafetyInputsTest, ModeChangesResetTheRobotOnlyWhileItReferences)
{
    enum class Referencing { No, RefAll, Hardware };
    struct Cycle {
        bool autoInput;
        bool enableInput;
        Referencing referencing;
        OpMode mode;
        bool reset;
    };
    std::vector<Cycle> const cycles = {
        {false, false, Referencing::No, OpMode::NoMotion, false},
        {false, true, Referencing::No, OpMode::VelocityLimited, false},
        {true, true, Referencing::No, OpMode::NoLimit, false},
        {true, true, Referencing::RefAll, OpMode::NoLimit, false},
        {false, true, Referencing::RefAll, OpMode::VelocityLimited, true},
        {false, false, Referencing::Hardware, OpMode::NoMotion, true},
        {false, false, Referencing::Hardware, OpMode::NoMotion, false},
        {true, false, Referencing::No, OpMode::NoLimit, false},
    };
    SafetyRig rig;
    rig.safety.Configure(
        {.active = true, .manualModeMaxVel = 120.0F, .autoChannel = AUTO_INPUT, .enableManualChannel = ENABLE_INPUT});
    int n = 0;
    for (Cycle const& c : cycles) {
        SCOPED_TRACE(testing::Message() << "cycle " << n++);
        rig.state.digitalInputs[AUTO_INPUT] = c.autoInput;
        rig.state.digitalInputs[ENABLE_INPUT] = c.enableInput;
        if (c.referencing == Referencing::RefAll && !rig.referenceAll.IsActive()) {
            rig.referenceAll.Start({}, false);
        } else if (c.referencing != Referencing::RefAll) {
            rig.referenceAll.Abandon();
        }
        rig.Fake().m_Axes[3]->m_Referencing = c.referencing == Referencing::Hardware;
        EXPECT_EQ(rig.safety.StepOperationModes(rig.state.digitalInputs), c.mode);
        EXPECT_EQ(rig.safety.CurrentMode(), c.mode);
        EXPECT_EQ(rig.operations.Take(), c.reset ? std::vector<std::string>{"Reset"} : std::vector<std::string>{});
    }
    // Set up again: no motion until the next cycle reads the inputs.
    rig.safety.Configure(
        {.active = true, .manualModeMaxVel = 120.0F, .autoChannel = AUTO_INPUT, .enableManualChannel = ENABLE_INPUT});
    EXPECT_EQ(rig.safety.CurrentMode(), OpMode::NoMotion);
    rig.safety.Configure({});
    EXPECT_EQ(rig.safety.StepOperationModes(rig.state.digitalInputs), OpMode::NoLimit);
}

// Cycle by cycle: an error text is judged once no hardware command runs,
// resets the outputs (brake applied) and abandons the reference-all;
// the hardware error holds the motion with the set-points on the actual
// positions, and once more after it; the brake's low output holds it too.
TEST(SafetyInputsTest, ErrorTextAndHoldsOverTheCycles)
{
    struct Cycle {
        char const* errorText;
        bool commandRunning;
        bool brakeHigh;
        bool debugMode;
        std::vector<std::string> calls;
        bool refAllActive;
        bool held;
        int kinematicState;
        bool followed;
    };
    using Calls = std::vector<std::string>;
    int const error = MotionSource::KINEMATIC_STATE_HARDWARE_ERROR;
    int const brake = MotionSource::KINEMATIC_STATE_BRAKE;
    std::vector<Cycle> const cycles = {
        {"n/a", false, true, false, {}, true, true, error, false},
        {"NoError", false, true, false, {}, true, false, 0, false},
        {"NoError", false, false, false, {}, true, true, brake, false},
        {"NoError", false, false, true, {}, true, true, brake, false},
        {"ERROR_X", true, true, false, {}, true, true, error, true},
        {"ERROR_X", true, true, true, {}, true, false, 0, true},
        {"ERROR_X", false, true, false, Calls{"ErrorOutputs+"}, false, true, error, true},
        // Judged while the reference-all ran: judged again once it ended.
        {"ERROR_X", false, true, false, Calls{"ErrorOutputs+"}, false, true, error, true},
        {"ERROR_X", false, true, false, {}, false, true, error, true},
        {"NoError", false, true, false, {}, false, false, 0, true},
        {"NoError", false, true, false, {}, false, false, 0, false},
    };
    SafetyRig rig;
    rig.referenceAll.Start({}, false);
    int n = 0;
    for (Cycle const& c : cycles) {
        SCOPED_TRACE(testing::Message() << "cycle " << n++ << ": " << c.errorText);
        rig.state.errorText = c.errorText;
        rig.state.digitalOutputs[BRAKE_OUTPUT] = c.brakeHigh;
        rig.state.kinematicState = 0;
        for (int j = 0; j < 9; ++j) {
            rig.state.jointPositions[j] = static_cast<float>(10 * n + j);
            rig.state.jointSetPoints[j] = -1.0F;
        }
        rig.safety.StepErrorText(rig.state, c.commandRunning);
        SafetyInputs::Held const held =
            rig.safety.StepReactions({.debugMode = c.debugMode, .brakeDOut = BRAKE_OUTPUT}, rig.state);
        EXPECT_EQ(rig.operations.Take(), c.calls);
        EXPECT_EQ(rig.referenceAll.IsActive(), c.refAllActive);
        EXPECT_EQ(held.held, c.held);
        EXPECT_FALSE(held.mainHalted);
        EXPECT_EQ(rig.state.kinematicState, c.kinematicState);
        // The robot's joints follow; the external axes (none here) do not.
        EXPECT_EQ(rig.state.jointSetPoints[0], c.followed ? rig.state.jointPositions[0] : -1.0F);
        EXPECT_EQ(rig.state.jointSetPoints[5], c.followed ? rig.state.jointPositions[5] : -1.0F);
        EXPECT_EQ(rig.state.jointSetPoints[6], -1.0F);
    }
}

} // namespace
