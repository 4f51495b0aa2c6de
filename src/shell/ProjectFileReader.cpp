/*
 * Turns the root element of a parsed project file into settings: names, programs and apps go to
 * the project values, robot, I/O and connection settings to the project target. Read calls the
 * section readers in a fixed order, since the robot must be known and initialised before the
 * sections that build on it. A bad robot or external axis ends the read and puts the process into
 * serious failure; other gaps are mostly logged and passed over. Readers that change
 * ProjectSettings fetch a copy from the target, alter their part and store the whole again, so
 * they must run one after another to keep each other's changes.
 */
#include "shell/ProjectFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <sstream>

#include <tinyxml2.h>

#include "shell/ProjectXml.h"
#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "foundation/StringUtils.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/ProjectSettings.h"

namespace Corvane::Shell {

using tinyxml2::XMLElement;
using namespace ProjectXml;

namespace {

void Info(std::string const& text) { Log::addInfo(text); }

// The robot file of a robot type, relative to "Data/Robots".
std::string RobotFileName(std::string const& type) { return type + "/" + StringUtils::SplitGetLast(type, "/") + ".xml"; }

// The pieces of text between blanks (runs of blanks count as one).
std::vector<std::string> SplitAtBlanks(std::string const& text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        // Only the space character separates; a tab stays inside its piece. The text "0  90 "
        // gives the pieces "0" and "90", as the second blank finds an empty piece and adds
        // nothing.
        if (c == ' ') {
            if (!piece.empty()) {
                pieces.push_back(piece);
                piece.clear();
            }
        } else {
            piece += c;
        }
    }
    // The last piece has no blank behind it to store it, so it is added here. Empty or all-blank
    // text gives an empty list.
    if (!piece.empty()) {
        pieces.push_back(piece);
    }
    return pieces;
}

// The channel of a DOut, DIn or GlobalSignals entry; nothing without a
// Number or outside 0..count-1.
std::optional<std::size_t> Channel(XMLElement const& entry, std::size_t count)
{
    std::optional<long> const number = QueryDecimal(entry, "Number");
    // The lower bound is tested before the cast to an unsigned type, where a negative number would
    // turn into a huge index. With a count of 64, for example, 63 is the last number accepted.
    if (!number || *number < 0 || *number >= static_cast<long>(count)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*number);
}

// The Name of a DOut, DIn or GlobalSignals entry; empty with a warning when
// it is missing.
std::string EntryName(XMLElement const& entry, char const* line)
{
    if (std::optional<std::string> name = QueryText(entry, "Name")) {
        return *name;
    }
    Log::instance().addInternal(
        Logging::WARN, "Project: Attribute \"Name\" not found in line %s of project file! Name left empty.", line);
    return {};
}

} // namespace

// The root is the folder that contains "Data/Robots"; ReadRobot checks the robot type against it.
// What is read lands in the caller's target and values, not in a result object.
ProjectFileReader::ProjectFileReader(ProjectTarget& target, ProjectValues& values, ProcessState& process,
                                     std::filesystem::path root)
    : m_Target(target), m_Values(values), m_Process(process), m_Root(std::move(root))
{
}

// Gives the error exits one form: log the message, enter serious failure with the short reason,
// and hand the result back so that the caller can return it in the same statement.
ReadResult ProjectFileReader::Fail(ProcessState& process, ReadResult result, Logging::LogLevel level,
                                   std::string const& message, char const* reason)
{
    Log::instance().addInternal(level, message);
    process.EnterSeriousFailure(reason);
    return result;
}

