/*
 * Turns one operator command into calls on MainCommandOperations. Execute looks the code up in
 * TABLE, zeroes the jog values if the row asks for it, then runs the row's action with a Context.
 * Actions that need the robot master build a Commands value and pass it through Run, which submits
 * it and logs a refusal, so they look at the result only where a further step depends on it.
 * Nothing is kept here between calls: what an action needs comes from the command, the state copy
 * or the operations.
 */
#include "shell/MainCommandDispatcher.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/Log.h"
#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"

namespace Corvane::Shell {

namespace {

using IPO = Programs::IPO;

// Holds references only and lives on Execute's stack for one call, so an action must not keep it
// or its address.
struct Context {
    MainCommandCode const& command;
    DataTypes::RobotState const& state;
    MainCommandOperations& ops;
};

using Action = void (*)(Context&);

// The action is a plain function pointer, so the lambdas in TABLE cannot capture and must take
// everything from Context. resetJog is false for outputs, override, CAN dump and position logging,
// which therefore leave a running jog alone.
struct Row {
    int code;
    bool resetJog;
    Action action;
};

// Not the same as having no row: a code bound to this still counts as known and still resets the
// jog values.
void Nothing(Context&) {}

// Hands the command to the robot master; a refusal is said in the log.
CommandResult Run(Context& c, RobotCommand const& command)
{
    CommandResult result = c.ops.Submit(command);
    if (result.Succeeded()) {
        return result;
    }
    if (std::holds_alternative<Commands::ReferenceAll>(command)) {
        Log::addWarn("Reference all: the motors are not enabled, nothing is referenced; enable them first");
    } else {
        Log::instance().addInternal(Logging::WARN, "%s refused: %s", CommandText(command), result.reason());
    }
    return result;
}

// Codes 7, 8, 9: a changed replay mode is saved with the project (the
// robot says when the mode already was so).
void ChangeReplayMode(Context& c, IPO::ReplayMode mode)
{
    CommandResult const result = Run(c, Commands::SetReplayMode{mode});
    // Choosing repeat while repeat is already set succeeds but changes nothing, so no project save
    // is queued for it.
    if (result.Succeeded() && !result.ChangedNothing()) {
        c.ops.QueueUpdateProjectFile();
    }
}

// The pendant's function button (and the console's "9"): what the robot
// configuration's setting makes of it.
void FunctionButton(Context& c)
{
    // The match is exact: an empty, misspelt or differently cased setting ends in the last branch
    // and references all joints.
    std::string const setting = c.ops.FunctionButtonRefAll();
    if (setting == "settozero") {
        Run(c, Commands::SetJointsToZero{});
    } else if (setting == "alignmotors") {
        Run(c, Commands::AlignMotors{});
    } else {
        Run(c, Commands::ReferenceAll{true});
    }
}

// The state's pose (base coordinates) appended as a linear move.
void TeachLinear(Context& c)
{
    DataTypes::Matrix44 pose;
    pose.SetRotationABCDeg(c.state.A, c.state.B, c.state.C);
    pose.SetTranslation(c.state.tcp(0, 3), c.state.tcp(1, 3), c.state.tcp(2, 3));
    // Throws on an unknown frame name, in which case no move has been submitted yet.
    DataTypes::UserFrame const frame = c.ops.GetUserFrame(MainCommandDispatcher::TEACH_FRAME);
    DataTypes::Vector3 position;
    DataTypes::Vector3 abc;
    // Fills position and abc with the pose as seen from the frame; these, not the raw tcp values,
    // go into the move.
    frame.GetPose(pose, position, abc);
    float const* sp = c.state.jointSetPoints;
    Run(c, Commands::AddLinearMove{4,
                                   {position.x, position.y, position.z, abc.x, abc.y, abc.z},
                                   {sp[6], sp[7], sp[8]},
                                   c.state.override,
                                   MainCommandDispatcher::TEACH_FRAME});
}

// Stores the set points of all nine axes, six robot joints and then three external ones. The
// velocity scales with the override at teaching time: an override of 60 gives 30.
void TeachJoint(Context& c)
{
    std::array<float, 9> joints{};
    std::copy(std::begin(c.state.jointSetPoints), std::begin(c.state.jointSetPoints) + 9, joints.begin());
    Run(c, Commands::AddJointMove{5, joints, c.state.override * MainCommandDispatcher::TEACH_JOINT_VELOCITY_SHARE});
}

// The mode has to be accepted before the start is submitted; otherwise the program would run in
// whatever mode was set before.
void StartWithReplayMode(Context& c, IPO::ReplayMode mode)
{
    // Started only in the mode asked for.
    if (Run(c, Commands::SetReplayMode{mode}).Succeeded()) {
        Run(c, Commands::StartProgram{});
    }
}

// A program the browser loaded is stopped and saved with the project; a
// load the robot refused is said in the log, an entered directory is all.
void BrowserLoad(Context& c)
{
    ProgramBrowser::Opened const opened = c.ops.LoadCurrentDirectoryOrProgram();
    if (opened.directory) {
        return;
    }
    if (!opened.result.Succeeded()) {
        // OpenProgram is built here only to get its log text; it is not submitted, as the load was
        // already tried above.
        Log::instance().addInternal(Logging::WARN, "%s refused: %s", CommandText(Commands::OpenProgram{opened.name}),
                                    opened.result.reason());
        return;
    }
    // The result is not looked at: the save is queued even if the stop is refused, because the
    // newly loaded program has to be stored either way.
    Run(c, Commands::StopProgram{IPO::USER});
    c.ops.QueueUpdateProjectFile();
}

// Code 15: joint n from 0, 0 to 5 the robot's joints, 6 to 8 the external
// axes; another number references nothing.
void ReferenceJoint(Context& c)
{
    int const n = c.command.parameter;
    if (n >= 0 && n <= 5) {
        Run(c, Commands::ReferenceJoint{0, static_cast<unsigned>(n)});
    } else if (n >= 6 && n <= 8) {
        // External axes count from 0 within their own group, so parameter 7 becomes group 1, joint
        // 1. The range checks come before the casts, so a negative number never turns into a huge
        // unsigned one.
        Run(c, Commands::ReferenceJoint{1, static_cast<unsigned>(n - 6)});
    }
}

// The parameter selects the action. Any other value, including the default 0, does nothing here,
// though the row has already reset the jog values.
void Shutdown(Context& c)
{
    switch (c.command.parameter) {
    case MainCommandCode::SHUTDOWN_SOFTWARE:
        Log::addInfo("Shutdown requested");
        c.ops.ShutdownApplication();
        break;
    case MainCommandCode::SHUTDOWN_SYSTEM:
        Log::addInfo("System shutdown requested");
        c.ops.ShutdownSystem();
        break;
    case MainCommandCode::RESTART_MODULES:
        Log::addInfo("Module restart requested");
        // The restart is submitted after the reset whatever the reset's result was.
        Run(c, Commands::Reset{});
        Run(c, Commands::RestartModules{});
        break;
    default:
        break;
    }
}

using Code = MainCommandCode;
using Ops = MainCommandOperations;

// Find takes the first row that matches, so each code needs exactly one row; a second one would
// never be reached. Otherwise the order of rows has no effect.
constexpr Row TABLE[] = {
    {Code::START_PROGRAM, true, [](Context& c) { Run(c, Commands::StartProgram{}); }},
    {Code::PAUSE_PROGRAM, true, [](Context& c) { Run(c, Commands::PauseProgram{IPO::USER}); }},
    {Code::STOP_PROGRAM, true, [](Context& c) { Run(c, Commands::StopProgram{IPO::USER}); }},
    {Code::DELETE_PROGRAM, true,
     [](Context& c) {
         if (Run(c, Commands::DeleteProgram{}).Succeeded()) {
             c.ops.QueueUpdateProjectFile();
         }
     }},
    {Code::REPLAY_SINGLE, true, [](Context& c) { ChangeReplayMode(c, IPO::SINGLE); }},
    {Code::REPLAY_REPEAT, true, [](Context& c) { ChangeReplayMode(c, IPO::REPEAT); }},
    {Code::REPLAY_STEP, true, [](Context& c) { ChangeReplayMode(c, IPO::STEP); }},
    {Code::RESET, true, [](Context& c) { Run(c, Commands::Reset{}); }},
    {Code::RESET_AND_ENABLE, true, [](Context& c) { Run(c, Commands::ResetAndEnable{}); }},
    {Code::DISABLE_MOTORS, true, [](Context& c) { Run(c, Commands::EnableMotors{false}); }},
    {Code::SET_JOINTS_TO_ZERO, true, [](Context& c) { Run(c, Commands::SetJointsToZero{}); }},
    {Code::TOGGLE_MOTION_MODE, true, [](Context& c) { Run(c, Commands::ToggleMotionMode{}); }},
    {Code::REFERENCE_JOINT, true, ReferenceJoint},
    {Code::REFERENCE_ALL, true, FunctionButton},
    {Code::ALIGN_MOTORS, true, [](Context& c) { Run(c, Commands::AlignMotors{}); }},
    {Code::MOTION_MODE_JOINT, true, [](Context& c) { Run(c, Commands::SetMotionMode{Ops::ROBOT_JOINT}); }},
    {Code::MOTION_MODE_CART_BASE, true, [](Context& c) { Run(c, Commands::SetMotionMode{Ops::ROBOT_CART_BASE}); }},
    {Code::MOTION_MODE_CART_TOOL, true, [](Context& c) { Run(c, Commands::SetMotionMode{Ops::ROBOT_CART_TOOL}); }},
    {Code::MOTION_MODE_PLATFORM, true, [](Context& c) { Run(c, Commands::SetMotionMode{Ops::PLATFORM}); }},
    {Code::DOUT_ON, false,
     [](Context& c) {
         Run(c, Commands::SetManualDOut{c.command.parameter, true});
     }},
    {Code::DOUT_OFF, false,
     [](Context& c) {
         Run(c, Commands::SetManualDOut{c.command.parameter, false});
     }},
    {Code::OVERRIDE, false,
     [](Context& c) {
         // Must come before the clamp: NaN compares false with both bounds, so std::clamp would
         // hand it on unchanged. Infinities are dropped here too instead of becoming 0 or 100.
         if (!std::isfinite(c.command.value)) {
             return; // no percentage at all: the override stays
         }
         // Out-of-range values are limited, not refused: 130 becomes 100 and -5 becomes 0.
         if (Run(c, Commands::SetOverride{std::clamp(c.command.value, 0.0F, 100.0F), 0.0F, "Operator"})
                 .Succeeded()) {
             c.ops.QueueUpdateProjectFile();
         }
     }},
    {Code::TEACH_LINEAR, true, TeachLinear},
    {Code::TEACH_NOTHING_51, true, Nothing},
    {Code::TEACH_JOINT, true, TeachJoint},
    {Code::TEACH_NOTHING_53, true, Nothing},
    {Code::TEACH_WAIT, true, [](Context& c) { Run(c, Commands::AddWaitCommand{7, MainCommandDispatcher::TEACH_WAIT_MS}); }},
    {Code::TEACH_GRIPPER, true,
     [](Context& c) {
         float const* g = c.state.gripperValues;
         Run(c, Commands::AddGripperCommand{8, {g[0], g[1], g[2]}});
     }},
    {Code::TEACH_DOUT, true, [](Context& c) { Run(c, Commands::AddOutputCommand{9, 0, c.state.digitalOutputs[0]}); }},
    {Code::TEACH_NOTHING_57, true, Nothing},
    {Code::START_SINGLE, true, [](Context& c) { StartWithReplayMode(c, IPO::SINGLE); }},
    {Code::START_REPEAT, true, [](Context& c) { StartWithReplayMode(c, IPO::REPEAT); }},
    {Code::BROWSER_NEXT, true,
     [](Context& c) {
         // The selection moves first, so that the name sent next is that of the new entry.
         c.ops.ProgShowCntIncrease();
         c.ops.SendCurrentProgShowName();
     }},
    {Code::BROWSER_PREVIOUS, true,
     [](Context& c) {
         c.ops.ProgShowCntDecrease();
         c.ops.SendCurrentProgShowName();
     }},
    {Code::BROWSER_LOAD, true, BrowserLoad},
    {Code::BROWSER_WRITE, true,
     [](Context& c) { Run(c, Commands::WriteProgramFile{0, MainCommandDispatcher::BROWSER_WRITE_FILE}); }},
    {Code::BROWSER_SHOW, true, [](Context& c) { c.ops.SendCurrentProgShowName(); }},
    {Code::SHUTDOWN, true, Shutdown},
    // The first asks the robot to keep the bus's last frames, the next
    // writes them to the log.
    {Code::CAN_DUMP, false, [](Context& c) { Run(c, Commands::CanDump{MainCommandDispatcher::CAN_DUMP_FRAMES}); }},
    {Code::POSLOG_START, false, [](Context& c) { Run(c, Commands::SetPositionLogging{true}); }},
    {Code::POSLOG_STOP, false, [](Context& c) { Run(c, Commands::SetPositionLogging{false}); }},
};

// The pointer refers to the static TABLE and stays valid; null means the code has no row.
Row const* Find(int code)
{
    for (Row const& row : TABLE) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

// The main loop calls this in every normal pass, mostly with code 0. That must return before the
// jog reset, or jogging would be cancelled in each pass without a command.
void MainCommandDispatcher::Execute(MainCommandCode const& command, DataTypes::RobotState const& state,
                                    MainCommandOperations& operations)
{
    Row const* row = Find(command.code);
    if (row == nullptr) {
        return;
    }
    // Happens before the action and regardless of its outcome, so a command that is then refused
    // has still ended the jog.
    if (row->resetJog) {
        operations.ResetJogValues();
    }
    Context context{command, state, operations};
    row->action(context);
}

// Looks at the code alone: true also for rows that do nothing, and no statement about whether a
// parameter is in range.
bool MainCommandDispatcher::IsKnown(int code) { return Find(code) != nullptr; }

} // namespace Corvane::Shell
