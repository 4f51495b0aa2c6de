#include "motion/PathGenerator.h"

#include <pthread.h>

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
    // The worker is created here, never by a computation's start (which may
    // come from the control cycle). Without one every computation fails.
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
    ClaimWindow();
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

void PathGenerator::ClaimWindow() const
{
    // The worker touches the window only while m_Computing is set, and
    // clears it (release) after it let go.
    if (m_Computing.load(std::memory_order_acquire)) {
        throw std::logic_error(STILL_RUNNING);
    }
}

void PathGenerator::ComputePathStartThread()
{
    if (m_Debug) {
        Log::addDebug("PathGen: Computing path in seperate Thread...");
    }
    if (m_Computing.load(std::memory_order_acquire)) {
        Log::addError(ALREADY_RUNNING);
        return;
    }
    m_Computing = true;
    m_Optimize = m_PathSettings ? m_PathSettings().optimize : false;
    std::uint64_t const generation = Generation();
    if (!m_Worker.joinable()) {
        char const* const what = "no computation thread";
        Log::instance().addInternal(Logging::ERROR, "Exception during path generation: %s", what);
        bool const report = PublishFailure(generation, what);
        m_Computing = false;
        if (report && m_ErrorCallback) {
            m_ErrorCallback(std::string("PathGen ERROR: ") + what);
        }
        return;
    }
    m_PendingGeneration.store(generation, std::memory_order_relaxed);
    // Release: the worker that sees the request sees the window and the
    // generation.
    m_WorkPending.store(true, std::memory_order_release);
    m_Wake.NotifyOrMark();
}

void PathGenerator::FollowRunState(std::atomic<bool> const* running)
{
    m_RunState.store(running, std::memory_order_release);
    m_Wake.Kick();
}

void PathGenerator::ExpectWork() { m_Wake.NotifyOrMark(); }

void PathGenerator::WakeIfMarked() { m_Wake.WakeIfMarked(); }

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

bool PathGenerator::ChangeIfCurrent(std::uint64_t generation, std::uint64_t set, std::uint64_t clear)
{
    std::uint64_t word = m_Results.load(std::memory_order_acquire);
    while ((word >> GENERATION_SHIFT) == generation) {
        if (m_Results.compare_exchange_weak(word, (word & ~clear) | set, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

void PathGenerator::SetPathUnavailable()
{
    // The next generation, with every flag cleared; the worker's
    // compare-exchange of a result fails from now on.
    std::uint64_t word = m_Results.load(std::memory_order_relaxed);
    while (!m_Results.compare_exchange_weak(word, ((word >> GENERATION_SHIFT) + 1) << GENERATION_SHIFT,
                                            std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

std::string PathGenerator::GetErrorText() const
{
    // Acquire on the flag: the text written before it was raised.
    return m_PathError ? m_ErrorText : std::string();
}

void PathGenerator::WaitForComputationEnd()
{
    m_Results.fetch_add(std::uint64_t{1} << GENERATION_SHIFT, std::memory_order_acq_rel);
    if (m_Computing) {
        m_AbortRequest = true;
    }
    m_StopWorker.store(true, std::memory_order_release);
    m_Wake.Kick();
    if (m_Worker.joinable() && m_Worker.get_id() != std::this_thread::get_id()) {
        m_Worker.join();
    }
}

bool PathGenerator::WorkCanCome() const
{
    std::atomic<bool> const* const running = m_RunState.load(std::memory_order_acquire);
    return running != nullptr && running->load(std::memory_order_acquire);
}

void PathGenerator::Work()
{
    ::pthread_setname_np(::pthread_self(), "path-planner");
    for (;;) {
        if (m_WorkPending.exchange(false, std::memory_order_acquire)) {
            // A request taken while stopping is stale: it only ends the
            // computing state.
            RunComputation(m_PendingGeneration.load(std::memory_order_relaxed));
            continue;
        }
        if (m_StopWorker.load(std::memory_order_acquire)) {
            return;
        }
        if (WorkCanCome()) {
            m_Wake.Linger(POLL_PERIOD);
        } else {
            // No timeout: a computation requested from the control cycle
            // is marked, and the main loop's pass wakes the worker for it.
            m_Wake.WaitForWork([this] {
                return m_WorkPending.load(std::memory_order_acquire) || m_StopWorker.load(std::memory_order_acquire) ||
                    WorkCanCome();
            });
        }
        m_WorkerLooks.fetch_add(1, std::memory_order_relaxed);
    }
}

bool PathGenerator::PublishFailure(std::uint64_t generation, std::string const& text)
{
    // Nobody reads the text before the flag is raised, and a computation
    // starts only with the flag down.
    m_ErrorText = text;
    return ChangeIfCurrent(generation, ERROR_BIT, AVAILABLE_BIT);
}

void PathGenerator::RunComputation(std::uint64_t generation)
{
    if (m_Debug) {
        Log::addDebug(m_Optimize ? "Starting PathGen thread with optimization..."
                                 : "Starting PathGen thread WITHOUT optimization...");
    }
    m_Computing = true;

    // Whoever holds the window's mutex holds it briefly: wait for it, and
    // ask any computation in progress to stop.
    std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::defer_lock);
    if (!lock.try_lock()) {
        m_AbortRequest = true;
        lock.lock();
    }
    // A window planned ahead leaves the sampled path and its flags alone.
    bool const ahead = m_WindowAhead;

    bool const current = ChangeIfCurrent(generation, 0, ahead ? 0 : AVAILABLE_BIT | ERROR_BIT);
    if (current) {
        m_AbortRequest = false;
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
        ChangeIfCurrent(generation, ahead ? NEXT_READY_BIT : AVAILABLE_BIT, 0);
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