// Returns the first failing section's result. Nothing is rolled back then: the info names, for
// instance, are stored before the robot is checked and stay stored when that check fails.
ReadResult ProjectFileReader::Read(XMLElement const& root)
{
    // The info is optional, and an attribute that is not there leaves the value already held.
    if (XMLElement const* info = root.FirstChildElement("Info")) {
        if (auto name = QueryText(*info, "Name")) {
            m_Values.infoName = *name;
        }
        if (auto author = QueryText(*info, "Author")) {
            m_Values.infoAuthor = *author;
        }
    }

    // Comes before everything that touches the robot, because it stores the name and type that
    // InitRobot is given below and fills the home position.
    if (ReadResult const result = ReadRobot(root); result != READ_OK) {
        return result;
    }
    ReadProgram(root);

    // Cleared first so that reading a file without a VirtualBox does not reuse the limits of an
    // earlier read.
    m_Box = {};
    if (XMLElement const* box = root.FirstChildElement("VirtualBox")) {
        // The same fallback stands in the query and in value_or, so a limit is 0 whichever of the
        // two supplies it.
        m_Box.xMin = QueryFloat(*box, "xMin", 0.0F).value_or(0.0F);
        m_Box.xMax = QueryFloat(*box, "xMax", 0.0F).value_or(0.0F);
        m_Box.yMin = QueryFloat(*box, "yMin", 0.0F).value_or(0.0F);
        m_Box.yMax = QueryFloat(*box, "yMax", 0.0F).value_or(0.0F);
        m_Box.zMin = QueryFloat(*box, "zMin", 0.0F).value_or(0.0F);
        m_Box.zMax = QueryFloat(*box, "zMax", 0.0F).value_or(0.0F);
        m_Box.active = QueryTrueText(*box, "active").value_or(false);
    }

    // Fetched from the target again because ReadRobot has just stored the robot's name and type
    // there.
    ProjectSettings const settings = m_Target.GetProjectSettings();
    m_Target.InitRobot(settings.robotName, settings.robotType, RobotFileName(settings.robotType));
    // Set after InitRobot, and only when the file gave at least one value; otherwise the target's
    // home position is not touched from here.
    if (m_HomePos) {
        m_Target.SetHomePos(*m_HomePos);
    }
    // Called even when the file has no VirtualBox, so the target then receives the cleared box
    // rather than keeping an older one.
    m_Target.SetVirtualBox(m_Box);

    // A failure here comes after the robot was initialised and skips all later sections, from the
    // DIO modules to the apps.
    if (ReadResult const result = ReadExternalAxes(root); result != READ_OK) {
        return result;
    }
    ReadDIOModules(root);
    ReadOutputsAndInputs(root);
    ReadPLCInterface(root);
    ReadReferencing(root);
    ReadPLCTriggers(root);
    ReadOperationModes(root);
    ReadCameras(root);
    // Must follow ReadPLCInterface, as it prints the settings that reader stored in the target.
    LogPLCSummary();
    // Without an Environment element ReadApps is not called either, so the app list in the values
    // stays as it was instead of being cleared.
    if (XMLElement const* environment = root.FirstChildElement("Environment")) {
        ReadEnvironment(*environment);
        // The app list belongs to the environment's settings, though it
        // stands beside it in the file.
        ReadApps(root.FirstChildElement("Apps"));
    }
    return READ_OK;
}

// Checks the name and the type before it stores anything in the target, so a failing robot line
// leaves the previous project settings in place.
ReadResult ProjectFileReader::ReadRobot(XMLElement const& root)
{
    XMLElement const* robot = root.FirstChildElement("Robot");
    if (robot == nullptr) {
        return Fail(READ_NO_ROBOT, Logging::FATAL, "Project: Line \"Robot\" not found in project file!",
                    "7 .prj file not complete");
    }
    std::optional<std::string> const name = QueryText(*robot, "Name");
    if (!name) {
        return Fail(READ_NO_ROBOT_NAME, Logging::FATAL,
                    "Project: Attribute \"Name\" not found in line Robot of project file!", "8 .prj file not complete");
    }
    std::optional<std::string> const type = QueryName(*robot, "Type");
    if (!type) {
        return Fail(READ_NO_TYPE, Logging::FATAL,
                    "Project: Attribute \"Type\" not found in line Robot of project file!", "9 .prj file not complete");
    }
    // The type names the robot's folder below "Data/Robots" and its file in it.
    // (A file that is not there yet is the robot master's to report.)
    if (Foundation::ResolveInside(m_Root / "Data/Robots", RobotFileName(*type)).status ==
        Foundation::Containment::Outside) {
        // A type that leads out of the directory gets the same result and reason as a missing one.
        // With "../../x", for example, the file would be x/x.xml in the root folder, two levels
        // above the robots.
        return Fail(READ_NO_TYPE, Logging::FATAL,
                    "Project: Robot type \"" + *type + "\" does not name a file in the robot directory!",
                    "9 .prj file not complete");
    }
    std::optional<std::string> tool = QueryText(*robot, "Tool");
    // Unlike the name and the type, the tool may be missing: the gripper name is then empty and
    // the read goes on.
    if (!tool) {
        Log::addWarn("Project: Attribute \"Tool\" not found - gripper not available!");
        tool = std::string();
    }

    // Forgets the position of an earlier read, so Read cannot apply it to a robot whose file has
    // no Homepos.
    m_HomePos.reset();
    if (std::optional<std::string> const homepos = QueryText(*robot, "Homepos")) {
        std::vector<std::string> const pieces = SplitAtBlanks(*homepos);
        // Values after the ninth are ignored, and joints without a value stay 0. The text "0 10
        // 20" gives a count of 3 and the joints 0, 10, 20 and six zeros.
        std::size_t const count = std::min<std::size_t>(pieces.size(), 9);
        std::array<double, 9> joints{};
        for (std::size_t i = 0; i < count; ++i) {
            float const value = std::strtof(pieces[i].c_str(), nullptr);
            // strtof accepts words such as "nan" and "inf" and returns infinity for a number too
            // large for a float, such as "1e99". These must not become joint positions, so the
            // joint keeps its initial 0.
            if (std::isfinite(value)) {
                joints[i] = value;
            } else {
                Log::instance().addInternal(
                    Logging::WARN, "Project: Home position value \"%s\" is not a finite number, 0 used!", pieces[i]);
            }
        }
        Log::instance().addInternal(
            Logging::INFO, "Project: Read %d home position values: %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f",
            static_cast<int>(count), joints[0], joints[1], joints[2], joints[3], joints[4], joints[5], joints[6],
            joints[7], joints[8]);
        // An empty or all-blank Homepos counts as none. Without this test it would send the
        // robot's home position to nine zeros.
        if (count > 0) {
            m_HomePos = joints;
        }
    }

    // Works on a copy of the current settings and replaces three fields, so the rest of the
    // settings survives the store.
    ProjectSettings settings = m_Target.GetProjectSettings();
    settings.robotName = *name;
    settings.robotType = *type;
    settings.robotGripper = *tool;
    m_Target.SetProjectSettings(settings);
    Info("");
    Info("*************************** ROBOT TYPE "
         "******************************************************************");
    Log::instance().addInternal(Logging::INFO, "Project:    robotName: %s, robotType: %s, gripper: %s", *name, *type,
                                *tool);
    return READ_OK;
}

