/*
 * Streams states to one app, one write at a time: the constructor writes the current state,
 * OnState starts a write or queues behind the one under way, and OnWriteDone goes on with the
 * oldest waiting. A non-null m_Writing marks the stream busy, so the end comes from that write's
 * completion or, when idle, straight from OnFeedEnd or OnCancel. End lets one caller through to
 * Finish, and OnDone then deletes the object.
 */
#include "apps/StateStreamReactor.h"

#include <utility>

namespace Corvane::Apps {

StateStreamReactor::StateStreamReactor(AppStateFeed& feed, std::atomic<int>& running)
    : m_Feed(feed), m_Running(running)
{
    m_Running.fetch_add(1);
    AppStateFeed::Message const first = m_Feed.Current();
    m_Writing = first;
    GrpcHandOff::Release(&m_Keys.made);
    Write(first.get());
    // The feed has already ended: the write just started is the last, and its OnWriteDone finishes
    // the stream with OK.
    if (!m_Feed.Subscribe(this, first)) {
        std::lock_guard lock(m_Mutex);
        m_Ending = true;
        m_FeedEnded = true;
    }
}

// Writes are started outside m_Mutex, in case gRPC runs OnWriteDone at
// once on the same thread; m_Writing keeps them one at a time.
void StateStreamReactor::OnState(AppStateFeed::Message const& message)
{
    corvaneapp::RobotState const* start = nullptr;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Ending) {
            return;
        }
        if (m_Writing) {
            if (m_Waiting.size() >= MAX_WAITING) {
                // With eight waiting, a ninth pushes out the first, so the second to the ninth
                // remain.
                m_Waiting.pop_front();
            }
            m_Waiting.push_back(message);
            return;
        }
        m_Writing = message;
        start = m_Writing.get();
    }
    Write(start);
}

void StateStreamReactor::Write(corvaneapp::RobotState const* message)
{
    GrpcHandOff::Release(&m_Keys.write);
    StartWrite(message);
}

void StateStreamReactor::Reacting(char const& operation) const
{
    GrpcHandOff::Acquire(&m_Keys.made);
    GrpcHandOff::Acquire(&operation);
}

void StateStreamReactor::Reacted() const { GrpcHandOff::Release(&m_Keys.done); }

void StateStreamReactor::OnFeedEnd()
{
    bool idle = false;
    {
        std::lock_guard lock(m_Mutex);
        m_FeedEnded = true;
        m_Ending = true;
        idle = !m_Writing;
    }
    // A write under way finishes the stream when it is done.
    if (idle) {
        End(grpc::Status::OK);
    }
}

void StateStreamReactor::OnWriteDone(bool ok)
{
    Reacting(m_Keys.write);
    grpc::Status status = grpc::Status::OK;
    corvaneapp::RobotState const* start = nullptr;
    bool end = false;
    {
        std::lock_guard lock(m_Mutex);
        m_Writing.reset();
        if (!ok) {
            m_Ending = true;
            status = grpc::Status::CANCELLED; // the app has gone
        }
        end = m_Ending;
        // Once the stream is ending, states still waiting are dropped rather than written.
        if (!end) {
            if (!m_Waiting.empty()) {
                m_Writing = std::move(m_Waiting.front());
                m_Waiting.pop_front();
                start = m_Writing.get();
            }
        }
    }
    if (start != nullptr) {
        Write(start);
    } else if (end) {
        End(status);
    }
    Reacted();
}

void StateStreamReactor::OnCancel()
{
    Reacting(m_Keys.made);
    bool idle = false;
    {
        std::lock_guard lock(m_Mutex);
        m_Ending = true;
        idle = !m_Writing;
    }
    if (idle) {
        End(grpc::Status::CANCELLED);
    }
    Reacted();
}

void StateStreamReactor::OnDone()
{
    Reacting(m_Keys.done);
    // Counted down before the delete, as m_Running is reached through this object.
    m_Running.fetch_sub(1);
    delete this;
}

void StateStreamReactor::End(grpc::Status const& status)
{
    bool feedEnded = false;
    {
        std::lock_guard lock(m_Mutex);
        // A cancel and a feed end can both find the stream idle; the second stops here.
        if (m_Finished) {
            return;
        }
        m_Finished = true;
        feedEnded = m_FeedEnded;
    }
    if (!feedEnded) {
        m_Feed.Unsubscribe(this);
    }
    Reacted();
    // Last, since OnDone may delete this object once Finish is called.
    Finish(status);
}

} // namespace Corvane::Apps
