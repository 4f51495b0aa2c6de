// The control cycle feeds the CRI clients and the app state stream without
// waiting: with five clients attached, a reader waiting for every new state
// and a program that changes a variable in every cycle, the cycle makes no
// more allocations, locks and futex calls than with no client at all, and
// signals no condition variable; the clients still receive the changes and
// the program's events in order.
//
// The program counts each thread's lock, signal and futex calls
// (support/SyncCallCounter.h).

#include <gtest/gtest.h>


#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriServer.h"
#include "cri/CriClientFixture.h"
#include "cri/CriTestClient.h"
#include "foundation/CycleThread.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/AllocationCounter.h"
#include "support/RobotMasterProbe.h"
#include "support/SyncCallCounter.h"
#include "support/WaitUntil.h"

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
            long const locks = Corvane::Test::LockCalls();
            long const signals = Corvane::Test::SignalCalls();
            long const futex = Corvane::Test::FutexCalls();
            Tick();
            costs.allocations += Allocations() - allocations;
            costs.locks += Corvane::Test::LockCalls() - locks;
            costs.signals += Corvane::Test::SignalCalls() - signals;
            costs.futex += Corvane::Test::FutexCalls() - futex;
            std::this_thread::sleep_for(800us);
        }
        return costs;
    }

    std::unique_ptr<Cri::CriServer> m_Manager;
    std::vector<std::unique_ptr<CriTestClient>> m_Clients;
    std::atomic<bool> m_StreamRunning{false};
    std::thread m_Stream;
};

namespace {

TEST_F(CycleFeedConcurrencyTest, CycleWithClientsAndAStateStreamNeitherAllocatesNorWaitsNorWakes)
{
    {
        // The counting works.
        std::mutex mutex;
        std::condition_variable condition;
        long const locks = Corvane::Test::LockCalls();
        long const signals = Corvane::Test::SignalCalls();
        long const futex = Corvane::Test::FutexCalls();
        {
            std::lock_guard<std::mutex> lock(mutex);
        }
        condition.notify_one();
        ::syscall(SYS_futex, nullptr, 0, 0, nullptr, nullptr, 0);
        ASSERT_EQ(Corvane::Test::LockCalls(), locks + 1);
        ASSERT_EQ(Corvane::Test::SignalCalls(), signals + 1);
        ASSERT_EQ(Corvane::Test::FutexCalls(), futex + 1);
    }

    Cri::CriServer::Settings settings;
    // The clients only listen.
    settings.connection.firstMessageTimeout = 10min;
    settings.connection.messageDeadline = 10min;
    m_Manager = std::make_unique<Cri::CriServer>(settings);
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
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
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

} // namespace