// The section is optional. Without it the program files, override and repeat flag in the values
// stay as they are, whereas a Program line that lacks a file attribute clears that file's name.
void ProjectFileReader::ReadProgram(XMLElement const& root)
{
    XMLElement const* program = root.FirstChildElement("Program");
    if (program == nullptr) {
        Log::addWarn("Project: Line \"Program\" not found in project file!");
        return;
    }
    if (auto file = QueryName(*program, "File")) {
        m_Values.robotProgramFile = *file;
    } else {
        Log::addWarn("Project: Attribute \"File\" not found in line Program of project file!");
        m_Values.robotProgramFile.clear();
    }
    // -1 marks an override that could not be read, which is why every number down from -1 takes
    // the warning branch and keeps the stored override.
    float const override = QueryFloat(*program, "Override", -1.0F).value_or(-1.0F);
    if (override <= -1.0F) {
        Log::addWarn("Project: Attribute \"Override\" not found in line Program of project file!");
    } else {
        // Limits the override to a percentage: 150 becomes 100 and -0.5 becomes 0.
        m_Values.overridePercent = std::clamp(override, 0.0F, 100.0F);
    }
    m_Values.repeat = QueryBool(*program, "Repeat").value_or(false);
    // Any DefaultState other than 0 switches the stop on error on; a missing attribute counts as 0
    // and switches it off.
    m_Target.SetMainStopOnError(QueryIntAttribOrDefault(*program, "DefaultState", 0) != 0);
    Log::instance().addInternal(Logging::INFO,
                                m_Values.repeat ? "Project: Program:       %s  override %.1lf  mode: repeat"
                                                : "Project: Program:       %s  override %.1lf  mode: single play",
                                m_Values.robotProgramFile, static_cast<double>(m_Values.overridePercent));
    // The logic program is handled apart from the main program, so either can be set without the
    // other.
    if (auto logic = QueryName(*program, "FileLogic")) {
        m_Values.logicProgramFile = *logic;
    } else {
        Log::addWarn("Project: Attribute \"FileLogic\" not found in line Program of project file!");
        m_Values.logicProgramFile.clear();
    }
    Log::instance().addInternal(Logging::INFO, "Project: Logic program: %s", m_Values.logicProgramFile);
    Info("");
}

