/*
 * Reads the project XML at start-up and sets up the robot master from it. Read checks the path,
 * the file, the XML and the robot entries in that order, and each failure leaves through Fail.
 * Only when the required robot entries are there does it fill in the values and copy name, type
 * and tool to the shared state. The program entries are optional, and their absence costs a
 * warning at most. ConfigureRobot uses the stored values, so it needs a Read that returned
 * READ_OK.
 */
#include "app/StartupProject.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane::App {

namespace {

// Separates a missing attribute from an empty one: an empty Name passes the check in Read, a
// missing one fails it.
std::optional<std::string> Text(tinyxml2::XMLElement const& element, char const* name)
{
    char const* value = element.Attribute(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Blank-separated numbers; the first nine count.
std::optional<std::array<double, 9>> HomePosition(std::string const& text)
{
    std::istringstream in(text);
    // Starts as zeros, so joints the text does not give stay 0: "10 20" yields 10, 20 and seven
    // zeros.
    std::array<double, 9> joints{};
    std::size_t count = 0;
    std::string piece;
    while (count < joints.size() && in >> piece) {
        // A piece without a leading number reads as 0 and a non-finite one is set to 0, and both
        // still use up their place: "10 x 30" yields 10, 0, 30.
        float const value = std::strtof(piece.c_str(), nullptr);
        joints[count++] = std::isfinite(value) ? value : 0.0F;
    }
    Log::instance().addInternal(
        Logging::INFO, "Project: Read %d home position values: %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f",
        static_cast<int>(count), joints[0], joints[1], joints[2], joints[3], joints[4], joints[5], joints[6],
        joints[7], joints[8]);
    // Empty or blank text counts as no home position, and ConfigureRobot then sets none.
    if (count == 0) {
        return std::nullopt;
    }
    return joints;
}

} // namespace

StartupProject::StartupProject(std::string path) : m_Path(std::move(path)) {}

std::string StartupProject::RobotFileOf(std::string const& type)
{
    // Type "a/b" gives "a/b/b.xml"; without a slash, "a" gives "a/a.xml".
    std::size_t const slash = type.find_last_of('/');
    std::string const last = slash == std::string::npos ? type : type.substr(slash + 1);
    return type + "/" + last + ".xml";
}

// Hands the result back unchanged, so each check in Read can report and return in one statement.
int StartupProject::Fail(int result, std::string const& logLine, std::string const& reason)
{
    Log::addFatal(logLine);
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.m_OperationMode.store(1);
    return result;
}

int StartupProject::Read()
{
    // Drops the values of an earlier Read, so a file that lacks an entry does not inherit the old
    // one.
    m_Values = Values{};
    // Has to come before the next check, because front() on an empty string is undefined.
    if (m_Path.empty()) {
        return Fail(NOT_FOUND, "Project: empty project file name", "4 project file not found");
    }
    // An absolute path would replace the root path when joined below instead of extending it. A
    // colon anywhere is refused too, which covers drive prefixes such as "C:".
    if (m_Path.front() == '/' || m_Path.find(':') != std::string::npos) {
        return Fail(NOT_FOUND, "Project: no or absolute path to project file given!", "4 invalid project file name");
    }
    std::string const path = (StateSingleton::m_Instance.m_RootPath / m_Path).string();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Fail(NOT_FOUND, "Project: Could not find project file " + path, "4 project file not found");
    }
    std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // An empty file also ends here, since tinyxml2 reports an empty document as an error.
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
        return Fail(NOT_VALID, "Project: Could not parse xml project file correctly: " + path, "5 .prj not valid");
    }
    tinyxml2::XMLElement const* root = document.FirstChildElement("ProjectFile");
    if (root == nullptr) {
        return Fail(NO_ROOT, "Project: Line \"ProjectFile\" not found in project file!", "6 .prj file not complete");
    }

