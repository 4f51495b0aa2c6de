#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/AppApiFixture.h"
#include "apps/AppStateFeed.h"
#include "apps/AppStateRelay.h"
#include "apps/StateStreamWriter.h"
#include "support/WaitUntil.h"

// A state stream's writer between the state feed (told on its relay's
// thread) and the call's reactor, played by an app end whose "library"
// thread reports each write done (and calls a deferred start) as the test
// lets it: what the stream writes, on which thread the write starts, and
// how it ends.

using namespace Corvane;
using namespace Corvane::Test;

namespace {

using namespace std::chrono_literals;

// The call as the library runs it: Write records joint 1's position and the
// thread that started it and returns; the library's thread reports the write
// done once the test does not hold it (as the app's flow control holds a
// write), failed once the app has gone, and calls Resume after Defer (also
// once the test does not hold it). Notes a write started while another was
// under way, a Defer while one is due, and anything written or finished
// after the end or while a write or Resume is due.
class AppEnd final : public Apps::StateStreamWriter::Sink {
public:
    ~AppEnd() { Stop(); }

    void Bind(Apps::StateStreamWriter& writer)
    {
        m_Writer = &writer;
        m_Library = std::thread([this] { Run(); });
    }
    void Stop()
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Stopping = true;
            m_Changed.notify_all();
        }
        if (m_Library.joinable()) {
            m_Library.join();
        }
    }

    void Write(corvaneapp::RobotState const& message) override
    {
        std::lock_guard lock(m_Mutex);
        m_Faults += m_UnderWay ? "a write started while one was under way; " : "";
        m_Faults += m_Ends > 0 ? "a write after the end; " : "";
        m_Written.push_back(message.joints(0).position().position());
        m_Threads.push_back(std::this_thread::get_id());
        m_UnderWay = true;
        m_Changed.notify_all();
    }
    bool Defer() override
    {
        std::lock_guard lock(m_Mutex);
        m_Faults += m_Deferred ? "deferred twice; " : "";
        m_Faults += m_Ends > 0 ? "deferred after the end; " : "";
        if (m_Refusing) {
            return false;
        }
        m_Deferred = true;
        ++m_Defers;
        m_Changed.notify_all();
        return true;
    }
    void End(grpc::Status const& status) override
    {
        std::lock_guard lock(m_Mutex);
        m_Faults += m_UnderWay ? "finished while a write was under way; " : "";
        m_Faults += m_Deferred ? "finished while a Resume was due; " : "";
        m_Faults += m_Ends > 0 ? "finished twice; " : "";
        ++m_Ends;
        m_Status = status;
        m_Changed.notify_all();
    }

    void Hold(bool held)
    {
        std::lock_guard lock(m_Mutex);
        m_Held = held;
        m_Changed.notify_all();
    }
    // Defer asks for nothing while refusing, as when the library's previous
    // Resume has not returned yet.
    void Refuse(bool refusing)
    {
        std::lock_guard lock(m_Mutex);
        m_Refusing = refusing;
    }
    // The app goes: its writes fail from now on.
    void Go()
    {
        std::lock_guard lock(m_Mutex);
        m_Gone = true;
    }
    std::vector<double> Written() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Written;
    }
    double Last() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Written.empty() ? std::nan("") : m_Written.back();
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Threads;
    }
    // No write under way and no Resume due.
    bool Idle() const
    {
        std::lock_guard lock(m_Mutex);
        return !m_UnderWay && !m_Deferred;
    }
    int Defers() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Defers;
    }
    std::thread::id Library() const { return m_Library.get_id(); }
    bool Ended() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Ends > 0;
    }
    // The status the stream was finished with, or UNKNOWN when it was not
    // finished in time.
    grpc::Status Status() const
    {
        std::unique_lock lock(m_Mutex);
        if (!m_Changed.wait_for(lock, 10s, [this] { return m_Ends > 0; })) {
            return {grpc::StatusCode::UNKNOWN, "not finished"};
        }
        return m_Status;
    }
    std::string Faults() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Faults;
    }