// Hands each axis to the target as soon as it is read. If a later one has no type, the axes before
// it have already been set when the failure is returned.
ReadResult ProjectFileReader::ReadExternalAxes(XMLElement const& root)
{
    XMLElement const* element = root.FirstChildElement("ExternalAxis");
    // Having no external axis is normal: the loop does not run and the result is READ_OK.
    if (element == nullptr) {
        Info("Project: No external axis found in project file!");
    }
    for (; element != nullptr; element = element->NextSiblingElement("ExternalAxis")) {
        std::optional<std::string> const type = QueryName(*element, "Type");
        // The type is the one attribute without a fallback, so its absence ends the whole read and
        // not just this axis.
        if (!type) {
            return Fail(READ_NO_TYPE, Logging::FATAL,
                        "Project: Attribute \"Type\" not found in line \"ExternalAxis\" of project file!",
                        "10 .prj file not complete");
        }
        using Axis = Hardware::ExternalAxis;
        Axis axis;
        axis.Type = *type;
        axis.Number = QueryIntAttribOrDefault(*element, "Number", 0);
        // Upper and lower case are treated alike, and any text other than "velocity" selects
        // position mode, as does a missing attribute.
        axis.MotionMode = StringUtils::ToLower(QueryText(*element, "MotionMode").value_or("position")) == "velocity"
            ? Axis::JointMode::Velocity
            : Axis::JointMode::Position;
        axis.Kinematic = Axis::KinematicFromString(QueryText(*element, "Kinematic").value_or("Dependent"));
        axis.Id = QueryIntAttribOrDefault(*element, "ID", 0);
        // From here on missing numbers get neutral values: 0 for scale, speeds and offsets, -1000
        // to 1000 for the range, and 1 for the direction so that it is not reversed.
        axis.GearScale = QueryDouble(*element, "GearScale", 0.0).value_or(0.0);
        axis.Min = QueryDouble(*element, "Min", -1000.0).value_or(-1000.0);
        axis.Max = QueryDouble(*element, "Max", 1000.0).value_or(1000.0);
        axis.VelMax = QueryDouble(*element, "VelMax", 0.0).value_or(0.0);
        axis.Acc = QueryDouble(*element, "Acc", 0.0).value_or(0.0);
        axis.AccInc = QueryDouble(*element, "AccInc", 0.0).value_or(0.0);
        axis.DirectionAngleToY = QueryIntAttribOrDefault(*element, "DirectionAngleToY", 0);
        axis.lz0 = QueryDouble(*element, "lz0", 0.0).value_or(0.0);
        axis.Direction = QueryDouble(*element, "Dir", 1.0).value_or(1.0);
        axis.Offset = QueryDouble(*element, "Offset", 0.0).value_or(0.0);
        m_Target.SetExternalAxis(axis);
    }
    Info("");
    Info("");
    return READ_OK;
}

void ProjectFileReader::ReadDIOModules(XMLElement const& root)
{
    XMLElement const* element = root.FirstChildElement("DIOModule");
    if (element == nullptr) {
        Log::addWarn("Project: Line \"DIOModule\" not found in project file!");
    }
    // With no module the pointer is null and the loop ends at once, so the warning above needs no
    // return.
    for (; element != nullptr; element = element->NextSiblingElement("DIOModule")) {
        int const id = QueryIntAttribOrDefault(*element, "ID", -1);
        // -1 stands for a missing ID, and other negative IDs are refused with it. Only this module
        // is skipped; the ones after it are still initialised.
        if (id < 0) {
            Log::addError("Project: CAN ID not found in DIOModule tag!");
            continue;
        }
        m_Target.InitDIOModule(id);
    }
}

// Channels the file does not mention keep their names. If a number appears twice, the later
// entry's name wins.
void ProjectFileReader::ReadOutputsAndInputs(XMLElement const& root)
{
    for (XMLElement const* out = root.FirstChildElement("DOut"); out != nullptr;
         out = out->NextSiblingElement("DOut")) {
        std::optional<std::size_t> const channel = Channel(*out, ProjectValues::IO_CHANNELS);
        // An entry without a usable number is skipped silently. The check must come first, as the
        // channel indexes the name array directly below.
        if (!channel) {
            continue;
        }
        // Stored even when the attribute is missing, so such an entry empties the channel's former
        // name.
        m_Values.outputNames[*channel] = EntryName(*out, "DOut");
        int const n = static_cast<int>(*channel);
        // The states are passed on only if given; otherwise the target's setting for this output
        // is left alone, unlike the name.
        if (auto reset = QueryText(*out, "ResetState")) {
            m_Target.SetOutputResetState(n, OutputTargetStateFromString(*reset));
        }
        if (auto error = QueryText(*out, "ErrorState")) {
            m_Target.SetOutputErrorState(n, OutputTargetStateFromString(*error));
        }
    }
    for (XMLElement const* in = root.FirstChildElement("DIn"); in != nullptr; in = in->NextSiblingElement("DIn")) {
        // Inputs follow the same channel rule as outputs but carry only a name, so nothing goes to
        // the target for them.
        if (std::optional<std::size_t> const channel = Channel(*in, ProjectValues::IO_CHANNELS)) {
            m_Values.inputNames[*channel] = EntryName(*in, "DIn");
        }
    }
}

