// The clients' way into the control cycle on its own: a cycle thread and
// client threads around a fake working state, which records every command
// applied, by whom, and whether two threads ever held it at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/CycleThread.h"
#include "robotmaster/CycleMailbox.h"
#include "support/CycleCallCounts.h"
#include "support/SyncCallCounter.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace std::chrono_literals;

namespace {

// The client a command came from and its number there.
struct Entry {
    int client = 0;
    int number = 0;
    // Applied within a cycle (else by a client applying it itself).
    bool byCycle = false;
};

// Set on the cycle's thread from BeginCycle to EndCycle.
thread_local bool t_InCycle = false;

// The working state the mailbox hands from owner to owner, and its mailbox.
class Harness {
public:
    explicit Harness(int cycleTimeMS, std::size_t commands)
        : m_CycleTimeMS(cycleTimeMS), m_Mailbox({.owner = this, .apply = &Apply, .report = &Report}, m_CycleTimeMS)
    {
        m_Applied.reserve(commands);
    }

    CycleMailbox& Mailbox() { return m_Mailbox; }

    // One command of the client, numbered; true once it was applied.
    bool Submit(int client, int number)
    {
        return m_Mailbox.Submit({.channel = client, .values = {static_cast<float>(number)}}, "test command");
    }
    // The same through RunOnCycle: the action writes the state itself.
    bool RunOnCycle(int client, int number)
    {
        return m_Mailbox.RunOnCycle("test call", [this, client, number] { Record(client, number); });
    }

    // One cycle: begins, works on the state (for `work`), applies the
    // waiting commands, ends.
    void Cycle(std::chrono::microseconds work = 0us)
    {
        m_Mailbox.BeginCycle();
        t_InCycle = true;
        Enter();
        ++m_Cycles;
        Spin(work);
        m_Mailbox.Drain([this](CycleCommand const& command) { Apply(this, command); });
        Leave();
        t_InCycle = false;
        m_Mailbox.EndCycle();
    }

    // Read once the threads ended.
    std::vector<Entry> const& Applied() const { return m_Applied; }
    // The numbers of one client's commands, in the order they were applied.
    std::vector<int> NumbersOf(int client) const
    {
        std::vector<int> numbers;
        for (Entry const& e : m_Applied) {
            if (e.client == client) {
                numbers.push_back(e.number);
            }
        }
        return numbers;
    }
    long Count(bool byCycle) const
    {
        long n = 0;
        for (Entry const& e : m_Applied) {
            n += e.byCycle == byCycle ? 1 : 0;
        }
        return n;
    }

    // Two threads held the state at once; a command was applied by a thread
    // that did not own the state as the mailbox tells it.
    std::atomic<int> overlaps{0};
    std::atomic<int> notOwner{0};
    // Commands applied by clients themselves so far.
    std::atomic<int> direct{0};
    // How long a client applying a command itself holds the state.
    std::chrono::microseconds directWork{0};

private:
    static void Apply(void* owner, CycleCommand const& command)
    {
        auto* const h = static_cast<Harness*>(owner);
        if (!h->m_Mailbox.OnCycle()) {
            ++h->notOwner;
        }
        if (command.op == CycleCommand::Op::Call) {
            command.call(command.argument);
            return;
        }
        h->Record(command.channel, static_cast<int>(command.values[0]));
    }
    static void Report(void*, char const*) {}

    void Record(int client, int number)
    {
        if (t_InCycle) {
            m_Applied.push_back({client, number, true});
            return;
        }
        Enter();
        m_Applied.push_back({client, number, false});
        ++direct;
        Spin(directWork);
        Leave();
    }

    void Enter()
    {
        if (m_Holders.fetch_add(1) != 0) {
            ++overlaps;
        }
    }
    void Leave() { m_Holders.fetch_sub(1); }
    static void Spin(std::chrono::microseconds time)
    {
        auto const end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {}
    }

