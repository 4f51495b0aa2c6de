/*
 * Turns a robot command into one line of text: the command's name, then its values, separated by
 * spaces. CommandText hands the variant to CommandTextOf, whose overloads each format one command
 * type with the help of Joined, Number and Numbers. Most values carry no label, so their order in
 * the line is what tells them apart. The code keeps no state between calls.
 * SetDOutTargets::Channel stands apart from this: it builds a command that changes the targets of
 * a single output.
 */
#include "robotmaster/RobotCommand.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>

namespace Corvane {

namespace {

// The parts with a space between, each appended in turn (g++ 12 warns
// falsely of overlapping copies on a text literal plus a temporary string).
std::string Joined(std::initializer_list<std::string> parts)
{
    std::string text;
    for (std::string const& part : parts) {
        // The test looks at the text so far, not at the part: no space is put in front of the
        // first text, and empty parts at the start leave no trace.
        if (!text.empty()) {
            text += ' ';
        }
        text += part;
    }
    return text;
}

// A number as printf's %g writes it.
std::string Number(float value)
{
    // Six significant digits at most: 0.1F gives "0.1" and 1234567 gives "1.23457e+06". The
    // longest finite result, such as "-1.17549e-38", has 12 characters, so 32 bytes leave ample
    // room.
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Writes the name and then each value after a space, so {1, 0, 2.5} under "SetJogValues" gives
// "SetJogValues 1 0 2.5". A name with a leading space, such as " /", lets the result be appended
// to another list. The length comes from the array type, so the number of values does not depend
// on their content.
template <std::size_t N>
std::string Numbers(char const* name, std::array<float, N> const& values)
{
    std::string text = name;
    for (float const value : values) {
        text += ' ';
        text += Number(value);
    }
    return text;
}

// One overload for each command type, chosen by std::visit at run time. The visit needs a match
// for every alternative of the variant, so a new command type needs an overload here before
// CommandText compiles. Enumerations are written as their numbers and most flags as 1 or 0.
struct CommandTextOf {
    std::string operator()(Commands::ResetAndEnable const&) const { return "ResetAndEnable"; }
    std::string operator()(Commands::SetJointsToZero const&) const { return "SetJointsToZero"; }
    std::string operator()(Commands::ReferenceAll const& c) const
    {
        return c.withProgram ? "ReferenceAll(withProgram)" : "ReferenceAll";
    }
    std::string operator()(Commands::AlignMotors const&) const { return "AlignMotors"; }
    std::string operator()(Commands::EnableMotors const& c) const { return c.on ? "EnableMotors 1" : "EnableMotors 0"; }
    std::string operator()(Commands::ReferenceJoint const& c) const
    {
        return Joined({"ReferenceJoint", std::to_string(c.type), std::to_string(c.index)});
    }
    std::string operator()(Commands::SetZeroTorqueMode const& c) const
    {
        return c.on ? "SetZeroTorqueMode 1" : "SetZeroTorqueMode 0";
    }
    std::string operator()(Commands::Reset const&) const { return "Reset"; }
    std::string operator()(Commands::StartProgram const&) const { return "StartProgram"; }
    std::string operator()(Commands::PauseProgram const& c) const
    {
        return Joined({"PauseProgram", std::to_string(static_cast<int>(c.reason))});
    }
    std::string operator()(Commands::StopProgram const& c) const
    {
        return Joined({"StopProgram", std::to_string(static_cast<int>(c.reason))});
    }
    std::string operator()(Commands::StopDirectMove const&) const { return "StopDirectMove"; }
    std::string operator()(Commands::SetOverride const& c) const
    {
        std::string text = Joined({"SetOverride", Number(c.percent)});
        // A deadband of exactly 0 is left out. Percent 50 with deadband 2 gives "SetOverride 50
        // +-2", and the source follows if there is one.
        if (c.deadband != 0.0F) {
            text += " +-";
            text += Number(c.deadband);
        }
        // A null source is replaced by an empty string, because a std::string must not be built
        // from a null pointer.
        return Joined({text, c.source == nullptr ? std::string() : std::string(c.source)});
    }
    std::string operator()(Commands::SetMotionMode const& c) const
    {
        return Joined({"SetMotionMode", std::to_string(c.type)});
    }
    std::string operator()(Commands::ToggleMotionMode const&) const { return "ToggleMotionMode"; }
    std::string operator()(Commands::SetJogValues const& c) const { return Numbers("SetJogValues", c.values); }
    std::string operator()(Commands::SetVelocities const& c) const { return Numbers("SetVelocities", c.values); }
    std::string operator()(Commands::RunReferencingProgram const&) const { return "RunReferencingProgram"; }
    std::string operator()(Commands::DeleteProgram const&) const { return "DeleteProgram"; }
    std::string operator()(Commands::SetReplayMode const& c) const
    {
        return Joined({"SetReplayMode", std::to_string(static_cast<int>(c.mode))});
    }
    std::string operator()(Commands::SetMainProgramOffset const& c) const
    {
        // The slash marks where the joint offsets end and the cartesian ones begin.
        return Numbers("SetMainProgramOffset", c.joint) + Numbers(" /", c.cart);
    }
    std::string operator()(Commands::StartMainProgramAt const& c) const
    {
        return Joined({"StartMainProgramAt", c.name, std::to_string(c.command)});
    }
    std::string operator()(Commands::LoadProgram const& c) const
    {
        return c.logic ? Joined({"LoadProgram", c.file, "logic"}) : Joined({"LoadProgram", c.file});
    }
    std::string operator()(Commands::LoadLogicProgramAndStart const& c) const
    {
        return Joined({"LoadLogicProgramAndStart", c.file, std::to_string(static_cast<int>(c.reason))});
    }
    std::string operator()(Commands::SetMainStopOnError const& c) const
    {
        return c.stop ? "SetMainStopOnError 1" : "SetMainStopOnError 0";
    }
    std::string operator()(Commands::AddJointMove const& c) const
    {
        // The head is a named string because Numbers takes a character pointer, which must stay
        // valid during the call. Number 3, relative, at velocity 50 gives "AddJointMove 3
        // relative", the joint values and then "v50".
        std::string const head = Joined({"AddJointMove", std::to_string(c.number)}) + (c.relative ? " relative" : "");
        return Numbers(head.c_str(), c.joints) + " v" + Number(c.velocity);
    }
    std::string operator()(Commands::AddLinearMove const& c) const
    {
        std::string const head = Joined({"AddLinearMove", std::to_string(c.number)});
        // The pose comes first, then a slash and the external axes, then the velocity with its
        // "v", and the frame last.
        return Numbers(head.c_str(), c.pose) + Numbers(" /", c.external) + " v" + Number(c.velocity) + " " + c.frame;
    }
    std::string operator()(Commands::AddToolMove const& c) const
    {
        std::string const head = Joined({"AddToolMove", std::to_string(c.number)});
        return Numbers(head.c_str(), c.offset) + " v" + Number(c.velocity);
    }
    std::string operator()(Commands::AddGripperCommand const& c) const
    {
        std::string const head = Joined({"AddGripperCommand", std::to_string(c.number)});
        return Numbers(head.c_str(), c.values);
    }
    std::string operator()(Commands::AddWaitCommand const& c) const
    {
        return Joined({"AddWaitCommand", std::to_string(c.number), std::to_string(c.milliseconds)});
    }
    std::string operator()(Commands::AddOutputCommand const& c) const
    {
        return Joined({"AddOutputCommand", std::to_string(c.number), std::to_string(c.channel), c.on ? "1" : "0"});
    }
    std::string operator()(Commands::DeleteLogicProgram const&) const { return "DeleteLogicProgram"; }
    std::string operator()(Commands::StartLogicProgram const&) const { return "StartLogicProgram"; }
    std::string operator()(Commands::ResetProgramOffsets const&) const { return "ResetProgramOffsets"; }
    std::string operator()(Commands::SetBrakeConfig const& c) const
    {
        // The delay is optional, and "-" keeps its place when it is not set: output 5, no delay
        // and input 3 give "SetBrakeConfig 5 - 3".
        return Joined({"SetBrakeConfig", std::to_string(c.brakeDOut),
                       c.brakeDelayMS ? std::to_string(*c.brakeDelayMS) : std::string("-"),
                       std::to_string(c.eStopDIn)});
    }
    std::string operator()(Commands::SetPLCChannels const& c) const
    {
        std::string text = c.channels.active ? "SetPLCChannels active" : "SetPLCChannels inactive";
        // Twelve channel numbers without labels, so a reader needs this order to tell them apart.
        // It is not the order of SetPLCSettings below: here programRunning comes before
        // programNotRunning, there after it.
        for (int const channel : {c.channels.enable, c.channels.play, c.channels.pause, c.channels.reference,
                                  c.channels.shutdown, c.channels.altStart, c.channels.altStop, c.channels.noFault,
                                  c.channels.fault, c.channels.programRunning, c.channels.programNotRunning,
                                  c.channels.robotIsReferenced}) {
            text += ' ';
            text += std::to_string(channel);
        }
        return text;
    }
    std::string operator()(Commands::SetExternalAxis const& c) const
    {
        // Only the number of the axis is written, not its other settings.
        return Joined({"SetExternalAxis", std::to_string(c.axis.Number)});
    }
    std::string operator()(Commands::RemoveExternalAxis const& c) const
    {
        return Joined({"RemoveExternalAxis", std::to_string(c.number)});
    }
    std::string operator()(Commands::ClearExternalAxes const&) const { return "ClearExternalAxes"; }
    std::string operator()(Commands::SetVariableJoints const& c) const
    {
        return Joined({"SetVariableJoints", std::to_string(c.x0), std::to_string(c.y0), std::to_string(c.z)});
    }
    std::string operator()(Commands::SetDOutTargets const& c) const
    {
        // Each channel that changes: "<channel> <reset> <error>", "-" for a
        // target that stays.
        std::string text = "SetDOutTargets";
        auto const word = [](std::optional<DOutTargetState> const& target) {
            return target ? DOutTargetStateToString(*target) : std::string("-");
        };
        for (std::size_t n = 0; n < c.reset.size(); ++n) {
            // A channel appears as soon as one of its two targets is set. If only the reset target
            // of channel 2 is set, the text gets "2", that target's name and "-"; a command that
            // changes nothing is just the name.
            if (c.reset[n] || c.error[n]) {
                text += ' ';
                text += Joined({std::to_string(n), word(c.reset[n]), word(c.error[n])});
            }
        }
        return text;
    }
    std::string operator()(Commands::AddPLCTrigger const& c) const
    {
        return Joined({"AddPLCTrigger", c.trigger.ToString()});
    }
    std::string operator()(Commands::ClearPLCTriggers const&) const { return "ClearPLCTriggers"; }
    std::string operator()(Commands::SetReferencingProgram const& c) const
    {
        // The quotes show where the file name begins and ends, even if it is empty or contains
        // spaces: an empty one gives SetReferencingProgram "" false.
        std::string text = "SetReferencingProgram \"";
        text += c.program;
        text += c.runAfterRefAll ? "\" true" : "\" false";
        return text;
    }
    std::string operator()(Commands::SetManualDOut const& c) const
    {
        return Joined({"SetManualDOut", std::to_string(c.channel), c.value ? "1" : "0"});
    }
    std::string operator()(Commands::SetSimulatedDIn const& c) const
    {
        return Joined({"SetSimulatedDIn", std::to_string(c.channel), c.value ? "1" : "0"});
    }
    std::string operator()(Commands::SetGlobalSignal const& c) const
    {
        return Joined({"SetGlobalSignal", std::to_string(c.number), c.value ? "1" : "0"});
    }
    std::string operator()(Commands::SetGripperPosition const& c) const
    {
        return Joined({"SetGripperPosition", Number(c.percent)});
    }
    // The robot group.
    std::string operator()(Commands::InitGripper const& c) const
    {
        // An empty tool name is left out altogether, so the text has no trailing space.
        return c.tool.empty() ? std::string("InitGripper") : Joined({"InitGripper", c.tool});
    }
    std::string operator()(Commands::SaveRobotFile const&) const { return "SaveRobotFile"; }
    std::string operator()(Commands::SetDigitalIOModules const& c) const
    {
        std::string text = "SetDigitalIOModules";
        for (int const id : c.ids) {
            text += ' ';
            text += std::to_string(id);
        }
        return text;
    }
    std::string operator()(Commands::SetJointLimits const& c) const
    {
        std::string text = "SetJointLimits";
        // The pairs follow each other without a separator: {-90, 90} and {-45, 45} give
        // "SetJointLimits -90 90 -45 45", so every two numbers belong to one joint.
        for (std::array<float, 2> const& pair : c.limits) {
            text += ' ';
            text += Joined({Number(pair[0]), Number(pair[1])});
        }
        return text;
    }
    std::string operator()(Commands::SetPLCSettings const& c) const
    {
        ProjectSettings::PLCInterface const& s = c.settings;
        std::string text = Joined({"SetPLCSettings", s.Active ? "1" : "0", s.AutoConnect ? "1" : "0"});
        // Sixteen channel numbers follow the two flags, in this fixed order and without labels. A
        // channel inserted in the middle shifts the meaning of all later positions.
        for (int const channel :
             {s.RequestReferenceNumber, s.EnableNumber, s.PlayNumber, s.PauseNumber, s.StartMissionNumber,
              s.ShutdownNumber, s.AltStartNumber, s.AltStopNumber, s.AddJointNumber, s.AddLinearNumber, s.NoFaultNumber,
              s.RobotIsReferenced, s.MissionRunningNumber, s.FaultNumber, s.ProgramNotRunningNumber,
              s.ProgramRunningNumber}) {
            text += ' ';
            text += std::to_string(channel);
        }
        return text;
    }
    std::string operator()(Commands::SetModbusVariables const& c) const
    {
        // Only the flag is written; the text says nothing about the variables themselves.
        return Joined({"SetModbusVariables", c.enabled ? "1" : "0"});
    }
    std::string operator()(Commands::ConnectBus const&) const { return "ConnectBus"; }
    std::string operator()(Commands::DeleteProgramFile const& c) const { return Joined({"DeleteProgramFile", c.name}); }
    std::string operator()(Commands::MoveTo const& c) const
    {
        using Kind = Commands::MoveTo::Kind;
        // Indexed by the number of the kind, so the names must stay in the order of
        // Commands::MoveTo::Kind.
        static constexpr char const* KINDS[] = {"Linear", "RelativeBase", "RelativeTool", "Joint", "RelativeJoint"};
        auto const kind = static_cast<std::size_t>(c.kind);
        std::string text = "MoveTo ";
        // A kind beyond the table gives "?" instead of a read past its end. The cast to an
        // unsigned type turns a negative value into a very large one, which the same test catches.
        text += kind < std::size(KINDS) ? KINDS[kind] : "?";
        if (c.kind == Kind::Joint || c.kind == Kind::RelativeJoint) {
            // Numbers copies the name into a string of its own before text is assigned, so passing
            // text's own buffer is allowed here.
            text = Numbers(text.c_str(), c.joints);
        } else {
            // The other kinds give nine numbers: three for the position, three for the orientation
            // and three external axes. Joined in one array, they go through the same formatting as
            // the joints.
            text = Numbers(text.c_str(),
                           std::array{c.position.x, c.position.y, c.position.z, c.orientation.x, c.orientation.y,
                                      c.orientation.z, c.external[0], c.external[1], c.external[2]});
        }
        text += " v";
        text += Number(c.velocity);
        text += ' ';
        text += c.frame;
        return text;
    }
    // The operator's group.
    std::string operator()(Commands::OpenProgram const& c) const
    {
        return c.awaitParse ? Joined({"OpenProgram", c.file, "awaited"}) : Joined({"OpenProgram", c.file});
    }
    std::string operator()(Commands::SetPositionLogging const& c) const
    {
        return c.on ? "SetPositionLogging 1" : "SetPositionLogging 0";
    }
    std::string operator()(Commands::RestartModules const&) const { return "RestartModules"; }
    std::string operator()(Commands::CanDump const& c) const { return Joined({"CanDump", std::to_string(c.frames)}); }
    std::string operator()(Commands::WriteProgramFile const& c) const
    {
        return Joined({"WriteProgramFile", std::to_string(c.program), c.file});
    }
    std::string operator()(Commands::SetResetBeforeRefAll const& c) const
    {
        return Joined({"SetResetBeforeRefAll", c.reset ? "1" : "0"});
    }
    std::string operator()(Commands::SetVirtualBox const& c) const
    {
        VirtualBox const& b = c.box;
        // The flag comes first, then the minimum corner, a slash and the maximum corner, each as
        // x, y, z. An active box from 0 0 0 to 100 200 300 gives "SetVirtualBox 1 0 0 0 / 100 200
        // 300".
        return Joined({"SetVirtualBox", b.active ? "1" : "0", Number(b.min.x), Number(b.min.y), Number(b.min.z), "/",
                       Number(b.max.x), Number(b.max.y), Number(b.max.z)});
    }
};

} // namespace

// Builds a command that sets the two targets of one output; an empty target means that this one
// stays as it is. A channel below 0 or from OUTPUTS upwards is not reported: the command comes
// back without any target set, and its text is the bare name.
Commands::SetDOutTargets Commands::SetDOutTargets::Channel(int channel, std::optional<DOutTargetState> reset,
                                                           std::optional<DOutTargetState> error)
{
    SetDOutTargets command;
    // The sign is tested before the cast, so the comparison with OUTPUTS is between unsigned
    // values and the index is known to lie within both arrays.
    if (channel >= 0 && static_cast<std::size_t>(channel) < OUTPUTS) {
        command.reset[static_cast<std::size_t>(channel)] = reset;
        command.error[static_cast<std::size_t>(channel)] = error;
    }
    return command;
}

// CommandTextOf has no members, so a temporary one is enough for each call. The text is a new
// string that does not refer to the command. std::visit throws std::bad_variant_access if the
// variant holds no value, which can only happen after an exception while it was being assigned.
std::string CommandText(RobotCommand const& command) { return std::visit(CommandTextOf{}, command); }

} // namespace Corvane
