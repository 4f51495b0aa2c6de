#include "motion/PathGenerator.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/Log.h"

namespace Corvane::Programs {

namespace {

char const* const STILL_RUNNING = "tried to define new path but the pathgen is still running";
char const* const ALREADY_RUNNING = "PathGen: Could not start compute thread, already running. This should never happen.";

int CheckedLookAhead(int lookAhead)
{
    if (lookAhead < 0) {
        throw std::invalid_argument("PathGen: look-ahead must not be negative");
    }
    return lookAhead;
}

} // namespace

PathGenerator::PathGenerator(int lookAhead)
    : m_LookAhead(CheckedLookAhead(lookAhead)),
      m_Commands(static_cast<std::size_t>(m_LookAhead) + 1),
      m_CommandIndices(static_cast<std::size_t>(m_LookAhead) + 1, 0),
      m_SuccessorIndices(static_cast<std::size_t>(m_LookAhead) + 1, 0),
      m_ResolvedSources(static_cast<std::size_t>(m_LookAhead) + 1)
{
    // The worker waits from the start, so the first window does not pay for
    // creating a thread. Where none can be created now, the first
    // computation tries again.
    try {
        m_Worker = std::thread(&PathGenerator::Work, this);
    } catch (std::system_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "PathGen: could not start the computation thread: %s", e.what());
    }
}

PathGenerator::~PathGenerator()
{
    WaitForComputationEnd();
}

void PathGenerator::SetNextCmd(std::shared_ptr<Command> cmd, int index, int successor)
{
    auto const lock = LockWindow();
    if (m_CommandCount >= m_LookAhead) {
        Log::instance().addInternal(Logging::ERROR, "PathGen: Could not set Position, look-ahead is limited to %d",
                                    m_LookAhead);
        return;
    }
    auto const slot = static_cast<std::size_t>(m_CommandCount);
    m_Commands[slot] = std::move(cmd);
    m_CommandIndices[slot] = index;
    m_SuccessorIndices[slot] = successor;
    ++m_CommandCount;
}

std::unique_lock<std::recursive_mutex> PathGenerator::LockWindow()
{
    std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_Computing) {
        throw std::logic_error(STILL_RUNNING);
    }
    return lock;
}

void PathGenerator::ComputePathStartThread()
{
    if (m_Debug) {
        Log::addDebug("PathGen: Computing path in seperate Thread...");
    }
    std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_Computing) {
        Log::addError(ALREADY_RUNNING);
        return;
    }
    m_Computing = true;
    m_Optimize = m_PathSettings ? m_PathSettings().optimize : false;

    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> const result(m_ResultMutex);
        generation = m_Generation;
    }
    try {
        std::lock_guard<std::mutex> const work(m_WorkMutex);
        if (!m_Worker.joinable()) {
            m_Worker = std::thread(&PathGenerator::Work, this);
        }
        m_PendingGeneration = generation;
        m_WorkPending = true;
    } catch (std::system_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "Exception during path generation: %s", e.what());
        bool const report = PublishFailure(generation, e.what());
        lock.unlock();
        m_Computing = false;
        if (report && m_ErrorCallback) {
            m_ErrorCallback(std::string("PathGen ERROR: ") + e.what());
        }
        return;
    }
    // The worker cannot take m_Mutex before this function releases it.
    m_WorkCondition.notify_one();
}

bool PathGenerator::SetNextWindowFirstCmd(std::shared_ptr<Command>, int, int)
{
    return false;
}

bool PathGenerator::TakeNextWindow(int index, Command const* cmd, float const* joints)
{
    // The computation ahead has ended (its flag falls after it let go of the
    // window), so nothing else touches the window it planned.
    if (!m_WindowAhead || !m_NextWindowReady || m_Computing || m_CommandCount < 1 || m_CommandIndices[0] != index ||
        m_Commands[0].get() != cmd || !TargetSourcesUnchanged() || !AdoptNextWindow(joints)) {
        return false;
    }
    m_NextWindowReady = false;
    m_WindowAhead = false;
    return true;
}

void PathGenerator::RecordTargetSources(int slot)
{
    auto const at = static_cast<std::size_t>(slot);
    if (slot != m_ResolvedCount || at >= m_ResolvedSources.size() || !m_Commands[at]) {
        return;
    }
    Command const& command = *m_Commands[at];
    ResolvedSources& record = m_ResolvedSources[at];
    record.sources = command.TargetResolvedFrom();
    record.stamp = command.SourcesStamp(record.sources);
    ++m_ResolvedCount;
}

