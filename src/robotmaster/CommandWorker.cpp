#include "robotmaster/CommandWorker.h"

#include <exception>
#include <utility>

namespace Corvane {

CommandWorker::CommandWorker() : m_Thread([this] { Loop(); }) {}

CommandWorker::~CommandWorker() { Stop(); }

bool CommandWorker::Start(Job job)
{
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        if (m_Stopping || m_Outcome != Outcome::Idle) {
            return false;
        }
        m_Job = std::move(job);
        m_HasJob = true;
        m_Outcome = Outcome::Running;
    }
    m_Wake.notify_one();
    return true;
}

CommandWorker::Outcome CommandWorker::Take(std::string& error)
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    Outcome const outcome = m_Outcome;
    if (outcome == Outcome::Done || outcome == Outcome::Failed) {
        if (outcome == Outcome::Failed) {
            error.swap(m_Error);
            m_Error.clear();
        }
        m_Outcome = Outcome::Idle;
    }
    return outcome;
}

bool CommandWorker::IsBusy() const
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    return m_Outcome != Outcome::Idle;
}

void CommandWorker::Stop()
{
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Stopping = true;
    }
    m_Wake.notify_one();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void CommandWorker::Loop()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_HasJob || m_Stopping; });
        if (!m_HasJob) {
            return; // stopping with nothing to run
        }
        Job job = std::move(m_Job);
        m_Job = nullptr;
        m_HasJob = false;
        lock.unlock();
        Outcome outcome = Outcome::Done;
        std::string error;
        try {
            job();
        } catch (std::exception const& e) {
            outcome = Outcome::Failed;
            error = e.what();
        } catch (...) {
            outcome = Outcome::Failed;
            error = "unknown exception";
        }
        // The job's captures end here, off the cycle and outside the lock.
        job = nullptr;
        lock.lock();
        m_Outcome = outcome;
        m_Error = std::move(error);
    }
}

} // namespace Corvane
