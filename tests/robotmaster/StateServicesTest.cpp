#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/UserFrame.h"
#include "kinematics/KinematicFactory.h"
#include "kinematics/Tool.h"
#include "motion/IPO.h"
#include "motion/StandardElements.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/UserFrameNotFoundException.h"
#include "robotmaster/StateServices.h"
#include "robotmaster/StateSingleton.h"
#include "robotmaster/UserFramesSingleton.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using ::testing::Contains;

namespace {

// The services made by StateServices, used by the lower layers' own classes,
// reach the singletons.
class StateServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_Root / "Data" / "Programs");
        std::filesystem::create_directories(m_Root / "Data" / "Tools");
        auto& state = StateSingleton::m_Instance;
        state.m_RootPath = m_Root.path();
        state.m_OperationMode.store(0);
        StateSingleton::SetSeriousFailReason("");
        state.m_ServerMessageCallback = [this](std::string const& text) { m_Sent.push_back(text); };
        state.m_DisplayMessageCallback = [this](std::string const& text) { m_Shown.push_back(text); };
        Corvane::Test::TakeLogLines();
    }
    void TearDown() override
    {
        auto& state = StateSingleton::m_Instance;
        state.m_ServerMessageCallback = nullptr;
        state.m_DisplayMessageCallback = nullptr;
        StateSingleton::SetSeriousFailReason("");
        state.m_OperationMode.store(0);
        state.m_RootPath.clear();
        state.m_RobotName.clear();
        state.m_RobotType.clear();
        state.m_RobotGripper.clear();
        state.m_PartsGood = 0;
        state.m_PartsBad = 0;
    }

    void WriteProgram(std::string const& name, std::string const& body) const
    {
        std::ofstream(m_Root / "Data" / "Programs" / name) << "<?xml version=\"1.0\"?>\n<Program>\n"
                                                           << body << "\n</Program>\n";
    }

    Corvane::Test::TempDir m_Root;
    std::vector<std::string> m_Sent;
    std::vector<std::string> m_Shown;
};

TEST_F(StateServicesTest, KinematicFailuresBecomeTheSeriousFailure)
{
    Tool tool;
    tool.services = StateServices::Kinematic();
    EXPECT_EQ(tool.services.directories.Tools(), m_Root / "Data" / "Tools");
    tool.Init("NoSuchTool");
    EXPECT_EQ(StateSingleton::GetSeriousFailReason(), "41 Tool Ini file not found");
    EXPECT_EQ(StateSingleton::m_Instance.m_OperationMode.load(), 1);
    EXPECT_EQ(m_Sent, std::vector<std::string>{"Serious Failure 41 Tool Ini file not found"});

    EXPECT_EQ(Kinematic::KinematicFactory::Create("NoSuchType", StateServices::Kinematic()), nullptr);
    EXPECT_EQ(StateSingleton::GetSeriousFailReason(), "10 robot type unknown");
}

TEST_F(StateServicesTest, InterpreterReadsTheRootAndTalksToTheState)
{
    auto& state = StateSingleton::m_Instance;
    state.m_RobotName = "R1";
    state.m_RobotType = "MyRobots/User/Arm";
    state.m_RobotGripper = "Grip";

    std::shared_ptr<Programs::ElementRegistry const> const elements = Motion::StandardElements();
    Programs::IPO ipo(Programs::IPO::IPO_MAIN);
    ipo.SetServices(StateServices::Ipo(elements, [] { return Motion::PathSettings{true, 8}; }));
    Motion::IpoServices const& services = ipo.Services();
    Motion::RobotIdentity const identity = services.Identity();
    EXPECT_EQ(identity.name, "R1");
    EXPECT_EQ(identity.type, "Arm"); // without the "MyRobots/<user>" folders
    EXPECT_EQ(identity.gripper, "Grip");
    EXPECT_TRUE(services.Path().optimize);
    EXPECT_EQ(services.Path().slicingMs, 8);

    // A program below the state's root, its header checked against the
    // state's robot; the messages go to the clients and the display.
    WriteProgram("main.xml", R"(<Header RobotName="R1" RobotType="Arm" GripperType="Grip"/>
        <Comment Nr="0" Descr="c"/>)");
    WriteProgram("other.xml", R"(<Header RobotName="R2"/><Comment Nr="0" Descr="c"/>)");
    EXPECT_EQ(ipo.LoadProgramSynchronous("other.xml", true), Motion::IpoResult::Ok);
    EXPECT_THAT(m_Sent, Contains("Error: prog for different robot"));
    EXPECT_EQ(ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    EXPECT_THAT(m_Sent, Contains("Program loaded: main.xml"));
    EXPECT_THAT(m_Shown, Contains("Program loaded: main.xml"));

    int const starts = state.GetSystemVar(StateSingleton::ProgramStarts);
    ipo.Start();
    EXPECT_EQ(state.GetSystemVar(StateSingleton::ProgramStarts), starts + 1);
    ipo.Stop(Programs::IPO::USER, "");

    // The interpreter loads with the registry handed in; without one, with
    // the standard elements.
    EXPECT_EQ(services.Elements(), elements);
    std::shared_ptr<Programs::ElementRegistry const> const standard = StateServices::Ipo(nullptr).Elements();
    ASSERT_NE(standard, nullptr);
    EXPECT_NE(standard->Find("Linear"), nullptr);
    EXPECT_EQ(standard->Find("App"), nullptr);
}

TEST_F(StateServicesTest, UserFramesComeFromTheFrameStore)
{
    UserFramesSingleton::SetRootPath(m_Root / "Data");
    DataTypes::UserFrame const table({100, 0, 0}, {100, 1, 0}, {99, 0, 0});
    UserFramesSingleton::Instance().DefineUserFrame("Table", table);

    auto const frames = StateServices::UserFrames();
    EXPECT_TRUE(frames->Find("TABLE").GetMatrixUserToBase().Equals(table.GetMatrixUserToBase(), 1e-6f));
    EXPECT_THROW(frames->Find("Shelf"), UserFrameNotFoundException);
    EXPECT_TRUE(StateServices::Ipo(nullptr).userFrames->Find("table").GetMatrixUserToBase().Equals(table.GetMatrixUserToBase(),
                                                                                            1e-6f));

    // Their changes are counted: a frame taught again, deleted or read from
    // the file; choosing the active frame changes none.
    auto const changes = [&] { return frames->Changes(); };
    std::uint64_t count = changes();
    UserFramesSingleton::Instance().DefineUserFrame("table", DataTypes::UserFrame({0, 0, 0}, {0, 1, 0}, {-1, 0, 0}));
    EXPECT_GT(changes(), count);
    count = changes();
    UserFramesSingleton::Instance().SetActiveFrame("table");
    EXPECT_EQ(changes(), count);
    UserFramesSingleton::Instance().DeleteUserFrame("table");
    EXPECT_GT(changes(), count);
    count = changes();
    UserFramesSingleton::Instance().ReadFromStorage();
    EXPECT_GT(changes(), count);
}

TEST_F(StateServicesTest, PartsCountersAreTheStatesCounters)
{
    StateSingleton::m_Instance.m_PartsBad = 3;
    Programs::ProgramMemory memory;
    memory.SetPartsCounters(StateServices::PartsCounters());
    memory.Initialize(nullptr, nullptr);
    EXPECT_EQ(memory.GetVariable("#parts-bad").value, 3.0);

    memory.SetVariable(Programs::MemoryPosition("#parts-good", 7.0, true), Programs::STORE_NUMBER);
    EXPECT_EQ(StateSingleton::m_Instance.m_PartsGood.load(), 7);
}

} // namespace