private:
    void Run()
    {
        std::unique_lock lock(m_Mutex);
        for (;;) {
            m_Changed.wait(lock, [this] { return m_Stopping || ((m_UnderWay || m_Deferred) && !m_Held); });
            if (m_Deferred) {
                m_Deferred = false;
                lock.unlock();
                m_Writer->Resume();
                lock.lock();
                continue;
            }
            if (!m_UnderWay) {
                return;
            }
            m_UnderWay = false;
            // Cut off at the end, as the server's shutdown does.
            bool const ok = !m_Gone && !m_Stopping;
            lock.unlock();
            m_Writer->WriteDone(ok);
            lock.lock();
        }
    }

    Apps::StateStreamWriter* m_Writer = nullptr;
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::vector<double> m_Written;
    std::vector<std::thread::id> m_Threads;
    std::string m_Faults;
    bool m_UnderWay = false;
    bool m_Deferred = false;
    int m_Defers = 0;
    bool m_Held = false;
    bool m_Refusing = false;
    bool m_Gone = false;
    bool m_Stopping = false;
    int m_Ends = 0;
    grpc::Status m_Status;
    std::thread m_Library;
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
    std::thread::id Thread()
    {
        std::lock_guard lock(mutex);
        return thread;
    }
};

constexpr std::chrono::milliseconds PERIOD{10};

// A publisher at the control cycle's 10 ms, the feed its relay tells, and
// one stream's writer with its app end (sharing `direct` with other streams
// of the same server where one is given).
struct Served {
    explicit Served(std::atomic<int>* direct = nullptr) : writer(*feed, app, direct) { Publish(-1); }
    ~Served()
    {
        feed->Stop();
        app.Stop();
        writer.Close();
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
        app.Bind(writer);
        writer.Start();
        ASSERT_TRUE(WaitUntil([this] { return app.Written() == std::vector<double>{-1.0} && app.Idle(); }));
        ASSERT_TRUE(feed->Subscribe(&after, feed->Current()));
        // Both listen once a published state reaches the one that joined
        // last, and the stream has written it.
        Publish(0);
        ASSERT_TRUE(WaitUntil([this] { return after.Last() == 0.0 && app.Last() == 0.0 && app.Idle(); }));
    }

    StatePublisher publisher;
    std::shared_ptr<Apps::AppStateRelay> relay = std::make_shared<Apps::AppStateRelay>([this] {
        return Apps::AppStateRelay::Schedule{publisher.Count(), {}, PERIOD};
    });
    AppEnd app;
    After after; // outlives the feed's calls
    std::unique_ptr<Apps::AppStateFeed> feed = std::make_unique<Apps::AppStateFeed>(
        [this](DataTypes::RobotState& state) { publisher.Copy(state); }, [this] { return publisher.Count(); }, relay,
        [this](std::uint64_t n, DataTypes::RobotState& state) { return publisher.Read(n, state); });
    Apps::StateStreamWriter writer;
};

// Each state the relay tells of is written in order and once, its write
// started right on the relay's thread when none is under way: no other
// thread is woken between the relay's look and the write. The first state
// is written by the thread that opened the stream.
TEST(StateStreamWriterTest, EachStatesWriteStartsInOrderOnTheRelaysThread)
{
    Served s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    constexpr int STATES = 6;
    for (int n = 1; n <= STATES; ++n) {
        s.Publish(n);
        ASSERT_TRUE(WaitUntil([&] { return s.app.Last() == n && s.app.Idle(); })) << n;
    }
    std::this_thread::sleep_for(3 * PERIOD);
    EXPECT_EQ(s.app.Written(), (std::vector<double>{-1, 0, 1, 2, 3, 4, 5, 6}));
    std::vector<std::thread::id> const threads = s.app.Threads();
    ASSERT_EQ(threads.size(), 8U);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    for (std::size_t i = 1; i < threads.size(); ++i) {
        EXPECT_EQ(threads[i], s.after.Thread()) << "write " << i << " not started on the relay's thread";
    }
    EXPECT_EQ(s.app.Faults(), "");
}

