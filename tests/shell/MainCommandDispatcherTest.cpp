/*
 * Checks how a main command, a code with a parameter and a value, becomes calls on the robot and
 * the application, and which source wins when several have a command. The recording operations
 * note the calls as text in their order and hold the answers the dispatcher depends on, such as
 * the replay mode, the result of a submit or the opened browser entry. A test presets these, runs
 * the command through Dispatch and compares the complete list, so a missing, extra or reordered
 * call fails. Log lines are compared the same way through a log capture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "RecordingOperations.h"
#include "shell/MainCommandDispatcher.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Shell;
using Calls = std::vector<std::string>;

namespace {

// The caller keeps the recorder, so it can preset the answers and look at the state afterwards.
// Calls add up in it: a test that dispatches again with the same recorder clears ops.calls first,
// or it gets the earlier calls too.
Calls Dispatch(MainCommandCode const& command, Corvane::Test::RecordingOperations& ops,
               DataTypes::RobotState const& state = DataTypes::RobotState{})
{
    MainCommandDispatcher::Execute(command, state, ops);
    return ops.calls;
}

Calls Dispatch(MainCommandCode const& command)
{
    Corvane::Test::RecordingOperations ops;
    return Dispatch(command, ops);
}

} // namespace

TEST(MainCommandDispatcherTest, EachCodeCallsItsOperations)
{
    struct Case {
        MainCommandCode command;
        Calls calls;
    };
    std::string const jog = "ResetJogValues";
    // Codes 31 and 32 for the outputs and 100 to 102 for the dump and the position logging leave
    // the jog values alone. In the joint rows, 7 is the 6 robot joints plus 1, hence
    // "ReferenceJoint 1 1"; 9 and -1 are out of range and leave just the jog reset. Codes 61 and
    // 62 set the replay mode before the start, so that the program starts in it.
    Case const cases[] = {
        {{2, 0, 0}, {jog, "Submit StartProgram"}},
        {{3, 0, 0}, {jog, "Submit PauseProgram 1"}},
        {{4, 0, 0}, {jog, "Submit StopProgram 1"}},
        {{5, 0, 0}, {jog, "Submit DeleteProgram", "QueueUpdateProjectFile"}},
        {{10, 0, 0}, {jog, "Submit Reset"}},
        {{11, 0, 0}, {jog, "Submit ResetAndEnable"}},
        {{12, 0, 0}, {jog, "Submit EnableMotors 0"}},
        {{13, 0, 0}, {jog, "Submit SetJointsToZero"}},
        {{14, 0, 0}, {jog, "Submit ToggleMotionMode"}},
        // Joint n from 0: the robot's to 5, then the external axes.
        {{15, 0, 0}, {jog, "Submit ReferenceJoint 0 0"}},
        {{15, 5, 0}, {jog, "Submit ReferenceJoint 0 5"}},
        {{15, 7, 0}, {jog, "Submit ReferenceJoint 1 1"}},
        {{15, 9, 0}, {jog}},
        {{15, -1, 0}, {jog}},
        {{17, 0, 0}, {jog, "Submit AlignMotors"}},
        {{21, 0, 0}, {jog, "Submit SetMotionMode 0"}},
        {{22, 0, 0}, {jog, "Submit SetMotionMode 1"}},
        {{23, 0, 0}, {jog, "Submit SetMotionMode 2"}},
        {{24, 0, 0}, {jog, "Submit SetMotionMode 3"}},
        {{31, 12, 0}, {"Submit SetManualDOut 12 1"}},
        {{32, 63, 0}, {"Submit SetManualDOut 63 0"}},
        {{51, 0, 0}, {jog}},
        {{53, 0, 0}, {jog}},
        {{54, 0, 0}, {jog, "Submit AddWaitCommand 7 1000"}},
        {{57, 0, 0}, {jog}},
        {{61, 0, 0}, {jog, "Submit SetReplayMode 0", "Submit StartProgram"}},
        {{62, 0, 0}, {jog, "Submit SetReplayMode 1", "Submit StartProgram"}},
        {{80, 0, 0}, {jog, "ProgShowCntIncrease", "SendCurrentProgShowName"}},
        {{81, 0, 0}, {jog, "ProgShowCntDecrease", "SendCurrentProgShowName"}},
        {{83, 0, 0}, {jog, "Submit WriteProgramFile 0 storage01.xml"}},
        {{84, 0, 0}, {jog, "SendCurrentProgShowName"}},
        {{99, 102, 0}, {jog}},
        {{100, 0, 0}, {"Submit CanDump 50"}},
        {{101, 0, 0}, {"Submit SetPositionLogging 1"}},
        {{102, 0, 0}, {"Submit SetPositionLogging 0"}},
        // No row: nothing at all, not even the jog reset.
        {{0, 0, 0}, {}},
        {{1, 0, 0}, {}},
        {{70, 0, 0}, {}},
        {{71, 0, 0}, {}},
        {{-3, 0, 0}, {}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Dispatch(c.command), c.calls) << "code " << c.command.code;
    }
}

TEST(MainCommandDispatcherTest, ReplayModeIsSavedOnlyWhenItChanges)
{
    Corvane::Test::RecordingOperations ops;
    // Code 7 asks for mode 0, which already stands, so the mode is submitted all the same but the
    // project file is not saved.
    ops.replayMode = Programs::IPO::SINGLE;
    EXPECT_EQ(Dispatch({7, 0, 0}, ops), (Calls{"ResetJogValues", "Submit SetReplayMode 0"}));

    ops.calls.clear();
    EXPECT_EQ(Dispatch({8, 0, 0}, ops), (Calls{"ResetJogValues", "Submit SetReplayMode 1", "QueueUpdateProjectFile"}));
    ops.calls.clear();
    EXPECT_EQ(Dispatch({9, 0, 0}, ops), (Calls{"ResetJogValues", "Submit SetReplayMode 2", "QueueUpdateProjectFile"}));
    // The test itself set only SINGLE, so STEP here shows that the submitted mode reached the
    // recorder's state.
    EXPECT_EQ(ops.replayMode, Programs::IPO::STEP);
}

TEST(MainCommandDispatcherTest, ReferenceAllFollowsTheFunctionButtonSetting)
{
    struct Case {
        char const* setting;
        char const* call;
    };
    // Setting to zero is the same command as code 13, its reset included.
    for (Case const c : {Case{"settozero", "Submit SetJointsToZero"}, Case{"alignmotors", "Submit AlignMotors"},
                         Case{"refall", "Submit ReferenceAll(withProgram)"},
                         Case{"AlignMotors", "Submit ReferenceAll(withProgram)"},
                         Case{"", "Submit ReferenceAll(withProgram)"}}) {
        Corvane::Test::RecordingOperations ops;
        // The setting is matched with its case: alignmotors aligns the motors, while AlignMotors
        // matches nothing and falls back to referencing all, as the empty setting does.
        ops.functionButton = c.setting;
        EXPECT_EQ(Dispatch({16, 0, 0}, ops), (Calls{"ResetJogValues", c.call})) << c.setting;
    }
}

TEST(MainCommandDispatcherTest, OverrideIsClampedAndSavedWithoutJogReset)
{
    struct Case {
        float value;
        char const* set;
    };
    // 150 is cut to 100 and -5 raised to 0, while 0, 55 and 100 pass as they are.
    for (Case const c :
         {Case{150.0F, "Submit SetOverride 100 Operator"}, Case{-5.0F, "Submit SetOverride 0 Operator"}, Case{55.0F, "Submit SetOverride 55 Operator"},
          Case{100.0F, "Submit SetOverride 100 Operator"}, Case{0.0F, "Submit SetOverride 0 Operator"}}) {
        EXPECT_EQ(Dispatch({33, 0, c.value}), (Calls{c.set, "QueueUpdateProjectFile"})) << c.value;
    }
    // Ordered comparisons with NaN are false, so a clamp built on them could let it through.
    // Neither a submit nor a save may follow.
    EXPECT_EQ(Dispatch({33, 0, std::numeric_limits<float>::quiet_NaN()}), Calls{}) << "no number: override unchanged";
}

// A command the robot does not carry out is a WARN line with its reason; an
// override or an unload it refuses is not saved, a start in a replay mode it
// refuses does not start.
TEST(MainCommandDispatcherTest, RefusedCommandsAreWarnedWithTheirReason)
{
    // The result answers every submit of the case, and the expected calls end with the refused
    // one. The warning is the submitted command as recorded, then "refused:" and the reason, with
    // the same word for Refused, Busy and InvalidParams.
    struct Case {
        MainCommandCode code;
        CommandResult result;
        Calls calls;
        char const* warning;
    };
    Case const cases[] = {
        {{2, 0, 0}, CommandResult::Refused("not enabled"), {"ResetJogValues", "Submit StartProgram"},
         "StartProgram refused: not enabled"},
        {{5, 0, 0}, CommandResult::Busy("program loading in progress"), {"ResetJogValues", "Submit DeleteProgram"},
         "DeleteProgram refused: program loading in progress"},
        {{62, 0, 0}, CommandResult::InvalidParams("invalid replay mode"), {"ResetJogValues", "Submit SetReplayMode 1"},
         "SetReplayMode 1 refused: invalid replay mode"},
        {{10, 0, 0}, CommandResult::Busy("too many hardware commands wait"), {"ResetJogValues", "Submit Reset"},
         "Reset refused: too many hardware commands wait"},
        {{33, 0, 50.0F}, CommandResult::InvalidParams("the override is no number"),
         {"Submit SetOverride 50 Operator"}, "SetOverride 50 Operator refused: the override is no number"},
        {{15, 2, 0}, CommandResult::Refused("can not reference, brake active"),
         {"ResetJogValues", "Submit ReferenceJoint 0 2"}, "ReferenceJoint 0 2 refused: can not reference, brake active"},
        {{100, 0, 0}, CommandResult::Refused("no bus"), {"Submit CanDump 50"}, "CanDump 50 refused: no bus"},
        {{83, 0, 0}, CommandResult::Refused("writing program files is not implemented"),
         {"ResetJogValues", "Submit WriteProgramFile 0 storage01.xml"},
         "WriteProgramFile 0 storage01.xml refused: writing program files is not implemented"},
    };
    for (Case const& c : cases) {
        // A new capture for each case, so the lines compared below belong to this command alone;
        // the equality also rules out a second warning.
        Corvane::Test::LogCapture warnings(Logging::WARN);
        Corvane::Test::RecordingOperations ops;
        ops.submitResult = c.result;
        EXPECT_EQ(Dispatch(c.code, ops), c.calls) << c.warning;
        EXPECT_EQ(warnings.Lines(), Calls{c.warning});
    }
}

TEST(MainCommandDispatcherTest, ShutdownCodeByParameter)
{
    // One capture spans the four commands, yet three lines are expected: parameter 0 matches no
    // shutdown request and leaves just the jog reset, without a log line.
    Corvane::Test::LogCapture log(Logging::INFO);
    EXPECT_EQ(Dispatch({99, 99, 0}), (Calls{"ResetJogValues", "ShutdownApplication"}));
    EXPECT_EQ(Dispatch({99, 100, 0}), (Calls{"ResetJogValues", "ShutdownSystem"}));
    EXPECT_EQ(Dispatch({99, 101, 0}), (Calls{"ResetJogValues", "Submit Reset", "Submit RestartModules"}));
    EXPECT_EQ(Dispatch({99, 0, 0}), (Calls{"ResetJogValues"}));
    EXPECT_EQ(log.Lines(), (Calls{"Shutdown requested", "System shutdown requested", "Module restart requested"}));
}

// A load the browser handed to the robot is stopped and saved once taken;
// an entered directory is all; a refused load is a WARN line with its
// reason.
TEST(MainCommandDispatcherTest, BrowserLoadStopsAndSavesOnlyWhenALoadStarted)
{
    // The stop comes after the load call because the outcome decides on it: a refused load must
    // neither stop the program nor save the project.
    Calls const loaded{"ResetJogValues", "LoadCurrentDirectoryOrProgram", "Submit StopProgram 1", "QueueUpdateProjectFile"};
    Calls const notLoaded{"ResetJogValues", "LoadCurrentDirectoryOrProgram"};
    struct Case {
        ProgramBrowser::Opened opened;
        Calls calls;
        Calls warnings;
    };
    // The entry holds its name, whether it is a directory, and the result. Done and Accepted both
    // count as taken, but a directory comes with Done too, so the result alone cannot tell whether
    // a load started.
    Case const cases[] = {
        {{"sub/Main.xml", false, CommandResult::Done()}, loaded, {}},
        {{"sub/Main.xml", false, CommandResult::Accepted()}, loaded, {}},
        {{"sub/", true, CommandResult::Done()}, notLoaded, {}},
        {{"sub/Main.xml", false, CommandResult::Busy("IPO: Cannot start while loading!")}, notLoaded,
         {"OpenProgram sub/Main.xml refused: IPO: Cannot start while loading!"}},
        {{"a b.xml", false, CommandResult::InvalidParams("whitespace in filename not allowed")}, notLoaded,
         {"OpenProgram a b.xml refused: whitespace in filename not allowed"}},
    };
    for (Case const& c : cases) {
        Corvane::Test::LogCapture warnings(Logging::WARN);
        Corvane::Test::RecordingOperations ops;
        ops.opened = c.opened;
        EXPECT_EQ(Dispatch({82, 0, 0}, ops), c.calls) << c.opened.name;
        EXPECT_EQ(warnings.Lines(), c.warnings);
    }
}

TEST(MainCommandDispatcherTest, TeachCommandsTakeTheStateOfThePass)
{
    DataTypes::RobotState state;
    state.A = 90.0F;
    state.B = 10.0F;
    state.C = 30.0F;
    state.tcp.SetTranslation(400.0F, -20.0F, 300.0F);
    for (int i = 0; i < 9; ++i) {
        // The values 1 to 9 differ from joint to joint, so a swapped or shifted axis shows in the
        // text. The linear move carries just the last three, 7 8 9, after its position; the joint
        // move carries all nine.
        state.jointSetPoints[i] = static_cast<float>(i + 1);
    }
    // The same override of 40 is expected as v40 in the linear move and as v20 in the joint move.
    state.override = 40.0F;
    state.gripperValues[0] = 100.0F;
    state.gripperValues[1] = 2.0F;
    state.gripperValues[2] = 3.0F;
    state.digitalOutputs[0] = true;

    Corvane::Test::RecordingOperations ops;
    // The taught linear move is in the base frame, by name: it never looks
    // up a frame without a name (which would not exist).
    EXPECT_EQ(Dispatch({50, 0, 0}, ops, state),
              (Calls{"ResetJogValues", "Submit AddLinearMove 4 400 -20 300 90 10 30 / 7 8 9 v40 #base"}));
    ops.calls.clear();
    EXPECT_EQ(Dispatch({52, 0, 0}, ops, state), (Calls{"ResetJogValues", "Submit AddJointMove 5 1 2 3 4 5 6 7 8 9 v20"}));
    ops.calls.clear();
    EXPECT_EQ(Dispatch({55, 0, 0}, ops, state), (Calls{"ResetJogValues", "Submit AddGripperCommand 8 100 2 3"}));
    ops.calls.clear();
    EXPECT_EQ(Dispatch({56, 0, 0}, ops, state), (Calls{"ResetJogValues", "Submit AddOutputCommand 9 0 1"}));
}

TEST(MainCommandCodeTest, DisplayWinsOverConsoleWinsOverCri)
{
    // Code 0 stands for no command, so Pick passes over it to the next source; when no source has
    // a command, the result has code 0 as well.
    MainCommandCode const none{};
    MainCommandCode const display{3, 0, 0};
    MainCommandCode const console{2, 0, 0};
    MainCommandCode const cri{8, 0, 0};
    EXPECT_EQ(MainCommandCode::Pick(display, console, cri).code, 3);
    EXPECT_EQ(MainCommandCode::Pick(none, console, cri).code, 2);
    EXPECT_EQ(MainCommandCode::Pick(none, none, cri).code, 8);
    EXPECT_EQ(MainCommandCode::Pick(display, none, cri).code, 3);
    EXPECT_EQ(MainCommandCode::Pick(none, none, none).code, 0);
    MainCommandCode const override{33, 0, 70.0F};
    MainCommandCode const picked = MainCommandCode::Pick(none, override, cri);
    EXPECT_EQ(picked.value, 70.0F) << "the winner's parameter and value come along";
}
