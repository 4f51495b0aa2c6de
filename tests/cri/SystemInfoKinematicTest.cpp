#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "cri/CriClientFixture.h"
#include "support/RobotMasterProbe.h"

// The SYSTEM, INFO and KINEMATIC requests over a socket pair, with a
// recording shell in place of the program's shutdowns and project.

namespace Corvane::Test {
namespace {

using ShutdownCode = Cri::ControllerShell::ShutdownCode;

class SystemInfoKinematicTest : public CriClientTest {};

namespace {

TEST_F(SystemInfoKinematicTest, ShutdownCodesRunTheirActionsAndOthersAreOnlyLogged)
{
    struct Case {
        char const* request;
        char const* log;
        Logging::LogLevel level;
        std::vector<ShutdownCode> shutdowns;
        bool restartModules;
    };
    Case const cases[] = {
        {"SYSTEM Shutdown 99", "CRI-Server: Received software shutdown request", Logging::INFO,
         {ShutdownCode::Software}, false},
        {"SYSTEM Shutdown 100", "CRI-Server: Received system shutdown request", Logging::INFO,
         {ShutdownCode::System}, false},
        {"SYSTEM Shutdown 101", "CRI-Server: Received system restart request", Logging::INFO,
         {ShutdownCode::Restart}, false},
        {"SYSTEM Shutdown 102", "CRI-Server: Received module restart request", Logging::INFO, {}, true},
        {"SYSTEM Shutdown 98", "CRI-Server: Unknown shutdown code 98", Logging::ERROR, {}, false},
        {"SYSTEM Shutdown 103", "CRI-Server: Unknown shutdown code 103", Logging::ERROR, {}, false},
        {"SYSTEM Shutdown", "CRI-Server: Incomplete or incorrect shutdown command", Logging::ERROR, {}, false},
        {"SYSTEM Shutdown 99x", "CRI-Server: Incomplete or incorrect shutdown command", Logging::ERROR, {}, false},
    };
    auto& protocol = static_cast<FakeHardwareProtocol&>(*RobotMasterProbe(*m_Robot).Protocol());
    Start();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        m_Shell->shutdowns.clear();
        protocol.m_Calls.clear();
        EXPECT_TRUE(Unanswered(1, c.request));
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(c.level), c.log));
        EXPECT_EQ(m_Shell->shutdowns, c.shutdowns);
        EXPECT_EQ(AnyLineContains(protocol.m_Calls, "RestartModules"), c.restartModules);
    }
    // An unknown sub-command is logged and answered; nothing runs.
    m_Shell->shutdowns.clear();
    auto const unknown = Ask(2, "SYSTEM Reboot");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text, "CMDERROR 2 unknown_command");
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                                "CRI-Server: ERROR Could not parse system command 'CRISTART 2 SYSTEM Reboot CRIEND'"));
    EXPECT_TRUE(m_Shell->shutdowns.empty());
}

TEST_F(SystemInfoKinematicTest, APassiveClientCannotShutDownOrSetTheProjectInfo)
{
    m_Shell->projectInfo = Cri::ControllerShell::ProjectInfo{"arm", "me"};
    Start();
    m_Server->SetPassive(true);
    EXPECT_TRUE(Unanswered(1, "SYSTEM Shutdown 99"));
    EXPECT_TRUE(Unanswered(2, "SYSTEM Whatever"));
    EXPECT_TRUE(Unanswered(3, "INFO SetProjectInfo \"x\" \"y\""));
    EXPECT_TRUE(Unanswered(3, "INFO Other"));
    EXPECT_TRUE(m_Shell->shutdowns.empty());
    EXPECT_TRUE(TakeLogTexts(Logging::ERROR).empty());
    // Queries are served.
    EXPECT_EQ(Ask(4, "INFO GetProjectInfo")->text, "INFO ProjectInfo \"arm\" \"me\"");
}

TEST_F(SystemInfoKinematicTest, AnswersTheBoardQueries)
{
    {
        DataTypes::RobotState published;
        m_Robot->UpdateRobotState(published);
        published.boardTemperatures[0] = 41.5F;
        published.motorTemperatures[15] = -3.25F;
        RobotMasterProbe(*m_Robot).PublishedState().Publish(published);
    }
    Start();
    std::string const zeros14 = [] {
        std::string text;
        for (int i = 0; i < 14; ++i) {
            text += "0.000000 ";
        }
        return text;
    }();
    EXPECT_EQ(Ask(1, "SYSTEM GetBoardTemp")->text, "INFO BoardTemp 41.500000 " + zeros14 + "0.000000 ");
    EXPECT_EQ(Ask(1, "SYSTEM GetMotorTemp")->text, "INFO MotorTemp 0.000000 " + zeros14 + "-3.250000 ");
    EXPECT_EQ(Ask(1, "SYSTEM GetDataDirectory")->text, "INFO DataDirectory " + (m_Dir / "Data").string());
    EXPECT_EQ(Ask(1, "SYSTEM GetPlatform")->text.rfind("INFO Platform Linux ", 0), 0U);
    // Without a project nothing is answered.
    EXPECT_TRUE(Unanswered(1, "SYSTEM GetProjectFile"));
    EXPECT_TRUE(Unanswered(1, "INFO GetProjectInfo"));
    m_Shell->projectFile = "Data\\Projects/EmbeddedCtrl.prj";
    EXPECT_EQ(Ask(1, "SYSTEM GetProjectFile")->text, "INFO ProjectFile Data/Projects/EmbeddedCtrl.prj");
}

TEST_F(SystemInfoKinematicTest, ProjectInfoTextsAreEscapedAndSetFromQuotedWords)
{
    m_Shell->projectInfo = Cri::ControllerShell::ProjectInfo{"arm", "me"};
    Start();
    EXPECT_TRUE(Unanswered(1, R"(INFO SetProjectInfo "Big \"Arm\"" "A. Author\\x")"));
    EXPECT_EQ(m_Shell->GetProjectInfo()->robotName, "Big \"Arm\"");
    EXPECT_EQ(m_Shell->GetProjectInfo()->configAuthor, "A. Author\\x");
    EXPECT_EQ(Ask(2, "INFO GetProjectInfo")->text, R"(INFO ProjectInfo "Big \"Arm\"" "A. Author\\x")");
    // One text sets only the name; none sets nothing.
    EXPECT_TRUE(Unanswered(3, "INFO SetProjectInfo \"Small\""));
    EXPECT_TRUE(Unanswered(4, "INFO SetProjectInfo"));
    EXPECT_EQ(Ask(5, "INFO GetProjectInfo")->text, R"(INFO ProjectInfo "Small" "A. Author\\x")");
    EXPECT_EQ(Ask(6, "INFO Other")->text, "CMDERROR 6 unknown_command");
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