void ProjectFileReader::ReadPLCInterface(XMLElement const& root)
{
    XMLElement const* plcElement = root.FirstChildElement("PLCInterface");
    // Returns before the settings are fetched, so whatever PLC settings the target holds stay
    // unchanged, including the active flag.
    if (plcElement == nullptr) {
        Log::addWarn("Project: Line \"PLCInterface\" not found in project file! PLCInterface is not active!");
        return;
    }
    ProjectSettings state = m_Target.GetProjectSettings();
    ProjectSettings::PLCInterface& plc = state.plc;
    // Must be read before the three blocks below, each of which may take the flag back to false.
    plc.Active = QueryBool(*plcElement, "Active").value_or(false);
    plc.AutoConnect = QueryBool(*plcElement, "AutoConnect").value_or(false);

    // Gives -1 for a signal the file does not assign. The number is not checked against the
    // channel count here.
    auto const channel = [](XMLElement const& element, char const* name) {
        return QueryIntAttribOrDefault(element, name, -1);
    };
    // The input, output and sequence elements are looked up beside PLCInterface, not inside it. If
    // one is missing the interface becomes inactive even with Active set in the file, yet the
    // others are still read and stored.
    if (XMLElement const* in = root.FirstChildElement("PLCInterfaceIn")) {
        plc.RequestReferenceNumber = channel(*in, "RequestReferenceNumber");
        plc.EnableNumber = channel(*in, "EnableNumber");
        plc.PlayNumber = channel(*in, "PlayNumber");
        plc.PauseNumber = channel(*in, "PauseNumber");
        plc.StartMissionNumber = channel(*in, "StartMissionNumber");
        plc.ShutdownNumber = channel(*in, "ShutdownNumber");
        plc.AltStartNumber = channel(*in, "AltStartNumber");
        plc.AltStopNumber = channel(*in, "AltStopNumber");
        plc.AddJointNumber = channel(*in, "AddJointNumber");
        plc.AddLinearNumber = channel(*in, "AddLinearNumber");
    } else {
        Log::addWarn("Project: Line \"PLCInterfaceIn\" not found in project file! PLCInterface is not active!");
        // Only the flag changes; the input numbers keep what the target's settings held before.
        plc.Active = false;
    }
    if (XMLElement const* out = root.FirstChildElement("PLCInterfaceOut")) {
        plc.NoFaultNumber = channel(*out, "NoFaultNumber");
        plc.RobotIsReferenced = channel(*out, "RobotIsReferenced");
        plc.MissionRunningNumber = channel(*out, "MissionRunningNumber");
        plc.FaultNumber = channel(*out, "FaultNumber");
        plc.ProgramNotRunningNumber = channel(*out, "ProgramNotRunningNumber");
        plc.ProgramRunningNumber = channel(*out, "ProgramRunningNumber");
    } else {
        Log::addWarn("Project: Line \"PLCInterfaceOut\" not found in project file! PLCInterface is not active!");
        plc.Active = false;
    }
    if (XMLElement const* sequence = root.FirstChildElement("PLCInterfaceRefSequence")) {
        // The attribute names end in the joint's index counted from 0: for i = 3 they are
        // "JointToRef3" and "RefDelay3". A missing joint entry becomes -1 and a missing delay 5.
        for (std::size_t i = 0; i < state.jointToRef.size(); ++i) {
            std::string const index = std::to_string(i);
            state.jointToRef[i] = QueryIntAttribOrDefault(*sequence, ("JointToRef" + index).c_str(), -1);
            state.refDelay[i] = QueryIntAttribOrDefault(*sequence, ("RefDelay" + index).c_str(), 5);
        }
    } else {
        Log::addWarn(
            "Project: Line \"PLCInterfaceRefSequence\" not found in project file! PLCInterface is not active!");
        plc.Active = false;
    }
    // Stores all changes in one go, so the target never sees the interface with its flag set but
    // its channels not yet read.
    m_Target.SetProjectSettings(state);
}

void ProjectFileReader::ReadReferencing(XMLElement const& root)
{
    XMLElement const* referencing = root.FirstChildElement("Referencing");
    // Optional without a warning; the target's referencing settings are then not touched.
    if (referencing == nullptr) {
        return;
    }
    // The two flags have opposite fallbacks: the reset before referencing is on unless switched
    // off, while the program after referencing runs only if the file asks for it.
    bool const resetBeforeRefAll = QueryBool(*referencing, "ResetBeforeRefAll").value_or(true);
    std::optional<std::string> program = QueryText(*referencing, "Program");
    if (!program) {
        Log::addWarn("Project: Attribute \"Program\" not found in line Referencing of project file! No referencing "
                     "program set.");
        // The empty name is passed on below, so a Referencing line without a program replaces one
        // set earlier.
        program = std::string();
    }
    bool const afterRefAll = QueryBool(*referencing, "ProgramAfterRefAll").value_or(false);
    m_Target.SetResetBeforeRefAll(resetBeforeRefAll);
    m_Target.SetReferencingProgram(*program, afterRefAll);
    Log::instance().addInternal(
        Logging::INFO, "Project: Referencing: reset before ref all: %d, program after ref all: %d, program: \"%s\"",
        resetBeforeRefAll ? 1 : 0, afterRefAll ? 1 : 0, *program);
}

