// The cycle's configuration on its own, over a mailbox no cycle runs on (a
// change is applied by the calling thread): a change returns with the
// cycle's copy edited, and the emergency-stop monitor is rebuilt only when
// its channel changed.

#include <gtest/gtest.h>

#include <memory>

#include "FakeHardwareProtocol.h"
#include "robotmaster/ConfigTakingMailbox.h"
#include "robotmaster/CycleConfig.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/PlcIORig.h"
#include "robotmaster/PlcIO.h"

using namespace Corvane;

namespace {

class CycleConfigTest : public testing::Test {
protected:
    // One cycle of the PLC I/O with the emergency-stop input high.
    void CycleWithInputHigh(int channel)
    {
        Fake().m_Inputs[static_cast<std::size_t>(channel)] = true;
        m_Plc.Step({.channels = m_Channels, .tool = m_Tool}, m_State);
    }
    Corvane::Test::FakeHardwareProtocol& Fake() { return static_cast<Corvane::Test::FakeHardwareProtocol&>(*m_Protocol); }

    int m_CycleTimeMS = 4;
    CycleMailbox m_Mailbox{Corvane::Test::ConfigTaker(m_Config), m_CycleTimeMS};
    Programs::IPO m_Main{Programs::IPO::IPO_MAIN};
    std::unique_ptr<Hardware::HardwareProtocol> m_Protocol = std::make_unique<Corvane::Test::FakeHardwareProtocol>();
    Corvane::Test::PlcIORig m_PlcRig{m_Main, m_Protocol, false};
    PlcIO& m_Plc = m_PlcRig.plcIO;
    CycleConfig m_Config{{.plcIO = m_Plc, .simulation = false, .mailbox = m_Mailbox}};
    PLCInterface::Channels m_Channels;
    Tool m_Tool;
    DataTypes::RobotState m_State;
};

TEST_F(CycleConfigTest, AChangeReturnsWithTheCyclesCopyEdited)
{
    EXPECT_EQ(m_Config.Cycle().brakeDOut, -1);
    EXPECT_TRUE(m_Config.Change([](RobotConfig& config) { config.brakeDOut = 9; }));
    EXPECT_EQ(m_Config.Cycle().brakeDOut, 9);
    EXPECT_TRUE(m_Config.Change([](RobotConfig& config) { config.brakeDelayMS = 250; }));
    // The second edit starts from the first.
    EXPECT_EQ(m_Config.Cycle().brakeDOut, 9);
    EXPECT_EQ(m_Config.Cycle().brakeDelayMS, 250);
    EXPECT_EQ(m_Config.Latest().brakeDelayMS, 250);
    // Nothing posted since: the copy stays.
    m_Config.Take();
    EXPECT_EQ(m_Config.Cycle().brakeDOut, 9);
}

// The monitor keeps what it saw of its input while its channel stays
// (another setting changed), and starts again, on the new channel, when
// the channel changes.
TEST_F(CycleConfigTest, TheEmergencyStopMonitorFollowsItsChannelOnly)
{
    EXPECT_FALSE(m_Plc.EStop().IsMonitored());
    m_Config.Change([](RobotConfig& config) { config.eStopDIn = 7; });
    EXPECT_TRUE(m_Plc.EStop().IsMonitored());
    CycleWithInputHigh(7);
    ASSERT_TRUE(m_Plc.EStop().IsInputHigh());

    m_Config.Change([](RobotConfig& config) { config.brakeDOut = 3; });
    EXPECT_TRUE(m_Plc.EStop().IsInputHigh()) << "rebuilt although its channel stayed";

    m_Config.Change([](RobotConfig& config) { config.eStopDIn = 8; });
    EXPECT_FALSE(m_Plc.EStop().IsInputHigh()) << "not rebuilt for its new channel";
    Fake().m_Inputs[7] = false;
    CycleWithInputHigh(8);
    EXPECT_TRUE(m_Plc.EStop().IsInputHigh()) << "still on channel 7";
}

} // namespace
