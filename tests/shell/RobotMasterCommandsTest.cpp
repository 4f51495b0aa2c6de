#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/MainCommandDispatcher.h"
#include "shell/RobotMasterCommands.h"
#include "shell/SimulatedRobotMaster.h"
#include "support/LogCapture.h"
#include "support/RobotMasterProbe.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

// The main command table on the real robot master: the simulated six-axis
// arm of the sample working directory.

namespace {

using namespace Corvane;
using Shell::MainCommandCode;
using Shell::MainCommandDispatcher;

class RobotMasterCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Robot = Corvane::Test::SimulatedRobotMaster(m_Dir.path());
        m_Robot->Init("SimArm", "SimArm6", "SimArm6/SimArm6.xml");
        ASSERT_EQ(m_Robot->ProcessOperationMode(), OperationMode::Normal);
        m_Commands =
            std::make_unique<Shell::RobotMasterCommands>(*m_Robot,
                                                       Shell::RobotMasterCommands::Shell{
                                                           .resetJogValues = [this] { ++m_JogResets; },
                                                           .queueUpdateProjectFile = [this] { ++m_ProjectSaves; },
                                                           .shutdownApplication = {},
                                                           .shutdownSystem = {},
                                                           .browser = &m_Browser,
                                                       });
        Corvane::Test::TakeLogLines();
    }

    // The main program's file, as the program list has it now.
    std::string MainProgramFile() const { return m_Robot->ProgramFiles(RobotStatus::Which::Main)->Name(0); }

    void Execute(int code, int parameter = 0, float value = 0.0F)
    {
        MainCommandDispatcher::Execute({code, parameter, value}, m_State, *m_Commands);
    }

    Corvane::Test::TempDir m_Dir;
    std::vector<std::string> m_Shown;
    ProgramBrowser m_Browser{{m_Dir.path() / "Data" / "Programs",
                              [this](std::string const& name) { m_Shown.push_back(name); }}};
    std::unique_ptr<RobotMaster> m_Robot;
    std::unique_ptr<Shell::RobotMasterCommands> m_Commands;
    DataTypes::RobotState m_State;
    int m_JogResets = 0;
    int m_ProjectSaves = 0;
};

namespace {

TEST_F(RobotMasterCommandsTest, SettingsReachTheRobotMaster)
{
    Execute(MainCommandCode::OVERRIDE, 0, 150.0F);
    EXPECT_EQ(m_Robot->Override(), 100.0F);
    Execute(MainCommandCode::OVERRIDE, 0, -5.0F);
    EXPECT_EQ(m_Robot->Override(), 0.0F);
    EXPECT_EQ(m_ProjectSaves, 2);
    EXPECT_EQ(m_JogResets, 0);

    m_Robot->Submit(Commands::SetReplayMode{Programs::IPO::REPEAT});
    Execute(MainCommandCode::REPLAY_SINGLE);
    Execute(MainCommandCode::REPLAY_SINGLE);
    EXPECT_EQ(m_Robot->MainReplayMode(), Programs::IPO::SINGLE);
    EXPECT_EQ(m_ProjectSaves, 3);

    Execute(MainCommandCode::MOTION_MODE_CART_TOOL);
    EXPECT_EQ(Corvane::Test::RobotMasterProbe::MotionMode(*m_Robot), RobotMaster::ROBOT_CART_TOOL);
    EXPECT_EQ(m_JogResets, 3);
}

TEST_F(RobotMasterCommandsTest, CanDumpIsArmedOnTheProtocolsBusThenWritten)
{
    Execute(MainCommandCode::CAN_DUMP);
    std::vector<std::string> info = Corvane::Test::TextsOf(Corvane::Test::TakeLogLines(), Logging::INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "CAN dump requested: initializing. Please call again!"), info.end());
    EXPECT_EQ(std::find(info.begin(), info.end(), "CAN dump requested:"), info.end());
    Execute(MainCommandCode::CAN_DUMP);
    info = Corvane::Test::TextsOf(Corvane::Test::TakeLogLines(), Logging::INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "CAN dump requested:"), info.end()) << "armed by the first";
}

