/*
 * Plays the robot's side of a project in tests. Reading a project pushes values in through the
 * setters, saving pulls them out again through the getters and WriteCameras, and a test may change
 * the public fields in between. Most setters also add a line to one list, so two reads can be
 * compared by their calls alone.
 */
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "shell/KeptRobotProject.h"
#include "shell/ProjectTarget.h"

namespace Corvane::Test {

// A project target that records every setter call as one line of text and
// keeps the values, so the getters give back what was set (as the real
// robot master, camera manager, Modbus server and cloud client do).
class RecordingProjectTarget : public Shell::ProjectTarget {
public:
    std::vector<std::string> calls;

    // Values the getters report.
    ProjectSettings settings;
    Shell::VirtualBox box;
    // The index is the axis number, 0 to 2. An empty slot means that there is no such axis.
    std::array<std::optional<Hardware::ExternalAxis>, 3> axes;
    std::vector<int> dioModuleIds;
    std::array<Shell::OutputTargets, 64> outputs;
    Shell::ProgramState programs;
    Shell::ReferencingSettings referencing;
    std::vector<PLCTrigger::PLCInterfaceTrigger> triggers;
    int modbusPort = 502;
    int modbusMaxConnections = 5;
    // A client exists (not configured) unless a test removes it.
    std::optional<Shell::CloudSettings> cloud = Shell::CloudSettings{};
    // No setter here fills this list. A test puts in the apps that count as running, and a save
    // sees just those.
    std::vector<Shell::EnabledApp> enabledApps;

    // The Cameras element last read; null when none was.
    std::unique_ptr<tinyxml2::XMLDocument> cameras;
    // Makes WriteCameras throw, as a failing neighbour would.
    bool failWriteCameras = false;
    // AddPLCTrigger throws for triggers on this channel.
    int throwOnTriggerChannel = -1000;

