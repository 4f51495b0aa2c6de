#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/AppApiFixture.h"
#include "apps/AppStateFeed.h"
#include "apps/AppStateRelay.h"
#include "apps/StateStreamWriter.h"
#include "support/WaitUntil.h"

// A state stream's writer between the state feed (told on its relay's
// thread) and an app that takes its writes as the test lets it: what the
// stream writes, on which thread, and how it ends.

using namespace Corvane;
using namespace Corvane::Test;

namespace {

using namespace std::chrono_literals;

// The app's end of the stream: records joint 1's position of each state
// written, the thread that wrote it and that thread's nice value.
// While held, a write blocks (as a
// write the app's flow control holds); a gone app fails its writes.
class AppEnd final : public Apps::StateStreamWriter::Sink {
public:
    bool Write(corvaneapp::RobotState const& message) override
    {
        std::unique_lock lock(m_Mutex);
        m_Written.push_back(message.joints(0).position().position());
        m_Threads.push_back(std::this_thread::get_id());
        m_Nices.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return !m_Held; });
        return !m_Gone;
    }
    bool Cancelled() const override
    {
        std::lock_guard lock(m_Mutex);
        return m_Cancelled;
    }

    void Hold(bool held)
    {
        std::lock_guard lock(m_Mutex);
        m_Held = held;
        m_Changed.notify_all();
    }
    void Go(bool cancelled)
    {
        std::lock_guard lock(m_Mutex);
        m_Gone = true;
        m_Cancelled = cancelled;
    }
    std::vector<double> Written() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Written;
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Threads;
    }
    std::vector<int> Nices() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Nices;
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<double> m_Written;
    std::vector<std::thread::id> m_Threads;
    std::vector<int> m_Nices;
    bool m_Held = false;
    bool m_Gone = false;
    bool m_Cancelled = false;
};

// A listener of the same feed that joins after the stream: once it has a
// state, the stream was handed it too.
struct After final : Apps::AppStateFeed::Listener {
    std::mutex mutex;
    std::vector<double> positions;
    std::thread::id thread;
    void OnState(Apps::AppStateFeed::Message const& message) override
    {
        std::lock_guard lock(mutex);
        positions.push_back(message->joints(0).position().position());
        thread = std::this_thread::get_id();
    }
    void OnFeedEnd() override {}
    // NaN before the first.
    double Last()
    {
        std::lock_guard lock(mutex);
        return positions.empty() ? std::nan("") : positions.back();
    }
};

constexpr std::chrono::milliseconds PERIOD{10};

// A publisher at the control cycle's 10 ms, the feed its relay tells, and
// one stream served on a thread of its own, as the server's handler runs it
// (sharing `realTime` with others of the same server where one is given).
struct Served {
    explicit Served(std::atomic<int>* realTimeStreams = nullptr) : realTime(realTimeStreams) { Publish(-1); }
    ~Served()
    {
        feed->Stop();
        app.Hold(false);
        if (handler.joinable()) {
            handler.join();
        }
    }
    Served(Served const&) = delete;
    Served& operator=(Served const&) = delete;

    void Publish(double position)
    {
        DataTypes::RobotState state;
        state.jointPositions[0] = static_cast<float>(position);
        publisher.Publish(state);
    }

    // Starts the stream; returns once it wrote the first state and the one
    // after, with `after` joined after it.
    void Open()
    {
        std::promise<grpc::Status> end;
        ended = end.get_future();
        handler = std::thread([this, end = std::move(end)]() mutable {
            Apps::StateStreamWriter writer(*feed, app, realTime);
            grpc::Status const status = writer.Run();
            niceAfter = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            end.set_value(status);
        });
        ASSERT_TRUE(WaitUntil([this] { return app.Written() == std::vector<double>{-1.0}; }));
        ASSERT_TRUE(feed->Subscribe(&after, feed->Current()));
        // Both listen once a published state reaches the one that joined
        // last, and the stream has written it.
        Publish(0);
        ASSERT_TRUE(WaitUntil([this] { return after.Last() == 0.0 && app.Written().back() == 0.0; }));
    }

