// The project file: the input is the project file, read as the controller
// reads it at start-up (by the project manager, with a target that takes
// whatever it is handed, as if every robot, tool and program named existed),
// then saved back as the controller saves it and read again, as the next
// start would. Checked:
// - a project that read completely still reads completely once saved;
// - saving loses nothing: the second read configures the same settings as
//   the first;
// - saving is a fixed point: the saved file saved again is the same text.
// A violation aborts: the saved project lost or changed data.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "FuzzSupport.h"
#include "shell/KeptRobotProject.h"
#include "shell/ProjectFileReader.h"
#include "shell/ProjectManager.h"
#include "shell/ProjectTarget.h"
#include "shell/ProjectXml.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/ProjectSettings.h"

using namespace Corvane;

namespace {

using Trigger = PLCTrigger::PLCInterfaceTrigger;

// Keeps what the reader sets and gives it back to the writer, as the robot
// master and its neighbours do: external axes E1 to E3 by number, outputs by
// channel 0 to 63, the Cameras element as printed text.
class AcceptingTarget : public Shell::ProjectTarget {
public:
    Shell::VirtualBox box;
    std::array<std::optional<Hardware::ExternalAxis>, 3> axes;
    std::vector<int> dioModuleIds;
    std::array<Shell::OutputTargets, 64> outputs;
    Shell::ProgramState programs;
    Shell::ReferencingSettings referencing;
    std::vector<Trigger> triggers;
    std::string cameras;
    int modbusPort = 502;
    int modbusMaxConnections = 5;
    std::optional<Shell::CloudSettings> cloud;
    std::vector<Shell::EnabledApp> apps;
    ProjectSettings settings;

    void SetProjectSettings(ProjectSettings const& s) override { settings = s; }
    ProjectSettings GetProjectSettings() const override { return settings; }
    void InitRobot(std::string const&, std::string const&, std::string const&) override {}
    void SetHomePos(std::array<double, 9> const&) override {}
    void SetVirtualBox(Shell::VirtualBox const& b) override { box = b; }
    void SetExternalAxis(Hardware::ExternalAxis const& axis) override
    {
        if (axis.HasValidNumber()) {
            axes[static_cast<std::size_t>(axis.Number)] = axis;
        }
    }
    std::vector<Hardware::ExternalAxis> GetExternalAxes() const
    {
        std::vector<Hardware::ExternalAxis> defined;
        for (auto const& axis : axes) {
            if (!axis) {
                break;
            }
            defined.push_back(*axis);
        }
        return defined;
    }
    void InitDIOModule(int canId) override { dioModuleIds.push_back(canId); }
    void SetOutputResetState(int channel, Shell::OutputTargetState state) override
    {
        if (channel >= 0 && channel < 64) {
            outputs[static_cast<std::size_t>(channel)].reset = state;
        }
    }
    void SetOutputErrorState(int channel, Shell::OutputTargetState state) override
    {
        if (channel >= 0 && channel < 64) {
            outputs[static_cast<std::size_t>(channel)].error = state;
        }
    }
    void SetMainStopOnError(bool stop) override { programs.stopOnError = stop; }
    Shell::ProgramState GetProgramState() const override { return programs; }
    void SetResetBeforeRefAll(bool reset) override { referencing.resetBeforeRefAll = reset; }
    void SetReferencingProgram(std::string const& program, bool runAfterRefAll) override
    {
        referencing.program = program;
        referencing.programAfterRefAll = runAfterRefAll;
    }
    void AddPLCTrigger(Trigger const& trigger) override { triggers.push_back(trigger); }
    std::vector<Trigger> GetPLCTriggers() const override { return triggers; }
    Shell::RobotProject GetRobotProject() const override
    {
        return Test::RobotProjectOf({settings, box, axes, dioModuleIds, outputs, programs, referencing, triggers});
    }
    void ReadCameras(tinyxml2::XMLElement const& element) override
    {
        cameras = Shell::ProjectXml::Print(element);
    }
    tinyxml2::XMLElement* WriteCameras(tinyxml2::XMLDocument& document) const override
    {
        if (cameras.empty()) {
            return nullptr;
        }
        tinyxml2::XMLDocument kept;
        if (kept.Parse(cameras.c_str(), cameras.size()) != tinyxml2::XML_SUCCESS || kept.RootElement() == nullptr) {
            return nullptr;
        }
        return kept.RootElement()->DeepClone(&document)->ToElement();
    }
    void SetModbusPort(int port) override { modbusPort = port; }
    void SetModbusMaxConnections(int connections) override { modbusMaxConnections = connections; }
    int GetModbusPort() const override { return modbusPort; }
    int GetModbusMaxConnections() const override { return modbusMaxConnections; }
    void ConfigureCloud(Shell::CloudSettings const& settings) override { cloud = settings; }
    std::optional<Shell::CloudSettings> GetCloud() const override { return cloud; }
    std::vector<Shell::EnabledApp> GetEnabledApps() const override { return apps; }