    // Leaves no line in calls, so comparing two call lists says nothing about these settings. They
    // have to be checked through the field.
    void SetProjectSettings(ProjectSettings const& s) override { settings = s; }
    ProjectSettings GetProjectSettings() const override { return settings; }
    void InitRobot(std::string const& name, std::string const& type, std::string const& robotFile) override
    {
        // Name, type and file are kept only in this text; no getter gives them back.
        calls.push_back("InitRobot " + name + " " + type + " " + robotFile);
    }
    void SetHomePos(std::array<double, 9> const& joints) override
    {
        // A stream's default format drops trailing zeros and stops at six significant digits, so
        // 20.0 is recorded as "20".
        std::ostringstream line;
        line << "SetHomePos";
        for (double j : joints) {
            line << ' ' << j;
        }
        calls.push_back(line.str());
    }
    void SetVirtualBox(Shell::VirtualBox const& b) override
    {
        std::ostringstream line;
        line << "SetVirtualBox " << b.active << ' ' << b.xMin << ' ' << b.xMax << ' ' << b.yMin << ' ' << b.yMax << ' '
             << b.zMin << ' ' << b.zMax;
        calls.push_back(line.str());
        box = b;
    }
    void SetExternalAxis(Hardware::ExternalAxis const& axis) override
    {
        std::ostringstream line;
        line << "SetExternalAxis " << axis.Number << ' ' << axis.Type << ' '
             << Hardware::ExternalAxis::KinematicToString(axis.Kinematic) << ' '
             << Hardware::ExternalAxis::MotionModeToString(axis.MotionMode) << " id " << axis.Id.Id() << " gear "
             << axis.GearScale << " limits " << axis.Min << ' ' << axis.Max << " dir " << axis.Direction;
        // Recorded before the number is checked, so an axis with an invalid number can be seen in
        // calls although it is not stored.
        calls.push_back(line.str());
        // The number becomes an array index, so it has to be checked first. A later axis with the
        // same number replaces the earlier one.
        if (axis.HasValidNumber()) {
            axes[static_cast<std::size_t>(axis.Number)] = axis;
        }
    }
    void InitDIOModule(int canId) override
    {
        calls.push_back("InitDIOModule " + std::to_string(canId));
        // Ids are appended without a check for duplicates. Reading a second time into the same
        // target would list each module twice, so tests start again from an empty target.
        dioModuleIds.push_back(canId);
    }
    void SetOutputResetState(int channel, Shell::OutputTargetState state) override
    {
        calls.push_back("SetOutputResetState " + std::to_string(channel) + " " + Shell::OutputTargetStateToString(state));
        // at throws std::out_of_range for a channel outside 0 to 63. A negative one turns into a
        // huge index in the cast and is caught the same way.
        outputs.at(static_cast<std::size_t>(channel)).reset = state;
    }
    void SetOutputErrorState(int channel, Shell::OutputTargetState state) override
    {
        calls.push_back("SetOutputErrorState " + std::to_string(channel) + " " + Shell::OutputTargetStateToString(state));
        outputs.at(static_cast<std::size_t>(channel)).error = state;
    }
    void SetMainStopOnError(bool stop) override
    {
        calls.push_back(std::string("SetMainStopOnError ") + (stop ? "1" : "0"));
        // The flag is part of the program state, so GetProgramState returns it together with
        // values that only a test sets.
        programs.stopOnError = stop;
    }
    Shell::ProgramState GetProgramState() const override { return programs; }
    void SetResetBeforeRefAll(bool reset) override
    {
        calls.push_back(std::string("SetResetBeforeRefAll ") + (reset ? "1" : "0"));
        referencing.resetBeforeRefAll = reset;
    }
    void SetReferencingProgram(std::string const& program, bool runAfterRefAll) override
    {
        calls.push_back("SetReferencingProgram \"" + program + "\" " + (runAfterRefAll ? "1" : "0"));
        referencing.program = program;
        referencing.programAfterRefAll = runAfterRefAll;
    }
    void AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger) override
    {
        calls.push_back("AddPLCTrigger " + trigger.ToString());
        // The line is already recorded at this point, but the refused trigger is not stored and so
        // is never saved.
        if (trigger.m_Channel == throwOnTriggerChannel) {
            throw std::invalid_argument("channel out of range");
        }
        triggers.push_back(trigger);
    }
    std::vector<PLCTrigger::PLCInterfaceTrigger> GetPLCTriggers() const override { return triggers; }
    Shell::RobotProject GetRobotProject() const override
    {
        // The values are matched by position, so their order here has to follow the members of the
        // type RobotProjectOf takes.
        return RobotProjectOf({settings, box, axes, dioModuleIds, outputs, programs, referencing, triggers});
    }
    void ReadCameras(tinyxml2::XMLElement const& element) override
    {
        calls.push_back("ReadCameras");
        // The element belongs to the document being read and lives only as long as that does. A
        // deep copy in a document of its own stays valid until the save, and each read replaces
        // the previous copy.
        cameras = std::make_unique<tinyxml2::XMLDocument>();
        cameras->InsertEndChild(element.DeepClone(cameras.get()));
    }
    tinyxml2::XMLElement* WriteCameras(tinyxml2::XMLDocument& document) const override
    {
        if (failWriteCameras) {
            // This text is passed on into the manager's log line and is compared there, so
            // changing it breaks the test of a failed save.
            throw std::runtime_error("camera list not available");
        }
        // Null tells the caller that no Cameras element was read and there is nothing to write.
        if (!cameras) {
            return nullptr;
        }
        // The copy is made in the caller's document, which owns its memory, but is not yet linked
        // into the tree; the caller has to insert it. The stored original stays as it is, so
        // saving can be repeated.
        return cameras->FirstChildElement()->DeepClone(&document)->ToElement();
    }
    void SetModbusPort(int port) override
    {
        calls.push_back("SetModbusPort " + std::to_string(port));
        modbusPort = port;
    }
    void SetModbusMaxConnections(int connections) override
    {
        calls.push_back("SetModbusMaxConnections " + std::to_string(connections));
        modbusMaxConnections = connections;
    }
    int GetModbusPort() const override { return modbusPort; }
    int GetModbusMaxConnections() const override { return modbusMaxConnections; }
    void ConfigureCloud(Shell::CloudSettings const& settings) override
    {
        // The brackets make empty camera names visible: "[] [cam1]" shows which of the two is
        // missing.
        calls.push_back("ConfigureCloud " + std::string(settings.enabled ? "on " : "off ") + settings.clientId + " " +
                        settings.credentials + " " + settings.robotName + " " + settings.robotOwner + " [" +
                        settings.cameraEnvironment + "] [" + settings.cameraWorkarea + "]");
        cloud = settings;
    }
    std::optional<Shell::CloudSettings> GetCloud() const override { return cloud; }
    std::vector<Shell::EnabledApp> GetEnabledApps() const override { return enabledApps; }
};

} // namespace Corvane::Test
