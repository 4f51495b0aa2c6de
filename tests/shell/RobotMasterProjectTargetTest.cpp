/*
 * Parses a project text with a ProjectManager into a simulated robot master, a camera manager and
 * a Modbus server, through one RobotMasterProjectTarget, and checks both the live state and the
 * file written back. The manager holds the project's own values, while the target joins it to the
 * running objects, so a value changed on one of these after the read is the one saved. The second
 * test takes the same set-up through CriControllerShell and checks the answer a client gets when a
 * save is refused, needless, failing or done. In both, saving counts on a completed
 * ReadProjectFile.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "shell/CriControllerShell.h"
#include "shell/ProjectManager.h"
#include "shell/RobotMasterProjectTarget.h"
#include "shell/SimulatedRobotMaster.h"
#include "camera/CameraManager.h"
#include "foundation/Filesystem.h"
#include "modbus/ModbusServer.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

// The project file read into the real robot master (the simulated arm of
// the sample working directory) and saved back from it.

namespace {

using namespace Corvane;

// Both tests depend on the exact text: the first looks for fragments of it in the saved file, the
// second compares the whole file with it. The carriage return in Note is written as a character
// reference because an XML parser turns a literal one into a line feed.
constexpr char const* PROJECT = R"(<?xml version="1.0" encoding="UTF-8"?>
<ProjectFile>
  <Robot Name="SimArm" Type="SimArm6" Tool="SimGripper.xml" Homepos="0 20 70 0 60 0 0 0 0"/>
  <Program File="SamplePickPlace.xml" Override="40" Repeat="true" DefaultState="1" FileLogic=""/>
  <VirtualBox active="true" xMin="-800" xMax="900" yMin="-700" yMax="600" zMin="-50" zMax="1200"/>
  <DOut Number="3" Name="Clamp" ResetState="True" ErrorState="False"/>
  <Referencing ResetBeforeRefAll="false" Program="Ref.xml" ProgramAfterRefAll="true"/>
  <Cameras><HwCamera Type="Sim" Name="Cam1" X="12.5" A="270" ImageEnabled="false"/><HwCamera Type="USB" Name="Door" Active="True" DeviceNum="2"/><HwCamera Type="Laser" Name="Belt" IP="10.0.0.9" Note="line&#13;end"/></Cameras>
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
    // The stream creates no directories, so Data/Projects must exist by now. The temporary closes
    // at the end of the statement, which puts the text on disk before it is read.
    std::ofstream(file) << PROJECT;

    OperatorMessageRoute messages;

    ProcessState process(messages);

    ProjectManager project(process, dir.path(), "Data/Projects/Cell.prj");
    Camera::CameraManager cameras;
    Shell::RobotMasterProjectTarget target(
        *robot,
        [&project] {
            // Built from the project's values at each call, so the target sees the apps as they
            // are then and not as they were when it was constructed.
            std::vector<Shell::EnabledApp> apps;
            for (auto const& [name, entry] : project.GetValues().apps) {
                apps.push_back({name, entry.enabled, entry.splitScreen});
            }
            return apps;
        },
        cameras);
    Modbus::ModbusServer modbus;
    // Handed over before the read, so that the port and connection limit in the file reach this
    // server.
    target.SetModbusServer(&modbus);
    ASSERT_EQ(project.ReadProjectFile(target), 0);
    // The cameras are applied by the manager's batch; the save below would
    // write them even before it.
    cameras.ProcessActions();
    // Names come back in lower case, and Belt, of type Laser, is not among them although its
    // element must still be saved.
    EXPECT_EQ(cameras.GetNames(), (std::vector<std::string>{"cam1", "door"}));

    EXPECT_EQ(modbus.GetPort(), 1502);
    EXPECT_EQ(modbus.GetMaxConnections(), 3U);
    // Changed on the server (as a client would): saved from there.
    modbus.SetMaxConnections(4);
    EXPECT_TRUE(robot->View()->virtualBox.active);
    EXPECT_EQ(robot->View()->virtualBox.max.y, 600.0);
    EXPECT_EQ(robot->View()->DOutReset(3), DOutTargetState::True);
    EXPECT_EQ(robot->View()->DOutError(3), DOutTargetState::False);
    // Output 4 is not in the file: an unlisted output reads NoChange, which is distinct from an
    // explicit False.
    EXPECT_EQ(robot->View()->DOutReset(4), DOutTargetState::NoChange);
    EXPECT_FALSE(robot->View()->resetBeforeRefAll);
    EXPECT_EQ(target.GetRobotProject().configuration->referencingProgram, "Ref.xml");
    // The program's default state reaches the running interpreter.
    EXPECT_TRUE(robot->MainStopsOnError());
    target.SetMainStopOnError(false);
    EXPECT_FALSE(robot->MainStopsOnError());
    EXPECT_FALSE(target.GetProgramState().stopOnError);
    // Back to true, since the save below is expected to write DefaultState="1".
    target.SetMainStopOnError(true);

    project.QueueUpdateProjectFile();
    ASSERT_EQ(project.UpdateConfiguration(target, true), ProjectManager::SaveResult::Saved);
    std::string const saved = Filesystem::ReadFile(file.string());
    // Fragments are matched in the writer's own spelling and attribute order. Cam1 gains the zeros
    // it left out and its "false" becomes "False", Belt keeps its attributes as read, and
    // MaxConnections is the server's 4, not the file's 3.
    for (char const* expected : {
             R"(<DOut Number="3" Name="Clamp" ResetState="True" ErrorState="False"/>)",
             R"(xMin="-800" xMax="900" yMin="-700" yMax="600" zMin="-50" zMax="1200")",
             R"(<Referencing ResetBeforeRefAll="false" Program="Ref.xml" ProgramAfterRefAll="true"/>)",
             R"(<HwCamera Type="Sim" Name="Cam1" X="12.5" Y="0" Z="0" A="270" B="0" C="0" ImageEnabled="False"/>)",
             R"(<HwCamera Type="USB" Name="Door" Active="True" ImageEnabled="False" Description="" DeviceNum="2"/>)",
             R"(<HwCamera Type="Laser" Name="Belt" IP="10.0.0.9" Note="line&#13;end"/>)",
             R"(Port="1502" MaxConnections="4")",
             R"(ClientID="id-7")",
             R"(<App Name="Palletizer" Enabled="false" Splitscreen="true"/>)",
             R"(DefaultState="1")",
         }) {
        EXPECT_NE(saved.find(expected), std::string::npos) << expected << "\n" << saved;
    }

    // The saved cameras read back into a fresh manager are the same cameras.
    auto const camerasOf = [](Camera::CameraManager const& manager) {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLPrinter printer(nullptr, true);
        manager.Write(document)->Accept(&printer);
        // Copied into a string because the printer owns the buffer and dies with this call.
        return std::string(printer.CStr());
    };
    tinyxml2::XMLDocument savedDocument;
    ASSERT_EQ(savedDocument.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    Camera::CameraManager reread;
    reread.Read(*savedDocument.RootElement()->FirstChildElement("Cameras"));
    reread.ProcessActions();
    EXPECT_EQ(camerasOf(reread), camerasOf(cameras));
    EXPECT_EQ(reread.GetNames(), cameras.GetNames());
    cameras.Stop();
}

// A client's save request through the controller's shell: only a save that
// wrote the file (or found nothing to write) is a success; otherwise the
// reason, and the file on disk stays as it was.
TEST(RobotMasterProjectTargetTest, TheShellsSaveSaysWhyNothingWasWritten)
{
    Corvane::Test::TempDir dir;
    std::unique_ptr<RobotMaster> robot = Corvane::Test::SimulatedRobotMaster(dir.path());
    std::filesystem::path const file = dir / "Data/Projects/Cell.prj";
    std::ofstream(file) << PROJECT;
    OperatorMessageRoute messages;
    ProcessState process(messages);
    ProjectManager project(process, dir.path(), "Data/Projects/Cell.prj");
    Camera::CameraManager cameras;
    Shell::RobotMasterProjectTarget target(
        *robot, [] { return std::vector<Shell::EnabledApp>{}; }, cameras);
    Shell::CriControllerShell shell({.project = project, .target = target, .cloud = nullptr});

    // Asked before ReadProjectFile on purpose: until the read has succeeded, a save is refused.
    EXPECT_EQ(shell.SaveProject(), "project file not read completely at start-up, not saved");
    ASSERT_EQ(project.ReadProjectFile(target), 0);
    EXPECT_EQ(shell.SaveProject(), std::nullopt) << "nothing to write";

    // Gives the next save something to write; without a change it would report success and never
    // meet the size limit.
    project.SetRobotName("Cell 9");
    {
        // The limit lasts only for this block, so the save after it can succeed.
        Corvane::Test::FileSizeLimit const full(16);
        EXPECT_EQ(shell.SaveProject(), "project file not saved: Could not write temporary file: File too large");
    }
    EXPECT_EQ(Filesystem::ReadFile(file.string()), PROJECT);
    // No new change is made here: the failed save must have left the rename pending for this one
    // to write it.
    EXPECT_EQ(shell.SaveProject(), std::nullopt);
    // The project text has no Info element, so finding one shows that this save wrote the file.
    EXPECT_NE(Filesystem::ReadFile(file.string()).find(R"(<Info Name="Cell 9")"), std::string::npos)
        << Filesystem::ReadFile(file.string());
    cameras.Stop();
}

} // namespace