    int m_CycleTimeMS;
    CycleMailbox m_Mailbox;
    std::atomic<int> m_Holders{0};
    // The working state: touched only by its owner of the moment.
    std::vector<Entry> m_Applied;
    long m_Cycles = 0;
};

// Runs clients on threads of their own, each numbering its commands from 0
// up and handing them in with submit(client, number); false when one was
// not applied.
bool RunClients(int clients, int commands, std::function<bool(int, int)> const& submit)
{
    std::atomic<bool> allApplied{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int n = 0; n < commands; ++n) {
                if (!submit(c, n)) {
                    allApplied = false;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return allApplied.load();
}

std::vector<int> Sequence(int commands)
{
    std::vector<int> numbers(static_cast<std::size_t>(commands));
    for (int n = 0; n < commands; ++n) {
        numbers[static_cast<std::size_t>(n)] = n;
    }
    return numbers;
}

// Cycles run every few hundred microseconds while clients hand in commands
// and calls; no client waits long enough to apply a command itself (the
// stall time is three periods of a second). Each command is applied once,
// on the cycle, in its client's order; the cycles take no lock, make no
// futex call, signal nothing and allocate nothing.
TEST(CycleMailboxConcurrencyTest, CommandsAreAppliedOnceEachInOrderByCyclesThatTakeNoLock)
{
    constexpr int CLIENTS = 4;
    constexpr int COMMANDS = 250;
    Harness h(1000, CLIENTS * COMMANDS);
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    CycleCallCounts counts;
    std::thread cycle([&] {
        Foundation::CycleThread::Enter();
        while (!stop.load()) {
            counts += CountCalls([&h] { h.Cycle(); });
            ++cycles;
            std::this_thread::sleep_for(200us);
        }
        Foundation::CycleThread::Leave();
    });
    // Clients after the first cycle: before it they apply their commands themselves.
    while (cycles.load() == 0) {
        std::this_thread::sleep_for(100us);
    }
    bool const applied = RunClients(CLIENTS, COMMANDS, [&h](int client, int number) {
        // The last client's commands are calls.
        return client == CLIENTS - 1 ? h.RunOnCycle(client, number) : h.Submit(client, number);
    });
    stop = true;
    cycle.join();

    EXPECT_TRUE(applied);
    for (int c = 0; c < CLIENTS; ++c) {
        EXPECT_EQ(h.NumbersOf(c), Sequence(COMMANDS)) << "client " << c;
    }
    EXPECT_EQ(h.Count(false), 0) << "commands a client applied itself";
    EXPECT_EQ(h.overlaps.load(), 0);
    EXPECT_EQ(h.notOwner.load(), 0);
    EXPECT_EQ(counts.locks, 0) << "locks in " << cycles.load() << " cycles";
    EXPECT_EQ(counts.futexCalls, 0) << "futex calls in " << cycles.load() << " cycles";
    EXPECT_EQ(counts.signals, 0) << "signals in " << cycles.load() << " cycles";
    EXPECT_EQ(counts.allocations, 0) << "allocations in " << cycles.load() << " cycles";
}

// Where no cycle can be under way, a client applies its commands itself on
// its own thread: before the first cycle and on the thread that runs the
// cycles between two of them at once (nothing posted), and after the
// cycles stopped once no cycle began for the stall time (posted first).
// Two clients each hand in a few; each is applied once, in its client's
// order.
TEST(CycleMailboxConcurrencyTest, WhereNoCycleRunsAClientAppliesItsCommandsItself)
{
    constexpr int COMMANDS = 3;
    struct Case {
        char const* name;
        // Before the clients: runs cycles, or none.
        std::function<void(Harness&)> before;
        // Runs the clients (0 and 1, or 0 alone).
        std::function<bool(Harness&)> run;
        int clients;
        std::uint64_t posted;
    };
    auto const twoClients = [](Harness& h) {
        return RunClients(2, COMMANDS, [&h](int client, int number) { return h.Submit(client, number); });
    };
    Case const cases[] = {
        {"before the first cycle", [](Harness&) {}, twoClients, 2, 0},
        {"on the cycle's thread between two cycles", [](Harness&) {},
         [](Harness& h) {
             bool applied = true;
             Foundation::CycleThread::Enter();
             for (int n = 0; n < COMMANDS; ++n) {
                 h.Cycle();
                 applied = h.Submit(0, n) && applied;
             }
             Foundation::CycleThread::Leave();
             return applied;
         },
         1, 0},
        {"after the cycles stopped",
         [](Harness& h) {
             std::thread cycle([&h] {
                 Foundation::CycleThread::Enter();
                 h.Cycle();
                 h.Cycle();
                 Foundation::CycleThread::Leave();
             });
             cycle.join();
         },
         twoClients, 2, 2 * COMMANDS},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(4, 2 * COMMANDS);
        c.before(h);
        EXPECT_TRUE(c.run(h));
        EXPECT_EQ(h.Mailbox().Posted(), c.posted);
        EXPECT_EQ(h.Applied().size(), static_cast<std::size_t>(c.clients * COMMANDS));
        for (int client = 0; client < c.clients; ++client) {
            EXPECT_EQ(h.NumbersOf(client), Sequence(COMMANDS)) << "client " << client;
        }
        EXPECT_EQ(h.Count(true), 0) << "commands a cycle applied";
        EXPECT_EQ(h.notOwner.load(), 0);
        EXPECT_EQ(h.overlaps.load(), 0);
    }
}

// The cycles stall again and again, each time until a client applied its
// commands itself, and go on at once, while that client still holds the
// state: the cycle that begins waits for it. In between, some cycles last
// longer than the stall time: the clients that wait meanwhile leave the
// state to the cycle. Cycle and clients never hold the state at once, and
// each command is applied once, in its client's order, by the cycle or by
// a client.
TEST(CycleMailboxConcurrencyTest, ACycleThatBeginsWhileAClientAppliesItsCommandsWaitsForIt)
{
    constexpr int CLIENTS = 4;
    constexpr int COMMANDS = 150;
    constexpr int STALLS = 10;
    // The stall time is 10 ms.
    Harness h(1, CLIENTS * COMMANDS);
    h.directWork = 300us;
    std::atomic<bool> stop{false};
    int stalls = 0;
    int stallsWithoutClient = 0;
    int longCycles = 0;
    std::thread cycle([&] {
        Foundation::CycleThread::Enter();
        for (long n = 1; !stop.load(); ++n) {
            bool const longCycle = n % 20 == 10 && longCycles < STALLS;
            h.Cycle(longCycle ? 25ms : 20us);
            longCycles += longCycle ? 1 : 0;
            std::this_thread::sleep_for(100us);
            if (n % 20 == 0 && stalls < STALLS) {
                // Until a client applies a command itself (a generous ceiling).
                int const before = h.direct.load();
                auto const ceiling = std::chrono::steady_clock::now() + 20s;
                while (h.direct.load() == before && !stop.load() && std::chrono::steady_clock::now() < ceiling) {
                    std::this_thread::sleep_for(50us);
                }
                stallsWithoutClient += h.direct.load() == before && !stop.load() ? 1 : 0;
                ++stalls;
            }
        }
        Foundation::CycleThread::Leave();
    });
    bool const applied =
        RunClients(CLIENTS, COMMANDS, [&h](int client, int number) { return h.Submit(client, number); });
    stop = true;
    cycle.join();

    EXPECT_TRUE(applied);
    EXPECT_EQ(stallsWithoutClient, 0) << "stalls no client applied a command in";
    EXPECT_GT(longCycles, 0);
    for (int c = 0; c < CLIENTS; ++c) {
        EXPECT_EQ(h.NumbersOf(c), Sequence(COMMANDS)) << "client " << c;
    }
    EXPECT_EQ(h.overlaps.load(), 0) << "times a cycle and a client held the state at once";
    EXPECT_EQ(h.notOwner.load(), 0);
    EXPECT_GT(h.Count(false), 0) << "commands clients applied themselves";
    EXPECT_GT(h.Count(true), 0) << "commands cycles applied";
}

} // namespace
