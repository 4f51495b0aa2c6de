/*
 * Decides under m_Mutex what the stream does next and carries it out through the sink after
 * letting go of the lock. States enter the ring in OnState and leave it through NextWrite, which
 * OnState calls directly for a direct stream and which WriteDone and Resume reach through
 * NextStep. Start must come first and Close last, since Close gives back the feed subscription and
 * the direct place that Start took.
 */
#include "apps/StateStreamWriter.h"

namespace Corvane::Apps {

StateStreamWriter::StateStreamWriter(AppStateFeed& feed, Sink& sink, std::atomic<int>* direct)
    : m_Feed(feed), m_Sink(sink), m_DirectCount(direct)
{
}

void StateStreamWriter::Start()
{
    if (m_DirectCount == nullptr) {
        m_Direct = true;
    } else if (m_DirectCount->fetch_add(1) < MAX_DIRECT) {
        m_Direct = true;
    } else {
        m_DirectCount->fetch_sub(1);
    }
    AppStateFeed::Message const first = m_Feed.Current();
    {
        // Under way before the writer listens: a state published meanwhile
        // waits behind it.
        std::lock_guard lock(m_Mutex);
        m_Writing = first;
    }
    bool const listening = m_Feed.Subscribe(this, first);
    {
        std::lock_guard lock(m_Mutex);
        m_Listening = listening;
        // OnFeedEnd may have set the ending already; its status then stands.
        if (!listening && !m_Ending) {
            m_Ending = true;
            m_EndStatus = grpc::Status::OK;
        }
    }
    m_Sink.Write(*first);
}

corvaneapp::RobotState const* StateStreamWriter::NextWrite()
{
    if (m_Writing || m_Count == 0) {
        return nullptr;
    }
    m_Writing = std::move(m_Waiting[m_First]);
    // Wraps round: after slot 7 the oldest is in slot 0.
    m_First = (m_First + 1) % MAX_WAITING;
    --m_Count;
    return m_Writing.get();
}

StateStreamWriter::Step StateStreamWriter::NextStep()
{
    Step step;
    step.write = NextWrite();
    if (step.write == nullptr) {
        // ClaimEnd marks the stream ended, so it must not run unless the stream is ending;
        // otherwise an idle stream would take no more states.
        step.end = m_Ending && ClaimEnd();
        step.status = m_EndStatus;
    }
    return step;
}

void StateStreamWriter::Take(Step const& step)
{
    if (step.write != nullptr) {
        m_Sink.Write(*step.write);
    } else if (step.end) {
        m_Sink.End(step.status);
    }
}

bool StateStreamWriter::ClaimEnd()
{
    // With a write or a Resume outstanding, that later call finishes the stream instead.
    if (m_Ended || m_Writing || m_Deferred) {
        return false;
    }
    m_Ended = true;
    return true;
}

void StateStreamWriter::OnState(AppStateFeed::Message const& message)
{
    corvaneapp::RobotState const* start = nullptr;
    bool defer = false;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Ending || m_Ended) {
            return;
        }
        if (m_Count == MAX_WAITING) {
            // The oldest waiting gives way.
            m_Waiting[m_First] = message;
            m_First = (m_First + 1) % MAX_WAITING;
        } else {
            // With m_First 6 and three waiting, the new state goes to slot (6 + 3) % 8 = 1.
            m_Waiting[(m_First + m_Count) % MAX_WAITING] = message;
            ++m_Count;
        }
        // The Resume already due will take the oldest from the ring.
        if (m_Deferred) {
            return;
        }
        if (m_Direct) {
            start = NextWrite();
        } else if (!m_Writing) {
            m_Deferred = true;
            defer = true;
        }
    }
    // Either returns at once: the library sends the state and tells
    // WriteDone elsewhere, or calls Resume elsewhere.
    if (start != nullptr) {
        m_Sink.Write(*start);
    } else if (defer && !m_Sink.Defer()) {
        // Nothing is due after all: the write starts here, this once.
        Resume();
    }
}

void StateStreamWriter::Resume()
{
    Step step;
    {
        std::lock_guard lock(m_Mutex);
        // Cleared first, or ClaimEnd would refuse the end to this very call.
        m_Deferred = false;
        step = NextStep();
    }
    Take(step);
}

void StateStreamWriter::WriteDone(bool ok)
{
    Step step;
    {
        std::lock_guard lock(m_Mutex);
        // Must precede NextStep, which neither writes nor ends while m_Writing is set.
        m_Writing.reset();
        if (!ok) {
            // The app has gone: nothing more is written.
            m_Waiting.fill(nullptr);
            m_Count = 0;
            if (!m_Ending) {
                m_Ending = true;
                m_EndStatus = grpc::Status::CANCELLED;
            }
        }
        step = NextStep();
    }
    Take(step);
}

void StateStreamWriter::EndUnlessWriting(grpc::Status const& status)
{
    bool end = false;
    grpc::Status final;
    {
        std::lock_guard lock(m_Mutex);
        m_Waiting.fill(nullptr);
        m_Count = 0;
        // The first reason to end fixes the status; a later one leaves it alone.
        if (!m_Ending) {
            m_Ending = true;
            m_EndStatus = status;
        }
        // A write under way ends the stream when it is done.
        end = ClaimEnd();
        final = m_EndStatus;
    }
    if (end) {
        m_Sink.End(final);
    }
}

void StateStreamWriter::Cancelled() { EndUnlessWriting(grpc::Status::CANCELLED); }

void StateStreamWriter::OnFeedEnd() { EndUnlessWriting(grpc::Status::OK); }

void StateStreamWriter::Close()
{
    bool listening = false;
    bool direct = false;
    {
        std::lock_guard lock(m_Mutex);
        listening = m_Listening;
        m_Listening = false;
        direct = m_Direct && m_DirectCount != nullptr;
        m_Direct = false;
    }
    // Called without m_Mutex, which an OnState running on the feed's thread may need in order to
    // return.
    if (listening) {
        m_Feed.Unsubscribe(this);
    }
    // After the feed no longer calls it: the place is free.
    if (direct) {
        m_DirectCount->fetch_sub(1);
    }
}

} // namespace Corvane::Apps
