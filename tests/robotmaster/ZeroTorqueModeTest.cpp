#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "FakeHardwareProtocol.h"
#include "robotmaster/ZeroTorqueMode.h"

namespace Corvane {
namespace {

using Mode = Hardware::AxisModule::AxisMode;

// The robot file's zero-torque joints as a test sets them, and the six
// robot axes of the fake protocol.
class ZeroTorqueModeTest : public ::testing::Test {
protected:
    std::vector<Mode> Modes() const
    {
        std::vector<Mode> modes;
        for (int j = 0; j < m_Protocol->GetAllAxisCount(); ++j) {
            modes.push_back(m_Protocol->GetAxis(static_cast<unsigned>(j))->m_Mode.load());
        }
        return modes;
    }

    std::unique_ptr<Hardware::HardwareProtocol> m_Protocol = std::make_unique<Corvane::Test::FakeHardwareProtocol>();
    std::shared_ptr<RobotFileSettings const> m_Settings = std::make_shared<RobotFileSettings const>();
    ZeroTorqueMode m_Mode{{.protocol = m_Protocol, .robotFile = [this] { return m_Settings; }}};
};

// Only the joints the robot file names leave position mode, and all of them
// come back; asking for the mode in force changes nothing.
TEST_F(ZeroTorqueModeTest, OnlyTheJointsTheRobotFileNamesSwitch)
{
    auto settings = std::make_shared<RobotFileSettings>();
    settings->zeroTorqueJoints[1] = true;
    settings->zeroTorqueJoints[4] = true;
    m_Settings = settings;
    std::vector<Mode> const position(6, Mode::Position);
    std::vector<Mode> const zeroTorque = {Mode::Position, Mode::ZeroTorque, Mode::Position,
                                          Mode::Position, Mode::ZeroTorque, Mode::Position};
    struct Step {
        bool on;
        std::vector<Mode> modes;
    };
    for (Step const& step : {Step{true, zeroTorque}, Step{true, zeroTorque}, Step{false, position},
                             Step{false, position}}) {
        SCOPED_TRACE(step.on ? "on" : "off");
        EXPECT_EQ(m_Mode.Switch(step.on), CommandResult::Done());
        EXPECT_EQ(m_Mode.IsOn(), step.on);
        EXPECT_EQ(Modes(), step.modes);
    }
}

// Where no joint may run without torque the mode stays off and no axis
// changes; switching it off is done all the same.
TEST_F(ZeroTorqueModeTest, RefusedWhereNoJointAllowsIt)
{
    EXPECT_EQ(m_Mode.Switch(true), CommandResult::Refused("zero torque mode is not allowed for any joint"));
    EXPECT_FALSE(m_Mode.IsOn());
    EXPECT_EQ(Modes(), std::vector<Mode>(6, Mode::Position));
    EXPECT_EQ(m_Mode.Switch(false), CommandResult::Done());
}

} // namespace
} // namespace Corvane
