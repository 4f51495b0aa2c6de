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
#include "hardware/CANInterfaceSimulation.h"
#include "support/RobotMasterProbe.h"
#include "support/WaitUntil.h"

// The CAN bridge requests over a socket pair: the operation state they
// switch, the frames they write to a simulated bus, the frames a client is
// sent.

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
        m_Process->SetMode(static_cast<OperationMode>(c.before));
        Protocol().m_Calls.clear();
        EXPECT_TRUE(Unanswered(1, c.request));
        EXPECT_EQ(Mode(), c.after);
        // Switching the drives off is a hardware command the cycle hands to
        // the command worker.
        for (int i = 0; i < 5000 && m_Robot->IsCommandRunning(); ++i) {
            m_Robot->tick();
            // As the main loop's pass: the cycle wakes no thread.
            m_Robot->ServeCycleHandOvers();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(m_Robot->IsCommandRunning());
        EXPECT_EQ(AnyLineContains(Protocol().m_Calls, "EnableMotors(false)"), c.motorsOff);
    }
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                         "CRI-Server: CANBridge not switched on: the controller is in the serious failure state"));
}

TEST_F(CanBridgeGroupTest, APassiveClientCannotSwitchTheBridge)
{
    m_Server->SetPassive(true);
    EXPECT_TRUE(Unanswered(1, "CANBridge SwitchOn"));
    EXPECT_EQ(Mode(), 0);
    m_Process->SetMode(static_cast<OperationMode>(2));
    EXPECT_TRUE(Unanswered(2, "CANBridge SwitchOff"));
    EXPECT_TRUE(Unanswered(3, "CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0"));
    EXPECT_EQ(Mode(), 2);
    EXPECT_TRUE(Written().empty());
    EXPECT_TRUE(TakeLogTexts(Logging::ERROR).empty());
}

TEST_F(CanBridgeGroupTest, WritesAValidFrameAndRefusesBadOnesWithAnErrorLine)
{
    m_Process->SetMode(static_cast<OperationMode>(2));
    EXPECT_TRUE(Unanswered(1, "CANBridge Msg ID 2047 Len 3 Data 1 258 -1 9 9 9 9 9"));
    ASSERT_EQ(Written().size(), 1U);
    Hardware::CanMessage const frame = Written()[0];
    EXPECT_EQ(frame.m_Id.Id(), 2047);
    EXPECT_EQ(frame.m_Length, 3U);
    EXPECT_EQ(frame.m_Data[0], 1);
    EXPECT_EQ(frame.m_Data[1], 2);   // the low byte
    EXPECT_EQ(frame.m_Data[2], 255);
    // Bytes beyond the length may be left out.
    EXPECT_TRUE(Unanswered(2, "CANBridge Msg ID 5 Len 1 Data 7"));
    ASSERT_EQ(Written().size(), 2U);
    EXPECT_EQ(Written()[1].m_Data[0], 7);
    TakeLogLines();

    struct Case {
        char const* request;
        char const* log;
    };
    Case const cases[] = {
        {"CANBridge Msg ID 2048 Len 1 Data 1 0 0 0 0 0 0 0", "CRI-Server: CANBridge message refused: invalid identifier 2048"},
        {"CANBridge Msg ID -1 Len 1 Data 1 0 0 0 0 0 0 0", "CRI-Server: CANBridge message refused: invalid identifier -1"},
        {"CANBridge Msg ID 5 Len 9 Data 1 0 0 0 0 0 0 0", "CRI-Server: CANBridge message refused: invalid length 9"},
        {"CANBridge Msg ID 5 Len -1 Data 1 0 0 0 0 0 0 0", "CRI-Server: CANBridge message refused: invalid length -1"},
        {"CANBridge Msg ID 0x5 Len 1 Data 1 0 0 0 0 0 0 0", "CRI-Server: CANBridge message refused: invalid identifier -1"},
        {"CANBridge Msg ID 5 Len 2 Data 1 x 0 0 0 0 0 0", "CRI-Server: CANBridge message refused: invalid data in"},
        {"CANBridge Msg ID 5", "CRI-Server: CANBridge message refused: invalid length -1"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_TRUE(Unanswered(3, c.request));
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), c.log));
    }
    // An unknown sub-command is logged and answered.
    EXPECT_EQ(Ask(3, "CANBridge Send 1 2")->text, "CMDERROR 3 unknown_command");
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                                "CRI-Server: ERROR Could not parse CANBridge command: 'CRISTART 3 CANBridge Send 1 2 CRIEND'"));
    EXPECT_EQ(Written().size(), 2U);
    EXPECT_TRUE(m_Server->IsRunning());

    Protocol().m_Can.reset();
    EXPECT_TRUE(Unanswered(4, "CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0"));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRI-Server: CANBridge message refused: no CAN interface"));

    m_Process->SetMode(static_cast<OperationMode>(0));
    EXPECT_TRUE(Unanswered(5, "CANBridge Msg ID 5 Len 0 Data 0 0 0 0 0 0 0 0"));
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "Request to send CAN message: switch to CANBridge mode first!"));
    EXPECT_EQ(Written().size(), 2U);
}

TEST_F(CanBridgeGroupTest, ReceivedFramesReachTheClientOnlyInBridgeMode)
{
    Hardware::CanMessage const frame(Hardware::CanId(0x123), 2, Hardware::CanMessage::Data{7, 200, 0, 0, 0, 0, 0, 9},
                                     {});
    EXPECT_FALSE(m_Server->CANReceiveCallback(frame));
    m_Process->SetMode(static_cast<OperationMode>(2));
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
