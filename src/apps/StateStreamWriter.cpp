#include "apps/StateStreamWriter.h"

#include <utility>

namespace Corvane::Apps {

StateStreamWriter::StateStreamWriter(AppStateFeed& feed, Sink& sink) : m_Feed(feed), m_Sink(sink) {}

grpc::Status StateStreamWriter::Run()
{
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
