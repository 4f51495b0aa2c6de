#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CycleOperationsRecord.h"
#include "FakeHardwareProtocol.h"
#include "MotorCommandsRig.h"
#include "robotmaster/PlcIORig.h"
#include "hardware/CanModule.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/MotorCommands.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/PlcIO.h"
#include "robotmaster/UserFrameStore.h"
#include "support/LogCapture.h"

namespace Corvane::MotorCommandsTests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Step = HardwareCommandQueue::Step;

// An axis on the bus, whose drive a test leaves powered or not.
class BusAxis : public Hardware::AxisModule, public Hardware::CanModule {
public:
    explicit BusAxis(int node) : CanModule(Hardware::CanId(node)) {}
    bool is_enabled() override { return powered; }
    bool powered = false;
};

// The fake protocol with bus axes (nodes 0x11..0x16, external axes from
// 0x21), its motors powering them and the zero-setting calls recorded.
class ZeroProtocol : public Test::FakeHardwareProtocol {
public:
    explicit ZeroProtocol(int externals)
    {
        for (std::size_t j = 0; j < m_Axes.size(); ++j) {
            m_Axes[j] = std::make_shared<BusAxis>(0x11 + static_cast<int>(j));
        }
        for (int e = 0; e < externals; ++e) {
            m_External.push_back(std::make_shared<BusAxis>(0x21 + e));
        }
    }
    std::shared_ptr<Hardware::AxisModule> GetExternalAxis(unsigned i) override { return m_External.at(i); }
    int GetExternalAxisCount() const override { return static_cast<int>(m_External.size()); }
    void EnableMotors(bool on) override
    {
        FakeHardwareProtocol::EnableMotors(on);
        for (auto const& axis : m_Axes) {
            static_cast<BusAxis&>(*axis).powered = on && axis != m_StaysPowered;
        }
        if (m_StaysPowered) {
            static_cast<BusAxis&>(*m_StaysPowered).powered = true;
        }
    }
    void SetToZeroPos(std::shared_ptr<Hardware::AxisModule> axis) override
    {
        m_Calls.push_back("SetToZeroPos " + dynamic_cast<BusAxis&>(*axis).m_CanId.to_string());
    }
    void SetPlatformJointsToZeroPos() override { m_Calls.push_back("SetPlatformJointsToZeroPos"); }

    std::vector<std::shared_ptr<Hardware::AxisModule>> m_External;
    // A drive that does not switch off.
    std::shared_ptr<Hardware::AxisModule> m_StaysPowered;
};

class MotorCommandsTest : public ::testing::Test {
protected:
    MotorCommandsTest() : m_Owned(std::make_unique<ZeroProtocol>(1))
    {
        m_Protocol = static_cast<ZeroProtocol*>(m_Owned.get());
        m_Config.brakeDelayMS = 100;
    }

    ZeroProtocol& Protocol() { return *m_Protocol; }
    void SetPositions(std::array<float, 9> const& positions)
    {
        std::copy(positions.begin(), positions.end(), m_State.jointPositions);
    }
    // Runs the command's steps in order as the queue would (pauses noted),
    // until one ends it; returns how many ran.
    std::size_t Run(HardwareCommandQueue::Command const& command, std::vector<std::chrono::milliseconds>* pauses)
    {
        std::size_t ran = 0;
        for (Step const& step : command.steps) {
            ++ran;
            if (step.kind == Step::Kind::Pause) {
                pauses->push_back(step.pause);
            } else if (step.kind == Step::Kind::Bus) {
                step.onBus();
            } else if (!step.onCycle()) {
                break;
            }
        }
        return ran;
    }

