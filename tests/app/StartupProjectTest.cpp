/*
 * Checks how a startup project is read from disk and what the read leaves in the process-wide
 * StateSingleton. A failed read has to return its own result code, set a reason text and switch
 * the operation mode to 1. A good read fills the values, publishes robot type and gripper, and
 * leaves the mode at 0. The fixture puts the root path, mode and reason into a known state first,
 * because the singleton outlives each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/StartupProject.h"
#include "robotmaster/StateSingleton.h"
#include "support/TempDir.h"

namespace {

using Corvane::StateSingleton;
using Corvane::App::StartupProject;

class StartupProjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creating directories that already exist is no error, so this method can run repeatedly
        // on the same fixture.
        std::filesystem::create_directories(m_Dir / "Data/Projects");
        StateSingleton::m_Instance.m_RootPath = m_Dir.path();
        StateSingleton::m_Instance.m_OperationMode.store(0);
        StateSingleton::SetSeriousFailReason("");
    }

    void Write(std::string const& text) const
    {
        // Opening the stream truncates the file, so each call replaces the former project text
        // completely.
        std::ofstream(m_Dir / "Data/Projects/Cell.prj") << text;
    }

    Corvane::Test::TempDir m_Dir;
};

TEST_F(StartupProjectTest, FailuresSetTheSeriousFailureState)
{
    struct Case {
        char const* name;
        char const* path;
        char const* content; // null: no file
        int result;
        char const* reason;
    };
    // Three cases share NOT_FOUND, so only the reason text tells the rejected absolute path from a
    // file that does not exist.
    Case const cases[] = {
        {"empty name", "", nullptr, StartupProject::NOT_FOUND, "4 project file not found"},
        {"absolute", "/etc/Cell.prj", nullptr, StartupProject::NOT_FOUND, "4 invalid project file name"},
        {"missing", "Data/Projects/Other.prj", nullptr, StartupProject::NOT_FOUND, "4 project file not found"},
        {"broken", "Data/Projects/Cell.prj", "<ProjectFile><Robot", StartupProject::NOT_VALID, "5 .prj not valid"},
        {"no root", "Data/Projects/Cell.prj", "<Project/>", StartupProject::NO_ROOT, "6 .prj file not complete"},
        {"no robot", "Data/Projects/Cell.prj", "<ProjectFile/>", StartupProject::NO_ROBOT, "7 .prj file not complete"},
        {"no name", "Data/Projects/Cell.prj", "<ProjectFile><Robot Type=\"Arm\"/></ProjectFile>",
         StartupProject::NO_ROBOT_NAME, "8 .prj file not complete"},
        {"no type", "Data/Projects/Cell.prj", "<ProjectFile><Robot Name=\"A\"/></ProjectFile>",
         StartupProject::NO_ROBOT_TYPE, "9 .prj file not complete"},
    };
    for (Case const& c : cases) {
        // GoogleTest calls SetUp once per test, not per loop pass. Without this call, mode 1 and
        // the reason from one case would still be set in the next and could hide a read that
        // reports nothing.
        SetUp();
        if (c.content != nullptr) {
            Write(c.content);
        }
        StartupProject project(c.path);
        EXPECT_EQ(project.Read(), c.result) << c.name;
        EXPECT_EQ(StateSingleton::GetSeriousFailReason(), c.reason) << c.name;
        EXPECT_EQ(StateSingleton::m_Instance.m_OperationMode.load(), 1) << c.name;
    }
}

TEST_F(StartupProjectTest, ReadsRobotAndPrograms)
{
    // Homepos has uneven spaces and ends in a non-number: 1, 2.5 and -3 are taken, x ends the
    // list, and the other six of the nine axes become 0. Override 140 lies above the limit and is
    // expected back as 100.
    Write(R"(<ProjectFile>
  <Robot Name="Cell arm" Type="MyRobots/Custom/Arm6" Tool="Gripper.xml" Homepos="  1 2.5  -3 x"/>
  <Program File="Pick.xml" Override="140" Repeat="true" FileLogic="Watch.xml"/>
</ProjectFile>)");
    StartupProject project("Data/Projects/Cell.prj");
    ASSERT_EQ(project.Read(), StartupProject::READ_OK);
    StartupProject::Values const& v = project.GetValues();
    EXPECT_EQ(v.robotName, "Cell arm");
    EXPECT_EQ(v.robotType, "MyRobots/Custom/Arm6");
    EXPECT_EQ(v.tool, "Gripper.xml");
    // Asserted, not just expected, because the next line dereferences the value.
    ASSERT_TRUE(v.homePosition);
    EXPECT_EQ(*v.homePosition, (std::array<double, 9>{1, 2.5, -3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(v.programFile, "Pick.xml");
    EXPECT_EQ(v.override, 100.0F);
    EXPECT_TRUE(v.repeat);
    EXPECT_EQ(v.logicFile, "Watch.xml");
    EXPECT_EQ(StateSingleton::m_Instance.m_RobotType, "MyRobots/Custom/Arm6");
    EXPECT_EQ(StateSingleton::m_Instance.m_RobotGripper, "Gripper.xml");
    EXPECT_EQ(StateSingleton::m_Instance.m_OperationMode.load(), 0);
    // The last part of the type path is used twice, as folder and as file name: Arm6 gives
    // Arm6/Arm6.xml.
    EXPECT_EQ(StartupProject::RobotFileOf(v.robotType), "MyRobots/Custom/Arm6/Arm6.xml");
}

TEST_F(StartupProjectTest, MissingProgramSettingsKeepTheirDefaults)
{
    // An override of -1 is not clamped as 140 is; it has to test false afterwards. Homepos, File,
    // Repeat and FileLogic are absent, and the read must still succeed.
    Write(R"(<ProjectFile><Robot Name="A" Type="Arm6"/><Program Override="-1"/></ProjectFile>)");
    StartupProject project("Data/Projects/Cell.prj");
    ASSERT_EQ(project.Read(), StartupProject::READ_OK);
    StartupProject::Values const& v = project.GetValues();
    EXPECT_FALSE(v.homePosition);
    EXPECT_FALSE(v.override);
    EXPECT_TRUE(v.programFile.empty());
    EXPECT_TRUE(v.logicFile.empty());
    EXPECT_FALSE(v.repeat);
}

} // namespace
