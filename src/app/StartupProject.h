#pragma once

#include <array>
#include <optional>
#include <string>

namespace Corvane {
class RobotMaster;
}

namespace Corvane::App {

// What start-up reads of the project file ("Data/Projects/<name>.prj"): the
// robot (name, type, tool, home position) and the programs (main program,
// override, replay mode, logic program). It stands in for the project
// manager's reader, whose ReadProjectFile takes its place in main; the
// failure results and their serious-failure reasons are the same.
class StartupProject {
public:
    // Results of Read: 0 when the file was read.
    enum Result : int {
        READ_OK = 0,
        NOT_FOUND = 1,     // "4 project file not found"
        NOT_VALID = 2,     // "5 .prj not valid"
        NO_ROOT = 3,       // "6 .prj file not complete"
        NO_ROBOT = 4,      // "7 .prj file not complete"
        NO_ROBOT_NAME = 5, // "8 .prj file not complete"
        NO_ROBOT_TYPE = 6, // "9 .prj file not complete"
    };

    struct Values {
        std::string robotName;
        std::string robotType;
        std::string tool;
        // Joints 1 to 6, E1 to E3; set when the file gave at least one.
        std::optional<std::array<double, 9>> homePosition;
        std::string programFile;
        // Percent, 0 to 100; unset when the file gave none.
        std::optional<float> override;
        bool repeat = false;
        std::string logicFile;
    };

    // path: relative to the process's root path ("Data/Projects/" + name).
    explicit StartupProject(std::string path);

    // Reads the file. Any failure logs its fatal line, records the
    // serious-failure reason and puts the process into operation state 1.
    // On success the robot's name, type and tool are stored in the
    // process-wide state.
    int Read();
    // After a successful Read: the robot master reads its robot
    // configuration file and takes the home position.
    void ConfigureRobot(RobotMaster& robot) const;

    Values const& GetValues() const { return m_Values; }

    // The robot configuration file of a robot type, relative to
    // "Data/Robots/": "<type>/<last path component of type>.xml".
    static std::string RobotFileOf(std::string const& type);

private:
    int Fail(int result, std::string const& logLine, std::string const& reason);

    std::string const m_Path;
    Values m_Values;
};

} // namespace Corvane::App
