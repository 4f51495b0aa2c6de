#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/ProjectTarget.h"
#include "shell/ProjectValues.h"
#include "foundation/LogLevel.h"

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Corvane {
class ProcessState;
}

namespace Corvane::Shell {

// The results of reading a project file; every one but Ok leaves the
// controller in the serious-failure state.
enum ReadResult : int {
    READ_OK = 0,
    READ_FILE_NOT_FOUND = 1,  // no or an invalid name, or the file cannot be opened
    READ_NOT_VALID = 2,       // not well-formed XML
    READ_NO_PROJECT_FILE = 3, // no ProjectFile root
    READ_NO_ROBOT = 4,        // no Robot element
    READ_NO_ROBOT_NAME = 5,   // Robot without Name
    READ_NO_TYPE = 6,         // Robot or an ExternalAxis without Type
};

// Reads the elements of a parsed project file into the manager's values and
// the target (with the project settings: robot identity, PLC interface,
// reference sequence, operation modes), in the file's fixed reading order.
// A failure goes to process; the robot type is checked against root's
// robot directory.
class ProjectFileReader {
public:
    ProjectFileReader(ProjectTarget& target, ProjectValues& values, ProcessState& process,
                      std::filesystem::path root);

    // Reads below the ProjectFile root. A failure logs, stores its reason,
    // sets the serious-failure state and ends the reading; what was read
    // before it stays in effect.
    ReadResult Read(tinyxml2::XMLElement const& root);

    // Logs the message, stores the reason as the serious failure, sets the
    // serious-failure mode and gives result back.
    static ReadResult Fail(ProcessState& process, ReadResult result, Logging::LogLevel level,
                           std::string const& message, char const* reason);

private:
    ReadResult ReadRobot(tinyxml2::XMLElement const& root);
    void ReadProgram(tinyxml2::XMLElement const& root);
    ReadResult ReadExternalAxes(tinyxml2::XMLElement const& root);
    void ReadDIOModules(tinyxml2::XMLElement const& root);
    void ReadOutputsAndInputs(tinyxml2::XMLElement const& root);
    void ReadPLCInterface(tinyxml2::XMLElement const& root);
    void ReadReferencing(tinyxml2::XMLElement const& root);
    void ReadPLCTriggers(tinyxml2::XMLElement const& root);
    void ReadOperationModes(tinyxml2::XMLElement const& root);
    void ReadCameras(tinyxml2::XMLElement const& root);
    void LogPLCSummary() const;
    void ReadEnvironment(tinyxml2::XMLElement const& environment);
    void ReadModbusServer(tinyxml2::XMLElement const& modbus);
    void ReadCloud(tinyxml2::XMLElement const& cloud);
    void ReadApps(tinyxml2::XMLElement const* apps);

    ReadResult Fail(ReadResult result, Logging::LogLevel level, std::string const& message, char const* reason)
    {
        return Fail(m_Process, result, level, message, reason);
    }

    ProjectTarget& m_Target;
    ProjectValues& m_Values;
    ProcessState& m_Process;
    std::filesystem::path const m_Root;
    // Read with the Robot element, applied once the robot is set up.
    std::optional<std::array<double, 9>> m_HomePos;
    VirtualBox m_Box;
};

} // namespace Corvane::Shell
