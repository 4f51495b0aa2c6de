#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "cri/ControllerShell.h"
#include "cri/CriSession.h"
#include "cri/MessageInterpreter.h"
#include "cri/Request.h"
#include "cri/RequestContext.h"
#include "cri/RequestRows.h"
#include "robotmaster/ProgramBrowser.h"
#include "support/RobotOperationsDouble.h"
#include "support/TempDir.h"

// The request groups on a request context over a test double of the robot,
// without a socket or a robot master: each row is one message carried out
// by the interpreter, with the replies it gives and the robot operations
// it calls (in order, with their arguments).

namespace Corvane::Test {
namespace {


class Replies : public Cri::ReplySink {
public:
    void Reply(int, std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

// The command a plain start clears the user offset with.
constexpr char const* CLEAR_OFFSET = "Submit SetMainProgramOffset 0 0 0 0 0 0 0 0 0 / 0 0 0 0 0 0";

struct Case {
    std::string request;
    std::vector<std::string> replies;
    std::vector<std::string> calls;
    // Sets the robot up before the request; nothing when empty.
    std::function<void(RobotOperationsDouble&)> robot = {};
    bool active = true;
};

// Six robot axes and one external axis with their referencing states, one
// digital I/O module with CAN id 32.
HardwareStatus SomeHardware()
{
    HardwareStatus hardware;
    for (int const state : {0, 1, 3, 1, 1, 1}) {
        hardware.robotAxes.push_back({1, state});
    }
    hardware.externalAxes.push_back({7, 2});
    hardware.digitalIO.push_back({32, 8, 4, 16, 24});
    hardware.referencing = true;
    hardware.referenced = true;
    return hardware;
}

void Carry(Case const& c, RobotOperationsDouble& robot)
{
    SCOPED_TRACE(c.request + (c.active ? " (active)" : " (passive)"));
    if (c.robot) {
        c.robot(robot);
    }
    Cri::CriSession session(std::chrono::seconds(3), {});
    session.SetActive(c.active);
    Replies replies;
    Cri::RequestContext context(session, robot, {}, replies);
    std::string const message = "CRISTART 5 " + c.request + " CRIEND";
    Cri::Request request;
    request.Split(message);
    Cri::MessageInterpreter::Interpret(context, request);
    EXPECT_EQ(replies.texts, c.replies);
    EXPECT_EQ(robot.calls, c.calls);
}

void Carry(Case const& c)
{
    RobotOperationsDouble robot;
    Carry(c, robot);
}

TEST(RequestContextTest, ProgramControlRequests)
{
    Case const cases[] = {
        // A plain start clears the offsets; one with offsets sets the
        // joints, then X Y Z A B C, and 0 for the ones not given.
        {"CMD StartProgram", {"CMDACK 5"}, {CLEAR_OFFSET, "Submit StartProgram"}},
        {"CMD StartProgramWithOffset 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
         {"CMDACK 5"},
         {"Submit SetMainProgramOffset 1 2 3 4 5 6 7 8 9 / 10 11 12 13 14 15", "Submit StartProgram"}},
        {"CMD StartProgramWithOffset 1 2.5",
         {"CMDACK 5"},
         {"Submit SetMainProgramOffset 1 2.5 0 0 0 0 0 0 0 / 0 0 0 0 0 0", "Submit StartProgram"}},
        {"CMD StartAt Sub.xml 3", {"CMDACK 5"}, {"Submit StartMainProgramAt Sub.xml 3"}},
        {"CMD StartAt Sub.xml 3",
         {"CMDERROR 5 program is running"},
         {"Submit StartMainProgramAt Sub.xml 3"},
         [](RobotOperationsDouble& r) { r.submitResult = CommandResult::Refused("program is running"); }},
        {"CMD DeleteProgram", {"CMDACK 5"}, {"Submit DeleteProgram"}},
        {"CMD DeleteProgram",
         {"CMDERROR 5 program loading in progress"},
         {"Submit DeleteProgram"},
         [](RobotOperationsDouble& r) { r.submitResult = CommandResult::Busy("program loading in progress"); }},
        {"CMD StartAt Sub.xml", {"CMDERROR 5 invalid command"}, {}},
        {"CMD DeleteProgramFromFileSystem Old.xml", {"CMDACK 5"}, {"Submit DeleteProgramFile Old.xml"}},
        {"CMD DeleteProgramFromFileSystem Old.xml",
         {"CMDERROR 5 Could not delete program"},
         {"Submit DeleteProgramFile Old.xml"},
         [](RobotOperationsDouble& r) {
             r.answers.insert_or_assign("DeleteProgramFile", CommandResult::Refused("no"));
         }},
        // A program is opened through the program browser (see below).
        {"CMD LoadProgram Main.xml", {"CMDERROR 5 no program browser"}, {}},
        {"CMD LoadLogicProgram Logic.xml", {"CMDACK 5"}, {"Submit LoadLogicProgramAndStart Logic.xml 1"}},
        // A passive client changes nothing and hears nothing; it reads.
        {"CMD StartAt Sub.xml 3", {}, {}, {}, false},
        {"CMD LoadProgram Main.xml", {}, {}, {}, false},
        {"CMD GetProgramInfo",
         {"INFO ProgramInfo Main.xml Sub.xml 7 2"},
         {},
         [](RobotOperationsDouble& r) { r.mainProgram = {"Main.xml", "Sub.xml", 7, 2}; },
         false},
        {"CMD GetLogicProgramInfo", {"INFO LogicProgramInfo none none 0 0"}, {}},
        {"CMD DeleteLogicProgram", {"CMDACK 5"}, {"Submit DeleteLogicProgram"}},
        {"CMD DeleteLogicProgram",
         {"CMDERROR 5 Cannot change the program while the robot moves, stop it first"},
         {"Submit DeleteLogicProgram"},
         [](RobotOperationsDouble& r) {
             r.submitResult = CommandResult::Refused("Cannot change the program while the robot moves, stop it first");
         }},
        // No output is set by hand while the main program runs.
        {"CMD DOUT 3 true",
         {"CMDERROR 5 can not set DOut while program is running"},
         {},
         [](RobotOperationsDouble& r) { r.mainProgram.runState = Programs::IPO::RUNNING; }},
    };
    for (Case const& c : cases) {
        Carry(c);
    }
}

TEST(RequestContextTest, TeachInAndHardwareRequests)
{
    auto const hardware = [](RobotOperationsDouble& r) { r.hardware = SomeHardware(); };
    Case const cases[] = {
        {"PROG 3 RELATIVEJOINT 1 2 3 4 5 6 EXT 7 8 9 VEL 50",
         {"PROGACK 5 3"},
         {"Submit AddJointMove 3 relative 1 2 3 4 5 6 7 8 9 v50"}},
        {"PROG 4 RELATIVETOOL 1 2 3 40", {"PROGACK 5 4"}, {"Submit AddToolMove 4 1 2 3 v40"}},
        // A teach-in command the robot refuses is answered so.
        {"PROG 6 WAIT 100",
         {"PROGERROR 5 6 invalid_argument"},
         {"Submit AddWaitCommand 6 100"},
         [](RobotOperationsDouble& r) { r.submitResult = CommandResult::InvalidParams("no"); }},
        // Direct moves: the frame only for the kinds that take one.
        {"CMD Move Cart 1 2 3 4 5 6 7 8 9 50 user1", {"CMDACK 5"},
         {"Submit MoveTo Linear 1 2 3 4 5 6 7 8 9 v50 user1"}},
        {"CMD Move RelativeBase 1 2 3 4 5 6 7 8 9 50", {"CMDACK 5"},
         {"Submit MoveTo RelativeBase 1 2 3 4 5 6 7 8 9 v50 #base"}},
        {"CMD Move RelativeTool 1 2 3 4 5 6 7 8 9 50 user1", {"CMDACK 5"},
         {"Submit MoveTo RelativeTool 1 2 3 4 5 6 7 8 9 v50 #base"}},
        {"CMD Move Joint 1 2 3 4 5 6 7 8 9 20", {"CMDACK 5"}, {"Submit MoveTo Joint 1 2 3 4 5 6 7 8 9 v20 #base"}},
        {"CMD Move RelativeJoint 1 2 3 4 5 6 7 8 9 20", {"CMDACK 5"},
         {"Submit MoveTo RelativeJoint 1 2 3 4 5 6 7 8 9 v20 #base"}},
        {"CMD Move Stop", {"CMDACK 5"}, {"Submit StopDirectMove"}},
        {"CMD Move Joint 1 2 3", {"CMDERROR 5 incomplete move command"}, {}},
        {"CMD Move Jump 1 2 3 4 5 6 7 8 9 20", {"CMDERROR 5 invalid move command"}, {}},
        // No command without a positive velocity or with a value missing.
        {"PROG 4 RELATIVETOOL 1 2 3 0", {"PROGERROR 5 4 invalid_argument"}, {}},
        {"PROG 4 RELATIVETOOL 1 2 40", {"PROGERROR 5 4 incomplete_argument"}, {}},
        // The referencing report: overall 2 (referencing; the referenced
        // bit only without a running referencing program), six robot axes,
        // the external axis, zeros up to twelve entries.
        {"CMD GetReferencingInfo",
         {"INFO ReferencingInfo 3 Joints 0 1 3 1 1 1 2 0 0 0 0 0Mandatory 0 RefWithProg 0 0"},
         {},
         hardware},
        // Without hardware there is nothing to report: refused.
        {"CMD GetReferencingInfo", {"CMDERROR 5 not available"}, {}},
    };
    for (Case const& c : cases) {
        Carry(c);
    }
}

// Outputs, inputs, signals and the gripper: each request one command, and
// what became of it the reply.
TEST(RequestContextTest, InputOutputRequestsAnswerWhatBecameOfTheirCommand)
{
    auto const answer = [](CommandResult result) {
        return [result](RobotOperationsDouble& r) {
            r.submitResult = result;
            r.view.simulation = true;
        };
    };
    auto const done = answer(CommandResult::Done());
    auto const busy = answer(CommandResult::Busy("the control cycle takes no more commands now"));
    Case const cases[] = {
        {"CMD DOUT 3 true", {"CMDACK 5"}, {"Submit SetManualDOut 3 1"}, done},
        {"CMD DOUT 3 true",
         {"CMDERROR 5 the control cycle takes no more commands now"},
         {"Submit SetManualDOut 3 1"},
         busy},
        {"CMD DIN 63 false", {"CMDACK 5"}, {"Submit SetSimulatedDIn 63 0"}, done},
        {"CMD DIN 63 false",
         {"CMDERROR 5 the control cycle takes no more commands now"},
         {"Submit SetSimulatedDIn 63 0"},
         busy},
        {"CMD GSIG 99 true", {"CMDACK 5"}, {"Submit SetGlobalSignal 99 1"}, done},
        {"CMD GSIG 99 true",
         {"CMDERROR 5 the control cycle takes no more commands now"},
         {"Submit SetGlobalSignal 99 1"},
         busy},
        {"CMD Gripper 30", {"CMDACK 5"}, {"Submit SetGripperPosition 30"}, done},
        {"CMD Gripper 30.5",
         {"CMDERROR 5 can not move the gripper while a program or move runs"},
         {"Submit SetGripperPosition 30.5"},
         answer(CommandResult::Refused("can not move the gripper while a program or move runs"))},
        // A passive client's request stays silent and hands in nothing.
        {"CMD Gripper 30", {}, {}, done, false},
        {"CMD DOUT 3 true", {}, {}, done, false},
    };
    for (Case const& c : cases) {
        Carry(c);
    }
}

// The program's run state, the reset, the override, the motion type and the
// referencing program: each request one command, and what became of it the
// reply (a refusal with its reason where an acknowledgement went out before).
TEST(RequestContextTest, MotionRequestsAnswerWhatBecameOfTheirCommand)
{
    auto const answer = [](CommandResult result) {
        return [result](RobotOperationsDouble& r) { r.submitResult = result; };
    };
    auto const done = answer(CommandResult::Done());
    Case const cases[] = {
        {"CMD StartProgram", {"CMDACK 5"}, {CLEAR_OFFSET, "Submit StartProgram"}, done},
        {"CMD StartProgram", {"CMDACK 5"}, {CLEAR_OFFSET, "Submit StartProgram"}},
        {"CMD StartProgram",
         {"CMDERROR 5 not enabled"},
         {CLEAR_OFFSET, "Submit StartProgram"},
         answer(CommandResult::Refused("not enabled"))},
        {"CMD StartProgramWithOffset 1 2",
         {"CMDERROR 5 program loading in progress"},
         {"Submit SetMainProgramOffset 1 2 0 0 0 0 0 0 0 / 0 0 0 0 0 0", "Submit StartProgram"},
         answer(CommandResult::Busy("program loading in progress"))},
        {"CMD PauseProgram", {"CMDACK 5"}, {"Submit PauseProgram 1"}, done},
        {"CMD StopProgram", {"CMDACK 5"}, {"Submit StopProgram 1"}, done},
        {"CMD Reset", {"CMDACK 5"}, {"Submit Reset"}},
        {"CMD Reset",
         {"CMDERROR 5 too many hardware commands wait"},
         {"Submit Reset"},
         answer(CommandResult::Busy("too many hardware commands wait"))},
        {"CMD Override 40", {"CMDACK 5"}, {"Submit SetOverride 40 CRI-Server"}, done},
        {"CMD Override 40", {"CMDACK 5"}, {"Submit SetOverride 40 CRI-Server"}, answer(CommandResult::Unchanged())},
        {"CMD MotionTypeCartTool", {"CMDACK 5"}, {"Submit SetMotionMode 2"}, done},
        {"CMD MotionTypePlatform", {"CMDACK 5"}, {"Submit SetMotionMode 3"}, done},
        // Started, the referencing program is not answered; refused, it is.
        {"CMD ReferenceWithProg", {}, {"Submit RunReferencingProgram"}},
        {"CMD ReferenceWithProg",
         {"CMDERROR 5 no referencing program set"},
         {"Submit RunReferencingProgram"},
         answer(CommandResult::Refused("no referencing program set"))},
        // A passive client's request stays silent and hands in nothing.
        {"CMD StartProgram", {}, {}, answer(CommandResult::Refused("not enabled")), false},
        {"CMD Reset", {}, {}, done, false},
    };
    for (Case const& c : cases) {
        Carry(c);
    }
}

// Motors, zero torque and referencing one joint: each request one command; what became of it the
// reply (the zero-torque reply tells the mode as it is after the command).
TEST(RequestContextTest, HardwareRequestsAnswerWhatBecameOfTheirCommand)
{
    auto const answer = [](CommandResult result) {
        return [result](RobotOperationsDouble& r) { r.submitResult = result; };
    };
    auto const estop = answer(CommandResult::Refused("e-stop is detected"));
    Case const cases[] = {
        {"CMD Enable", {"CMDACK 5"}, {"Submit ResetAndEnable"}},
        {"CMD Enable", {"CMDERROR 5 e-stop is detected"}, {"Submit ResetAndEnable"}, estop},
        {"CMD Disable", {"CMDACK 5"}, {"Submit EnableMotors 0"}},
        {"CMD Disable",
         {"CMDERROR 5 the control cycle takes no more commands now"},
         {"Submit EnableMotors 0"},
         answer(CommandResult::Busy("the control cycle takes no more commands now"))},
        {"CMD ZeroTorque true",
         {"CMD ZeroTorque False False"},
         {"Submit SetZeroTorqueMode 1"},
         answer(CommandResult::Refused("zero torque mode is not allowed for any joint"))},
        {"CMD ZeroTorque false", {"CMD ZeroTorque False False"}, {"Submit SetZeroTorqueMode 0"}},
        // A switch made answers with the mode it set, though the status
        // published last is of a cycle before it; a refused one with the
        // status.
        {"CMD ZeroTorque true",
         {"CMD ZeroTorque True True"},
         {"Submit SetZeroTorqueMode 1"},
         [](RobotOperationsDouble& r) {
             r.view.zeroTorqueAllowed = true;
             r.submitResult = CommandResult::Done();
         }},
        {"CMD ZeroTorque false",
         {"CMD ZeroTorque True False"},
         {"Submit SetZeroTorqueMode 0"},
         [](RobotOperationsDouble& r) {
             r.view.zeroTorqueAllowed = true;
             r.status.zeroTorque = true;
             r.submitResult = CommandResult::Done();
         }},
        {"CMD ZeroTorque false",
         {"CMD ZeroTorque True True"},
         {"Submit SetZeroTorqueMode 0"},
         [](RobotOperationsDouble& r) {
             r.view.zeroTorqueAllowed = true;
             r.status.zeroTorque = true;
             r.submitResult = CommandResult::Busy("the control cycle takes no more commands now");
         }},
        {"CMD ReferenceSingleJoint E1", {"CMDACK 5"}, {"Submit ReferenceJoint 1 1"}},
        {"CMD ReferenceSingleJoint A0",
         {"CMDERROR 5 can not reference, brake active"},
         {"Submit ReferenceJoint 0 0"},
         answer(CommandResult::Refused("can not reference, brake active"))},
        {"CMD ReferenceSingleJoint T7",
         {"CMDERROR 5 no such axis"},
         {"Submit ReferenceJoint 2 7"},
         answer(CommandResult::InvalidParams("no such axis"))},
        {"CMD ReferenceSingleJoint X0", {"CMDERROR 5 invalid axis type"}, {}},
        // A passive client switches nothing: it hears the mode, or nothing.
        {"CMD ZeroTorque true", {"CMD ZeroTorque False False"}, {}, {}, false},
        {"CMD ZeroTorque true",
         {"CMD ZeroTorque False True"},
         {},
         [](RobotOperationsDouble& r) { r.status.zeroTorque = true; },
         false},
        {"CMD Disable", {}, {}, {}, false},
    };
    for (Case const& c : cases) {
        Carry(c);
    }
}

// What a client reads of the counters comes from the published live view.
// A shell with the operator's program browser over a programs directory of
// its own (Main.xml and a sub-directory), counting the project saves.
class BrowserShell : public Cri::ControllerShell {
public:
    BrowserShell()
    {
        std::filesystem::create_directories(dir.path() / "sub");
        std::ofstream(dir.path() / "Main.xml") << "<Program/>";
    }
    std::optional<std::string> SaveProject() override { return std::nullopt; }
    void QueueProjectSave() override { ++saves; }
    void Shutdown(ShutdownCode) override {}
    void Exit(int) override {}
    ProgramBrowser* Browser() const override { return &browser; }

    TempDir dir;
    mutable ProgramBrowser browser{{dir.path(), {}}};
    int saves = 0;
};

// "LoadProgram" opens its name through the program browser: a program's
// load is handed to the robot and answered after its parse, then the
// program is stopped and the project saved; a refused load is answered
// with its reason and saves nothing; a directory is entered.
TEST(RequestContextTest, LoadProgramOpensThroughTheProgramBrowser)
{
    struct Row {
        std::string request;
        std::vector<std::string> replies;
        std::vector<std::string> calls;
        std::optional<CommandResult> load;
        std::string path;
        int saves;
    };
    Row const rows[] = {
        {"CMD LoadProgram Main.xml", {"CMDACK 5"}, {"Submit OpenProgram Main.xml awaited", "Submit StopProgram 1"},
         {}, "", 1},
        {"CMD LoadProgram Main.xml",
         {"CMDERROR 5 Cannot change the program while the robot moves, stop it first"},
         {"Submit OpenProgram Main.xml awaited"},
         ProgramRequestResult(Motion::IpoResult::RobotMoving), "", 0},
        {"CMD LoadProgram ../Main.xml", {"CMDERROR 5 Outside"}, {"Submit OpenProgram ../Main.xml awaited"},
         CommandResult::InvalidParams("Outside"), "", 0},
        {"CMD LoadProgram sub/", {"CMDACK 5"}, {}, {}, "sub/", 0},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.request);
        auto const shell = std::make_shared<BrowserShell>();
        RobotOperationsDouble robot;
        if (row.load) {
            robot.answers.insert_or_assign("OpenProgram", *row.load);
        }
        RequestRows::Outcome const outcome = RequestRows::Carry(row.request, true, robot, shell);
        EXPECT_EQ(outcome.replies, row.replies);
        EXPECT_EQ(outcome.calls, row.calls);
        EXPECT_EQ(shell->browser.Path(), row.path);
        EXPECT_EQ(shell->saves, row.saves);
    }
}

TEST(RequestContextTest, RequestsReadThePublishedLiveView)
{
    Case const cases[] = {
        {"VAR GetSystemVariable 4", {"VARINFO ValueSystemVariable 4 Value 12"}, {}},
        {"VAR GetSystemVariable 18", {"VARINFO ValueSystemVariable 18 Value 3"}, {}},
        {"VAR GetSystemVariable 19", {"VARINFO ValueSystemVariable 19 Value -1"}, {}},
    };
    for (Case const& c : cases) {
        RobotOperationsDouble robot;
        robot.counters[4] = 12;
        robot.counters[18] = 3;
        Carry(c, robot);
    }
}

// What a client reads of the configuration comes from the published view:
// the workspace box, and the tool files below its data directory; a change
// of the box is a command whose refusal reaches the client.
TEST(RequestContextTest, ConfigurationRequestsReadThePublishedView)
{
    TempDir root;
    std::filesystem::create_directories(root / "Data/Tools/Grippers");
    std::ofstream(root / "Data/Tools/Grippers/Vacuum.xml") << "<Tool/>";
    auto const model = [&root](RobotOperationsDouble& robot) {
        robot.jointLimits = RequestRows::TwoJoints();
        robot.dataDirectory = root / "Data";
        robot.view.virtualBox = {true, {-800, -700, -50}, {900, 600, 1200}};
    };
    auto const refusing = [&model](RobotOperationsDouble& robot) {
        model(robot);
        robot.answers.insert_or_assign("SetVirtualBox", CommandResult::Refused("the robot has no kinematic model"));
    };
    auto const noModel = [&root](RobotOperationsDouble& robot) { robot.dataDirectory = root / "Data"; };
    std::string const box = "CONFIG VBox True -800 900 -700 600 -50 1200";
    std::string const setBox = "Submit SetVirtualBox 0 -10 -20 -30 / 10 20 30";
    Case const cases[] = {
        {"CONFIG GetVBox", {box}, {}, model},
        {"CONFIG SetVBox false -10 10 -20 20 -30 30", {box}, {setBox}, model},
        {"CONFIG SetVBox false -10 10 -20 20 -30 30", {"CONFIGERROR SetVBox the robot has no kinematic model", box},
         {setBox}, refusing},
        {"CONFIG SetTool Grippers\\Vacuum.xml false", {"CONFIG Tool none false"},
         {"Submit InitGripper Grippers/Vacuum.xml"}, model},
        {"CONFIG SetTool Grippers\\Gone.xml false", {"CONFIGERROR Tool invalid_file", "CONFIG Tool none false"}, {},
         model},
        {"CONFIG SetTool Grippers\\Vacuum.xml false", {"CONFIGERROR Tool invalid_file", "CONFIG Tool none false"},
         {}, noModel},
    };
    for (Case const& c : cases) {
        RobotOperationsDouble robot;
        Carry(c, robot);
    }
}

} // namespace
} // namespace Corvane::Test