// Collects all parts of a trigger before adding it. A faulty part does not skip the entry but
// makes it inactive, so it is still handed to the target and the following triggers are read as
// usual.
void ProjectFileReader::ReadPLCTriggers(XMLElement const& root)
{
    for (XMLElement const* element = root.FirstChildElement("PLCTrigger"); element != nullptr;
         element = element->NextSiblingElement("PLCTrigger")) {
        using Trigger = PLCTrigger::PLCInterfaceTrigger;
        // A trigger is active unless the file says otherwise. The checks below only ever clear the
        // flag, so their order does not matter and a later good attribute cannot undo an earlier
        // fault.
        bool active = QueryBool(*element, "Active").value_or(true);
        Trigger::SignalType signalType = Trigger::DIn;
        int channel = -1;
        Trigger::TargetType targetType = Trigger::Program;
        std::string fileName;

        bool const hasDIn = element->Attribute("DIn") != nullptr;
        bool const hasGSig = element->Attribute("GSig") != nullptr;
        // With both signals given there is no telling which is meant, so neither is read and the
        // channel stays -1. It also stays -1 when both are missing.
        if (hasDIn && hasGSig) {
            Log::addError("Error in Project: PLCTrigger defines both DIn and GSig! Disabling trigger.");
            active = false;
        } else if (hasDIn) {
            channel = QueryIntAttribOrDefault(*element, "DIn", -1);
        } else if (hasGSig) {
            signalType = Trigger::GSig;
            channel = QueryIntAttribOrDefault(*element, "GSig", -1);
        }

        // The comparison ignores case. "program" needs no branch of its own because the target
        // type already starts as Program.
        if (std::optional<std::string> const type = QueryText(*element, "Type")) {
            std::string const lower = StringUtils::ToLower(*type);
            if (lower == "mission") {
                targetType = Trigger::Mission;
            } else if (lower != "program") {
                Log::addError("Error in Project: PLCTrigger type is invalid! Disabling trigger.");
                active = false;
            }
        } else {
            Log::addWarn("Error in Project: PLCTrigger type not defined! Disabling trigger.");
            active = false;
        }

        // The file name is taken as written; whether such a program exists is not looked up here.
        if (std::optional<std::string> name = QueryText(*element, "Name")) {
            fileName = std::move(*name);
        } else {
            Log::addWarn("Error in Project: PLCTrigger program not defined! Disabling trigger.");
            active = false;
        }

        // The record checks itself (an invalid one is inactive); one bad
        // trigger must not stop the start-up either way.
        Trigger const trigger(active, signalType, channel, targetType, std::move(fileName));
        try {
            m_Target.AddPLCTrigger(trigger);
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "Error in Project: PLCTrigger (%s) not added: %s",
                                        trigger.ToString(), std::string(e.what()));
        }
    }

    // Read back from the target rather than collected in the loop, so the log shows the triggers
    // it really holds and leaves out those it refused by throwing.
    std::vector<PLCTrigger::PLCInterfaceTrigger> const triggers = m_Target.GetPLCTriggers();
    Log::instance().addInternal(Logging::INFO, "Project: %d PLC triggers loaded:", static_cast<int>(triggers.size()));
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        Log::instance().addInternal(Logging::INFO, "   Trigger %d: %s", static_cast<int>(i), triggers[i].ToString());
    }
}

// Overwrites only the attributes found in the file: each missing one is logged and keeps the value
// from the target's settings. The PLC interface differs here, as its missing channels become -1.
void ProjectFileReader::ReadOperationModes(XMLElement const& root)
{
    XMLElement const* modes = root.FirstChildElement("OperationModes");
    if (modes == nullptr) {
        Log::addWarn("Project: Line \"OperationModes\" not found in project file! OperationModes is not active!");
        return;
    }
    ProjectSettings project = m_Target.GetProjectSettings();
    ProjectSettings::OperationModes& settings = project.operationModes;
    auto const missing = [](char const* name) {
        Log::instance().addInternal(Logging::WARN,
                                    "RobotMaster: attribute \"%s\" not found in line \"OperationModes\" of robot ini "
                                    "file!",
                                    name);
    };
    // The query returns nothing for a missing attribute, so the else branch is reached then and
    // the fallback number is not stored.
    if (auto velocity = QueryFloat(*modes, "ManualMaxVelMMPerSec", 0.0F)) {
        settings.ManualMaxVelMMPerSec = *velocity;
    } else {
        missing("ManualMaxVelMMPerSec");
    }
    if (auto input = QueryInt(*modes, "DInOpModeAuto", -1)) {
        settings.DInOpModeAuto = *input;
    } else {
        missing("DInOpModeAuto");
    }
    if (auto input = QueryInt(*modes, "DInEnableMotionInManualMode", -1)) {
        settings.DInEnableMotionInManualMode = *input;
    } else {
        missing("DInEnableMotionInManualMode");
    }
    // Presence is tested separately so that a missing attribute keeps the current flag, while one
    // that is there but cannot be read as a bool switches the modes off.
    if (modes->Attribute("Active") != nullptr) {
        settings.Active = QueryBool(*modes, "Active").value_or(false);
    } else {
        missing("Active");
    }
    m_Target.SetProjectSettings(project);
}