    std::unique_ptr<Hardware::HardwareProtocol> m_Owned;
    ZeroProtocol* m_Protocol;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    DataTypes::RobotState m_State;
    RobotConfig m_Config;
    int m_CycleTimeMS = 4;
    // The parts only the operations use (the builders' tests need none).
    CycleMailbox m_Mailbox{{.owner = this,
                            .apply = [](void*, CycleCommand const&) {},
                            .report = [](void*, char const*) {}},
                           m_CycleTimeMS};
    Programs::IPO m_Main{Programs::IPO::IPO_MAIN};
    Corvane::Test::PlcIORig m_Plc{m_Main, m_Owned, false, 0};
    MotorCommandsRig m_Rig{{.protocol = m_Owned,
                            .kinematic = m_Kinematic,
                            .state = m_State,
                            .config = m_Config,
                            .cycleTimeMS = m_CycleTimeMS,
                            .mailbox = m_Mailbox,
                            .main = m_Main,
                            .referenceAll = m_Plc.referenceAll,
                            .plc = m_Plc.plcIO}};
    MotorCommands& m_Commands = m_Rig.commands;
    Clock::time_point& m_Now = m_Rig.now;
};

// After setting to zero: each joint within the tolerance passes; each one
// off by more is named with its node and what it reports; an external axis
// in velocity mode has no position to check.
TEST_F(MotorCommandsTest, JointsAtZeroPassAndEachOneOffIsNamedWithItsNode)
{
    struct Case {
        char const* name;
        std::array<float, 9> positions;
        bool velocityExternal;
        // Empty: no error.
        std::string error;
    };
    float const within = MotorCommands::ZERO_TOLERANCE * 0.9F;
    float const beyond = MotorCommands::ZERO_TOLERANCE * 3.0F;
    std::vector<Case> const cases = {
        {"all at zero", {}, false, ""},
        {"all within the tolerance", {within, -within, within, -within, within, -within, within, 0, 0}, false, ""},
        {"joint 3 off", {0, 0, 0.5F, 0, 0, 0, 0, 0, 0}, false,
         "Joints not set to zero: joint 3 (node 0x13) reports 0.500"},
        {"just past the tolerance, negative", {0, 0, 0, 0, 0, -beyond, 0, 0, 0}, false,
         "Joints not set to zero: joint 6 (node 0x16) reports -0.003"},
        {"a joint and the external axis", {1.25F, 0, 0, 0, 0, 0, 7.0F, 0, 0}, false,
         "Joints not set to zero: joint 1 (node 0x11) reports 1.250, external axis 1 (node 0x21) reports 7.000"},
        {"an external axis in velocity mode is not checked", {0, 0, 0, 0, 0, 0, 7.0F, 0, 0}, true, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SetPositions(c.positions);
        Protocol().m_External[0]->m_Mode = c.velocityExternal ? Hardware::AxisModule::AxisMode::Velocity
                                                              : Hardware::AxisModule::AxisMode::Position;
        if (c.error.empty()) {
            EXPECT_NO_THROW(m_Commands.ThrowUnlessJointsAtZero());
            continue;
        }
        Corvane::Test::LogCapture log(Logging::ERROR);
        try {
            m_Commands.ThrowUnlessJointsAtZero();
            ADD_FAILURE() << "no error";
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"RobotMaster: " + c.error});
    }
}

