#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cri/CanBridgeGroup.h"
#include "cri/CriClientFixture.h"
#include "cri/RequestRows.h"
#include "hardware/CANInterfaceSimulation.h"
#include "support/RobotMasterProbe.h"
#include "support/RobotOperationsDouble.h"
#include "support/WaitUntil.h"

// The CAN bridge requests over a socket pair (the operation state they
// switch, the frames they write to a simulated bus, the frames a client is
// sent) and as a table on a double of the robot.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

class CanBridgeGroupTest : public CriClientTest {
protected:
    int Mode() const { return static_cast<int>(m_Process->Mode()); }

    void SetUp() override
    {
        CriClientTest::SetUp();
        m_Bus->Connect();
        m_Bus->AttachPeer([this](Hardware::CanMessage const& frame) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Written.push_back(frame);
        });
        Protocol().m_Can = m_Bus;
        Start();
    }

    FakeHardwareProtocol& Protocol()
    {
        return static_cast<FakeHardwareProtocol&>(*RobotMasterProbe(*m_Robot).Protocol());
    }

    std::vector<Hardware::CanMessage> Written()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Written;
    }

    std::shared_ptr<Hardware::CANInterfaceSimulation> m_Bus = std::make_shared<Hardware::CANInterfaceSimulation>();
    std::mutex m_Lock;
    std::vector<Hardware::CanMessage> m_Written;
};

namespace {

TEST_F(CanBridgeGroupTest, SwitchingOffReturnsToTheStateBeforeAndNeverClearsASeriousFailure)
{
    struct Case {
        int before;
        char const* request;
        int after;
        bool motorsOff; // the drives were switched off
    };
    Case const cases[] = {
        {0, "CANBridge SwitchOn", 2, true},
        {2, "CANBridge SwitchOn", 2, true},
        {1, "CANBridge SwitchOn", 1, false},
        {2, "CANBridge SwitchOff", 0, false},
        {0, "CANBridge SwitchOff", 0, false},
        {1, "CANBridge SwitchOff", 1, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " in state " + std::to_string(c.before));
        SetProcessMode(static_cast<OperationMode>(c.before));
        Protocol().m_Calls.clear();
        EXPECT_TRUE(Unanswered(1, c.request));
        EXPECT_EQ(Mode(), c.after);
        // Switching the drives off is a hardware command the cycle hands to
        // the command worker. In the bridge mode the cycle publishes no
        // status: the commands are looked at where they wait.
        for (int i = 0; i < 5000 && RobotMasterProbe::CommandRunning(*m_Robot); ++i) {
            m_Robot->tick();
            // As the main loop's pass: the cycle wakes no thread.
            m_Robot->ServeCycleHandOvers();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(RobotMasterProbe::CommandRunning(*m_Robot));
        EXPECT_EQ(AnyLineContains(Protocol().m_Calls, "EnableMotors(false)"), c.motorsOff);
    }
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                         "CRI-Server: CANBridge not switched on: the controller is in the serious failure state"));
}

// The robot master's side of a frame: written to the bus in the bridge
// mode, refused without an interface or outside the mode.
TEST_F(CanBridgeGroupTest, TheRobotWritesAFrameOnlyInBridgeModeAndWithAnInterface)
{
    SetProcessMode(static_cast<OperationMode>(2));
    EXPECT_TRUE(Unanswered(1, "CANBridge Msg ID 2047 Len 3 Data 1 258 -1 9 9 9 9 9"));
    ASSERT_EQ(Written().size(), 1U);
    Hardware::CanMessage const frame = Written()[0];
    EXPECT_EQ(frame.m_Id.Id(), 2047);
    EXPECT_EQ(frame.m_Length, 3U);
    EXPECT_EQ(frame.m_Data[0], 1);
    EXPECT_EQ(frame.m_Data[1], 2);   // the low byte
    EXPECT_EQ(frame.m_Data[2], 255);
    TakeLogLines();

    Protocol().m_Can.reset();
    EXPECT_TRUE(Unanswered(4, "CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0"));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRI-Server: CANBridge message refused: no CAN interface"));

    SetProcessMode(static_cast<OperationMode>(0));
    EXPECT_TRUE(Unanswered(5, "CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0"));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "Request to send CAN message: switch to CANBridge mode first!"));
    EXPECT_EQ(Written().size(), 1U);
    EXPECT_TRUE(m_Server->IsRunning());
}