void ProjectFileReader::ReadCameras(XMLElement const& root)
{
    // The element is passed on whole, since its contents are parsed by the target. Without it the
    // target is not called at all.
    if (XMLElement const* cameras = root.FirstChildElement("Cameras")) {
        m_Target.ReadCameras(*cameras);
    } else {
        Log::addWarn("Project: Line \"Cameras\" not found in project file! Cameras not active!");
    }
}

// Prints what the target holds, not what the file says, so it is also correct when the PLC section
// was missing and older settings are still in force.
void ProjectFileReader::LogPLCSummary() const
{
    ProjectSettings const state = m_Target.GetProjectSettings();
    ProjectSettings::PLCInterface const& plc = state.plc;
    Log& log = Log::instance();
    log.addInternal(Logging::INFO, "PLC-Interface: Active = %d", plc.Active ? 1 : 0);
    log.addInternal(Logging::INFO, "PLC-Interface: Inputs:  Enable=%d, Reference=%d, Play=%d, Pause=%d",
                    plc.EnableNumber, plc.RequestReferenceNumber, plc.PlayNumber, plc.PauseNumber);
    log.addInternal(Logging::INFO, "PLC-Interface: Inputs: AltStart=%d, AltStop=%d", plc.AltStartNumber,
                    plc.AltStopNumber);
    log.addInternal(Logging::INFO, "PLC-Interface, Inputs: AddJointCmd=%d, AddLinearCmd=%d, StartPltfMission=%d",
                    plc.AddJointNumber, plc.AddLinearNumber, plc.StartMissionNumber);
    log.addInternal(Logging::INFO,
                    "PLC-Interface: Outputs: Fault=%d, NoFault=%d, Running=%d, NotRunning=%d, Referenced=%d",
                    plc.FaultNumber, plc.NoFaultNumber, plc.ProgramRunningNumber, plc.ProgramNotRunningNumber,
                    plc.RobotIsReferenced);
    log.addInternal(Logging::INFO, "PLC-Interface: Outputs: PltfMissionRunning=%d", plc.MissionRunningNumber);
    // The text has nine fixed places here and for the delays below. Both arrays must have at least
    // nine entries, and a change of their size has to be followed in these two lines.
    auto const& j = state.jointToRef;
    log.addInternal(Logging::INFO, "PLC-Interface: RefSequence: %d %d %d %d %d %d %d %d %d", j[0], j[1], j[2], j[3],
                    j[4], j[5], j[6], j[7], j[8]);
    auto const& d = state.refDelay;
    log.addInternal(Logging::INFO, "PLC-Interface: RefDelay: %d %d %d %d %d %d %d %d %d", d[0], d[1], d[2], d[3], d[4],
                    d[5], d[6], d[7], d[8]);
}

void ProjectFileReader::ReadEnvironment(XMLElement const& environment)
{
    for (XMLElement const* signal = environment.FirstChildElement("GlobalSignals"); signal != nullptr;
         signal = signal->NextSiblingElement("GlobalSignals")) {
        // Uses its own channel count, not that of the inputs and outputs; entries outside it are
        // skipped without a message.
        if (std::optional<std::size_t> const channel = Channel(*signal, ProjectValues::GLOBAL_SIGNALS)) {
            m_Values.globalSignalNames[*channel] = EntryName(*signal, "GlobalSignals");
        }
    }
    if (XMLElement const* interaction = environment.FirstChildElement("InteractionElements")) {
        // The stored choice is replaced only if the attribute gives a value.
        if (auto show = QueryBool(*interaction, "GripperButton")) {
            m_Values.showGripperButtons = *show;
        }
    }
    if (XMLElement const* plate = environment.FirstChildElement("GroundPlate")) {
        // The current limit serves as its own fallback, so a plate line that names only xMin
        // changes that side and leaves the other three.
        m_Values.groundPlateXMin =
            QueryDouble(*plate, "xMin", m_Values.groundPlateXMin).value_or(m_Values.groundPlateXMin);
        m_Values.groundPlateXMax =
            QueryDouble(*plate, "xMax", m_Values.groundPlateXMax).value_or(m_Values.groundPlateXMax);
        m_Values.groundPlateYMin =
            QueryDouble(*plate, "yMin", m_Values.groundPlateYMin).value_or(m_Values.groundPlateYMin);
        m_Values.groundPlateYMax =
            QueryDouble(*plate, "yMax", m_Values.groundPlateYMax).value_or(m_Values.groundPlateYMax);
    } else {
        Log::addWarn("Project: Line \"GroundPlate\" not found in project file! Wrong values may get set when saving!");
    }
    // Without the element the server's flag, port and connection limit are not touched here,
    // whatever they were.
    if (XMLElement const* modbus = environment.FirstChildElement("ModbusServer")) {
        ReadModbusServer(*modbus);
    } else {
        Log::addWarn("Project: Line \"ModbusServer\" not found in project file! ModbusServer not active!");
    }
    if (XMLElement const* cloud = environment.FirstChildElement("Cloud")) {
        ReadCloud(*cloud);
    } else {
        Log::addWarn("Project: Line \"Cloud\" not found in project file! Cloud connection is disabled!");
    }
}

