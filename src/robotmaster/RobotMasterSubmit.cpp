// The commands clients hand in as values: each one carried out here, the
// same for every server, key and code.
#include "robotmaster/RobotParts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <variant>

#include "foundation/Log.h"
#include "hardware/CANInterface.h"

#include "robotmaster/ProgramRequestResult.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

// What the robot master does for each command.
struct RobotMaster::CommandRun {
    // A reference, not a copy: the visitor is a temporary that lives for one Submit call and must
    // not be kept beyond it.
    RobotMaster& master;

    // Enabling waits for the emergency stop to be let go (the input as the
    // last cycle saw it); a simulated robot has none.
    bool EStopHoldsMotors() const
    {
        return master.m_Parts->m_PlcIO.EStopHoldsMotors();
    }

    CommandResult operator()(Commands::ResetAndEnable const&) const
    {
        // Checked before the reset, so a refused command changes nothing at all.
        if (EStopHoldsMotors()) {
            return CommandResult::Refused("e-stop is detected");
        }
        // Reset comes before enabling, so that the enable request follows the reset and is not
        // overtaken by it.
        master.m_Parts->m_MotorCommands.Reset();
        master.m_Parts->m_MotorCommands.EnableMotors(true);
        return CommandResult::Accepted();
    }
    CommandResult operator()(Commands::EnableMotors const& command) const
    {
        // Only switching on is held back. Switching off goes through even while the emergency stop
        // is pressed.
        if (command.on && EStopHoldsMotors()) {
            return CommandResult::Refused("e-stop is detected");
        }
        master.m_Parts->m_MotorCommands.EnableMotors(command.on);
        return CommandResult::Accepted();
    }
    CommandResult operator()(Commands::ReferenceJoint const& command) const
    {
        // The referencing part decides on type and index itself, and its answer goes back to the
        // client unchanged.
        return master.m_Parts->m_Referencing.ReferenceJoint(command.type, command.index);
    }
    CommandResult operator()(Commands::SetZeroTorqueMode const& command) const
    {
        return master.m_Parts->m_ZeroTorque.Switch(command.on);
    }
    CommandResult operator()(Commands::SetJointsToZero const&) const
    {
        // The joints are set to zero first and the reset follows. Accepted says that both requests
        // were handed on, not that the drives have carried them out.
        master.m_Parts->m_MotorCommands.ResetAllJointsToZero();
        master.m_Parts->m_MotorCommands.Reset();
        return CommandResult::Accepted();
    }
    // MotorsEnabled returns an optional: an unknown motor state counts as not enabled, so the
    // command is refused in that case too.
    CommandResult operator()(Commands::ReferenceAll const& command) const
    {
        // Referencing starts only with the motors on; it would start nothing.
        if (!master.MotorsEnabled().value_or(false)) {
            return CommandResult::Refused("the motors are not enabled");
        }
        master.m_Parts->m_Referencing.ReferenceAllJoints(command.withProgram);
        return CommandResult::Accepted();
    }
    CommandResult operator()(Commands::AlignMotors const&) const
    {
        master.m_Parts->m_MotorCommands.AlignMotors();
        return CommandResult::Accepted();
    }
    // The motion group.
    CommandResult operator()(Commands::Reset const&) const
    {
        // A false return means the request was not taken, and the client is told Busy so that it
        // can try again.
        if (!master.m_Parts->m_MotorCommands.Reset()) {
            return CommandResult::Busy("too many hardware commands wait");
        }
        return CommandResult::Accepted();
    }
    // The path for callers without an answer callback. Submit with an answer handles this command
    // itself and does not come here.
    CommandResult operator()(Commands::StartProgram const&) const { return master.m_Parts->m_Programs.StartProgram(); }
    CommandResult operator()(Commands::PauseProgram const& c) const
    {
        // The call returns no result, so Done is reported whether or not a program was running;
        // the same holds for the two stop commands below.
        master.m_Parts->m_Programs.PauseProgram(c.reason);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::StopProgram const& c) const
    {
        master.m_Parts->m_Programs.StopProgram(c.reason);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::StopDirectMove const&) const
    {
        master.m_Parts->m_Programs.StopDirectMove();
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::SetOverride const& c) const
    {
        // A null source is passed on as an empty text, so SetOverride never receives a null
        // pointer from here.
        return master.SetOverride(c.percent, c.source == nullptr ? "" : c.source, c.deadband);
    }
    CommandResult operator()(Commands::SetMotionMode const& c) const { return master.m_Parts->m_MotionMode.Set(c.type); }
    CommandResult operator()(Commands::ToggleMotionMode const&) const
    {
        master.m_Parts->m_MotionMode.Toggle();
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::SetJogValues const& c) const
    {
        // The values go to the jogging's watchdog and not straight to the motion, so a client that
        // jogs has to go through this one entry.
        master.m_Parts->m_Jogging.Watchdog().Set(c.values);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::SetVelocities const& c) const
    {
        return master.SetVelocities(c.values[0], c.values[1], c.values[2]);
    }
    CommandResult operator()(Commands::RunReferencingProgram const&) const
    {
        // Returns the referencing part's own result. Unlike ReferenceAll above, no motor check is
        // made here.
        return master.m_Parts->m_Referencing.ReferenceAllWithProgram();
    }
    // The program group.
    CommandResult operator()(Commands::DeleteProgram const&) const
    {
        // The interpreter reports an IpoResult; ProgramRequestResult translates it into the answer
        // clients get, as for the other program requests below.
        return ProgramRequestResult(master.m_Parts->m_Programs.DeleteProgram());
    }
    CommandResult operator()(Commands::SetReplayMode const& c) const
    {
        // The check relies on the order of the interpreter's constants: SINGLE must stay the
        // lowest and FAST the highest mode, or valid modes would be turned away.
        if (c.mode < Programs::IPO::SINGLE || c.mode > Programs::IPO::FAST) {
            return CommandResult::InvalidParams("invalid replay mode");
        }
        // Asking for the mode already in force is answered with Unchanged, and the interpreter is
        // not called.
        if (master.m_Parts->m_Programs.MainReplayMode() == c.mode) {
            return CommandResult::Unchanged();
        }
        master.m_Parts->m_Programs.SetReplayMode(c.mode);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::SetMainProgramOffset const& c) const
    {
        // An offset that is zero throughout means "no offset" and takes the reset path. A single
        // other value is enough for the set path: all joints 0 and one Cartesian value of 5 sets
        // both arrays, zeros included.
        auto const zero = [](float v) { return v == 0.0F; };
        if (std::all_of(c.joint.begin(), c.joint.end(), zero) && std::all_of(c.cart.begin(), c.cart.end(), zero)) {
            master.m_Parts->m_Programs.ResetMainProgramOffset();
        } else {
            master.m_Parts->m_Programs.SetMainProgramOffset(c.joint, c.cart);
        }
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::StartMainProgramAt const& c) const
    {
        // Name and command are passed on unchecked here; whether they fit the program is for the
        // program part to say through its result.
        return ProgramRequestResult(master.m_Parts->m_Programs.StartMainProgramAt(c.name, c.command));
    }
    CommandResult operator()(Commands::LoadProgram const& c) const
    {
        // One command serves both interpreters: the flag selects the logic program, otherwise the
        // main program is loaded.
        return ProgramRequestResult(c.logic ? master.m_Parts->m_Programs.LoadLogicProgram(c.file)
                                            : master.m_Parts->m_Programs.LoadProgram(c.file));
    }
    CommandResult operator()(Commands::LoadLogicProgramAndStart const& c) const
    {
        // The load runs asynchronously, so Accepted says nothing about its outcome; a file that
        // fails to load is not reported through this result.
        master.m_Parts->m_Programs.LoadLogicProgramAndStartAsync(c.file, c.reason);
        return CommandResult::Accepted();
    }
    CommandResult operator()(Commands::SetMainStopOnError const& c) const
    {
        master.m_Parts->m_Programs.SetMainStopOnError(c.stop);
        return CommandResult::Done();
    }
    // Teach-in: a move the interpreter would refuse is said to the client.
    template <std::size_t N> static bool Usable(std::array<float, N> const& values, float velocity)
    {
        // The finite test on the velocity is needed beside the comparison: infinity is above 0 and
        // would pass it. So 0, -5, infinity and NaN are all refused, as is a move with one NaN
        // among its values.
        return std::isfinite(velocity) && velocity > 0.0F &&
            std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
    }
    static CommandResult UnusableMove()
    {
        return CommandResult::InvalidParams("velocity not above 0 or a value not finite");
    }
    CommandResult operator()(Commands::AddJointMove const& c) const
    {
        // Checked before the branch, so absolute and relative moves obey the same limits and a
        // refused move adds nothing to the program.
        if (!Usable(c.joints, c.velocity)) {
            return UnusableMove();
        }
        if (c.relative) {
            master.m_Parts->m_Programs.AddCommandRelativeJoint(c.number, 9, c.joints, c.velocity);
        } else {
            master.m_Parts->m_Programs.AddCommandJoint(c.number, 9, c.joints, c.velocity);
        }
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::AddLinearMove const& c) const
    {
        // Pose and external axes are gathered into one array only for the check, so that one call
        // covers all nine values; the add call below takes them one by one.
        std::array<float, 9> const values{c.pose[0], c.pose[1], c.pose[2], c.pose[3], c.pose[4],
                                          c.pose[5], c.external[0], c.external[1], c.external[2]};
        if (!Usable(values, c.velocity)) {
            return UnusableMove();
        }
        master.m_Parts->m_Programs.AddCommandLinear(c.number, c.pose[0], c.pose[1], c.pose[2], c.pose[3], c.pose[4], c.pose[5],
                                           c.external[0], c.external[1], c.external[2], c.velocity, c.frame);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::AddToolMove const& c) const
    {
        // Only the offset and the velocity are numbers to check here; there are no external axes
        // in a tool move.
        if (!Usable(c.offset, c.velocity)) {
            return UnusableMove();
        }
        master.m_Parts->m_Programs.AddCommandRelativeTool(c.number, c.offset[0], c.offset[1], c.offset[2], c.velocity);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::AddGripperCommand const& c) const
    {
        master.m_Parts->m_Programs.AddCommandGripper(c.number, c.values);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::AddWaitCommand const& c) const
    {
        master.m_Parts->m_Programs.AddCommandWait(c.number, c.milliseconds);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::AddOutputCommand const& c) const
    {
        // Tested before the command is added, so that no program line with an impossible output
        // number comes into being.
        if (!RobotMasterInternal::IsChannel(c.channel)) {
            return CommandResult::InvalidParams("invalid DOut number");
        }
        master.m_Parts->m_Programs.AddCommandDIO(c.number, c.channel, c.on);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::DeleteLogicProgram const&) const
    {
        // Only a load under way gets a text of its own; each other result is translated without
        // one.
        Motion::IpoResult const result = master.m_Parts->m_Programs.DeleteLogicProgram();
        // The interpreter's text of a load under way speaks of a start.
        return ProgramRequestResult(
            result, result == Motion::IpoResult::LoadInProgress ? "another program is being loaded" : "");
    }
    CommandResult operator()(Commands::StartLogicProgram const&) const
    {
        master.m_Parts->m_Programs.StartLogicProgram();
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::ResetProgramOffsets const&) const
    {
        master.m_Parts->m_Programs.ResetProgramOffsets();
        return CommandResult::Done();
    }
    // The set-up group: each applied and the view published by the one
    // function that keeps that part of the configuration.
    CommandResult operator()(Commands::SetBrakeConfig const& c) const
    {
        // The three values travel in one call, since they form one part of the configuration; the
        // result, refusals included, is the set-up part's own.
        return master.m_Parts->m_Setup.SetBrakeConfig(c.brakeDOut, c.brakeDelayMS, c.eStopDIn);
    }
    CommandResult operator()(Commands::SetPLCChannels const& c) const
    {
        return master.m_Parts->m_Setup.SetPLCChannels(c.channels);
    }
    CommandResult operator()(Commands::SetExternalAxis const& c) const
    {
        return master.m_Parts->m_Setup.SetExternalAxis(c.axis);
    }
    CommandResult operator()(Commands::RemoveExternalAxis const& c) const
    {
        return master.m_Parts->m_Setup.RemoveExternalAxis(c.number);
    }
    CommandResult operator()(Commands::ClearExternalAxes const&) const { return master.m_Parts->m_Setup.ClearExternalAxes(); }
    CommandResult operator()(Commands::SetVariableJoints const& c) const
    {
        // The lengths are passed in the order X, Y, Z, the same order in which they are later
        // written to the robot file.
        return master.m_Parts->m_Setup.SetVariableJoints(c.x0, c.y0, c.z);
    }
    CommandResult operator()(Commands::SetDOutTargets const& c) const { return master.m_Parts->m_Setup.SetDOutTargets(c); }
    CommandResult operator()(Commands::AddPLCTrigger const& c) const
    {
        return master.m_Parts->m_Setup.AddPLCTrigger(c.trigger);
    }
    CommandResult operator()(Commands::ClearPLCTriggers const&) const { return master.m_Parts->m_Setup.ClearPLCTriggers(); }
    CommandResult operator()(Commands::SetReferencingProgram const& c) const
    {
        // Goes through the robot master itself, not the set-up part as its neighbours do.
        return master.SetReferencingProgram(c.program, c.runAfterRefAll);
    }
    // The I/O group: checked, then handed to the cycle.
    CommandResult operator()(Commands::SetManualDOut const& c) const
    {
        // The range check lies in the I/O part, so a bad channel is answered by its result and not
        // by a test here.
        return master.m_Parts->m_IO.SetManualDOut(c.channel, c.value);
    }
    CommandResult operator()(Commands::SetSimulatedDIn const& c) const
    {
        return master.m_Parts->m_IO.SetSimulatedDIn(c.channel, c.value);
    }
    CommandResult operator()(Commands::SetGlobalSignal const& c) const
    {
        return master.m_Parts->m_IO.SetGlobalSignal(c.number, c.value);
    }
    CommandResult operator()(Commands::SetGripperPosition const& c) const
    {
        return master.m_Parts->m_IO.SetGripperPosition(c.percent);
    }
    // The robot group.
    CommandResult operator()(Commands::InitGripper const& c) const
    {
        // A missing file is refused before anything changes (the start-up
        // takes the project's tool as it is).
        if (!c.tool.empty() && !master.ToolFileExists(c.tool)) {
            Log::instance().addInternal(Logging::ERROR, "RobotMaster: tool configuration file %s not found", c.tool);
            return CommandResult::Refused("tool file not found");
        }
        // An empty tool name arrives here as well, because the check above looks only at names
        // that are given.
        return master.InitGripper(c.tool);
    }
    CommandResult operator()(Commands::SaveRobotFile const&) const
    {
        // Having no robot file is not an error and is answered with Unchanged. The switch has no
        // default, so a compiler with that warning on points here when a new save result is added.
        switch (master.UpdateConfigurationFile()) {
        case RobotMaster::RobotFileSave::Written:
            return CommandResult::Done();
        case RobotMaster::RobotFileSave::NoFile:
            return CommandResult::Unchanged();
        case RobotMaster::RobotFileSave::Failed:
            break;
        }
        return CommandResult::Refused("the robot file could not be written");
    }
    CommandResult operator()(Commands::SetDigitalIOModules const& c) const { return master.m_Parts->m_Setup.SetDigitalIOModules(c.ids); }
    CommandResult operator()(Commands::SetJointLimits const& c) const { return master.m_Parts->m_Setup.SetJointLimits(c.limits); }
    CommandResult operator()(Commands::SetPLCSettings const& c) const { return master.SetPLCSettings(c.settings); }
    CommandResult operator()(Commands::SetModbusVariables const& c) const
    {
        master.m_Parts->m_ProgramMemory.SetModbusVariablesEnabled(c.enabled);
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::ConnectBus const&) const
    {
        // The protocol may be null, so it is tested before use. Connect's outcome is not part of
        // the answer, hence Accepted and not Done.
        if (!master.m_Parts->m_Protocol) {
            return CommandResult::Refused("the robot has no hardware protocol");
        }
        master.m_Parts->m_Protocol->Connect();
        return CommandResult::Accepted();
    }
    CommandResult operator()(Commands::DeleteProgramFile const& c) const
    {
        return ProgramRequestResult(master.m_Parts->m_MainIPO.DeleteProgramFile(c.name));
    }
    CommandResult operator()(Commands::MoveTo const& c) const { return master.MoveTo(c); }
    // The operator's group.
    CommandResult operator()(Commands::OpenProgram const& c) const
    {
        std::string failure;
        // A failure text is requested only when the client waits for the parse. Otherwise the
        // interpreter gets a null pointer and the string stays empty.
        Motion::IpoResult const result = master.m_Parts->m_MainIPO.OpenProgram(c.file, c.awaitParse ? &failure : nullptr);
        return ProgramRequestResult(result, failure);
    }
    CommandResult operator()(Commands::SetPositionLogging const& c) const
    {
        if (c.on) {
            master.StartPositionLogging();
        } else {
            master.StopPositionLogging();
        }
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::RestartModules const&) const
    {
        if (!master.m_Parts->m_Protocol) {
            return CommandResult::Refused("no hardware protocol");
        }
        master.m_Parts->m_Protocol->RestartModules();
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::CanDump const& c) const
    {
        // The order of the two tests matters: the bus is a member of the protocol and can be
        // looked at only once the protocol is known to exist.
        if (!master.m_Parts->m_Protocol || !master.m_Parts->m_Protocol->m_Can) {
            return CommandResult::Refused("no bus");
        }
        Hardware::CANInterface& bus = *master.m_Parts->m_Protocol->m_Can;
        // Dumping takes two calls. With a size of 0 nothing is recorded yet, so the first call
        // sets the size, say 500 frames, and returns Accepted. A later call finds a size above 0
        // and writes the dump; its own frame count is then ignored.
        if (bus.GetCanDumpSize() == 0) {
            Log::addInfo("CAN dump requested: initializing. Please call again!");
            bus.SetCanDumpSize(c.frames);
            return CommandResult::Accepted();
        }
        Log::addInfo("CAN dump requested:");
        bus.WriteCanDump();
        return CommandResult::Done();
    }
    CommandResult operator()(Commands::WriteProgramFile const& c) const
    {
        std::string name = c.file;
        master.m_Parts->m_MainIPO.WriteXMLFile(c.program, name.data());
        return CommandResult::Refused("writing program files is not implemented");
    }
    // The reference-all and workspace set-up.
    CommandResult operator()(Commands::SetResetBeforeRefAll const& c) const
    {
        return master.SetResetBeforeRefAll(c.reset);
    }
    CommandResult operator()(Commands::SetVirtualBox const& c) const { return master.m_Parts->m_Setup.SetVirtualBox(c.box); }
};

// The overload is chosen by the type the variant holds, so each command type needs a matching
// operator() in CommandRun: adding one to the variant without it stops the build here.
CommandResult RobotMaster::Submit(RobotCommand const& command) { return std::visit(CommandRun{*this}, command); }

CommandResult RobotMaster::Submit(RobotCommand const& command, Answer const& answer)
{
    // A start answers from within: before the program it started takes its
    // first step.
    if (std::holds_alternative<Commands::StartProgram>(command)) {
        // Returns at once, since StartProgram has been given the callback; falling through would
        // start the program a second time and answer twice.
        return m_Parts->m_Programs.StartProgram(answer);
    }
    // For each other command the work comes first and the answer second, on the caller's thread
    // and before this function returns. The callback must therefore not wait for something the
    // caller does only afterwards.
    CommandResult result = Submit(command);
    // An empty callback is allowed; the caller then has the returned result alone.
    if (answer) {
        answer(result);
    }
    return result;
}

} // namespace Corvane
