/*
 * Carries the controller's settings into an already parsed project file, in memory. Apply takes
 * one RobotProject and hands it to the robot-related writers in file order; five of them return
 * the last element they placed, and the next one continues behind it. Cameras, environment and
 * apps take their data from the target and the stored values and find their own places below the
 * root. Single elements are mostly updated where they stand, while most repeated ones are removed
 * and built anew from the current settings. Blank and stray text is dropped at the end, after
 * which the caller can print the document.
 */
#include "shell/ProjectFileWriter.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include <tinyxml2.h>

#include "shell/ProjectXml.h"
#include "foundation/Log.h"
#include "robotmaster/ProjectSettings.h"

namespace Corvane::Shell {

using tinyxml2::XMLElement;
using namespace ProjectXml;

namespace {

// Two spellings are in use, and each attribute keeps its own: Program, VirtualBox, PLCTrigger and
// the Environment section take the capitalised one, PLCInterface, Referencing and Apps the
// lower-case one.
char const* TrueFalse(bool value) { return value ? "True" : "False"; }
char const* LowerTrueFalse(bool value) { return value ? "true" : "false"; }

// The one replay mode that is saved as Repeat="True"; all others become "False", so the file does
// not tell them apart.
constexpr int REPLAY_REPEAT = 1;

// The shortest text that reads back as the same float. The library's own
// float form has eight significant digits, one too few for some values.
void SetFloat(XMLElement& element, char const* name, float value)
{
    // The shortest text of a float takes at most 15 characters (sign, nine digits, point,
    // exponent), so 32 leave ample room. One byte is held back because to_chars writes no
    // terminator.
    std::array<char, 32> text{};
    // to_chars ignores the locale: 0.5 is written with a point even where the process locale uses
    // a comma.
    std::to_chars_result const result = std::to_chars(text.data(), text.data() + text.size() - 1, value);
    *result.ptr = '\0';
    element.SetAttribute(name, text.data());
}

// Drops the text that stands outside the root element. It is no part of
// the project, and the XML library accepts it on reading only in some
// places: written back, text at the end of the file makes the file
// unreadable, and text elsewhere grows by a line at every save.
void RemoveTextOutsideRoot(tinyxml2::XMLDocument& document)
{
    // Remembered so that the warning comes once per save, however many texts are dropped.
    bool removed = false;
    // Walks the document's direct children only; text inside the root element is not visited.
    tinyxml2::XMLNode* node = document.FirstChild();
    while (node != nullptr) {
        // Fetched before the deletion, since a deleted node can no longer be asked for its
        // sibling.
        tinyxml2::XMLNode* const next = node->NextSibling();
        // ToText gives null for elements, comments and declarations, so those stay.
        if (node->ToText() != nullptr) {
            document.DeleteNode(node);
            removed = true;
        }
        node = next;
    }
    if (removed) {
        Log::addWarn("ProjectManager: Text outside the ProjectFile element is not saved");
    }
}

} // namespace

// Both arguments are held by reference and must outlive the writer.
ProjectFileWriter::ProjectFileWriter(ProjectTarget const& target, ProjectValues const& values)
    : m_Target(target), m_Values(values)
{
}

// Runs the writers in the order their elements have in the file. The order matters, because each
// return value is the anchor for the next group.
void ProjectFileWriter::Apply(XMLElement& root) const
{
    // Taken once and passed on, so that all groups describe the same robot project.
    RobotProject const robot = m_Target.GetRobotProject();
    XMLElement* last = WriteRobotAndProgram(root, robot);
    // A group that writes nothing hands its anchor on. Without axes, modules and named or
    // configured signals, last is still the VirtualBox element when WritePLCInterface is called,
    // and a new PLCInterface goes behind that.
    last = WriteExternalAxes(root, last, robot);
    last = WriteDIOModules(root, last, robot);
    last = WriteOutputsAndInputs(root, last, robot);
    last = WritePLCInterface(root, last, robot);
    WriteReferencing(root, last, robot);
    WriteCameras(root);
    WriteEnvironment(root);
    WriteApps(root);
    // Blank texts go first: any still standing at the top level would count as stray text in the
    // next call and bring up its warning.
    ProjectXml::RemoveBlankTexts(*root.GetDocument());
    RemoveTextOutsideRoot(*root.GetDocument());
}

// Updates Info, Robot, Program and VirtualBox and returns the last of them, behind which the
// external axes are placed.
XMLElement* ProjectFileWriter::WriteRobotAndProgram(XMLElement& root, RobotProject const& robotProject) const
{
    XMLElement& info = FindOrCreateFirst(root, "Info");
    info.SetAttribute("Name", m_Values.infoName.c_str());
    info.SetAttribute("Author", m_Values.infoAuthor.c_str());

    // Of the Robot element only the tool is written. Its other attributes, among them the Type and
    // Name that reading requires, keep the values they have in the file.
    XMLElement& robot = FindOrCreateFirst(root, "Robot");
    robot.SetAttribute("Tool", robotProject.configuration->identity.gripperFile.c_str());

    ProgramState const& programs = robotProject.programs;
    XMLElement& program = FindOrCreateAfter(root, "Program", &robot);
    program.SetAttribute("File", programs.mainFile.c_str());
    if (!programs.mainFile.empty()) {
        // Logged at every save, whether or not the program has changed since the last one.
        Log::instance().addInternal(Logging::INFO, "ProjectManager: Robot program set to %s, override %.1lf, repeat %d",
                                    programs.mainFile, static_cast<double>(programs.override), programs.replayMode);
    } else {
        Log::addInfo("ProjectManager: No robot program file set");
    }
    program.SetAttribute("FileLogic", programs.logicFile.c_str());
    program.SetAttribute("Repeat", TrueFalse(programs.replayMode == REPLAY_REPEAT));
    SetFloat(program, "Override", programs.override);
    // A number, not a word: 1 when the program stops on an error, 0 otherwise.
    program.SetAttribute("DefaultState", programs.stopOnError ? 1 : 0);

    VirtualBox const& box = robotProject.box;
    XMLElement& boxElement = FindOrCreateAfter(root, "VirtualBox", &program);
    // This name starts in lower case, unlike "Active" elsewhere. XML names are case-sensitive, so
    // another spelling would add a second attribute beside the old one.
    boxElement.SetAttribute("active", TrueFalse(box.active));
    SetFloat(boxElement, "xMin", box.xMin);
    SetFloat(boxElement, "xMax", box.xMax);
    SetFloat(boxElement, "yMin", box.yMin);
    SetFloat(boxElement, "yMax", box.yMax);
    SetFloat(boxElement, "zMin", box.zMin);
    SetFloat(boxElement, "zMax", box.zMax);
    return &boxElement;
}

// Replaces all ExternalAxis elements by one per configured axis, in the configuration's order.
// Attributes not listed here do not survive on them. Without axes, after is returned unchanged.
XMLElement* ProjectFileWriter::WriteExternalAxes(XMLElement& root, XMLElement* after, RobotProject const& robot) const
{
    using Axis = Hardware::ExternalAxis;
    // The anchor passed in is the VirtualBox element, so this removal cannot delete it.
    RemoveAll(root, "ExternalAxis");
    for (Axis const& axis : robot.configuration->externalAxes) {
        XMLElement& element = InsertAfter(root, "ExternalAxis", after);
        element.SetAttribute("Type", axis.Type.c_str());
        // Enumerations are stored by name. The library copies the text, so a temporary string is
        // enough.
        element.SetAttribute("Kinematic", Axis::KinematicToString(axis.Kinematic).c_str());
        element.SetAttribute("Number", axis.Number);
        element.SetAttribute("ID", axis.Id.Id());
        element.SetAttribute("MotionMode", Axis::MotionModeToString(axis.MotionMode).c_str());
        element.SetAttribute("GearScale", axis.GearScale);
        element.SetAttribute("Min", axis.Min);
        element.SetAttribute("Max", axis.Max);
        element.SetAttribute("VelMax", axis.VelMax);
        element.SetAttribute("Acc", axis.Acc);
        element.SetAttribute("AccInc", axis.AccInc);
        element.SetAttribute("DirectionAngleToY", axis.DirectionAngleToY);
        element.SetAttribute("lz0", axis.lz0);
        element.SetAttribute("Dir", axis.Direction);
        element.SetAttribute("Offset", axis.Offset);
        // Moving the anchor along keeps the axes in order; with a fixed one, each new element
        // would land in front of the previous one.
        after = &element;
    }
    return after;
}

// Updates the modules in place, so their other attributes survive. With three elements and the ids
// 20, 0, 22, the first gets ID 20, the second is deleted and the third gets ID 22. With the single
// id 20, the second and third are deleted by the last loop.
XMLElement* ProjectFileWriter::WriteDIOModules(XMLElement& root, XMLElement* after, RobotProject const& robot) const
{
    // The existing elements are reused in document order; a module without
    // a CAN id takes the place of one element, which goes.
    std::vector<XMLElement*> existing;
    // Collected before any change, because the loops below delete elements and a walk along the
    // siblings would lose its place.
    for (XMLElement* e = root.FirstChildElement("DIOModule"); e != nullptr; e = e->NextSiblingElement("DIOModule")) {
        existing.push_back(e);
    }
    std::size_t next = 0;
    for (int const id : robot.dioModuleIds) {
        if (id == 0) {
            // Once the existing elements are used up, an id of 0 has nothing to delete and is just
            // skipped.
            if (next < existing.size()) {
                root.DeleteChild(existing[next++]);
            }
            continue;
        }
        // A new element goes behind the module handled last, or behind the axes if there has been
        // none yet.
        XMLElement* element = next < existing.size() ? existing[next++] : &InsertAfter(root, "DIOModule", after);
        element->SetAttribute("ID", id);
        after = element;
    }
    // Elements left over belong to modules that are no longer configured.
    for (; next < existing.size(); ++next) {
        root.DeleteChild(existing[next]);
    }
    return after;
}

// Rebuilds the DOut elements and then the DIn elements behind them. Channels with nothing to store
// get no element, so the numbers in the file may have gaps.
XMLElement* ProjectFileWriter::WriteOutputsAndInputs(XMLElement& root, XMLElement* after,
                                                     RobotProject const& robot) const
{
    RemoveAll(root, "DOut");
    for (std::size_t n = 0; n < ProjectValues::IO_CHANNELS; ++n) {
        OutputTargets const targets{robot.configuration->DOutReset(static_cast<int>(n)),
                                    robot.configuration->DOutError(static_cast<int>(n))};
        std::string const& name = m_Values.outputNames[n];
        // One setting is enough to keep the channel: an output without a name but with a reset
        // state is written with an empty Name.
        if (targets.reset == OutputTargetState::NoChange && targets.error == OutputTargetState::NoChange &&
            name.empty()) {
            continue;
        }
        XMLElement& element = InsertAfter(root, "DOut", after);
        // The channel index counted from zero, which ties the element to its channel whatever its
        // position in the file.
        element.SetAttribute("Number", static_cast<int>(n));
        element.SetAttribute("Name", name.c_str());
        element.SetAttribute("ResetState", OutputTargetStateToString(targets.reset));
        element.SetAttribute("ErrorState", OutputTargetStateToString(targets.error));
        after = &element;
    }
    // Inputs have no reset or error state, so the name alone decides whether one is written.
    RemoveAll(root, "DIn");
    for (std::size_t n = 0; n < ProjectValues::IO_CHANNELS; ++n) {
        std::string const& name = m_Values.inputNames[n];
        if (name.empty()) {
            continue;
        }
        XMLElement& element = InsertAfter(root, "DIn", after);
        element.SetAttribute("Number", static_cast<int>(n));
        element.SetAttribute("Name", name.c_str());
        after = &element;
    }
    return after;
}

// Updates the three PLC elements in place and rebuilds the triggers behind them. Returns the last
// trigger written, or PLCInterfaceOut if there is none.
XMLElement* ProjectFileWriter::WritePLCInterface(XMLElement& root, XMLElement* after, RobotProject const& robot) const
{
    ProjectSettings::PLCInterface const& plc = robot.configuration->plc;
    XMLElement& interface = FindOrCreateAfter(root, "PLCInterface", after);
    interface.SetAttribute("Active", LowerTrueFalse(plc.Active));
    interface.SetAttribute("AutoConnect", LowerTrueFalse(plc.AutoConnect));

    XMLElement& in = FindOrCreateAfter(root, "PLCInterfaceIn", &interface);
    in.SetAttribute("EnableNumber", plc.EnableNumber);
    in.SetAttribute("PlayNumber", plc.PlayNumber);
    in.SetAttribute("PauseNumber", plc.PauseNumber);
    in.SetAttribute("AltStartNumber", plc.AltStartNumber);
    in.SetAttribute("AltStopNumber", plc.AltStopNumber);
    in.SetAttribute("RequestReferenceNumber", plc.RequestReferenceNumber);
    in.SetAttribute("ShutdownNumber", plc.ShutdownNumber);
    in.SetAttribute("AddJointNumber", plc.AddJointNumber);
    in.SetAttribute("AddLinearNumber", plc.AddLinearNumber);
    in.SetAttribute("StartMissionNumber", plc.StartMissionNumber);

    XMLElement& out = FindOrCreateAfter(root, "PLCInterfaceOut", &in);
    out.SetAttribute("NoFaultNumber", plc.NoFaultNumber);
    out.SetAttribute("FaultNumber", plc.FaultNumber);
    out.SetAttribute("ProgramRunningNumber", plc.ProgramRunningNumber);
    out.SetAttribute("ProgramNotRunningNumber", plc.ProgramNotRunningNumber);
    out.SetAttribute("RobotIsReferenced", plc.RobotIsReferenced);
    out.SetAttribute("MissionRunningNumber", plc.MissionRunningNumber);

    RemoveAll(root, "PLCTrigger");
    XMLElement* last = &out;
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    for (Trigger const& trigger : robot.configuration->plcTriggers) {
        // A trigger without a file name is left out and so is gone from the file after the save.
        if (trigger.m_FileName.empty()) {
            continue;
        }
        XMLElement& element = InsertAfter(root, "PLCTrigger", last);
        element.SetAttribute("Active", TrueFalse(trigger.m_Active));
        // The signal type selects the attribute's name and the channel is its value: channel 3
        // gives GSig="3" or DIn="3". Types other than GSig are written as DIn, and targets other
        // than Mission as Program.
        element.SetAttribute(trigger.m_SignalType == Trigger::GSig ? "GSig" : "DIn", trigger.m_Channel);
        element.SetAttribute("Type", trigger.m_TargetType == Trigger::Mission ? "Mission" : "Program");
        element.SetAttribute("Name", trigger.m_FileName.c_str());
        last = &element;
    }
    return last;
}

// Ends the chain of anchors; after matters only when the element has to be created.
void ProjectFileWriter::WriteReferencing(XMLElement& root, XMLElement* after, RobotProject const& robot) const
{
    XMLElement& element = FindOrCreateAfter(root, "Referencing", after);
    element.SetAttribute("ResetBeforeRefAll", LowerTrueFalse(robot.resetBeforeRefAll));
    element.SetAttribute("Program", robot.configuration->referencingProgram.c_str());
    element.SetAttribute("ProgramAfterRefAll", LowerTrueFalse(robot.configuration->runProgramAfterRefAll));
}

void ProjectFileWriter::WriteCameras(XMLElement& root) const
{
    // The new element takes the old one's place, so a save does not move
    // the cameras around the file; a file without one gets it at the end.
    XMLElement* old = root.FirstChildElement("Cameras");
    // The document is passed along because an XML node belongs to the document that creates it and
    // can be inserted only there.
    XMLElement* cameras = m_Target.WriteCameras(*root.GetDocument());
    if (cameras != nullptr) {
        if (old != nullptr) {
            root.InsertAfterChild(old, cameras);
        } else {
            root.InsertEndChild(cameras);
        }
    }
    // Deleted last, since the insertion above needs it as its position. It also goes when the
    // target gives no new element.
    if (old != nullptr) {
        root.DeleteChild(old);
    }
}

// Updates the Environment section. Its values come from m_Values, except the Modbus port and
// connection limit and the cloud settings, which the target supplies.
void ProjectFileWriter::WriteEnvironment(XMLElement& root) const
{
    XMLElement& environment = FindOrCreateLast(root, "Environment");
    XMLElement* interaction = environment.FirstChildElement("InteractionElements");
    // GripperButton is stored in an InteractionElements element the file already has; none is
    // created for it.
    if (interaction != nullptr) {
        interaction->SetAttribute("GripperButton", TrueFalse(m_Values.showGripperButtons));
    }

    // Without InteractionElements the signals go where the first of them
    // stood, so a save does not move them behind the elements it creates
    // below; a file without any gets them after the last element.
    XMLElement* last = interaction;
    if (last == nullptr) {
        XMLElement* first = environment.FirstChildElement("GlobalSignals");
        // Found before the removal below, which deletes first. For the children A, signal, signal,
        // B the anchor is A, so the new signals stand between A and B again. It is null if the
        // signals come first or the section has no elements.
        last = first != nullptr ? first->PreviousSiblingElement() : environment.LastChildElement();
    }
    RemoveAll(environment, "GlobalSignals");
    for (std::size_t n = 0; n < ProjectValues::GLOBAL_SIGNALS; ++n) {
        std::string const& name = m_Values.globalSignalNames[n];
        if (name.empty()) {
            continue;
        }
        XMLElement& element = InsertAfter(environment, "GlobalSignals", last);
        element.SetAttribute("Number", static_cast<int>(n));
        element.SetAttribute("Name", name.c_str());
        last = &element;
    }

    XMLElement& plate = FindOrCreateLast(environment, "GroundPlate");
    plate.SetAttribute("xMin", m_Values.groundPlateXMin);
    plate.SetAttribute("xMax", m_Values.groundPlateXMax);
    plate.SetAttribute("yMin", m_Values.groundPlateYMin);
    plate.SetAttribute("yMax", m_Values.groundPlateYMax);

    XMLElement& modbus = FindOrCreateLast(environment, "ModbusServer");
    modbus.SetAttribute("Active", TrueFalse(m_Values.modbusServerEnabled));
    modbus.SetAttribute("Port", m_Target.GetModbusPort());
    modbus.SetAttribute("MaxConnections", m_Target.GetModbusMaxConnections());

    // Without cloud settings a Cloud element in the file is left as it is, not removed.
    if (std::optional<CloudSettings> const cloud = m_Target.GetCloud()) {
        XMLElement& element = FindOrCreateLast(environment, "Cloud");
        element.SetAttribute("Active", TrueFalse(cloud->enabled));
        element.SetAttribute("Credentials", cloud->credentials.c_str());
        element.SetAttribute("ClientID", cloud->clientId.c_str());
        element.SetAttribute("RobotName", cloud->robotName.c_str());
        element.SetAttribute("RobotOwner", cloud->robotOwner.c_str());
        element.SetAttribute("CameraEnvironmentName", cloud->cameraEnvironment.c_str());
        element.SetAttribute("CameraWorkareaName", cloud->cameraWorkarea.c_str());
        // An empty broker or CA file writes nothing: an attribute already in the file keeps its
        // value, and a new element goes without it.
        if (!cloud->broker.empty()) {
            element.SetAttribute("Broker", cloud->broker.c_str());
        }
        if (!cloud->caFile.empty()) {
            element.SetAttribute("CAFile", cloud->caFile.c_str());
        }
    }
}

void ProjectFileWriter::WriteApps(XMLElement& root) const
{
    XMLElement& apps = FindOrCreateLast(root, "Apps");
    // Empties the element but keeps it, with its attributes and its place. Everything inside goes,
    // comments included.
    apps.DeleteChildren();
    for (EnabledApp const& app : m_Target.GetEnabledApps()) {
        // Appends at the end, so the apps stand in the order in which the target lists them.
        XMLElement* element = apps.InsertNewChildElement("App");
        element->SetAttribute("Name", app.name.c_str());
        element->SetAttribute("Enabled", LowerTrueFalse(app.enabled));
        element->SetAttribute("Splitscreen", LowerTrueFalse(app.splitScreen));
    }
}

} // namespace Corvane::Shell
