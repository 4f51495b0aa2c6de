/*
 * Runs one project file through a full round trip: text on disk, into the robot master and a
 * Modbus server by way of the project target, then back to disk. After the read, the checks look
 * at the live objects. One server value is then changed in memory, which shows that saving
 * collects current state and does not merely copy the old text. The final comparison searches the
 * saved file for exact attribute text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/ProjectManager.h"
#include "app/RobotMasterProjectTarget.h"
#include "app/SimulatedRobotMaster.h"
#include "foundation/Filesystem.h"
#include "modbus/ModbusServer.h"
#include "support/TempDir.h"

// The project file read into the real robot master (the simulated arm of
// the sample working directory) and saved back from it.

namespace {

using namespace Corvane;

// The six box limits all differ, so a swapped axis or bound would show. The carriage return in
// Note is written as &#13; because an XML parser turns a raw one inside an attribute into a space.
constexpr char const* PROJECT = R"(<?xml version="1.0" encoding="UTF-8"?>
<ProjectFile>
  <Robot Name="SimArm" Type="SimArm6" Tool="SimGripper.xml" Homepos="0 20 70 0 60 0 0 0 0"/>
  <Program File="SamplePickPlace.xml" Override="40" Repeat="true" DefaultState="1" FileLogic=""/>
  <VirtualBox active="true" xMin="-800" xMax="900" yMin="-700" yMax="600" zMin="-50" zMax="1200"/>
  <DOut Number="3" Name="Clamp" ResetState="True" ErrorState="False"/>
  <Referencing ResetBeforeRefAll="false" Program="Ref.xml" ProgramAfterRefAll="true"/>
  <Cameras><HwCamera Type="Sim" Name="Cam1" Interval="500" Note="line&#13;end"/></Cameras>
  <Environment>
    <ModbusServer Active="false" Port="1502" MaxConnections="3"/>
    <Cloud Active="false" Credentials="c2VjcmV0" ClientID="id-7" RobotName="SimArm" RobotOwner="lab"/>
    <Apps><App Name="Palletizer" Enabled="false" Splitscreen="true"/></Apps>
  </Environment>
</ProjectFile>
)";

TEST(RobotMasterProjectTargetTest, ProjectIsReadIntoTheRobotMasterAndSavedBackWhole)
{
    Corvane::Test::TempDir dir;
    std::unique_ptr<RobotMaster> robot = Corvane::Test::SimulatedRobotMaster(dir.path());
    std::filesystem::path const file = dir / "Data/Projects/Cell.prj";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // project is read.
    std::ofstream(file) << PROJECT;

    ProjectManager project("Data/Projects/Cell.prj");
    // The callback holds a reference to project, so project is declared first and outlives target.
    App::RobotMasterProjectTarget target(*robot, [&project] {
        std::vector<App::EnabledApp> apps;
        for (auto const& [name, entry] : project.GetValues().apps) {
            apps.push_back({name, entry.enabled, entry.splitScreen});
        }
        return apps;
    });
    Modbus::ModbusServer modbus;
    target.SetModbusServer(&modbus);
    ASSERT_EQ(project.ReadProjectFile(target), 0);

    EXPECT_EQ(modbus.GetPort(), 1502);
    EXPECT_EQ(modbus.GetMaxConnections(), 3U);
    // Changed on the server (as a client would): saved from there.
    modbus.SetMaxConnections(4);
    ASSERT_TRUE(robot->m_Kinematic);
    EXPECT_TRUE(robot->m_Kinematic->virtualBoxActive);
    EXPECT_EQ(robot->m_Kinematic->virtualBoxMax.y, 600.0);
    EXPECT_EQ(robot->m_DOutResetState[3], DOutTargetState::True);
    EXPECT_EQ(robot->m_DOutErrorState[3], DOutTargetState::False);
    // Output 4 has no DOut entry in the file, so it has to stay at NoChange.
    EXPECT_EQ(robot->m_DOutResetState[4], DOutTargetState::NoChange);
    EXPECT_FALSE(robot->m_ResetBeforeRefAll);
    EXPECT_EQ(target.GetReferencing().program, "Ref.xml");

    project.QueueUpdateProjectFile();
    ASSERT_EQ(project.UpdateConfiguration(target, true), ProjectManager::SaveResult::Saved);
    std::string const saved = Filesystem::ReadFile(file.string());
    for (char const* expected : {
             R"(<DOut Number="3" Name="Clamp" ResetState="True" ErrorState="False"/>)",
             R"(xMin="-800" xMax="900" yMin="-700" yMax="600" zMin="-50" zMax="1200")",
             R"(<Referencing ResetBeforeRefAll="false" Program="Ref.xml" ProgramAfterRefAll="true"/>)",
             R"(<HwCamera Type="Sim" Name="Cam1" Interval="500" Note="line&#13;end"/>)",
             R"(Port="1502" MaxConnections="4")",
             R"(ClientID="id-7")",
             R"(<App Name="Palletizer" Enabled="false" Splitscreen="true"/>)",
             R"(DefaultState="1")",
         }) {
        // The saved text is printed on failure, since a missing fragment alone would not show what
        // was written instead.
        EXPECT_NE(saved.find(expected), std::string::npos) << expected << "\n" << saved;
    }
}

} // namespace
