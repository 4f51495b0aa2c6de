#include "apps/StateStreamWriter.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

namespace Corvane::Apps {

namespace {

// The calling thread at SERVING_NICE while this lives, when one of the
// `limit` places `taken` counts is free and the process may raise it; then
// its own nice value again. A raised thread is still an ordinary one: any
// real-time thread (the control cycle's) goes first.
class RaisedWhileServing {
public:
    RaisedWhileServing(std::atomic<int>* taken, int limit)
    {
        if (taken == nullptr) {
            return;
        }
        if (taken->fetch_add(1) >= limit) {
            taken->fetch_sub(1);
            return;
        }
        id_t const self = static_cast<id_t>(::gettid());
        errno = 0;
        int const own = ::getpriority(PRIO_PROCESS, self);
        if ((own == -1 && errno != 0) || ::setpriority(PRIO_PROCESS, self, StateStreamWriter::SERVING_NICE) != 0) {
            taken->fetch_sub(1);
            return;
        }
        m_Own = own;
        m_Taken = taken;
    }
    ~RaisedWhileServing()
    {
        if (m_Taken != nullptr) {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), m_Own);
            m_Taken->fetch_sub(1);
        }
    }
    RaisedWhileServing(RaisedWhileServing const&) = delete;
    RaisedWhileServing& operator=(RaisedWhileServing const&) = delete;

private:
    std::atomic<int>* m_Taken = nullptr;
    int m_Own = 0;
};

} // namespace

StateStreamWriter::StateStreamWriter(AppStateFeed& feed, Sink& sink, std::atomic<int>* realTime)
    : m_Feed(feed), m_Sink(sink), m_RealTime(realTime)
{
}

grpc::Status StateStreamWriter::Run()
{
    RaisedWhileServing const level(m_RealTime, MAX_RAISED);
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
