#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cri/EventFeed.h"
#include "cri/PeriodicMessages.h"
#include "foundation/CycleThread.h"
#include "programs/MemoryPosition.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace Corvane::Test {
namespace {

// A feed without its drain thread: the test runs the passes.
class EventFeedTest : public testing::Test {
protected:
    // The test's thread is a client's until a test says otherwise, whatever
    // a test of another suite in this process left (a robot ticked on it).
    void SetUp() override
    {
        Foundation::CycleThread::Leave();
        TakeLogLines();
    }
    void TearDown() override { Foundation::CycleThread::Leave(); }

    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(m_Lines);
        return taken;
    }

    Cri::EventFeed::Sink Sink()
    {
        return [this](std::vector<std::string> const& lines) {
            ++m_Passes;
            m_Lines.insert(m_Lines.end(), lines.begin(), lines.end());
        };
    }

    std::vector<std::string> m_Lines;
    int m_Passes = 0;
};

namespace {

TEST_F(EventFeedTest, LinesAreTheConnectionsEventAndVariableLines)
{
    Cri::EventFeed feed(Sink());
    Programs::MemoryPosition number("count", 2.5, false);
    DataTypes::RobotState pose;
    pose.tcp(0, 3) = 100.25F;
    pose.tcp(1, 3) = -20.0F;
    pose.tcp(2, 3) = 300.0F;
    pose.A = 180.0F;
    pose.C = -90.5F;
    pose.jointSetPoints[0] = 12.5F;
    pose.jointSetPoints[8] = 1e-7F;
    Programs::MemoryPosition position("p1", pose, false);
    Programs::MemoryPosition none;
    none.name = "nothing";

    std::string const longFile(600, 'f');
    feed.PostEvent(IpoEvent::CommandChanged, 3, 1, "", "");
    feed.PostEvent(IpoEvent::Paused, 4, 0, "a.xml", "ignored");
    feed.PostEvent(IpoEvent::Stopped, -1, 0, "a.xml", "PLAN");
    feed.PostEvent(IpoEvent::Error, 7, 2, "sub.xml", "Variable name \"n\" not defined!");
    feed.PostEvent(static_cast<IpoEvent>(99), 1, 1, "a.xml", "");
    feed.PostEvent(IpoEvent::Stopped, 1, 0, longFile, "USER");
    feed.PostVariable(number);
    feed.PostVariable(position);
    feed.PostVariable(none);

    std::vector<std::string> const lines = Take();
    ASSERT_EQ(lines.size(), 7U);
    EXPECT_EQ(lines[0], "EXECACK 3 1 n/a");
    EXPECT_EQ(lines[1], "EXECPAUSE 4 0 a.xml");
    EXPECT_EQ(lines[2], "EXECEND -1 0 a.xml PLAN");
    EXPECT_EQ(lines[3], "EXECERROR 7 2 sub.xml Variable name \"n\" not defined!");
    // Cut as the connections cut every event line.
    EXPECT_EQ(lines[4], ("EXECEND 1 0 " + longFile).substr(0, Cri::EventFeed::EVENT_LINE_MAX));
    EXPECT_EQ(lines[5], Cri::PeriodicMessages::VariableInfo(number));
    EXPECT_EQ(lines[5], "VARINFO ValueNrVariable count 2.5");
    EXPECT_EQ(lines[6], Cri::PeriodicMessages::VariableInfo(position));
    EXPECT_EQ(lines[6].rfind("VARINFO ValuePosVariable p1 100.25 -20 300 180 0 -90.5 12.5 0 ", 0), 0U) << lines[6];
}

// The cycle's posts wait in the ring for the next pass; another thread's
// post goes out at once, behind them, so the order holds.
TEST_F(EventFeedTest, CyclePostsWaitForThePassAndOtherPostsFollowThem)
{
    Cri::EventFeed feed(Sink());
    Foundation::CycleThread::Enter();
    feed.PostEvent(IpoEvent::CommandChanged, 1, 0, "a.xml", "");
    feed.PostVariable(Programs::MemoryPosition("n", 1.0, false));
    EXPECT_TRUE(m_Lines.empty());
    EXPECT_EQ(feed.DrainOnce(), 2U);
    EXPECT_EQ(Take(), (std::vector<std::string>{"EXECACK 1 0 a.xml", "VARINFO ValueNrVariable n 1"}));
    EXPECT_EQ(feed.DrainOnce(), 0U);

    feed.PostEvent(IpoEvent::CommandChanged, 2, 0, "a.xml", "");
    Foundation::CycleThread::Leave();
    feed.PostEvent(IpoEvent::Stopped, 2, 0, "a.xml", "USER");
    EXPECT_EQ(Take(), (std::vector<std::string>{"EXECACK 2 0 a.xml", "EXECEND 2 0 a.xml USER"}));
    EXPECT_EQ(feed.DrainOnce(), 0U);
    EXPECT_TRUE(m_Lines.empty());
    EXPECT_EQ(feed.Lost(), 0U);
}

TEST_F(EventFeedTest, PostsFindingTheRingFullAreCountedAndReported)
{
    Cri::EventFeed::Settings settings;
    settings.ringCapacity = 4;
    Cri::EventFeed feed(Sink(), settings);
    Foundation::CycleThread::Enter();
    for (int i = 0; i < 7; ++i) {
        feed.PostEvent(IpoEvent::CommandChanged, i, 0, "a.xml", "");
    }
    EXPECT_EQ(feed.Lost(), 3U);
    EXPECT_EQ(feed.DrainOnce(), 4U);
    EXPECT_EQ(Take().back(), "EXECACK 3 0 a.xml");
    EXPECT_EQ(TakeLogTexts(Logging::ERROR),
              (std::vector<std::string>{"CRI: 3 program events or variable changes not sent to the clients (queue "
                                        "full), 3 since the start"}));
    // Said once; room again afterwards.
    feed.PostEvent(IpoEvent::CommandChanged, 9, 0, "a.xml", "");
    EXPECT_EQ(feed.DrainOnce(), 1U);
    EXPECT_TRUE(TakeLogTexts(Logging::ERROR).empty());
    EXPECT_EQ(feed.Lost(), 3U);
}

// A wake-up asked for without lines makes one pass reach the sink.
TEST_F(EventFeedTest, AskedWakeUpReachesTheSinkOnce)
{
    Cri::EventFeed feed(Sink());
    EXPECT_EQ(feed.DrainOnce(), 0U);
    EXPECT_EQ(m_Passes, 0);
    feed.RequestWake();
    feed.DrainOnce();
    feed.DrainOnce();
    EXPECT_EQ(m_Passes, 1);
    EXPECT_TRUE(m_Lines.empty());
}

// With nothing to send the drain pauses longer pass by pass; a wake-up asked
// for (the status publisher's, once the connections hold its lines) ends even
// its longest pause at once.
TEST_F(EventFeedTest, IdleDrainPausesLongAndAWakeUpEndsThePause)
{
    using namespace std::chrono_literals;
    std::atomic<int> passes{0};
    Cri::EventFeed::Settings settings;
    settings.passPeriod = 1ms;
    settings.idlePeriod = 10min;
    Cri::EventFeed feed([&passes](std::vector<std::string> const&) { ++passes; }, settings);
    feed.Start();
    ASSERT_TRUE(WaitUntil([&feed] { return feed.Pause() == 10min; }, 60s));
    feed.RequestWake();
    EXPECT_TRUE(WaitUntil([&passes] { return passes.load() == 1; }, 60s));
    feed.Stop();
}

// Without a client the cycle's posts go nowhere and an idle drain sleeps
// until one comes; then a post of the cycle reaches the sink again.
TEST_F(EventFeedTest, WithoutClientsTheCycleDropsItsPostsAndTheDrainSleepsUntilOneComes)
{
    using namespace std::chrono_literals;
    std::atomic<std::size_t> lines{0};
    Cri::EventFeed::Settings settings;
    settings.passPeriod = 1ms;
    Cri::EventFeed feed([&lines](std::vector<std::string> const& pass) { lines += pass.size(); }, settings);
    feed.SetWanted(false);
    auto const postFromTheCycle = [&feed] {
        std::thread cycle([&feed] {
            Foundation::CycleThread::Enter();
            feed.PostEvent(IpoEvent::CommandChanged, 3, 1, "main.prog", "");
            Foundation::CycleThread::Leave();
        });
        cycle.join();
    };
    feed.Start();
    ASSERT_TRUE(WaitUntil([&feed] { return feed.Pause() == Cri::EventFeed::SLEEPING; }, 60s));
    postFromTheCycle();
    feed.DrainOnce();
    EXPECT_EQ(lines.load(), 0U);
    EXPECT_EQ(feed.Pause(), Cri::EventFeed::SLEEPING);

    feed.SetWanted(true);
    ASSERT_TRUE(WaitUntil([&feed] { return feed.Pause() != Cri::EventFeed::SLEEPING; }, 60s));
    postFromTheCycle();
    EXPECT_TRUE(WaitUntil([&lines] { return lines.load() == 1; }, 60s));
    feed.Stop();
    EXPECT_EQ(feed.Lost(), 0U);
}

} // namespace
} // namespace Corvane::Test

} // namespace
