/*
 * Runs the path generator's computation on its worker thread and checks what another thread sees
 * before, during and after it. GatedGenerator replaces the computation by one that can be stopped
 * at a gate: a test closes the gate, starts, waits until the worker is inside, inspects or
 * disturbs the generator, then opens the gate and waits for m_Computing to fall before it reads
 * the result. Two mutexes are involved: the gate's own, which guards the stub's records, and the
 * generator's recursive m_Mutex, which two tests hold to keep the worker out of ComputePath.
 * CallbackRecorder and LogCapture collect what is reported.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "StubPathGenerator.h"
#include "foundation/CycleThread.h"
#include "foundation/LogLevel.h"
#include "motion/PathGenerator.h"
#include "support/LogCapture.h"
#include "support/SyncCallCounter.h"

using namespace Corvane;
using Programs::Command;
using Programs::PathGenerator;
using Test::LogCapture;
using Test::Slot;
using Test::StubPathGenerator;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The tests tell commands apart by address, through the pointer in Slot, so the command carries no
// content and ReadXML does nothing.
class TestCommand : public Command {
public:
    TestCommand() : Command(CARTESIAN) {}
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    std::string ToString() const override { return "TestCommand"; }
};

// How a computation ends once it is past the gate. Build returns true and NoPath returns false;
// the other four throw, two of them types that do not derive from std::exception (a C string and
// an int).
enum class Outcome { Build, NoPath, InvalidArgument, RuntimeError, CString, Unknown };

// A planner whose computation records the window it sees, can be held at a
// gate until the test opens it, and then builds a path or fails as told. A
// held computation gives up with "aborted" when the generator asks it to stop.
class GatedGenerator : public StubPathGenerator {
public:
    explicit GatedGenerator(int lookAhead = 3) : StubPathGenerator(lookAhead) {}
    // The wait has to happen here and not in a base destructor: the worker calls the virtual
    // ComputePath and uses the gate members below, and both are gone once this class has been
    // destroyed.
    ~GatedGenerator() override { WaitForComputationEnd(); }

    // Computations started from now on wait at the gate.
    void Close()
    {
        std::lock_guard<std::mutex> const lock(m_GateMutex);
        m_Open = false;
    }
    void Open()
    {
        // The flag changes under the mutex, so a computation cannot test it, miss the notification
        // and then go to sleep on the old value.
        std::lock_guard<std::mutex> const lock(m_GateMutex);
        m_Open = true;
        m_GateCondition.notify_all();
    }
    // The outcome is read when a computation passes the gate, so it can still be changed while one
    // is held there.
    void SetOutcome(Outcome outcome)
    {
        std::lock_guard<std::mutex> const lock(m_GateMutex);
        m_Outcome = outcome;
    }
    // Waits until the computation number `calls` has entered ComputePath.
    void WaitForCalls(int calls)
    {
        // The count runs over the generator's whole life and is not reset by a new window.
        // Comparing with >= lets the call return at once if that computation has already entered.
        std::unique_lock<std::mutex> lock(m_GateMutex);
        m_GateCondition.wait(lock, [&] { return m_Calls >= calls; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> const lock(m_GateMutex);
        return m_Calls;
    }
    std::vector<Slot> SeenWindow()
    {
        std::lock_guard<std::mutex> const lock(m_GateMutex);
        return m_Seen;
    }
    // The abort flag as the latest computation found it on entry, in contrast to AbortRequested,
    // which reads the flag as it is now.
    bool AbortAtStart()
    {
        std::lock_guard<std::mutex> const lock(m_GateMutex);
        return m_AbortAtStart;
    }
    bool AbortRequested() const { return m_AbortRequest; }
    // The caller owns m_Mutex until the returned lock goes out of scope. As the mutex is
    // recursive, the holding thread can still call generator methods that lock it, while the
    // worker stays blocked.
    std::unique_lock<std::recursive_mutex> HoldMutex() { return std::unique_lock<std::recursive_mutex>(m_Mutex); }

    // Waits until the computation has published its result.
    void WaitUntilIdle()
    {
        // There is no time limit: with the gate closed and no abort requested this would spin for
        // ever, so a test opens the gate first.
        while (m_Computing) {
            std::this_thread::yield();
        }
    }

    // Points to a flag outside the generator because it is read after the generator has been
    // destroyed. The flag must outlive the generator; null means that nobody wants to know.
    std::atomic<bool>* m_SawAbort = nullptr;

protected:
    bool ComputePath() override
    {
        std::unique_lock<std::mutex> lock(m_GateMutex);
        // The records are all written before the notification and under the same lock, so once
        // WaitForCalls returns, SeenWindow and AbortAtStart already describe that computation.
        ++m_Calls;
        m_AbortAtStart = m_AbortRequest;
        m_Seen = WindowSlots();
        m_GateCondition.notify_all();
        // The stop request comes without a notification: look again now and then.
        while (!m_Open && !m_AbortRequest) {
            // The wait releases the gate mutex, which lets Open and the getters in. An abort
            // request is noticed after about a millisecond, and an early wake-up does no harm as
            // the loop tests both conditions again.
            m_GateCondition.wait_for(lock, std::chrono::milliseconds(1));
        }
        // The loop ends with the gate closed only on an abort request. If the gate is open as
        // well, the open gate wins and the computation goes on to its outcome.
        if (!m_Open) {
            if (m_SawAbort != nullptr) {
                *m_SawAbort = true;
            }
            throw std::runtime_error("aborted");
        }
        // Copied while the lock is held, so the switch does not read m_Outcome while SetOutcome
        // writes it.
        Outcome const outcome = m_Outcome;
        lock.unlock();
        switch (outcome) {
        case Outcome::Build:
            return true;
        case Outcome::NoPath:
            return false;
        case Outcome::InvalidArgument:
            throw std::invalid_argument("target not reachable");
        case Outcome::RuntimeError:
            throw std::runtime_error("PathBasicCurveAcc: accInc must not be 0!");
        case Outcome::CString:
            // Thrown as char const*, which a handler for std::exception does not catch; the
            // generator needs another one to keep the text.
            throw "singularity";
        case Outcome::Unknown:
            // An int carries no text at all, so the report has to fall back on a fixed one,
            // "unknown exception".
            throw 42;
        }
        // Each enumerator leaves the switch by return or throw; this line gives the function a
        // result for a value outside the enumeration.
        return false;
    }

private:
    // Guards the private members below. The one condition serves both directions, a computation
    // arriving and the gate opening, so both sides use notify_all and test their own predicate.
    std::mutex m_GateMutex;
    std::condition_variable m_GateCondition;
    // Open from the start, so a test that does not need to hold the computation never touches the
    // gate.
    bool m_Open = true;
    Outcome m_Outcome = Outcome::Build;
    int m_Calls = 0;
    bool m_AbortAtStart = false;
    std::vector<Slot> m_Seen;
};

std::shared_ptr<Command> MakeCommand() { return std::make_shared<TestCommand>(); }

// Records the texts the error callback receives; installed before any thread starts.
struct CallbackRecorder {
    // The callback may add a text on the worker thread while the test thread reads, hence the lock
    // in both places and the copy returned by Texts.
    std::mutex mutex;
    std::vector<std::string> texts;
    void Install(PathGenerator& gen)
    {
        // The lambda keeps a pointer to this recorder, so the recorder must stay in place for as
        // long as a computation can still report.
        gen.m_ErrorCallback = [this](std::string const& text) {
            std::lock_guard<std::mutex> const lock(mutex);
            texts.push_back(text);
        };
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> const lock(mutex);
        return texts;
    }
};

// A std::string, so that EXPECT_EQ with e.what() compares the characters and not two pointers.
std::string const STILL_RUNNING = "tried to define new path but the pathgen is still running";

} // namespace

TEST(PathGeneratorThread, ComputesTheWindowAndPublishesThePath)
{
    GatedGenerator gen(3);
    DataTypes::RobotState state;
    auto const a = MakeCommand();
    auto const b = MakeCommand();
    gen.SetFirstCmd(a, &state, 2, 3);
    gen.SetNextCmd(b, 3, -2);
    gen.Close();

    gen.ComputePathStartThread();
    // Has to be true as soon as the start call returns, whether or not the worker has begun;
    // otherwise WaitUntilIdle could return before the computation.
    EXPECT_TRUE(gen.m_Computing);
    gen.WaitForCalls(1);
    EXPECT_TRUE(gen.m_Computing);
    EXPECT_FALSE(gen.m_PathAvailable);
    EXPECT_FALSE(gen.m_PathError);
    EXPECT_THAT(gen.SeenWindow(), ElementsAre(Slot{a.get(), 2, 3}, Slot{b.get(), 3, -2}));

    gen.Open();
    gen.WaitUntilIdle();
    EXPECT_TRUE(gen.m_PathAvailable);
    EXPECT_FALSE(gen.m_PathError);
    EXPECT_EQ(gen.GetErrorText(), "");
    EXPECT_EQ(gen.Calls(), 1);
}

TEST(PathGeneratorThread, RunningComputationRefusesWindowChangesAndSecondStart)
{
    GatedGenerator gen(3);
    DataTypes::RobotState state;
    auto const a = MakeCommand();
    gen.SetFirstCmd(a, &state, 0, 1);
    gen.Close();
    gen.ComputePathStartThread();
    gen.WaitForCalls(1);

    LogCapture log(Logging::ERROR);
    try {
        gen.SetFirstCmd(MakeCommand(), &state, 5, 6);
        ADD_FAILURE() << "SetFirstCmd was accepted";
    } catch (std::logic_error const& e) {
        EXPECT_EQ(e.what(), STILL_RUNNING);
    }
    EXPECT_THROW(gen.SetNextCmd(MakeCommand(), 1, 2), std::logic_error);
    // Unlike the two setters, a second start does not throw: it logs an error and returns.
    gen.ComputePathStartThread();
    EXPECT_THAT(log.Lines(),
                Contains("PathGen: Could not start compute thread, already running. This should never happen."));

    gen.Open();
    gen.WaitUntilIdle();
    EXPECT_TRUE(gen.m_PathAvailable);
    // The refused start was not queued either: a second computation would have raised the count to
    // 2.
    EXPECT_EQ(gen.Calls(), 1);
    EXPECT_THAT(gen.SeenWindow(), ElementsAre(Slot{a.get(), 0, 1}));
}

TEST(PathGeneratorThread, FailuresAreReportedThroughFlagsTextAndCallback)
{
    // The bare text is what GetErrorText returns; log and callback put their own prefix before it.
    // "singularity" is logged as "Exception during path generation: singularity" and reaches the
    // callback as "PathGen ERROR: singularity". An invalid_argument gets a log prefix of its own.
    struct Case {
        Outcome outcome;
        char const* text;
        char const* logLine;
    };
    Case const cases[] = {
        {Outcome::InvalidArgument, "target not reachable", "Invalid argument during path generation: target not reachable"},
        {Outcome::RuntimeError, "PathBasicCurveAcc: accInc must not be 0!",
         "Exception during path generation: PathBasicCurveAcc: accInc must not be 0!"},
        {Outcome::CString, "singularity", "Exception during path generation: singularity"},
        {Outcome::Unknown, "unknown exception", "Exception during path generation: unknown exception"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        GatedGenerator gen;
        CallbackRecorder callback;
        callback.Install(gen);
        DataTypes::RobotState state;
        gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
        gen.SetOutcome(c.outcome);

        LogCapture log(Logging::ERROR);
        gen.ComputePathStartThread();
        gen.WaitUntilIdle();
        EXPECT_TRUE(gen.m_PathError);
        EXPECT_FALSE(gen.m_PathAvailable);
        EXPECT_EQ(gen.GetErrorText(), c.text);
        EXPECT_THAT(callback.Texts(), ElementsAre(std::string("PathGen ERROR: ") + c.text));
        EXPECT_THAT(log.Lines(), Contains(c.logLine));

        // The interpolator takes the error; the next computation starts clean.
        gen.m_PathError = false;
        gen.SetOutcome(Outcome::Build);
        gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
        gen.ComputePathStartThread();
        gen.WaitUntilIdle();
        EXPECT_TRUE(gen.m_PathAvailable);
        EXPECT_FALSE(gen.m_PathError);
        // Still the one text from the failure: the successful second run must not call the
        // callback.
        EXPECT_EQ(callback.Texts().size(), 1u);
    }

    // Without a callback a failure is still reported through the flags.
    GatedGenerator gen;
    DataTypes::RobotState state;
    gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
    gen.SetOutcome(Outcome::RuntimeError);
    gen.ComputePathStartThread();
    gen.WaitUntilIdle();
    EXPECT_TRUE(gen.m_PathError);
}

TEST(PathGeneratorThread, ComputationWithoutPathEndsIdle)
{
    GatedGenerator gen;
    CallbackRecorder callback;
    callback.Install(gen);
    DataTypes::RobotState state;
    gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
    gen.SetOutcome(Outcome::NoPath);
    gen.ComputePathStartThread();
    gen.WaitUntilIdle();
    // Returning false is not a failure. Neither flag rises and nothing is reported, so the fall of
    // m_Computing is the only sign that the computation is over.
    EXPECT_FALSE(gen.m_PathAvailable);
    EXPECT_FALSE(gen.m_PathError);
    EXPECT_THAT(callback.Texts(), IsEmpty());
}

TEST(PathGeneratorThread, ComputationMadeStaleBySetPathUnavailablePublishesNothing)
{
    // Both endings are tried because a stale path and a stale error must each be dropped. The
    // trace shows the enumerator's number, 0 for Build and 3 for RuntimeError.
    for (Outcome outcome : {Outcome::Build, Outcome::RuntimeError}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        GatedGenerator gen;
        CallbackRecorder callback;
        callback.Install(gen);
        DataTypes::RobotState state;
        gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
        gen.SetOutcome(outcome);
        gen.Close();
        gen.ComputePathStartThread();
        gen.WaitForCalls(1);

        gen.SetPathUnavailable();
        // Making the result stale does not end the computation: the worker is still at the gate,
        // so the generator has to stay busy until it leaves.
        EXPECT_TRUE(gen.m_Computing);
        gen.Open();
        gen.WaitUntilIdle();
        EXPECT_FALSE(gen.m_PathAvailable);
        EXPECT_FALSE(gen.m_PathError);
        EXPECT_EQ(gen.GetErrorText(), "");
        EXPECT_THAT(callback.Texts(), IsEmpty());

        // The next window is computed and published as usual.
        gen.SetOutcome(Outcome::Build);
        gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
        gen.ComputePathStartThread();
        gen.WaitUntilIdle();
        EXPECT_TRUE(gen.m_PathAvailable);
    }
}

TEST(PathGeneratorThread, ComputationMadeStaleBeforeItTakesTheMutexIsNotComputed)
{
    GatedGenerator gen;
    DataTypes::RobotState state;
    gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
    {
        // With the mutex held, the worker cannot reach ComputePath between the start and
        // SetPathUnavailable. The inner scope must end before WaitUntilIdle, or the worker could
        // never finish.
        auto const held = gen.HoldMutex();
        gen.ComputePathStartThread();
        gen.SetPathUnavailable();
    }
    gen.WaitUntilIdle();
    // Zero calls show that the stale computation was dropped before ComputePath, not computed and
    // then thrown away.
    EXPECT_EQ(gen.Calls(), 0);
    EXPECT_FALSE(gen.m_PathAvailable);
}

TEST(PathGeneratorThread, ThreadWaitingForTheMutexRaisesTheAbortRequest)
{
    GatedGenerator gen;
    DataTypes::RobotState state;
    gen.SetFirstCmd(MakeCommand(), &state, 0, 1);
    {
        auto const held = gen.HoldMutex();
        gen.ComputePathStartThread();
        // The flag can only come from the worker here, as this thread does nothing but wait;
        // seeing it proves that the worker has run up to the mutex.
        while (!gen.AbortRequested()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(gen.Calls(), 0);
        EXPECT_TRUE(gen.m_Computing);
    }
    gen.WaitUntilIdle();
    // The request raised while waiting does not cancel the waiting computation itself, which still
    // runs once.
    EXPECT_EQ(gen.Calls(), 1);
    // Cleared before the computation looks at it.
    EXPECT_FALSE(gen.AbortAtStart());
    EXPECT_TRUE(gen.m_PathAvailable);
}

TEST(PathGeneratorThread, NewWindowIsAcceptedAsSoonAsComputingFalls)
{
    GatedGenerator gen;
    DataTypes::RobotState state;
    // Repeated many times because the gap between the fall of m_Computing and the worker's last
    // steps is short. SetFirstCmd follows at once and would throw if the generator still counted
    // as running.
    for (int i = 0; i < 500; ++i) {
        ASSERT_NO_THROW(gen.SetFirstCmd(MakeCommand(), &state, i, i + 1)) << i;
        gen.ComputePathStartThread();
        gen.WaitUntilIdle();
        // The path flag has to be set before m_Computing falls, or this check could read it too
        // early.
        ASSERT_TRUE(gen.m_PathAvailable) << i;
    }
}

TEST(PathGeneratorThread, DestructionStopsAndWaitsForARunningComputation)
{
    // Flag and recorder are declared before the generator so that they outlive it and can be read
    // after the reset.
    std::atomic<bool> sawAbort{false};
    CallbackRecorder callback;
    auto gen = std::make_unique<GatedGenerator>();
    gen->m_SawAbort = &sawAbort;
    callback.Install(*gen);
    DataTypes::RobotState state;
    gen->SetFirstCmd(MakeCommand(), &state, 0, 1);
    gen->Close();
    gen->ComputePathStartThread();
    gen->WaitForCalls(1);

    // The gate is never opened, so the worker can leave only through an abort request. Without
    // one, this call would not return.
    gen.reset();
    EXPECT_TRUE(sawAbort);
    // The computation failed after its generator went away: nothing reported.
    EXPECT_THAT(callback.Texts(), IsEmpty());
}

// A use of the generator after its end shows in a sanitizer build only; in
// every build each generator's worker has ended with it: the process has no
// more threads afterwards than before.
TEST(PathGeneratorThread, DestructionRightAfterTheStartIsSafe)
{
    // Linux lists one directory per thread of the process under /proc/self/task, so the number of
    // entries is the number of threads.
    auto const threads = [] {
        return static_cast<long>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                               std::filesystem::directory_iterator()));
    };
    DataTypes::RobotState state;
    {
        // Whatever else a first run starts (the log's writer) is there before the count.
        auto warm = std::make_unique<GatedGenerator>();
        warm->SetFirstCmd(MakeCommand(), &state, 0, 1);
        warm->ComputePathStartThread();
    }
    long const before = threads();
    // A joined thread has ended, but the kernel may list it a moment longer
    // (the join returns when the thread lets go of its memory, before the
    // kernel reaps it): a thread left running is still there after seconds.
    auto const threadsBackTo = [&](long count) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (threads() != count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Counted once more, so the answer is right whether the loop ended on a match or on the
        // deadline.
        return threads() == count;
    };
    for (int i = 0; i < 50; ++i) {
        auto gen = std::make_unique<GatedGenerator>();
        gen->SetFirstCmd(MakeCommand(), &state, 0, 1);
        gen->ComputePathStartThread();
        // Without this check the comparison after the reset would also pass if no thread had ever
        // been started.
        EXPECT_GT(threads(), before) << "the computation runs on a thread of its own";
        gen.reset();
        ASSERT_TRUE(threadsBackTo(before)) << "its thread ended with the generator, run " << i << ": " << threads()
                                           << " threads, " << before << " before";
    }
}

// Started on the control cycle's thread, a computation costs the cycle no
// lock, no signal and no system call. The worker finds it by itself while
// the run state it follows is set, and otherwise once the main loop's pass
// wakes it.
TEST(PathGeneratorThread, ComputationStartedOnTheCycleLocksAndWakesNothing)
{
    for (bool const running : {true, false}) {
        SCOPED_TRACE(running ? "program running" : "no program running");
        GatedGenerator gen;
        std::atomic<bool> runState{running};
        gen.FollowRunState(&runState);
        DataTypes::RobotState state;
        long locks = 0;
        long signals = 0;
        long futexCalls = 0;
        std::thread cycle([&] {
            Foundation::CycleThread::Enter();
            // Created before the counters are read, so making the command is not charged to the
            // two calls being measured.
            auto const command = MakeCommand();
            long const lockStart = Corvane::Test::LockCalls();
            long const signalStart = Corvane::Test::SignalCalls();
            long const futexStart = Corvane::Test::FutexCalls();
            gen.SetFirstCmd(command, &state, 0, 1);
            gen.ComputePathStartThread();
            // The differences are taken before Leave, so they cover just SetFirstCmd and
            // ComputePathStartThread.
            locks = Corvane::Test::LockCalls() - lockStart;
            signals = Corvane::Test::SignalCalls() - signalStart;
            futexCalls = Corvane::Test::FutexCalls() - futexStart;
            Foundation::CycleThread::Leave();
        });
        // The join also makes the three plain counters readable here without a lock.
        cycle.join();
        EXPECT_EQ(locks, 0);
        EXPECT_EQ(signals, 0);
        EXPECT_EQ(futexCalls, 0);
        // This call takes the part of the main loop's pass. With the run state false the worker
        // does not look for work by itself, and WaitUntilIdle below would wait for ever.
        if (!running) {
            gen.WakeIfMarked();
        }
        gen.WaitUntilIdle();
        EXPECT_TRUE(gen.m_PathAvailable);
        EXPECT_EQ(gen.Calls(), 1);
    }
}