// The whole set-to-zero command step by step: motion stopped first, the
// drives off (and found off) before any module takes its zero, the
// read-back pause of three cycles, then the set-points are the positions
// read back. A drive that stays on ends the command before any zero is set;
// a joint that does not take its zero fails it with its name.
TEST_F(MotorCommandsTest, SetToZeroSwitchesOffChecksAndReadsBack)
{
    struct Case {
        char const* name;
        bool driveStaysOn;
        // What the joints report after the zero.
        std::array<float, 9> after;
        std::vector<std::string> calls;
        // The pauses the queue waits, in order.
        std::vector<std::chrono::milliseconds> pauses;
        char const* error;
    };
    std::vector<std::string> const zeroed = {"EnableMotors(false)", "SetToZeroPos 0x11", "SetToZeroPos 0x12",
                                             "SetToZeroPos 0x13",   "SetToZeroPos 0x14", "SetToZeroPos 0x15",
                                             "SetToZeroPos 0x16",   "SetToZeroPos 0x21", "SetPlatformJointsToZeroPos"};
    std::vector<std::string> zeroedAndReset = zeroed;
    zeroedAndReset.push_back("ResetError");
    std::vector<Case> const cases = {
        {"every joint takes its zero", false, {}, zeroedAndReset, {20ms, 2ms, 12ms, 12ms, 1ms}, nullptr},
        {"a drive stays on", true, {}, {"EnableMotors(false)"}, {20ms, 2ms}, nullptr},
        {"joint 2 keeps its position", false, {0, 12.5F, 0, 0, 0, 0, 0, 0, 0}, zeroed, {20ms, 2ms, 12ms},
         "Joints not set to zero: joint 2 (node 0x12) reports 12.500"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Protocol().m_Calls.clear();
        Protocol().EnableMotors(true);
        Protocol().m_Calls.clear();
        Protocol().m_StaysPowered = c.driveStaysOn ? Protocol().m_Axes[4] : nullptr;
        Protocol().m_Actual = c.after;
        std::fill_n(m_State.jointSetPoints, 9, 30.0F);
        int stops = 0;
        HardwareCommandQueue::Command const command = m_Commands.ResetAllJointsToZeroCommand([&] {
            EXPECT_TRUE(Protocol().m_Calls.empty()) << "motion stops before the drives are switched off";
            ++stops;
        });
        EXPECT_EQ(command.name, "ResetAllJointsToZero");
        EXPECT_TRUE(command.changesSetPoints);
        std::vector<std::chrono::milliseconds> pauses;
        Corvane::Test::LogCapture log(Logging::ERROR);
        std::string error;
        try {
            Run(command, &pauses);
        } catch (std::runtime_error const& e) {
            error = e.what();
        }
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(Protocol().m_Calls, c.calls);
        EXPECT_EQ(error, c.error != nullptr ? c.error : "");
        // The read-back pause is three cycles (4 ms each), before each read-back.
        EXPECT_EQ(pauses, c.pauses);
        if (c.driveStaysOn) {
            EXPECT_EQ(log.Lines(),
                      std::vector<std::string>{"RobotMaster: Can not set joints to zero, the motors did not switch off"});
            // The set-points stay where they were.
            EXPECT_EQ(m_State.jointSetPoints[0], 30.0F);
            continue;
        }
        for (std::size_t j = 0; j < 9; ++j) {
            EXPECT_EQ(m_State.jointSetPoints[j], c.after[j]) << "joint " << j + 1;
        }
    }
}

// The delayed brake release: due once, only after its delay and while the
// error text allows the drives' enabled time.
TEST_F(MotorCommandsTest, DelayedBrakeReleaseIsDueOnceAfterItsDelay)
{
    Clock::time_point const requested = Clock::time_point{} + 1h;
    EXPECT_FALSE(m_Commands.StepDelayedBrakeRelease(requested + 1s)) << "none requested";
    m_Now = requested;
    m_Commands.RequestDelayedBrakeRelease();
    m_State.errorText = "NoError";
    struct Case {
        std::chrono::milliseconds at;
        char const* errorText;
        bool due;
    };
    for (Case const& c : {Case{0ms, "NoError", false}, Case{100ms, "NoError", false}, Case{150ms, "Overcurrent", false},
                          Case{150ms, "operation_enabled", true}, Case{200ms, "NoError", false}}) {
        SCOPED_TRACE(testing::Message() << c.at.count() << " ms, " << c.errorText);
        m_State.errorText = c.errorText;
        EXPECT_EQ(m_Commands.StepDelayedBrakeRelease(requested + c.at), c.due);
    }
}

} // namespace
} // namespace Corvane::MotorCommandsTests
