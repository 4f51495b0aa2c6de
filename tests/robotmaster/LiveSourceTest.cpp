// The live view's source on its own, over the parts it is handed: the
// module records only with a protocol, the error texts read again only when
// the modules' error words change (or the modules were found again), and
// the process state, counters and cycle figures as they stand.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "foundation/Timer.h"
#include "motion/IPO.h"
#include "robotmaster/LiveSource.h"
#include "robotmaster/LiveSourceRig.h"

namespace Corvane::Test {
namespace {

class StillTimer final : public Timer {
public:
    StillTimer() : Timer([] {}) {}
    void Start() override {}
    void Stop() override {}
};

// A module's new error text is taken with its new error word, not before;
// the modules' words and their records are read each time.
TEST(LiveSourceTest, ErrorTextsAreReadAgainWhenTheErrorWordsChange)
{
    LiveSourceRig rig;
    rig.Fake().m_ErrorShort = "NoError";
    rig.Refresh();
    ASSERT_TRUE(rig.records.errors);
    EXPECT_EQ(rig.records.errors->shortCode, "NoError");
    std::string const before = rig.records.errors->modules[1];
    ASSERT_NE(before, "lag");

    rig.Fake().m_Axes[1]->SetErrorText("lag");
    rig.Fake().m_ErrorShort = "lag A2";
    rig.Refresh();
    EXPECT_EQ(rig.records.errors->modules[1], before) << "the word stayed: the text is not read";
    EXPECT_EQ(rig.records.errors->shortCode, "NoError");

    rig.Fake().m_Axes[1]->m_ErrorCode = 4;
    rig.Refresh();
    EXPECT_EQ(rig.records.errors->modules[1], "lag");
    EXPECT_EQ(rig.records.errors->shortCode, "lag A2");
    EXPECT_EQ(rig.records.errors->text, "lag A2");
    ASSERT_TRUE(rig.records.hardware);
    EXPECT_EQ(rig.records.hardware->robotAxes[1].errorCode, 4U);
}

// Without a protocol there are no module records and no modules; with a
// protocol again the records come back with the error texts read at once,
// whatever the words.
TEST(LiveSourceTest, NoProtocolNoRecords)
{
    LiveSourceRig rig;
    rig.Fake().m_ToolAxes = {std::make_shared<Hardware::AxisModule>()};
    rig.Fake().m_DIOModules = {std::make_shared<Hardware::DigitalIOModule>()};
    rig.Refresh();
    ASSERT_TRUE(rig.records.hardware);
    EXPECT_EQ(rig.records.hardware->robotAxes.size(), 6U);
    EXPECT_TRUE(rig.records.errors);
    EXPECT_EQ(rig.figures.modules.robot, 6);
    EXPECT_EQ(rig.figures.modules.tool, 1);
    EXPECT_EQ(rig.figures.modules.digitalIO, 1);

    rig.protocol.reset();
    rig.Refresh();
    EXPECT_FALSE(rig.records.hardware);
    EXPECT_FALSE(rig.records.errors);
    ModuleCounts const none = rig.source.Modules();
    for (int const count : {rig.figures.modules.robot, rig.figures.modules.external, rig.figures.modules.tool,
                            rig.figures.modules.platform, rig.figures.modules.digitalIO, none.robot, none.digitalIO}) {
        EXPECT_EQ(count, 0);
    }

    // The same modules, words and all: only the text is new.
    auto protocol = std::make_unique<FakeHardwareProtocol>();
    protocol->m_ToolAxes = {std::make_shared<Hardware::AxisModule>()};
    protocol->m_DIOModules = {std::make_shared<Hardware::DigitalIOModule>()};
    protocol->m_Axes[0]->SetErrorText("found");
    rig.protocol = std::move(protocol);
    rig.Refresh();
    ASSERT_TRUE(rig.records.errors);
    EXPECT_EQ(rig.records.errors->modules[0], "found");
    EXPECT_EQ(rig.figures.modules.robot, 6);
    EXPECT_EQ(rig.source.Modules().robot, 6);
}

// The operation modes go into the modules' record; the counters by number,
// the operation state with the failure's reason only while it holds, the
// cycle's load and its timer's figures (none without a timer) into the rest.
TEST(LiveSourceTest, ProcessStateCountersAndCycleFiguresAreTakenAsTheyStand)
{
    LiveSourceRig rig;
    rig.operationModesActive = true;
    rig.counters.IncreaseSystemVariables(SystemCounters::ProgramStarts, 2);
    rig.cycleLoad = 0.25F;
    rig.Refresh();
    ASSERT_TRUE(rig.records.hardware);
    EXPECT_TRUE(rig.records.hardware->opModesActive);
    EXPECT_EQ(rig.records.hardware->opMode, static_cast<int>(OpMode::NoMotion));
    EXPECT_EQ(rig.figures.counters[SystemCounters::ProgramStarts], 2);
    EXPECT_EQ(rig.figures.counters[6], -1);
    EXPECT_EQ(rig.figures.operationMode, OperationMode::Normal);
    EXPECT_FALSE(rig.records.seriousFailure);
    EXPECT_FLOAT_EQ(rig.figures.cycleLoad, 0.25F);
    EXPECT_FALSE(rig.figures.cycleFigures);

    rig.process.EnterSeriousFailure("41 Tool Ini file not found");
    auto timer = std::make_shared<StillTimer>();
    timer->m_LongestCycleTime = 4'500'000;
    timer->m_Frequency = 250.0F;
    rig.timer = timer;
    rig.Refresh();
    EXPECT_EQ(rig.figures.operationMode, OperationMode::SeriousFailure);
    EXPECT_EQ(rig.records.seriousFailure, "41 Tool Ini file not found");
    ASSERT_TRUE(rig.figures.cycleFigures);
    EXPECT_EQ(rig.figures.cycleFigures->longestNs, 4'500'000);
    EXPECT_FLOAT_EQ(rig.figures.cycleFigures->frequencyHz, 250.0F);

    rig.process.SetMode(OperationMode::Normal);
    rig.Refresh();
    EXPECT_EQ(rig.figures.operationMode, OperationMode::Normal);
    EXPECT_FALSE(rig.records.seriousFailure) << "the reason stays stored, but the failure is over";
}

} // namespace
} // namespace Corvane::Test