bool PathGenerator::TargetSourcesUnchanged() const
{
    // A window whose targets were not all recorded, or one that follows the
    // robot's pose of the moment, is planned where it starts.
    if (m_ResolvedCount != m_CommandCount) {
        return false;
    }
    for (int slot = 0; slot < m_ResolvedCount; ++slot) {
        auto const at = static_cast<std::size_t>(slot);
        ResolvedSources const& record = m_ResolvedSources[at];
        if (record.sources.robotPose || m_Commands[at]->SourcesStamp(record.sources) != record.stamp) {
            return false;
        }
    }
    return true;
}

void PathGenerator::SetPathUnavailable()
{
    std::lock_guard<std::mutex> const result(m_ResultMutex);
    ++m_Generation;
    m_NextWindowReady = false;
    m_PathAvailable = false;
    m_PathError = false;
    m_ErrorText.clear();
}

std::string PathGenerator::GetErrorText() const
{
    std::lock_guard<std::mutex> const result(m_ResultMutex);
    return m_ErrorText;
}

void PathGenerator::WaitForComputationEnd()
{
    {
        std::lock_guard<std::mutex> const result(m_ResultMutex);
        ++m_Generation;
    }
    if (m_Computing) {
        m_AbortRequest = true;
    }
    {
        std::lock_guard<std::mutex> const work(m_WorkMutex);
        m_StopWorker = true;
    }
    m_WorkCondition.notify_one();
    if (m_Worker.joinable() && m_Worker.get_id() != std::this_thread::get_id()) {
        m_Worker.join();
    }
}

void PathGenerator::Work()
{
    for (;;) {
        std::uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> work(m_WorkMutex);
            m_WorkCondition.wait(work, [this] { return m_WorkPending || m_StopWorker; });
            if (!m_WorkPending) {
                return;
            }
            m_WorkPending = false;
            generation = m_PendingGeneration;
        }
        // A request taken while stopping is stale: it only ends the
        // computing state.
        RunComputation(generation);
    }
}

bool PathGenerator::PublishFailure(std::uint64_t generation, std::string const& text)
{
    std::lock_guard<std::mutex> const result(m_ResultMutex);
    if (generation != m_Generation) {
        return false;
    }
    m_PathAvailable = false;
    m_ErrorText = text;
    m_PathError = true;
    return true;
}

void PathGenerator::RunComputation(std::uint64_t generation)
{
    if (m_Debug) {
        Log::addDebug(m_Optimize ? "Starting PathGen thread with optimization..."
                                 : "Starting PathGen thread WITHOUT optimization...");
    }
    m_Computing = true;

    // Window changes hold the mutex only briefly: wait for it, and ask any
    // computation in progress to stop.
    std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::defer_lock);
    if (!lock.try_lock()) {
        m_AbortRequest = true;
        lock.lock();
    }
    // A window planned ahead leaves the sampled path and its flags alone.
    bool const ahead = m_WindowAhead;

    bool current = false;
    {
        std::lock_guard<std::mutex> const result(m_ResultMutex);
        current = generation == m_Generation;
        if (current) {
            m_AbortRequest = false;
            if (!ahead) {
                m_PathAvailable = false;
                m_PathError = false;
                m_ErrorText.clear();
            }
        }
    }

    // A window that went stale before its computation began is not computed.
    bool built = false;
    std::optional<std::string> failure;
    // A window planned ahead that fails is planned again where it starts and
    // reports its failure then: nothing is logged twice.
    auto const fail = [&](char const* format, std::string const& what) {
        if (!ahead) {
            Log::instance().addInternal(Logging::ERROR, format, what);
        }
        failure = what;
    };
    m_ResolvedCount = 0;
    if (current) {
        try {
            built = ComputePath();
        } catch (std::invalid_argument const& e) {
            fail("Invalid argument during path generation: %s", e.what());
        } catch (std::exception const& e) {
            fail("Exception during path generation: %s", e.what());
        } catch (char const* text) {
            // The kinematic model may throw C strings.
            fail("Exception during path generation: %s", text != nullptr ? text : "");
        } catch (...) {
            fail("Exception during path generation: %s", "unknown exception");
        }
    }

    bool report = false;
    if (failure) {
        report = !ahead && PublishFailure(generation, *failure);
    } else if (built) {
        std::lock_guard<std::mutex> const result(m_ResultMutex);
        if (generation == m_Generation) {
            if (ahead) {
                m_NextWindowReady = true;
            } else {
                m_PathAvailable = true;
            }
        }
    }
    if (report && m_ErrorCallback) {
        m_ErrorCallback("PathGen ERROR: " + *failure);
    }
    if (m_Debug) {
        Log::addDebug("PathGen thread finished...");
        Log::addDebug("");
    }

    // Released before m_Computing falls, so that a window can be defined as
    // soon as the flag reads false.
    lock.unlock();
    m_Computing = false;
}

} // namespace Corvane::Programs
