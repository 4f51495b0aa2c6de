#include "robotmaster/CommandWorker.h"

#include <pthread.h>

#include <exception>
#include <utility>

namespace Corvane {

CommandWorker::CommandWorker(WorkCanCome workCanCome)
    : m_WorkCanCome(std::move(workCanCome)), m_Thread([this] { Loop(); })
{
}

CommandWorker::~CommandWorker() { Stop(); }

bool CommandWorker::Start(Job job)
{
    if (m_Stopping.load(std::memory_order_relaxed) || m_State.load(std::memory_order_acquire) != IDLE) {
        return false;
    }
    m_Job = std::move(job);
    // Release: the worker sees the job once it sees HANDED. No wake: the
    // worker polls while work can come.
    m_State.store(HANDED, std::memory_order_release);
    return true;
}

CommandWorker::Outcome CommandWorker::Take(std::string& error)
{
    switch (m_State.load(std::memory_order_acquire)) {
    case IDLE:
        return Outcome::Idle;
    case HANDED:
    case RUNNING:
        return Outcome::Running;
    case DONE:
        m_State.store(IDLE, std::memory_order_release);
        return Outcome::Done;
    default:
        error.swap(m_Error);
        m_Error.clear();
        // Release: the worker writes m_Error again only after a later job.
        m_State.store(IDLE, std::memory_order_release);
        return Outcome::Failed;
    }
}

bool CommandWorker::IsBusy() const { return m_State.load(std::memory_order_acquire) != IDLE; }

void CommandWorker::Expect() { m_Wake.NotifyOrMark(); }

void CommandWorker::WakeIfMarked() { m_Wake.WakeIfMarked(); }

void CommandWorker::Stop()
{
    m_Stopping.store(true, std::memory_order_release);
    m_Wake.Kick();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void CommandWorker::Loop()
{
    ::pthread_setname_np(::pthread_self(), "command-worker");
    for (;;) {
        if (JobHanded()) {
            Job job = std::move(m_Job);
            m_Job = nullptr;
            m_State.store(RUNNING, std::memory_order_relaxed);
            State outcome = DONE;
            std::string error;
            try {
                job();
            } catch (std::exception const& e) {
                outcome = FAILED;
                error = e.what();
            } catch (...) {
                outcome = FAILED;
                error = "unknown exception";
            }
            // The job's captures end here, off the cycle.
            job = nullptr;
            m_Error = std::move(error);
            // Release: the cycle sees the text once it sees the outcome.
            m_State.store(outcome, std::memory_order_release);
            continue;
        }
        // A job handed over before Stop still runs (the hand-over and Stop
        // come from the one thread, in this order).
        if (m_Stopping.load(std::memory_order_acquire)) {
            return;
        }
        if (MayGetWork()) {
            m_Wake.Linger(POLL_PERIOD);
        } else {
            m_Wake.WaitForWork([this] {
                return JobHanded() || m_Stopping.load(std::memory_order_acquire) || MayGetWork();
            });
        }
    }
}

} // namespace Corvane