void ProjectFileReader::ReadModbusServer(XMLElement const& modbus)
{
    // A missing Active keeps the stored flag, while the port and connection limit below always get
    // a value.
    if (auto active = QueryTrueText(modbus, "Active")) {
        m_Values.modbusServerEnabled = *active;
    }
    // Passed on even when the server is not enabled, so the target knows the settings in either
    // case. 502 is the standard port of Modbus TCP.
    m_Target.SetModbusPort(QueryIntAttribOrDefault(modbus, "Port", 502));
    m_Target.SetModbusMaxConnections(QueryIntAttribOrDefault(modbus, "MaxConnections", 5));
    Info(m_Values.modbusServerEnabled ? "Project: ModbusServer enabled" : "Project: ModbusServer not enabled");
}

void ProjectFileReader::ReadCloud(XMLElement const& cloud)
{
    auto credentials = QueryText(cloud, "Credentials");
    auto clientId = QueryText(cloud, "ClientID");
    auto robotName = QueryText(cloud, "RobotName");
    auto robotOwner = QueryText(cloud, "RobotOwner");
    // These four belong together: if one is missing, nothing is passed to the target. An attribute
    // that is present but empty is not caught by this test.
    if (!credentials || !clientId || !robotName || !robotOwner) {
        Log::addError("Project: Line \"Cloud\" is incomplete! Cloud connection is disabled!");
        return;
    }
    CloudSettings settings;
    // A complete line without Active is still handed over, but as a disabled connection.
    settings.enabled = QueryTrueText(cloud, "Active").value_or(false);
    settings.credentials = *credentials;
    settings.clientId = *clientId;
    settings.robotName = *robotName;
    settings.robotOwner = *robotOwner;
    // These four are optional and become empty text when missing, which the log condition below
    // relies on for the broker and the CA file.
    settings.cameraEnvironment = QueryText(cloud, "CameraEnvironmentName").value_or("");
    settings.cameraWorkarea = QueryText(cloud, "CameraWorkareaName").value_or("");
    settings.broker = QueryText(cloud, "Broker").value_or("");
    settings.caFile = QueryText(cloud, "CAFile").value_or("");
    // The credentials are left out of this line; keep them out when adding fields to it.
    Log::instance().addInternal(Logging::INFO,
                                "Project: Cloud connection: enabled='%s', clientID='%s', robotName='%s', "
                                "robotOwner='%s', cam environment='%s', cam workarea='%s'",
                                std::string(settings.enabled ? "true" : "false"), settings.clientId, settings.robotName,
                                settings.robotOwner, settings.cameraEnvironment, settings.cameraWorkarea);
    // Logged only if at least one of the two is set, so files that leave both to their defaults
    // give no extra line.
    if (!settings.broker.empty() || !settings.caFile.empty()) {
        Log::instance().addInternal(Logging::INFO, "Project: Cloud broker='%s', CA file='%s'", settings.broker,
                                    settings.caFile);
    }
    m_Target.ConfigureCloud(settings);
}

void ProjectFileReader::ReadApps(XMLElement const* apps)
{
    // Cleared before the null check: a missing Apps element thus gives an empty list, and apps no
    // longer in the file do not linger from an earlier read.
    m_Values.apps.clear();
    if (apps == nullptr) {
        Log::addWarn("Project: Line \"Apps\" not found in project file! Apps are disabled!");
        return;
    }
    for (XMLElement const* app = apps->FirstChildElement("App"); app != nullptr; app = app->NextSiblingElement("App")) {
        std::optional<std::string> const name = QueryText(*app, "Name");
        // The name is the key of the list, so an entry without one cannot be stored and is
        // skipped.
        if (!name) {
            continue;
        }
        // Both flags are off unless the file turns them on. If a name appears twice, the later
        // entry replaces the earlier one completely.
        m_Values.apps[*name] = {QueryBool(*app, "Enabled").value_or(false),
                                QueryBool(*app, "Splitscreen").value_or(false)};
    }
}

} // namespace Corvane::Shell
