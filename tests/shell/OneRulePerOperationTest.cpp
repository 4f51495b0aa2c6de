#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cri/CriSession.h"
#include "cri/MessageInterpreter.h"
#include "cri/Request.h"
#include "cri/RequestContext.h"
#include "modbus/RobotRegisterMap.h"
#include "shell/KeyboardInput.h"
#include "shell/MainCommandDispatcher.h"
#include "shell/RobotMasterCommands.h"
#include "support/RobotOperationsDouble.h"

// One operation asked for by a Modbus coil, a CRI request and a console key
// reaches the robot as the same calls, whichever server it came through:
// each server against a robot that records what it is asked to do.

namespace Corvane::Test {
namespace {

// Records the operations that make up the motor, zero and referencing
// commands next to the commands themselves; the motors read as off (the
// published status of the double).
class RecordingRobot : public RobotOperationsDouble {
public:
};

using RuleCalls = std::vector<std::string>;

class RuleReplies : public Cri::ReplySink {
public:
    void Reply(int, std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

// The main loop's pass over one command code.
void MainLoopPass(Shell::MainCommandCode const& command, RobotOperations& robot)
{
    Shell::RobotMasterCommands commands(robot, {});
    Shell::MainCommandDispatcher::Execute(command, DataTypes::RobotState{}, commands);
}

// A coil raised by a PLC; the motors read as off for coil 53.
RuleCalls ModbusCoil(int coil, std::string const& functionButton)
{
    auto robot = std::make_shared<RecordingRobot>();
    robot->view.functionButtonRefAll = functionButton;
    Modbus::RobotRegisterMap map;
    map.SetRobot(robot);
    EXPECT_TRUE(map.Open());
    // Opening switched the exchange variables on: not the coil's doing.
    robot->calls.clear();
    map.Mapping()->tab_bits[coil] = 1;
    map.Handlers().CallOnWriteCoils(static_cast<unsigned short>(coil), 1);
    for (Modbus::WriteStep const& step : map.TakeWriteSteps()) {
        EXPECT_EQ(step(), 0);
    }
    return robot->calls;
}

// A CRI request of the active client, then the main loop's pass over what
// the request left for it.
RuleCalls CriRequest(std::string const& request, std::string const& functionButton)
{
    RecordingRobot robot;
    robot.view.functionButtonRefAll = functionButton;
    Cri::CriSession session(std::chrono::seconds(3), {});
    session.SetActive(true);
    RuleReplies replies;
    Cri::RequestContext context(session, robot, {}, replies);
    std::string const text = "CRISTART 1 " + request + " CRIEND";
    Cri::Request message;
    message.Split(text);
    Cri::MessageInterpreter::Interpret(context, message);
    EXPECT_EQ(replies.texts, RuleCalls{"CMDACK 1"}) << request;
    Cri::CriSession::PendingRequest const pending = session.TakeRequest();
    MainLoopPass({pending.code, pending.parameter, pending.value}, robot);
    return robot.calls;
}

// A line typed at the console, then the main loop's pass over its command.
RuleCalls ConsoleKey(std::string const& line, std::string const& functionButton)
{
    RecordingRobot robot;
    robot.view.functionButtonRefAll = functionButton;
    std::istringstream in;
    std::ostringstream out;
    Shell::KeyboardInput keys(in, out, {});
    keys.HandleLine(line);
    MainLoopPass(keys.TakeCommand(), robot);
    return robot.calls;
}

TEST(OneRulePerOperationTest, EveryServerAsksTheSameOfTheRobot)
{
    struct Case {
        char const* operation;
        int coil;
        char const* cri;
        char const* key;
        RuleCalls expected;
    };
    // The pendant's function button is set to "settozero" throughout: only
    // the console's "9" (the function button's own key) follows it.
    Case const cases[] = {
        {"set to zero, with its reset", 73, "CMD SetJointsToZero", "0", {"Submit SetJointsToZero"}},
        {"reset and enable", 53, "CMD Enable", "2", {"Submit ResetAndEnable"}},
        {"reference all", 60, "CMD ReferenceAllJoints", nullptr, {"Submit ReferenceAll(withProgram)"}},
        {"reset", 52, "CMD Reset", "1", {"Submit Reset"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(ModbusCoil(c.coil, "settozero"), c.expected) << "Modbus coil " << c.coil;
        EXPECT_EQ(CriRequest(c.cri, "settozero"), c.expected) << c.cri;
        if (c.key != nullptr) {
            EXPECT_EQ(ConsoleKey(c.key, "settozero"), c.expected) << "console " << c.key;
        }
    }
    EXPECT_EQ(ConsoleKey("9", "settozero"), RuleCalls{"Submit SetJointsToZero"}) << "the function button's key";
}

} // namespace
} // namespace Corvane::Test