// An app that takes a write only after a long while (its flow control holds
// it) loses the oldest states that waited meanwhile: the newest MAX_WAITING
// follow the held one, in order, one write at a time. Nothing else is held
// up: the feed hands the states to its other listener all along.
TEST(StateStreamWriterTest, AnAppThatFallsBehindGetsTheNewestWaitingStates)
{
    Served s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    s.app.Hold(true);
    s.Publish(1);
    ASSERT_TRUE(WaitUntil([&] { return s.app.Last() == 1.0; }));
    constexpr int BEHIND = static_cast<int>(Apps::StateStreamWriter::MAX_WAITING) + 5;
    for (int n = 2; n <= 1 + BEHIND; ++n) {
        s.Publish(n);
        ASSERT_TRUE(WaitUntil([&] { return s.after.Last() == n; })) << "the feed held up at " << n;
    }
    EXPECT_EQ(s.app.Written(), (std::vector<double>{-1, 0, 1})) << "written while the app held a write";
    s.app.Hold(false);
    std::vector<double> expected{-1, 0, 1};
    for (int n = 2 + BEHIND - static_cast<int>(Apps::StateStreamWriter::MAX_WAITING); n <= 1 + BEHIND; ++n) {
        expected.push_back(n);
    }
    ASSERT_TRUE(WaitUntil([&] { return s.app.Written().size() >= expected.size() && s.app.Idle(); }));
    std::this_thread::sleep_for(3 * PERIOD);
    EXPECT_EQ(s.app.Written(), expected);
    EXPECT_EQ(s.app.Faults(), "");
}

// How a stream ends: with OK when the feed ends (the server stops), also
// while a write is held, which then is the last; with CANCELLED when the
// app goes, seen at a failed write or at the call's cancel, which waits for
// a write under way. Either way it is finished once, never while a write is
// under way, writes nothing after, and no longer listens once closed.
TEST(StateStreamWriterTest, EndsOnceWhenTheFeedEndsOrTheAppGoes)
{
    enum class End { FeedWhileWaiting, FeedWhileWriting, AppAtAWrite, CancelWhileWaiting, CancelWhileWriting };
    struct Case {
        End end;
        grpc::StatusCode code;
        std::size_t written;
        char const* name;
    };
    for (Case const c : {Case{End::FeedWhileWaiting, grpc::StatusCode::OK, 2, "feed ends while waiting"},
                         Case{End::FeedWhileWriting, grpc::StatusCode::OK, 3, "feed ends while writing"},
                         Case{End::AppAtAWrite, grpc::StatusCode::CANCELLED, 3, "app gone at a write"},
                         Case{End::CancelWhileWaiting, grpc::StatusCode::CANCELLED, 2, "cancelled, no state comes"},
                         Case{End::CancelWhileWriting, grpc::StatusCode::CANCELLED, 3, "cancelled while writing"}}) {
        SCOPED_TRACE(c.name);
        Served s;
        ASSERT_NO_FATAL_FAILURE(s.Open());
        auto const holdAWrite = [&s] {
            s.app.Hold(true);
            s.Publish(1);
            ASSERT_TRUE(WaitUntil([&] { return s.app.Last() == 1.0; }));
            s.Publish(2);
            ASSERT_TRUE(WaitUntil([&] { return s.after.Last() == 2.0; }));
        };
        switch (c.end) {
        case End::FeedWhileWaiting:
            s.feed->Stop();
            break;
        case End::FeedWhileWriting:
            ASSERT_NO_FATAL_FAILURE(holdAWrite());
            s.feed->Stop();
            break;
        case End::AppAtAWrite:
            s.app.Go();
            s.Publish(1);
            break;
        case End::CancelWhileWaiting:
            s.app.Go();
            s.writer.Cancelled();
            break;
        case End::CancelWhileWriting:
            ASSERT_NO_FATAL_FAILURE(holdAWrite());
            s.app.Go();
            s.writer.Cancelled();
            break;
        }
        if (c.end == End::FeedWhileWriting || c.end == End::CancelWhileWriting) {
            std::this_thread::sleep_for(3 * PERIOD);
            EXPECT_FALSE(s.app.Ended()) << "finished before the write under way was done";
            s.app.Hold(false);
        }
        EXPECT_EQ(s.app.Status().error_code(), c.code);
        s.writer.Close();
        // Nothing more is written, whether or not the feed goes on.
        s.Publish(9);
        if (c.end == End::FeedWhileWaiting || c.end == End::FeedWhileWriting) {
            std::this_thread::sleep_for(3 * PERIOD);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return s.after.Last() == 9.0; }));
        }
        EXPECT_EQ(s.app.Written().size(), c.written);
        s.feed->Unsubscribe(&s.after);
        EXPECT_EQ(s.feed->ListenerCount(), 0U) << "the stream still listens";
        EXPECT_EQ(s.app.Faults(), "");
    }
}

