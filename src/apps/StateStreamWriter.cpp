#include "apps/StateStreamWriter.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

#include "apps/AppStateRelay.h"

namespace Corvane::Apps {

namespace {

// The calling thread at the relay's real-time level while this lives, when
// one of the `limit` places `taken` counts is free and the process may have
// real-time scheduling; then its own scheduling again.
class RealTimeWhileServing {
public:
    RealTimeWhileServing(std::atomic<int>* taken, int limit)
    {
        if (taken == nullptr) {
            return;
        }
        if (taken->fetch_add(1) >= limit) {
            taken->fetch_sub(1);
            return;
        }
        sched_param realTime{};
        realTime.sched_priority = AppStateRelay::REAL_TIME_PRIORITY;
        if (pthread_getschedparam(pthread_self(), &m_Policy, &m_Param) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) != 0) {
            taken->fetch_sub(1);
            return;
        }
        m_Taken = taken;
    }
    ~RealTimeWhileServing()
    {
        if (m_Taken != nullptr) {
            pthread_setschedparam(pthread_self(), m_Policy, &m_Param);
            m_Taken->fetch_sub(1);
        }
    }
    RealTimeWhileServing(RealTimeWhileServing const&) = delete;
    RealTimeWhileServing& operator=(RealTimeWhileServing const&) = delete;

private:
    std::atomic<int>* m_Taken = nullptr;
    int m_Policy = SCHED_OTHER;
    sched_param m_Param{};
};

} // namespace

StateStreamWriter::StateStreamWriter(AppStateFeed& feed, Sink& sink, std::atomic<int>* realTime)
    : m_Feed(feed), m_Sink(sink), m_RealTime(realTime)
{
}

grpc::Status StateStreamWriter::Run()
{
    RealTimeWhileServing const level(m_RealTime, MAX_REAL_TIME);
    AppStateFeed::Message const first = m_Feed.Current();
    // Listening before the first write: a state published while it is under
    // way waits here. A feed that has ended takes no listener: the first
    // state is all the stream sends.
    bool const listening = m_Feed.Subscribe(this, first);
    grpc::Status status = grpc::Status::OK;
    if (!m_Sink.Write(*first)) {
        status = grpc::Status::CANCELLED;
    } else if (listening) {
        status = Serve();
    }
    if (listening) {
        m_Feed.Unsubscribe(this);
    }
    return status;
}

grpc::Status StateStreamWriter::Serve()
{
    std::unique_lock lock(m_Mutex);
    for (;;) {
        while (m_Waiting.empty() && !m_FeedEnded) {
            if (m_Sink.Cancelled()) {
                return grpc::Status::CANCELLED;
            }
            m_Changed.wait_for(lock, CANCEL_LOOK);
        }
        if (m_FeedEnded) {
            return grpc::Status::OK;
        }
        AppStateFeed::Message const next = std::move(m_Waiting.front());
        m_Waiting.pop_front();
        lock.unlock();
        bool const written = m_Sink.Write(*next);
        lock.lock();
        if (!written) {
            return grpc::Status::CANCELLED; // the app has gone
        }
    }
}

void StateStreamWriter::OnState(AppStateFeed::Message const& message)
{
    {
        std::lock_guard lock(m_Mutex);
        if (m_FeedEnded) {
            return;
        }
        if (m_Waiting.size() >= MAX_WAITING) {
            m_Waiting.pop_front();
        }
        m_Waiting.push_back(message);
    }
    // The feed calls no listener after Unsubscribe returned, so the writer
    // is still there.
    m_Changed.notify_one();
}

void StateStreamWriter::OnFeedEnd()
{
    {
        std::lock_guard lock(m_Mutex);
        m_FeedEnded = true;
        m_Waiting.clear();
    }
    m_Changed.notify_one();
}

} // namespace Corvane::Apps
