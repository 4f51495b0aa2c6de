// The control cycle feeds the CRI clients and the app state stream without
// waiting: with five clients attached, a reader waiting for every new state
// and a program that changes a variable in every cycle, the cycle makes no
// more allocations, locks and futex calls than with no client at all, and
// signals no condition variable; the clients still receive the changes and
// the program's events in order.
//
// This program replaces the pthread lock and signal calls and syscall with
// counting ones that hand on to the next definition (the C library's, or a
// sanitizer's); a definition in the program takes the place of the C
// library's for every shared library it loads as well.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cri/CRIServerManager.h"
#include "cri/CriServerFixture.h"
#include "cri/CriTestClient.h"
#include "foundation/CycleThread.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/AllocationCounter.h"
#include "support/RobotMasterProbe.h"
#include "support/WaitUntil.h"

namespace {

// Of the calling thread.
thread_local long t_Locks = 0;
thread_local long t_Signals = 0;
thread_local long t_Futex = 0;

template <typename Function> Function* Next(std::atomic<Function*>& cache, char const* name)
{
    Function* next = cache.load(std::memory_order_acquire);
    if (next == nullptr) {
        next = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
        if (next == nullptr) {
            std::fprintf(stderr, "no next definition of %s\n", name);
            std::abort();
        }
        cache.store(next, std::memory_order_release);
    }
    return next;
}

using MutexCall = int(pthread_mutex_t*);
using RwlockCall = int(pthread_rwlock_t*);
using CondCall = int(pthread_cond_t*);
using SyscallCall = long(long, long, long, long, long, long, long);
std::atomic<MutexCall*> g_MutexLock{nullptr};
std::atomic<MutexCall*> g_MutexTrylock{nullptr};
std::atomic<RwlockCall*> g_RwlockRdlock{nullptr};
std::atomic<RwlockCall*> g_RwlockWrlock{nullptr};
std::atomic<CondCall*> g_CondSignal{nullptr};
std::atomic<CondCall*> g_CondBroadcast{nullptr};
std::atomic<SyscallCall*> g_Syscall{nullptr};

} // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    ++t_Locks;
    return Next(g_MutexLock, "pthread_mutex_lock")(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    ++t_Locks;
    return Next(g_MutexTrylock, "pthread_mutex_trylock")(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    ++t_Locks;
    return Next(g_RwlockRdlock, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    ++t_Locks;
    return Next(g_RwlockWrlock, "pthread_rwlock_wrlock")(lock);
}
int pthread_cond_signal(pthread_cond_t* condition)
{
    ++t_Signals;
    return Next(g_CondSignal, "pthread_cond_signal")(condition);
}
int pthread_cond_broadcast(pthread_cond_t* condition)
{
    ++t_Signals;
    return Next(g_CondBroadcast, "pthread_cond_broadcast")(condition);
}
long syscall(long number, ...)
{
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long& argument : a) {
        argument = va_arg(arguments, long);
    }
    va_end(arguments);
    if (number == SYS_futex) {
        ++t_Futex;
    }
    return Next(g_Syscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

struct Costs {
    long allocations = 0;
    long locks = 0;
    long signals = 0;
    long futex = 0;
};

class CycleFeedConcurrencyTest : public RobotMasterTest {
protected:
    void SetUp() override
    {
        RobotMasterTest::SetUp();
        m_AdjustServices = [this](RobotMasterServices& services) {
            services.ipoEvent = [this](Programs::IPO const&, IpoEvent event, int command, int program,
                                       std::string const& file, std::string const& text) {
                m_Manager->OnIpoResultsReceived(event, command, program, file, text);
            };
        };
    }

    void TearDown() override
    {
        m_StreamRunning.store(false);
        if (m_Stream.joinable()) {
            m_Stream.join();
        }
        m_Clients.clear();
        if (m_Master) {
            RobotMasterProbe(*m_Master).ProgramMemory().m_VariableChangedCallback = nullptr;
        }
        m_Manager.reset();
        Foundation::CycleThread::Leave();
        RobotMasterTest::TearDown();
    }

    // Ticks at about a fifth of the cycle period, counting what the
    // ticking thread did.
    Costs TickCounting(int cycles)
    {
        Costs costs;
        for (int i = 0; i < cycles; ++i) {
            long const allocations = Allocations();
            long const locks = t_Locks;
            long const signals = t_Signals;
            long const futex = t_Futex;
            Tick();
            costs.allocations += Allocations() - allocations;
            costs.locks += t_Locks - locks;
            costs.signals += t_Signals - signals;
            costs.futex += t_Futex - futex;
            std::this_thread::sleep_for(800us);
        }
        return costs;
    }

    std::unique_ptr<CRIServerManager> m_Manager;
    std::vector<std::unique_ptr<CriTestClient>> m_Clients;
    std::atomic<bool> m_StreamRunning{false};
    std::thread m_Stream;
};

TEST_F(CycleFeedConcurrencyTest, CycleWithClientsAndAStateStreamNeitherAllocatesNorWaitsNorWakes)
{
    {
        // The counting works.
        std::mutex mutex;
        std::condition_variable condition;
        long const locks = t_Locks;
        long const signals = t_Signals;
        long const futex = t_Futex;
        {
            std::lock_guard<std::mutex> lock(mutex);
        }
        condition.notify_one();
        ::syscall(SYS_futex, nullptr, 0, 0, nullptr, nullptr, 0);
        ASSERT_EQ(t_Locks, locks + 1);
        ASSERT_EQ(t_Signals, signals + 1);
        ASSERT_EQ(t_Futex, futex + 1);
    }

    CRIServerManager::Settings settings;
    settings.acceptPoll = 20ms;
    // The clients only listen.
    settings.connection.firstMessageTimeout = 10min;
    settings.connection.messageDeadline = 10min;
    m_Manager = std::make_unique<CRIServerManager>(settings);
    RobotMaster& master = StartArm();
    // Not owned: the fixture owns the robot master.
    m_Manager->Init(std::shared_ptr<RobotMaster>(&master, [](RobotMaster*) {}), std::make_shared<RecordingShell>(), 0,
                    false);
    m_Manager->Start();
    ASSERT_TRUE(WaitUntil([this] { return m_Manager->IsListening(); }));
    RobotMasterProbe(master).ProgramMemory().m_VariableChangedCallback =
        [this](std::shared_ptr<Programs::MemoryPosition const> v) { m_Manager->OnVariableChanged(v); };

    // A program that adds one to a variable in every cycle.
    RobotMasterProbe(master).ProgramMemory().SetVariableSingle("n", 0.0, true);
    LoadMain("<Loop Nr=\"1\" Mode=\"Count\" Times=\"1000000\"/>"
             "<MathOperator Nr=\"2\" Function=\"add\" FirstOperand=\"n\" SecondOperand=\"1\"/><EndLoop/>");
    Tick();
    ASSERT_EQ(master.StartProgram(), 1);
    ASSERT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().IsRunning(); }));
    TickCounting(50);
    Costs const alone = TickCounting(200);

    for (int i = 0; i < 5; ++i) {
        m_Clients.push_back(CriTestClient::Connect(m_Manager->Port()));
        ASSERT_TRUE(m_Clients.back());
    }
    ASSERT_TRUE(WaitUntil([this] { return m_Manager->GetInstances().size() == 5; }));
    // The app state stream: waits for every new state and copies it.
    std::atomic<long> streamed{0};
    m_StreamRunning.store(true);
    m_Stream = std::thread([&] {
        DataTypes::RobotState state;
        while (m_StreamRunning.load()) {
            if (master.WaitForNewRobotState(100ms)) {
                master.UpdateRobotState(state);
                ++streamed;
            }
        }
    });
    TickCounting(50);
    long const streamedBefore = streamed.load();
    Costs const attached = TickCounting(200);

    // What the clients and the stream add to 200 cycles: nothing. (The
    // cycle's own costs stay: the program memory's new entry per change,
    // its lock, the position writer's wake-up for the CPU temperature.)
    EXPECT_LE(attached.allocations, alone.allocations);
    EXPECT_LE(attached.locks, alone.locks);
    EXPECT_LE(attached.futex, alone.futex);
    EXPECT_EQ(attached.signals, 0);
    EXPECT_EQ(alone.signals, 0);
    EXPECT_GT(streamed.load(), streamedBefore);
    EXPECT_EQ(m_Manager->GetInstances().size(), 5U);

    // Every client gets the program's changes, in the order they were made.
    for (auto const& client : m_Clients) {
        double last = -1.0;
        int changes = 0;
        int events = 0;
        while (changes < 100) {
            auto const frame = client->NextWhere(
                [](auto const& f) { return f.text.rfind("VARINFO ValueNrVariable n ", 0) == 0 ||
                                           f.text.rfind("EXEC", 0) == 0; },
                10s);
            ASSERT_TRUE(frame) << changes << " changes";
            if (frame->text.rfind("EXEC", 0) == 0) {
                ++events;
                continue;
            }
            double const value = std::stod(frame->text.substr(26));
            EXPECT_GT(value, last) << frame->text;
            last = value;
            ++changes;
        }
        EXPECT_GT(events, 0);
    }
}

} // namespace
} // namespace Corvane::Test
