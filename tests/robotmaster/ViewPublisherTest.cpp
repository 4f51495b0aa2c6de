#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "robotmaster/ViewPublisher.h"
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"

// The views' publisher over a source of its own: when the configuration and
// the live records are published, how often the error texts are read, and
// which failures are logged.

namespace Corvane::Test {
namespace {

// A source whose values the test sets; counts its reads of the error texts.
class FakeSource final : public ViewPublisher::Source {
public:
    int cycleTimeMS = 0;
    std::optional<std::string> seriousFailure;
    std::uint32_t errorWord = 0;
    int counter = 0;
    std::string failure; // the live refresh throws it when set
    int errorTextReads = 0;

    void FillView(ConfigurationSnapshot& snapshot) override { snapshot.cycleTimeMS = cycleTimeMS; }
    void RefreshLive(LiveView::Records& records, LiveView::Figures& figures,
                     ViewPublisher::ErrorTexts& errorTexts) override
    {
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        records.seriousFailure = seriousFailure;
        figures.counters[0] = counter;
        ViewPublisher::ErrorWords words{};
        words[0] = errorWord;
        errorTexts.Refresh(words, [this] { ++errorTextReads; });
    }
};

constexpr char const* NOT_REFRESHED = "RobotMaster: the live view was not refreshed: ";

// A set-up change publishes the view (and the live view with it) once as it
// ends when it was made, however often it was marked; otherwise nothing.
TEST(ViewPublisherTest, ASetupChangePublishesOnceWhenMadeAndNothingOtherwise)
{
    struct Row {
        char const* what;
        int cycleTimeMS;
        int marks;
        std::string liveFailure;
        std::uint64_t views;      // ViewCount() after the change
        int viewCycleTimeMS;      // in the view published last
        std::uint64_t lives;      // live publications so far
        std::size_t errorsLogged; // so far
    };
    std::vector<Row> const rows = {
        {"a change made", 8, 1, "", 1, 8, 1, 0},
        {"a change given up", 9, 0, "", 1, 8, 1, 0},
        {"a change marked twice", 10, 2, "", 2, 10, 2, 0},
        {"a change whose live refresh fails", 11, 1, "bus down", 3, 11, 2, 1},
        {"a change given up while the live refresh fails", 12, 0, "bus down", 3, 11, 2, 1},
    };
    FakeSource source;
    ViewPublisher views(source);
    LogCapture errors(Logging::ERROR);
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        source.cycleTimeMS = row.cycleTimeMS;
        source.failure = row.liveFailure;
        {
            ViewPublisher::SetupChange change(views);
            for (int n = 0; n < row.marks; ++n) {
                change.Made();
            }
            EXPECT_EQ(views.ViewCount(), row.views - (row.marks > 0 ? 1 : 0)) << "published as the change ends";
        }
        EXPECT_EQ(views.ViewCount(), row.views);
        EXPECT_EQ(views.View()->count, row.views);
        EXPECT_EQ(views.View()->cycleTimeMS, row.viewCycleTimeMS);
        EXPECT_EQ(views.Live()->count, row.lives);
        std::vector<std::string> const logged = errors.Lines();
        EXPECT_EQ(logged.size(), row.errorsLogged) << testing::PrintToString(logged);
    }
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{std::string(NOT_REFRESHED) + "bus down"});
}

// The main loop's passes, one after the other: the figures are published
// each time, the records only when they changed (a pass that finds them as
// they were allocates nothing); a failing refresh leaves the view as it was
// and is logged once for as long as it stays the same.
TEST(ViewPublisherTest, ThePassPublishesChangedRecordsOnlyAndLogsAFailureOnce)
{
    struct Pass {
        char const* what;
        std::optional<std::string> seriousFailure;
        std::string failure;
        std::uint64_t lives;             // live publications so far
        bool allocates;                  // the records were published anew
        std::vector<std::string> logged; // by this pass
    };
    std::string const downText = std::string(NOT_REFRESHED) + "bus down";
    std::string const lostText = std::string(NOT_REFRESHED) + "bus lost";
    std::vector<Pass> const passes = {
        {"the first records", std::nullopt, "", 1, true, {}},
        {"the same records", std::nullopt, "", 2, false, {}},
        {"a changed record", "41 no tool", "", 3, true, {}},
        {"that record again", "41 no tool", "", 4, false, {}},
        {"a failing refresh", "41 no tool", "bus down", 4, false, {downText}},
        {"the same failure", "41 no tool", "bus down", 4, false, {}},
        {"another failure", "41 no tool", "bus lost", 4, false, {lostText}},
        {"recovered, the records as they were", "41 no tool", "", 5, false, {}},
        {"the record cleared", std::nullopt, "", 6, true, {}},
    };
    FakeSource source;
    ViewPublisher views(source);
    LogCapture errors(Logging::ERROR);
    std::size_t loggedBefore = 0;
    for (Pass const& pass : passes) {
        SCOPED_TRACE(pass.what);
        source.seriousFailure = pass.seriousFailure;
        source.failure = pass.failure;
        ++source.counter;
        LiveView::Snapshot const before = views.Live();
        long const allocations = Allocations();
        if (pass.failure.empty()) {
            views.PublishLivePass();
            EXPECT_EQ(Allocations() - allocations, pass.allocates ? 1 : 0);
        } else {
            EXPECT_NO_THROW(views.PublishLivePass());
        }
        LiveView::Snapshot const live = views.Live();
        EXPECT_EQ(live->count, pass.lives);
        if (pass.failure.empty()) {
            EXPECT_EQ(live->Counter(0), source.counter);
            EXPECT_EQ(live->seriousFailure, pass.seriousFailure);
        } else {
            EXPECT_EQ(live, before) << "the view as published last";
        }
        std::vector<std::string> const logged = errors.Lines();
        EXPECT_EQ(std::vector<std::string>(logged.begin() + static_cast<long>(loggedBefore), logged.end()),
                  pass.logged);
        loggedBefore = logged.size();
    }
    source.failure = "bus down";
    EXPECT_THROW(views.PublishLive(), std::runtime_error) << "the refresh's own failure reaches its caller";
}

// The error texts are read on the first refresh, when the error words
// change, after a restart and every PASSES refreshes besides; a read that
// failed is made again on the next refresh when it was due for the count.
TEST(ViewPublisherTest, TheErrorTextsAreReadWhenTheirWordsChangeAndEveryFewPasses)
{
    constexpr int PASSES = ViewPublisher::ErrorTexts::PASSES;
    ViewPublisher::ErrorTexts texts;
    ViewPublisher::ErrorWords words{};
    std::vector<int> reads;
    int refresh = 0;
    auto const step = [&] {
        texts.Refresh(words, [&] { reads.push_back(refresh); });
        ++refresh;
    };
    while (refresh <= PASSES) {
        step();
    }
    EXPECT_EQ(reads, (std::vector<int>{0, PASSES}));

    reads.clear();
    words[3] = 0x10; // refresh PASSES + 1
    step();
    step();
    texts.Restart(); // refresh PASSES + 3
    step();
    step();
    EXPECT_EQ(reads, (std::vector<int>{PASSES + 1, PASSES + 3}));

    // A failing read at the count: the refresh is not counted, the next
    // one reads again.
    while (refresh < 2 * PASSES + 3) {
        step();
    }
    reads.clear();
    EXPECT_THROW(texts.Refresh(words, [] { throw std::runtime_error("bus down"); }), std::runtime_error);
    step();
    step();
    EXPECT_EQ(reads, (std::vector<int>{2 * PASSES + 3}));
}

} // namespace
} // namespace Corvane::Test