// The browser's keys move the operator's cursor over the programs, show
// the selection on the pendant and load the selected program into the main
// interpreter, saved with the project.
TEST_F(RobotMasterCommandsTest, BrowserKeysLoadTheSelectedProgram)
{
    std::filesystem::path const programs = m_Dir.path() / "Data" / "Programs";
    std::filesystem::remove(programs / "SamplePickPlace.xml"); // for a gripper this robot has not
    std::filesystem::create_directories(programs / "more");
    std::ofstream(programs / "Moves.xml")
        << "<?xml version=\"1.0\"?>\n<Program>\n<Joint Nr=\"1\" Source=\"numerical\" velPercent=\"50\" acc=\"100\" "
           "smooth=\"0\" AbortCondition=\"false\" a1=\"10\" a2=\"0\" a3=\"0\" a4=\"0\" a5=\"0\" a6=\"0\" e1=\"0\" "
           "e2=\"0\" e3=\"0\"/>\n</Program>\n";
    Execute(MainCommandCode::BROWSER_SHOW);
    Execute(MainCommandCode::BROWSER_NEXT);
    EXPECT_THAT(m_Shown, testing::ElementsAre("more/", "Moves.xml"));
    Execute(MainCommandCode::BROWSER_LOAD);
    // The test's cycles swap the parsed program in.
    EXPECT_TRUE(Corvane::Test::WaitUntil(
        [&] {
            m_Robot->tick();
            return MainProgramFile() == "Moves.xml";
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(m_ProjectSaves, 1);

    // A directory is entered, nothing loaded or saved.
    Execute(MainCommandCode::BROWSER_PREVIOUS);
    Execute(MainCommandCode::BROWSER_LOAD);
    EXPECT_EQ(m_Browser.Path(), "more/");
    EXPECT_EQ(m_ProjectSaves, 1);
    EXPECT_EQ(MainProgramFile(), "Moves.xml");
}

// The pendant's teach commands append to the main program; the linear move
// is taught in "#base" (an empty frame name would throw and end the loop).
TEST_F(RobotMasterCommandsTest, TeachCommandsAppendToTheMainProgram)
{
    m_State.override = 50.0F;
    m_State.tcp.SetTranslation(400.0F, 0.0F, 300.0F);
    // The main program's command count as the next cycle publishes it (the
    // cycles publish once the robot master is set up).
    m_Robot->FinishInit();
    m_Robot->tick();
    int const before = m_Robot->Status().main.commandCount;
    EXPECT_NO_THROW(Execute(MainCommandCode::TEACH_LINEAR));
    Execute(MainCommandCode::TEACH_WAIT);
    Execute(MainCommandCode::TEACH_JOINT);
    m_Robot->tick();
    EXPECT_EQ(m_Robot->Status().main.commandCount, before + 3);
    EXPECT_ANY_THROW(m_Commands->GetUserFrame(""));
}

// Console "0": every joint's present position becomes its zero, and the
// joints then read zero and stay there (the reset after it must not take
// the positions of before as set-points); the motors are off afterwards.
TEST_F(RobotMasterCommandsTest, SetToZeroLeavesEveryJointAtZero)
{
    m_Robot->FinishInit();
    m_Robot->Submit(Commands::ConnectBus{});
    double const home[9] = {0, 20, 70, 0, 60, 0, 0, 0, 0};
    m_Robot->SetHomePos(home);
    auto const published = [this] {
        for (int i = 0; i < 3; ++i) {
            m_Robot->tick();
        }
        // The hardware commands run on the robot master's worker: cycles
        // until they are over, as the status each cycle publishes tells.
        for (int i = 0; i < 5000 && m_Robot->Status().commandRunning; ++i) {
            m_Robot->tick();
            // As the main loop's pass: the cycle wakes no thread.
            m_Robot->ServeCycleHandOvers();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_Robot->tick();
        DataTypes::RobotState state;
        m_Robot->UpdateRobotState(state);
        return state;
    };
    ASSERT_EQ(published().jointPositions[2], 70.0F);

    Execute(MainCommandCode::SET_JOINTS_TO_ZERO);
    DataTypes::RobotState const zeroed = published();
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(zeroed.jointPositions[j], 0.0F) << "joint " << j + 1;
        EXPECT_EQ(zeroed.jointSetPoints[j], 0.0F) << "joint " << j + 1;
    }
    EXPECT_EQ(zeroed.errorText, "MNE");

    // Reference all does nothing with the motors off, but says so.
    Corvane::Test::TakeLogLines();
    Execute(MainCommandCode::REFERENCE_ALL);
    EXPECT_EQ(Corvane::Test::TakeLogTexts(Logging::WARN),
              std::vector<std::string>{
                  "Reference all: the motors are not enabled, nothing is referenced; enable them first"});

    Execute(MainCommandCode::RESET_AND_ENABLE);
    DataTypes::RobotState const enabled = published();
    EXPECT_EQ(enabled.errorText, "NoError");
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(enabled.jointPositions[j], 0.0F) << "joint " << j + 1;
    }
    Execute(MainCommandCode::REFERENCE_ALL);
    EXPECT_TRUE(Corvane::Test::TakeLogTexts(Logging::WARN).empty());
}

} // namespace

} // namespace