    // What start-up does after the read: the interpreters load the
    // project's programs, the robot master takes the override and replay
    // mode, and the app list is the project's.
    void StartLikeTheController(Shell::ProjectValues const& values)
    {
        programs.mainFile = values.robotProgramFile;
        programs.logicFile = values.logicProgramFile;
        programs.replayMode = values.repeat ? 1 : 0;
        programs.override = values.overridePercent;
        apps.clear();
        for (auto const& [name, entry] : values.apps) {
            apps.push_back({name, entry.enabled, entry.splitScreen});
        }
    }
};

// The kept Cameras element without the white space between its elements:
// that is layout, which the save drops, not a setting.
std::string CamerasWithoutLayout(std::string const& cameras)
{
    tinyxml2::XMLDocument document;
    if (cameras.empty() || document.Parse(cameras.c_str(), cameras.size()) != tinyxml2::XML_SUCCESS) {
        return cameras;
    }
    Shell::ProjectXml::RemoveBlankTexts(document);
    return Shell::ProjectXml::Print(document);
}


// Everything a read configured, as text, one setting a line: two reads
// configured the same when their texts are equal.
// Without a PLCInterface element the reader leaves the PLC interface and
// the reference sequence alone, while every save writes the element: a
// file without it is compared without them.
std::string Settings(ProjectManager const& manager, AcceptingTarget const& target, bool withPLC)
{
    std::ostringstream out;
    out.precision(17);
    Shell::ProjectValues const v = manager.GetValues();
    out << "info " << v.infoName << '|' << v.infoAuthor << '\n';
    out << "program " << v.robotProgramFile << '|' << v.logicProgramFile << '|' << v.overridePercent << '|' << v.repeat
        << '|' << target.programs.stopOnError << '\n';
    out << "modbus " << v.modbusServerEnabled << ' ' << target.modbusPort << ' ' << target.modbusMaxConnections << '\n';
    for (std::size_t i = 0; i < v.inputNames.size(); ++i) {
        out << "in " << i << ' ' << v.inputNames[i] << '\n';
    }
    for (std::size_t i = 0; i < v.outputNames.size(); ++i) {
        out << "out " << i << ' ' << v.outputNames[i] << '|' << static_cast<int>(target.outputs[i].reset) << '|'
            << static_cast<int>(target.outputs[i].error) << '\n';
    }
    for (std::size_t i = 0; i < v.globalSignalNames.size(); ++i) {
        out << "gsig " << i << ' ' << v.globalSignalNames[i] << '\n';
    }
    out << "plate " << v.groundPlateXMin << ' ' << v.groundPlateXMax << ' ' << v.groundPlateYMin << ' '
        << v.groundPlateYMax << '\n';
    out << "gripperButtons " << v.showGripperButtons << '\n';
    for (auto const& [name, entry] : v.apps) {
        out << "app " << name << '|' << entry.enabled << '|' << entry.splitScreen << '\n';
    }
    Shell::VirtualBox const& b = target.box;
    out << "box " << b.active << ' ' << b.xMin << ' ' << b.xMax << ' ' << b.yMin << ' ' << b.yMax << ' ' << b.zMin
        << ' ' << b.zMax << '\n';
    for (Hardware::ExternalAxis const& a : target.GetExternalAxes()) {
        out << "axis " << a.Number << ' ' << a.Type << '|' << Hardware::ExternalAxis::KinematicToString(a.Kinematic)
            << '|' << Hardware::ExternalAxis::MotionModeToString(a.MotionMode) << '|' << a.Id.Id() << '|'
            << a.GearScale << '|' << a.Min << '|' << a.Max << '|' << a.VelMax << '|' << a.Acc << '|' << a.AccInc << '|'
            << a.DirectionAngleToY << '|' << a.lz0 << '|' << a.Direction << '|' << a.Offset << '\n';
    }
    for (int id : target.dioModuleIds) {
        // A module without a CAN id has no element in the saved file.
        if (id != 0) {
            out << "dio " << id << '\n';
        }
    }
    out << "referencing " << target.referencing.resetBeforeRefAll << '|' << target.referencing.program << '|'
        << target.referencing.programAfterRefAll << '\n';
    for (Trigger const& t : target.triggers) {
        // The writer keeps only triggers with a program.
        if (!t.m_FileName.empty()) {
            out << "trigger " << t.ToString() << '\n';
        }
    }
    out << "cameras " << CamerasWithoutLayout(target.cameras) << '\n';
    if (target.cloud) {
        Shell::CloudSettings const& c = *target.cloud;
        out << "cloud " << c.enabled << '|' << c.credentials << '|' << c.clientId << '|' << c.robotName << '|'
            << c.robotOwner << '|' << c.cameraEnvironment << '|' << c.cameraWorkarea << '\n';
    }
    ProjectSettings const& state = target.settings;
    ProjectSettings::OperationModes const& m = state.operationModes;
    out << "modes " << m.Active << ' ' << m.ManualMaxVelMMPerSec << ' ' << m.DInEnableMotionInManualMode << ' '
        << m.DInOpModeAuto << '\n';
    out << "robot " << state.robotName << '|' << state.robotType << '|' << state.robotGripper << '\n';
    ProjectSettings::PLCInterface const& p = state.plc;
    if (!withPLC) {
        return out.str();
    }
    out << "plc " << p.Active << p.AutoConnect << ' ' << p.RequestReferenceNumber << ' ' << p.EnableNumber << ' '
        << p.PlayNumber << ' ' << p.PauseNumber << ' ' << p.StartMissionNumber << ' ' << p.ShutdownNumber << ' '
        << p.AltStartNumber << ' ' << p.AltStopNumber << ' ' << p.AddJointNumber << ' ' << p.AddLinearNumber << ' '
        << p.NoFaultNumber << ' ' << p.RobotIsReferenced << ' ' << p.MissionRunningNumber << ' ' << p.FaultNumber
        << ' ' << p.ProgramNotRunningNumber << ' ' << p.ProgramRunningNumber << '\n';
    for (std::size_t i = 0; i < state.jointToRef.size(); ++i) {
        out << "ref " << i << ' ' << state.jointToRef[i] << ' ' << state.refDelay[i] << '\n';
    }
    return out.str();
}

std::string ReadText(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line where a and b differ, both versions.
void ReportDifference(char const* what, std::string const& a, std::string const& b)
{
    std::istringstream left(a);
    std::istringstream right(b);
    std::string l;
    std::string r;
    while (true) {
        bool const moreLeft = static_cast<bool>(std::getline(left, l));
        bool const moreRight = static_cast<bool>(std::getline(right, r));
        if (!moreLeft && !moreRight) {
            break;
        }
        if (!moreLeft || !moreRight || l != r) {
            std::fprintf(stderr, "%s differ:\n  first:  %s\n  second: %s\n", what, moreLeft ? l.c_str() : "(end)",
                         moreRight ? r.c_str() : "(end)");
            return;
        }
    }
    std::fprintf(stderr, "%s differ\n", what);
}

struct Round {
    int read = -1;
    std::string settings;
    ProjectManager::UpdateResult saved = ProjectManager::UPDATE_FAILED;
    std::string written;
};

// One start of the controller: read the project, then save it at once.
Round StartAndSave(std::string const& relative, std::filesystem::path const& absolute, bool withPLC)
{
    // A fresh process, as at a start.
    OperatorMessageRoute messages;
    ProcessState process(messages);
    Round round;
    ProjectManager manager(
        process, Fuzz::WorkDirectory::Path(), relative, [] { return std::chrono::steady_clock::time_point{}; }, [](std::chrono::milliseconds) {});
    AcceptingTarget target;
    round.read = manager.ReadProjectFile(target);
    if (round.read != Shell::READ_OK) {
        return round;
    }
    round.settings = Settings(manager, target, withPLC);
    target.StartLikeTheController(manager.GetValues());
    round.saved = manager.UpdateProjectFile(target);
    round.written = ReadText(absolute);
    return round;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static std::string const relative = "Data/Projects/Fuzz.prj";
    std::filesystem::path const absolute = Fuzz::WorkDirectory::Path() / relative;
    Fuzz::WriteFile(absolute, Fuzz::Text(data, size));

    bool withPLC = false;
    {
        tinyxml2::XMLDocument input(true, tinyxml2::PRESERVE_WHITESPACE);
        if (input.Parse(reinterpret_cast<char const*>(data), size) == tinyxml2::XML_SUCCESS) {
            tinyxml2::XMLElement const* root = input.FirstChildElement("ProjectFile");
            withPLC = root != nullptr && root->FirstChildElement("PLCInterface") != nullptr;
        }
    }
    Round const first = StartAndSave(relative, absolute, withPLC);
    if (first.read != Shell::READ_OK) {
        return 0;
    }
    if (first.saved != ProjectManager::UPDATE_SAVED) {
        std::fprintf(stderr, "a project that was read could not be saved (%d)\n", static_cast<int>(first.saved));
        std::abort();
    }
    Round const second = StartAndSave(relative, absolute, withPLC);
    if (second.read != Shell::READ_OK) {
        std::fprintf(stderr, "the saved project no longer reads (%d):\n%s\n", second.read, first.written.c_str());
        std::abort();
    }
    if (second.settings != first.settings) {
        ReportDifference("settings read before and after the save", first.settings, second.settings);
        std::abort();
    }
    if (second.written != first.written) {
        ReportDifference("saved texts", first.written, second.written);
        std::fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", first.written.c_str(), second.written.c_str());
        std::abort();
    }
    return 0;
}