// The group on a double of the robot: each row a request for an active or
// passive client, the bridge's state it starts from, what reached the
// robot's door, the exact replies and the log line (none: no error).
TEST(CanBridgeGroupRowsTest, EveryRequestAnswersAndActsAsListed)
{
    using Switch = RobotOperations::CanBridgeSwitch;
    using Write = RobotOperations::CanBridgeWrite;
    struct Row {
        std::string request;
        bool active;
        std::vector<std::string> calls;
        std::vector<std::string> replies = {};
        Logging::LogLevel level = Logging::ERROR;
        std::string log = {};
        // The bridge as the robot has it: on, and what switching on and
        // writing answer.
        bool on = true;
        Switch switchOn = Switch::On;
        Write write = Write::Written;
    };
    std::string const refused = "CRI-Server: CANBridge message refused: ";
    Row const rows[] = {
        {"CANBridge SwitchOn", true, {"EnterCanBridge"}, {}, Logging::INFO, "CRI-Server: Switching on CANBridge", false},
        {"CANBridge SwitchOn", true, {"EnterCanBridge"}, {}, Logging::ERROR,
         "CRI-Server: CANBridge not switched on: the controller is in the serious failure state", false,
         Switch::SeriousFailure},
        {"CANBridge SwitchOff", true, {"LeaveCanBridge"}, {}, Logging::INFO, "CRI-Server: Switching off CANBridge"},
        // A frame's bytes are cut to their low byte; those beyond the
        // length may be left out.
        {"CANBridge Msg ID 2047 Len 3 Data 1 258 -1 9 9 9 9 9", true, {"WriteCanBridgeFrame 2047 3 1 2 255 9 9 9 9 9"}},
        {"CANBridge Msg ID 5 Len 1 Data 7", true, {"WriteCanBridgeFrame 5 1 7 0 0 0 0 0 0 0"}},
        // Bad frames are refused with an error line and reach nothing.
        {"CANBridge Msg ID 2048 Len 1 Data 1 0 0 0 0 0 0 0", true, {}, {}, Logging::ERROR,
         refused + "invalid identifier 2048"},
        {"CANBridge Msg ID -1 Len 1 Data 1 0 0 0 0 0 0 0", true, {}, {}, Logging::ERROR,
         refused + "invalid identifier -1"},
        {"CANBridge Msg ID 0x5 Len 1 Data 1 0 0 0 0 0 0 0", true, {}, {}, Logging::ERROR,
         refused + "invalid identifier -1"},
        {"CANBridge Msg ID 5 Len 9 Data 1 0 0 0 0 0 0 0", true, {}, {}, Logging::ERROR, refused + "invalid length 9"},
        {"CANBridge Msg ID 5 Len -1 Data 1 0 0 0 0 0 0 0", true, {}, {}, Logging::ERROR,
         refused + "invalid length -1"},
        {"CANBridge Msg ID 5", true, {}, {}, Logging::ERROR, refused + "invalid length -1"},
        {"CANBridge Msg ID 5 Len 2 Data 1 x 0 0 0 0 0 0", true, {}, {}, Logging::ERROR,
         refused + "invalid data in 'CRISTART 5 CANBridge Msg ID 5 Len 2 Data 1 x 0 0 0 0 0 0 CRIEND'"},
        // Outside the bridge mode a frame is not handed on; the robot's own
        // refusals are logged.
        {"CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0", true, {}, {}, Logging::ERROR,
         "Request to send CAN message: switch to CANBridge mode first!", false},
        {"CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0", true, {"WriteCanBridgeFrame 5 0 0 0 0 0 0 0 0 0"}, {},
         Logging::ERROR, "Request to send CAN message: switch to CANBridge mode first!", true, Switch::On,
         Write::NotInBridgeMode},
        {"CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0", true, {"WriteCanBridgeFrame 5 0 0 0 0 0 0 0 0 0"}, {},
         Logging::ERROR, refused + "no CAN interface", true, Switch::On, Write::NoBus},
        // Only an unknown request is answered.
        {"CANBridge Send 1 2", true, {}, {"CMDERROR 5 unknown_command"}, Logging::ERROR,
         "CRI-Server: ERROR Could not parse CANBridge command: 'CRISTART 5 CANBridge Send 1 2 CRIEND'"},
        // A passive client switches nothing, writes nothing, hears nothing.
        {"CANBridge SwitchOn", false, {}, {}, Logging::INFO, {}, false},
        {"CANBridge SwitchOff", false, {}},
        {"CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0", false, {}},
        {"CANBridge Send 1 2", false, {}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.request + (row.active ? "" : " (passive)"));
        RobotOperationsDouble robot;
        robot.operationMode = row.on ? OperationMode::CanBridge : OperationMode::Normal;
        robot.canBridgeSwitch = row.switchOn;
        robot.canBridgeWrite = row.write;
        RequestRows::Outcome const outcome = RequestRows::Carry(row.request, row.active, robot, {});
        EXPECT_EQ(outcome.replies, row.replies);
        EXPECT_EQ(outcome.calls, row.calls);
        EXPECT_TRUE(RequestRows::Logged(outcome, row.level, row.log)) << row.log;
    }
}

TEST_F(CanBridgeGroupTest, ReceivedFramesReachTheClientOnlyInBridgeMode)
{
    Hardware::CanMessage const frame(Hardware::CanId(0x123), 2, Hardware::CanMessage::Data{7, 200, 0, 0, 0, 0, 0, 9},
                                     {});
    EXPECT_FALSE(m_Server->CANReceiveCallback(frame));
    SetProcessMode(static_cast<OperationMode>(2));
    EXPECT_TRUE(m_Server->CANReceiveCallback(frame));
    auto const line = m_Client->NextStartingWith("CANBridge ");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text.rfind("CANBridge Msg ID 291 Len 2 Data 7 200 0 0 0 0 0 0 Time 0 SystemTime ", 0), 0U)
        << line->text;
}

TEST_F(CanBridgeGroupTest, TheActiveClientLeavingEndsTheBridge)
{
    EXPECT_TRUE(Unanswered(1, "CANBridge SwitchOn"));
    EXPECT_EQ(Mode(), 2);
    m_Client.reset();
    EXPECT_TRUE(WaitUntil([this] { return Mode() == 0; }, 5s));
}

TEST(CanBridgeFrameLineTest, WritesEveryByteAndTheTimeInNanoseconds)
{
    Hardware::CanMessage const frame(Hardware::CanId(2047), 8,
                                     Hardware::CanMessage::Data{0, 1, 127, 128, 255, 16, 32, 64}, {});
    EXPECT_EQ(Cri::CanBridgeGroup::FrameLine(frame, std::chrono::nanoseconds(5'000'000'000'123LL)),
              "CANBridge Msg ID 2047 Len 8 Data 0 1 127 128 255 16 32 64 Time 0 SystemTime 5000000000123");
}

} // namespace
} // namespace Corvane::Test

} // namespace