    // The status the stream ended with, or UNKNOWN when it has not ended in
    // time.
    grpc::Status Ended()
    {
        if (ended.wait_for(10s) != std::future_status::ready) {
            return {grpc::StatusCode::UNKNOWN, "still running"};
        }
        handler.join();
        return ended.get();
    }

    std::atomic<int>* const realTime;
    std::atomic<int> niceAfter{-100}; // the handler thread's, once Run returned
    StatePublisher publisher;
    std::shared_ptr<Apps::AppStateRelay> relay = std::make_shared<Apps::AppStateRelay>([this] {
        return Apps::AppStateRelay::Schedule{publisher.Count(), {}, PERIOD};
    });
    AppEnd app;
    After after; // outlives the feed's calls
    std::unique_ptr<Apps::AppStateFeed> feed = std::make_unique<Apps::AppStateFeed>(
        [this](DataTypes::RobotState& state) { publisher.Copy(state); }, [this] { return publisher.Count(); }, relay,
        [this](std::uint64_t n, DataTypes::RobotState& state) { return publisher.Read(n, state); });
    std::thread handler;
    std::future<grpc::Status> ended;
};

// Each state the relay tells of is written by the stream's own thread, the
// one serving the call, in order and once: the feed's call on the relay's
// thread hands it over, no other thread writes.
TEST(StateStreamWriterTest, EachStateIsWrittenInOrderByTheStreamsOwnThread)
{
    Served s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    constexpr int STATES = 6;
    for (int n = 1; n <= STATES; ++n) {
        s.Publish(n);
        ASSERT_TRUE(WaitUntil([&] { return s.app.Written().back() == n; })) << n;
    }
    std::this_thread::sleep_for(3 * PERIOD);
    EXPECT_EQ(s.app.Written(), (std::vector<double>{-1, 0, 1, 2, 3, 4, 5, 6}));
    std::thread::id relay;
    {
        std::lock_guard lock(s.after.mutex);
        relay = s.after.thread;
    }
    for (std::thread::id const thread : s.app.Threads()) {
        EXPECT_EQ(thread, s.handler.get_id()) << "written on another thread than the stream's";
        EXPECT_NE(thread, relay);
    }
}

// An app that takes a write only after a long while (its flow control holds
// it) loses the oldest states that waited meanwhile: the newest MAX_WAITING
// follow the held one, in order. Nothing else is held up: the feed hands the
// states to its other listener all along.
TEST(StateStreamWriterTest, AnAppThatFallsBehindGetsTheNewestWaitingStates)
{
    Served s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    s.app.Hold(true);
    s.Publish(1);
    ASSERT_TRUE(WaitUntil([&] { return s.app.Written().back() == 1.0; }));
    constexpr int BEHIND = static_cast<int>(Apps::StateStreamWriter::MAX_WAITING) + 5;
    for (int n = 2; n <= 1 + BEHIND; ++n) {
        s.Publish(n);
        ASSERT_TRUE(WaitUntil([&] { return s.after.Last() == n; })) << "the feed held up at " << n;
    }
    s.app.Hold(false);
    std::vector<double> expected{-1, 0, 1};
    for (int n = 2 + BEHIND - static_cast<int>(Apps::StateStreamWriter::MAX_WAITING); n <= 1 + BEHIND; ++n) {
        expected.push_back(n);
    }
    ASSERT_TRUE(WaitUntil([&] { return s.app.Written().size() >= expected.size(); }));
    std::this_thread::sleep_for(3 * PERIOD);
    EXPECT_EQ(s.app.Written(), expected);
}

