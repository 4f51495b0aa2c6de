#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>
#include <cstdint>
#include <string>

#include "robotmaster/LiveView.h"
#include "robotmaster/RobotMasterFixture.h"

// The live view: what changes while the cycle runs besides its status (the
// modules, the counters, the serious failure), published whole off the cycle
// by the main loop's pass and by the operations that change the modules or
// enter the serious failure, before they return.

namespace Corvane::Test {
namespace {

// Figures published alone keep the records published last; a snapshot
// kept stays as it was; the readers of one publication share its snapshot.
TEST(LiveViewTest, FiguresComeWithTheLatestRecordsAndAKeptSnapshotStays)
{
    LiveView live;
    LiveView::Snapshot const empty = live.Read();
    EXPECT_EQ(empty->count, 0U);
    EXPECT_FALSE(empty->hardware);

    LiveView::Figures figures;
    figures.modules.robot = 6;
    figures.counters[4] = 2;
    auto records = std::make_shared<LiveView::Records>();
    records->hardware.emplace();
    records->hardware->robotAxes.resize(6);
    records->seriousFailure = "41 Tool Ini file not found";
    live.Publish(figures, records);
    figures.counters[4] = 3;
    live.Publish(figures, nullptr);

    LiveView::Snapshot const latest = live.Read();
    EXPECT_EQ(latest->count, 2U);
    EXPECT_EQ(latest->modules.robot, 6);
    EXPECT_EQ(latest->Counter(4), 3);
    ASSERT_TRUE(latest->hardware);
    EXPECT_EQ(latest->hardware->robotAxes.size(), 6U);
    EXPECT_EQ(latest->seriousFailure, "41 Tool Ini file not found");
    EXPECT_EQ(live.Read(), latest) << "one snapshot per publication";

    live.Publish(figures, std::make_shared<LiveView::Records>());
    EXPECT_EQ(live.Read()->count, 3U);
    EXPECT_FALSE(live.Read()->hardware);
    EXPECT_EQ(latest->hardware->robotAxes.size(), 6U) << "the kept snapshot";
    EXPECT_EQ(empty->count, 0U);
}

class RobotViewLiveTest : public RobotMasterTest {};

TEST_F(RobotViewLiveTest, ThePassAndTheChangesOfModulesOrFailurePublishItBeforeTheyReturn)
{
    RobotMaster& master = StartArm();
    m_Counters->IncreaseSystemVariables(SystemCounters::ProgramStarts, 2);
    m_Counters->IncreaseSystemVariables(SystemCounters::JointDirChangesJ9, 1);
    EXPECT_EQ(master.Live()->Counter(SystemCounters::ProgramStarts), 0) << "published before the counting";

    std::uint64_t const before = master.Live()->count;
    master.ServeCycleHandOvers();
    LiveView::Snapshot live = master.Live();
    EXPECT_EQ(live->count, before + 1);
    EXPECT_EQ(live->Counter(SystemCounters::ProgramStarts), 2);
    EXPECT_EQ(live->Counter(SystemCounters::JointDirChangesJ9), 1);
    for (int const none : {-1, 6, 9, 19}) {
        EXPECT_EQ(live->Counter(none), -1) << none;
    }
    EXPECT_EQ(live->modules.robot, 6);
    ASSERT_TRUE(live->hardware);
    EXPECT_EQ(live->hardware->robotAxes.size(), 6U);
    EXPECT_TRUE(live->hardware->digitalIO.empty());
    EXPECT_TRUE(live->errors);
    EXPECT_EQ(live->operationMode, OperationMode::Normal);
    EXPECT_FALSE(live->seriousFailure);

    EXPECT_TRUE(live->hardware->robotAxes[0].referenced);

    // No pass in between: each operation published the modules as they are
    // when it returns.
    m_Protocol->GetRobotAxis(0)->m_Referenced = false;
    ASSERT_TRUE(master.Submit(Commands::SetDigitalIOModules{}).Succeeded());
    live = master.Live();
    ASSERT_TRUE(live->hardware);
    EXPECT_FALSE(live->hardware->robotAxes[0].referenced);
    m_Protocol->GetRobotAxis(0)->m_Referenced = true;
    ASSERT_TRUE(master.Submit(Commands::SetVariableJoints{1000, 800, 300}).Succeeded());
    EXPECT_TRUE(master.Live()->hardware->robotAxes[0].referenced);

    master.EnterSeriousFailure("41 Tool Ini file not found");
    live = master.Live();
    EXPECT_EQ(live->operationMode, OperationMode::SeriousFailure);
    EXPECT_EQ(live->seriousFailure, "41 Tool Ini file not found");
}

// A module's error text reaches the view with the pass after its error
// word changed.
TEST_F(RobotViewLiveTest, AModulesErrorTextComesWithItsErrorWord)
{
    RobotMaster& master = StartArm();
    master.ServeCycleHandOvers();
    ASSERT_TRUE(master.Live()->errors);
    EXPECT_NE(master.Live()->errors->modules[1], "lag");
    m_Protocol->GetRobotAxis(1)->SetErrorText("lag");
    m_Protocol->GetRobotAxis(1)->m_ErrorCode = 4;
    master.ServeCycleHandOvers();
    EXPECT_EQ(master.Live()->errors->modules[1], "lag");
    EXPECT_EQ(master.Live()->hardware->robotAxes[1].errorCode, 4U);
}

// A protocol whose module reads fail never ends the main loop's pass nor
// stops a change that publishes the live view: the view stays as
// published last, the pass logs the failure once.
TEST_F(RobotViewLiveTest, AFailingModuleReadLeavesTheViewAsItWasAndIsLoggedOnce)
{
    struct FailingProtocol : FakeHardwareProtocol {
        std::shared_ptr<Hardware::AxisModule> GetRobotAxis(unsigned) override
        {
            throw std::out_of_range("axis index out of range");
        }
    };
    RobotMaster& master = StartArm();
    master.ServeCycleHandOvers();
    LiveView::Snapshot const before = master.Live();
    RobotMasterProbe(master).Protocol() = std::make_unique<FailingProtocol>();
    TakeLogLines();
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_NO_THROW(master.ServeCycleHandOvers());
    }
    EXPECT_EQ(master.Live(), before);
    std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "RobotMaster: the live view was not refreshed: axis index out of range"),
              1)
        << testing::PrintToString(errors);

    // A set-up change and a serious failure, which publish it as they end,
    // are made all the same.
    EXPECT_TRUE(master.Submit(Commands::SetVariableJoints{1000, 800, 300}).Succeeded());
    EXPECT_EQ(master.View()->variableJoints[0], 1000);
    master.EnterSeriousFailure("41 Tool Ini file not found");
    EXPECT_EQ(m_Process->Mode(), OperationMode::SeriousFailure);
    EXPECT_EQ(master.Live(), before);
}

} // namespace
} // namespace Corvane::Test
