// The cycle's front on its own: a real command mailbox and hardware command
// queue around a host that records what the cycle takes, in which order.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "robotmaster/CommandInbox.h"

using namespace Corvane;
using namespace std::chrono_literals;

namespace {

enum class Taken { Command, Config, OutputsErrorState, HardwareStep, CommandByClient };

void PrintTo(Taken taken, std::ostream* out)
{
    static char const* const NAMES[] = {"Command", "Config", "OutputsErrorState", "HardwareStep", "CommandByClient"};
    *out << NAMES[static_cast<int>(taken)];
}

// The host of the front and the parts it takes from.
class Front {
public:
    Front()
        : m_Mailbox({.owner = this, .apply = &ApplyByClient, .report = &Report}, m_CycleTimeMS),
          m_Commands([](std::string const&, std::string const&) {}), m_Inbox(m_Mailbox, m_Commands)
    {
        // A cycle has run: a client's command now waits for the next one.
        Cycle([] {});
    }

    // The host's side: a handle that records.
    struct Host {
        Front& front;
        void ApplyCommand(CycleCommand const&) { front.taken.push_back(Taken::Command); }
        void TakeConfig() { front.taken.push_back(Taken::Config); }
        void ResetOutputsOnError() { front.taken.push_back(Taken::OutputsErrorState); }
        bool HardwareCommandsOffBus() { return front.commandsOffBus; }
        HardwareCommandQueue::TimePoint Now() { return std::chrono::steady_clock::now(); }
    };

    // What a client and an interpreter hand in before a cycle: one mailbox
    // command (its client waits on a thread of its own until a cycle took
    // it), one hardware command of one cycle step, the outputs' error state.
    void HandIn()
    {
        HardwareCommandQueue::Command command{"test", {}};
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            taken.push_back(Taken::HardwareStep);
            return true;
        }));
        ASSERT_TRUE(m_Commands.Submit(std::move(command)));
        m_Inbox.RequestOutputsErrorState();
        std::uint64_t const before = m_Mailbox.Posted();
        m_Client = std::thread([this] { m_Mailbox.Submit({.op = CycleCommand::Op::None}, "test command"); });
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (m_Mailbox.Posted() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100us);
        }
        ASSERT_NE(m_Mailbox.Posted(), before);
    }

    // One cycle on the bus or off it; the recording starts afresh.
    void CycleOnBus()
    {
        Cycle([this] { m_Inbox.TakeOnBus(Host{*this}, std::chrono::steady_clock::now()); });
    }
    void CycleOffBus()
    {
        Cycle([this] { m_Inbox.TakeOffBus(Host{*this}); });
    }

    ~Front()
    {
        // A client no cycle served applies its command itself then.
        m_Work.unlock();
        if (m_Client.joinable()) {
            m_Client.join();
        }
        m_Commands.Stop();
    }

    std::vector<Taken> taken;
    bool commandsOffBus = false;

private:
    template <typename Take> void Cycle(Take&& take)
    {
        taken.clear();
        m_Mailbox.BeginCycle();
        take();
        m_Mailbox.EndCycle();
    }
    static void ApplyByClient(void* owner, CycleCommand const&)
    {
        static_cast<Front*>(owner)->taken.push_back(Taken::CommandByClient);
    }
    static void Report(void*, char const*) {}

    int m_CycleTimeMS = 4;
    CycleMailbox m_Mailbox;
    HardwareCommandQueue m_Commands;
    CommandInbox m_Inbox;
    // Held, a waiting client never applies its command itself: only a
    // cycle of this thread takes it.
    std::unique_lock<Foundation::PriorityInheritanceMutex> m_Work{m_Mailbox.WorkLock()};
    std::thread m_Client;
};

} // namespace

// Everything handed in is taken by one cycle in one order: the commands
// first (a command's write is there for the configuration and the
// hardware steps), the hardware steps last. A cycle off the bus takes the
// commands, and the hardware steps while the host lets them go on; the
// configuration and the outputs' error state wait for the next cycle on
// the bus, which takes the request once.
TEST(CommandInboxTest, ACycleTakesWhatWasHandedInInOneOrder)
{
    using enum Taken;
    struct Case {
        char const* name;
        bool onBus;
        bool commandsOffBus;
        std::vector<Taken> first;
        // The next cycle, on the bus, with nothing handed in since.
        std::vector<Taken> next;
    };
    Case const cases[] = {
        {"on the bus", true, false, {Command, Config, OutputsErrorState, HardwareStep}, {Config}},
        {"off the bus, the hardware commands going on", false, true, {Command, HardwareStep},
         {Config, OutputsErrorState}},
        {"off the bus", false, false, {Command}, {Config, OutputsErrorState, HardwareStep}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Front front;
        front.commandsOffBus = c.commandsOffBus;
        front.HandIn();
        if (c.onBus) {
            front.CycleOnBus();
        } else {
            front.CycleOffBus();
        }
        EXPECT_EQ(front.taken, c.first);
        front.CycleOnBus();
        EXPECT_EQ(front.taken, c.next);
    }
}