// How a stream ends: with OK when the feed ends (the server stops), also
// while a write is held, which then is the last; with CANCELLED when the
// app goes, seen at a failed write or, with no state coming, by the look
// for a cancelled call. Either way it no longer listens to the feed.
TEST(StateStreamWriterTest, EndsWhenTheFeedEndsOrTheAppGoes)
{
    enum class End { FeedWhileWaiting, FeedWhileWriting, AppAtAWrite, AppWithoutStates };
    struct Case {
        End end;
        grpc::StatusCode code;
        char const* name;
    };
    for (Case const c : {Case{End::FeedWhileWaiting, grpc::StatusCode::OK, "feed ends while waiting"},
                         Case{End::FeedWhileWriting, grpc::StatusCode::OK, "feed ends while writing"},
                         Case{End::AppAtAWrite, grpc::StatusCode::CANCELLED, "app gone at a write"},
                         Case{End::AppWithoutStates, grpc::StatusCode::CANCELLED, "app gone, no state comes"}}) {
        SCOPED_TRACE(c.name);
        Served s;
        ASSERT_NO_FATAL_FAILURE(s.Open());
        std::size_t written = 2;
        switch (c.end) {
        case End::FeedWhileWaiting:
            s.feed->Stop();
            break;
        case End::FeedWhileWriting:
            s.app.Hold(true);
            s.Publish(1);
            ASSERT_TRUE(WaitUntil([&] { return s.app.Written().back() == 1.0; }));
            s.Publish(2);
            ASSERT_TRUE(WaitUntil([&] { return s.after.Last() == 2.0; }));
            s.feed->Stop();
            s.app.Hold(false);
            written = 3;
            break;
        case End::AppAtAWrite:
            s.app.Go(false);
            s.Publish(1);
            written = 3;
            break;
        case End::AppWithoutStates:
            s.app.Go(true);
            break;
        }
        EXPECT_EQ(s.Ended().error_code(), c.code);
        EXPECT_EQ(s.app.Written().size(), written);
        s.feed->Unsubscribe(&s.after);
        EXPECT_EQ(s.feed->ListenerCount(), 0U) << "the stream still listens";
    }
}

// Whether this process may raise a thread's nice value.
bool MayRaise()
{
    bool may = false;
    std::thread([&may] {
        may = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), Apps::StateStreamWriter::SERVING_NICE) == 0;
    }).join();
    return may;
}

// A stream's thread writes at the raised nice value while the server's
// streams have a place left (MAX_RAISED of them), at its own once they are
// taken; either way the thread goes back to the server's pool with its own
// nice value, and the place is free again. It never becomes a real-time
// thread, which would compete with the control cycle's.
TEST(StateStreamWriterTest, WritesRaisedWhileAPlaceIsFreeAndGivesItBack)
{
    if (!MayRaise()) {
        GTEST_SKIP() << "this process may not raise a thread's nice value";
    }
    std::atomic<int> raised{Apps::StateStreamWriter::MAX_RAISED - 1};
    auto last = std::make_unique<Served>(&raised);
    ASSERT_NO_FATAL_FAILURE(last->Open());
    EXPECT_EQ(raised.load(), Apps::StateStreamWriter::MAX_RAISED);
    auto beyond = std::make_unique<Served>(&raised);
    ASSERT_NO_FATAL_FAILURE(beyond->Open());
    EXPECT_EQ(raised.load(), Apps::StateStreamWriter::MAX_RAISED);
    last->Publish(1);
    beyond->Publish(1);
    ASSERT_TRUE(WaitUntil([&] { return last->app.Written().back() == 1.0 && beyond->app.Written().back() == 1.0; }));
    EXPECT_EQ(last->app.Nices(), std::vector<int>(3, Apps::StateStreamWriter::SERVING_NICE));
    EXPECT_EQ(beyond->app.Nices(), std::vector<int>(3, 0));
    for (Served* s : {last.get(), beyond.get()}) {
        s->feed->Stop();
        EXPECT_EQ(s->Ended().error_code(), grpc::StatusCode::OK);
        EXPECT_EQ(s->niceAfter.load(), 0);
    }
    EXPECT_EQ(raised.load(), Apps::StateStreamWriter::MAX_RAISED - 1);
}

} // namespace