// The server's first MAX_DIRECT streams start their writes on the relay's
// thread; one beyond them only has the library resume it (its writes start
// on the library's thread), and ends only once a resume that was due came.
// Where the library cannot take the request (its previous call has not
// returned), the relay's thread starts that write itself rather than leave
// the state waiting. A stream's place is free again once it is closed.
TEST(StateStreamWriterTest, StreamsBeyondTheDirectOnesStartTheirWritesOnTheLibrarysThread)
{
    std::atomic<int> direct{Apps::StateStreamWriter::MAX_DIRECT - 1};
    auto last = std::make_unique<Served>(&direct);
    ASSERT_NO_FATAL_FAILURE(last->Open());
    auto beyond = std::make_unique<Served>(&direct);
    ASSERT_NO_FATAL_FAILURE(beyond->Open());
    EXPECT_EQ(direct.load(), Apps::StateStreamWriter::MAX_DIRECT);
    for (int n = 1; n <= 3; ++n) {
        last->Publish(n);
        beyond->Publish(n);
        ASSERT_TRUE(WaitUntil([&] {
            return last->app.Last() == n && last->app.Idle() && beyond->app.Last() == n && beyond->app.Idle();
        })) << n;
    }
    EXPECT_EQ(last->app.Defers(), 0);
    EXPECT_EQ(beyond->app.Defers(), 4);
    std::vector<std::thread::id> const lastThreads = last->app.Threads();
    std::vector<std::thread::id> const beyondThreads = beyond->app.Threads();
    ASSERT_EQ(lastThreads.size(), 5U);
    ASSERT_EQ(beyondThreads.size(), 5U);
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(lastThreads[i], last->after.Thread()) << i;
        EXPECT_EQ(beyondThreads[i], beyond->app.Library()) << i;
    }
    beyond->app.Refuse(true);
    beyond->Publish(3.5);
    ASSERT_TRUE(WaitUntil([&] { return beyond->app.Last() == 3.5 && beyond->app.Idle(); }))
        << "the state waits for a resume nobody was asked for";
    EXPECT_EQ(beyond->app.Threads().back(), beyond->after.Thread());
    EXPECT_EQ(beyond->app.Defers(), 4);
    beyond->app.Refuse(false);
    // Cancelled while a resume is due: finished once it came, with nothing
    // more written.
    beyond->app.Hold(true);
    beyond->Publish(4);
    ASSERT_TRUE(WaitUntil([&] { return beyond->after.Last() == 4.0; }));
    beyond->app.Go();
    beyond->writer.Cancelled();
    std::this_thread::sleep_for(3 * PERIOD);
    EXPECT_FALSE(beyond->app.Ended()) << "finished while a resume was due";
    beyond->app.Hold(false);
    EXPECT_EQ(beyond->app.Status().error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_EQ(beyond->app.Written().size(), 6U);
    for (Served* s : {last.get(), beyond.get()}) {
        s->feed->Stop();
        EXPECT_EQ(s->app.Faults(), "");
        s->writer.Close();
    }
    EXPECT_EQ(direct.load(), Apps::StateStreamWriter::MAX_DIRECT - 1);
}

// A stream opened once the feed has ended (the server stops) sends the
// state then and finishes with OK once it is written, listening to nothing.
TEST(StateStreamWriterTest, AStreamOpenedAfterTheFeedEndedSendsTheStateAndFinishes)
{
    Served s;
    s.feed->Stop();
    s.app.Bind(s.writer);
    s.writer.Start();
    EXPECT_EQ(s.app.Status().error_code(), grpc::StatusCode::OK);
    EXPECT_EQ(s.app.Written(), std::vector<double>{-1.0});
    EXPECT_EQ(s.feed->ListenerCount(), 0U);
    EXPECT_EQ(s.app.Faults(), "");
}

} // namespace