    tinyxml2::XMLElement const* robot = root->FirstChildElement("Robot");
    if (robot == nullptr) {
        return Fail(NO_ROBOT, "Project: Line \"Robot\" not found in project file!", "7 .prj file not complete");
    }
    std::optional<std::string> const name = Text(*robot, "Name");
    if (!name) {
        return Fail(NO_ROBOT_NAME, "Project: Attribute \"Name\" not found in line Robot of project file!",
                    "8 .prj file not complete");
    }
    std::optional<std::string> const type = Text(*robot, "Type");
    if (!type) {
        return Fail(NO_ROBOT_TYPE, "Project: Attribute \"Type\" not found in line Robot of project file!",
                    "9 .prj file not complete");
    }
    // Assigned only after both attributes were found, so a failed Read leaves m_Values at its
    // defaults.
    m_Values.robotName = *name;
    m_Values.robotType = *type;
    if (std::optional<std::string> const tool = Text(*robot, "Tool")) {
        m_Values.tool = *tool;
    } else {
        Log::addWarn("Project: Attribute \"Tool\" not found - gripper not available!");
    }
    if (std::optional<std::string> const home = Text(*robot, "Homepos")) {
        m_Values.homePosition = HomePosition(*home);
    }
    // No failure exit follows, so the shared robot name, type and gripper change only when Read
    // succeeds.
    StateSingleton& state = StateSingleton::m_Instance;
    state.m_RobotName = m_Values.robotName;
    state.m_RobotType = m_Values.robotType;
    state.m_RobotGripper = m_Values.tool;
    Log::addInfo("");
    Log::addInfo("*************************** ROBOT TYPE "
                 "******************************************************************");
    Log::instance().addInternal(Logging::INFO, "Project:    robotName: %s, robotType: %s, gripper: %s",
                                m_Values.robotName, m_Values.robotType, m_Values.tool);

    tinyxml2::XMLElement const* program = root->FirstChildElement("Program");
    if (program == nullptr) {
        Log::addWarn("Project: Line \"Program\" not found in project file!");
        // Still a success: the program and logic file names stay empty, the override unset and
        // repeat false.
        return READ_OK;
    }
    if (std::optional<std::string> const file = Text(*program, "File")) {
        m_Values.programFile = *file;
    } else {
        Log::addWarn("Project: Attribute \"File\" not found in line Program of project file!");
    }
    // The default of -1 marks a missing or unreadable attribute. Written as a negated comparison,
    // the test also catches NaN, which would pass a plain "less or equal" check. Values of -1 and
    // below count as missing, -0.5 is raised to 0 and 150 is lowered to 100.
    float override = program->FloatAttribute("Override", -1.0F);
    if (!(override > -1.0F)) {
        Log::addWarn("Project: Attribute \"Override\" not found in line Program of project file!");
    } else {
        m_Values.override = std::clamp(override, 0.0F, 100.0F);
    }
    m_Values.repeat = program->BoolAttribute("Repeat", false);
    // Both formats take the same arguments in the same order, so a change to one must be made in
    // the other. An unset override is logged as -1.0.
    Log::instance().addInternal(Logging::INFO,
                                m_Values.repeat ? "Project: Program:       %s  override %.1lf  mode: repeat"
                                                : "Project: Program:       %s  override %.1lf  mode: single play",
                                m_Values.programFile, static_cast<double>(m_Values.override.value_or(-1.0F)));
    if (std::optional<std::string> const logic = Text(*program, "FileLogic")) {
        m_Values.logicFile = *logic;
    } else {
        Log::addWarn("Project: Attribute \"FileLogic\" not found in line Program of project file!");
    }
    Log::instance().addInternal(Logging::INFO, "Project: Logic program: %s", m_Values.logicFile);
    Log::addInfo("");
    return READ_OK;
}

void StartupProject::ConfigureRobot(RobotMaster& robot) const
{
    // Init runs first, so it cannot overwrite the project's home position. SetHomePos gets a
    // pointer to nine doubles that belong to this object.
    robot.Init(m_Values.robotName, m_Values.robotType, RobotFileOf(m_Values.robotType));
    if (m_Values.homePosition) {
        robot.SetHomePos(m_Values.homePosition->data());
    }
}

} // namespace Corvane::App
