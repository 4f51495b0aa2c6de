#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "cri/CriClientFixture.h"
#include "cri/RequestRows.h"
#include "foundation/SystemSupport.h"
#include "support/RobotMasterProbe.h"
#include "support/RobotOperationsDouble.h"

// The SYSTEM and INFO requests as a table on a double of the robot; the
// KINEMATIC requests over a socket pair.

namespace Corvane::Test {
namespace {

using ShutdownCode = Cri::ControllerShell::ShutdownCode;

class SystemInfoKinematicTest : public CriClientTest {};

namespace {

// The SYSTEM and INFO groups on a double of the robot and a recording
// shell: each row a request for an active or passive client, the state it
// starts from, what reached the robot's door and the shell, the exact
// replies and the log line it leaves (none: no error logged).
TEST(SystemInfoGroupTest, EveryRequestAnswersAndActsAsListed)
{
    using Info = Cri::ControllerShell::ProjectInfo;
    struct Row {
        std::string request;
        bool active;
        std::vector<std::string> replies;
        std::vector<std::string> calls = {};
        std::vector<ShutdownCode> shutdowns = {};
        Logging::LogLevel level = Logging::ERROR;
        std::string log = {};
        std::function<void(RobotOperationsDouble&, RecordingShell&)> setUp = {};
        // The project texts after the request, where the row sets them.
        std::optional<Info> info = std::nullopt;
    };
    auto const project = [](RobotOperationsDouble&, RecordingShell& s) { s.projectInfo = Info{"arm", "me"}; };
    auto const temperatures = [](RobotOperationsDouble& r, RecordingShell&) {
        r.state.boardTemperatures[0] = 41.5F;
        r.state.motorTemperatures[15] = -3.25F;
    };
    std::string const zeros14 = [] {
        std::string text;
        for (int i = 0; i < 14; ++i) {
            text += "0.000000 ";
        }
        return text;
    }();
    std::string const platform =
        "INFO Platform Linux " + Hardware::SystemSupport::SystemTypeToString(Hardware::SystemSupport::GetSystemType());
    Row const rows[] = {
        // Shutdowns are not answered: a known code runs its action, others
        // are only logged.
        {"SYSTEM Shutdown 99", true, {}, {}, {ShutdownCode::Software}, Logging::INFO,
         "CRI-Server: Received software shutdown request"},
        {"SYSTEM Shutdown 100", true, {}, {}, {ShutdownCode::System}, Logging::INFO,
         "CRI-Server: Received system shutdown request"},
        {"SYSTEM Shutdown 101", true, {}, {}, {ShutdownCode::Restart}, Logging::INFO,
         "CRI-Server: Received system restart request"},
        {"SYSTEM Shutdown 102", true, {}, {"Submit RestartModules"}, {}, Logging::INFO,
         "CRI-Server: Received module restart request"},
        // A module restart the robot refuses is not answered either: logged.
        {"SYSTEM Shutdown 102", true, {}, {"Submit RestartModules"}, {}, Logging::WARN,
         "CRI-Server: Module restart refused: no hardware protocol", [](RobotOperationsDouble& r, RecordingShell&) {
             r.answers.insert_or_assign("RestartModules", CommandResult::Refused("no hardware protocol"));
         }},
        {"SYSTEM Shutdown 98", true, {}, {}, {}, Logging::ERROR, "CRI-Server: Unknown shutdown code 98"},
        {"SYSTEM Shutdown 103", true, {}, {}, {}, Logging::ERROR, "CRI-Server: Unknown shutdown code 103"},
        {"SYSTEM Shutdown", true, {}, {}, {}, Logging::ERROR, "CRI-Server: Incomplete or incorrect shutdown command"},
        {"SYSTEM Shutdown 99x", true, {}, {}, {}, Logging::ERROR,
         "CRI-Server: Incomplete or incorrect shutdown command"},
        // A passive client cannot shut down, and its unknown requests are
        // neither answered nor logged.
        {"SYSTEM Shutdown 99", false, {}},
        {"SYSTEM Shutdown 102", false, {}},
        {"SYSTEM Reboot", true, {"CMDERROR 5 unknown_command"}, {}, {}, Logging::ERROR,
         "CRI-Server: ERROR Could not parse system command 'CRISTART 5 SYSTEM Reboot CRIEND'"},
        {"SYSTEM Whatever", false, {}},
        // The board queries answer any client from the published state.
        {"SYSTEM GetBoardTemp", true, {"INFO BoardTemp 41.500000 " + zeros14 + "0.000000 "}, {}, {},
         Logging::ERROR, {}, temperatures},
        {"SYSTEM GetMotorTemp", false, {"INFO MotorTemp 0.000000 " + zeros14 + "-3.250000 "}, {}, {},
         Logging::ERROR, {}, temperatures},
        {"SYSTEM GetDataDirectory", true, {"INFO DataDirectory /arm/Data"}, {}, {}, Logging::ERROR, {},
         [](RobotOperationsDouble& r, RecordingShell&) { r.dataDirectory = "/arm/Data"; }},
        {"SYSTEM GetPlatform", true, {platform}},
        // Without a project nothing is answered; its file is shown with
        // forward slashes.
        {"SYSTEM GetProjectFile", true, {}},
        {"SYSTEM GetProjectFile", false, {"INFO ProjectFile Data/Projects/EmbeddedCtrl.prj"}, {}, {},
         Logging::ERROR, {},
         [](RobotOperationsDouble&, RecordingShell& s) { s.projectFile = "Data\\Projects/EmbeddedCtrl.prj"; }},
        {"INFO GetProjectInfo", true, {}},
        // The project texts go out escaped, to any client.
        {"INFO GetProjectInfo", false, {R"(INFO ProjectInfo "Big \"Arm\"" "A. Author\\x")"}, {}, {}, Logging::ERROR,
         {}, [](RobotOperationsDouble&, RecordingShell& s) { s.projectInfo = Info{"Big \"Arm\"", "A. Author\\x"}; }},
        // They are set, unanswered, from quoted words: two set both, one
        // only the name, none nothing; a passive client sets nothing.
        {R"(INFO SetProjectInfo "Big \"Arm\"" "A. Author\\x")", true, {}, {}, {}, Logging::ERROR, {}, project,
         Info{"Big \"Arm\"", "A. Author\\x"}},
        {"INFO SetProjectInfo \"Small\"", true, {}, {}, {}, Logging::ERROR, {}, project, Info{"Small", "me"}},
        {"INFO SetProjectInfo", true, {}, {}, {}, Logging::ERROR, {}, project, Info{"arm", "me"}},
        {"INFO SetProjectInfo \"x\" \"y\"", false, {}, {}, {}, Logging::ERROR, {}, project, Info{"arm", "me"}},
        {"INFO Other", true, {"CMDERROR 5 unknown_command"}},
        {"INFO Other", false, {}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.request + (row.active ? "" : " (passive)"));
        RobotOperationsDouble robot;
        auto const shell = std::make_shared<RecordingShell>();
        if (row.setUp) {
            row.setUp(robot, *shell);
        }
        RequestRows::Outcome const outcome = RequestRows::Carry(row.request, row.active, robot, shell);
        EXPECT_EQ(outcome.replies, row.replies);
        EXPECT_EQ(outcome.calls, row.calls);
        EXPECT_EQ(shell->shutdowns, row.shutdowns);
        EXPECT_TRUE(RequestRows::Logged(outcome, row.level, row.log)) << row.log;
        if (row.info) {
            ASSERT_TRUE(shell->projectInfo);
            EXPECT_EQ(shell->projectInfo->robotName, row.info->robotName);
            EXPECT_EQ(shell->projectInfo->configAuthor, row.info->configAuthor);
        }
    }
}

TEST_F(SystemInfoKinematicTest, TranslationsWithoutAModelOrWithBadNumbersAnswerAnError)
{
    RobotMasterProbe(*m_Robot).KinematicModel().reset();
    Start();
    ASSERT_EQ(m_Server->Kinematic(), nullptr);
    struct Case {
        char const* request;
        char const* reply;
    };
    Case const cases[] = {
        {"KINEMATIC TranslateToCart 1 2 3", "KINEMATIC Translate Error kinematic not available"},
        {"KINEMATIC TranslateToCart", "KINEMATIC Translate Error could not parse request"},
        {"KINEMATIC TranslateToCart x 1", "KINEMATIC Translate Error could not parse request"},
        {"KINEMATIC TranslateToJoint 1 2 3 4 5 6", "KINEMATIC Translate Error kinematic not available"},
        {"KINEMATIC TranslateToJoint 1 2 3 4 5", "KINEMATIC Translate Error could not parse request"},
        {"KINEMATIC TranslateToJoint 1 2 3 4 5 1e40", "KINEMATIC Translate Error could not parse request"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        auto const reply = Ask(12, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->number, 12);
        EXPECT_EQ(reply->text, c.reply);
    }
    // An unknown sub-command is answered in the group's form.
    auto const unknown = Ask(13, "KINEMATIC Rotate 1 2 3");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->number, 13);
    EXPECT_EQ(unknown->text, "KINEMATIC Translate Error unknown request");
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                         "CRI-Server: Coordinate translation to cartesian requested but kinematic is not available!"));
}

} // namespace
} // namespace Corvane::Test

} // namespace
