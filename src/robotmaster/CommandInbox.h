#pragma once

#include <atomic>

#include "robotmaster/CycleCommand.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/HardwareCommandQueue.h"

namespace Corvane {

// The front of the control cycle: what the clients and the interpreters
// handed in since the last cycle, taken once where a cycle begins and always
// in this order:
//   1. the command mailbox's commands, oldest first (host.ApplyCommand);
//   2. the configuration posted last (host.TakeConfig);
//   3. an interpreter's request to put the outputs into their error state
//      (host.ResetOutputsOnError);
//   4. the hardware commands' steps that are due (HardwareCommandQueue::Advance).
// A cycle that stays off the bus (the operation state leaves nothing to do,
// or the CAN bridge is on) takes 1 alone, and 4 only while
// host.HardwareCommandsOffBus() says so (the bridge: switching it on queues
// the drives' switch-off); 2 and 3 wait for the next cycle on the bus.
//
// The host is a template parameter so that the robot master's calls stay
// plain ones: the cycle makes no virtual call for its front. It is handed
// by value, a handle to its owner (a reference), and needs
//   void ApplyCommand(CycleCommand const&);  // one mailbox command
//   void TakeConfig();                       // the configuration posted last
//   void ResetOutputsOnError();              // outputs to their error state
//   bool HardwareCommandsOffBus();           // off the bus: 4 goes on
//   HardwareCommandQueue::TimePoint Now();   // off the bus: the time for 4
// Threads: TakeOnBus and TakeOffBus on the cycle (between BeginCycle and
// EndCycle of the mailbox); RequestOutputsErrorState on any thread.
class CommandInbox {
public:
    using TimePoint = HardwareCommandQueue::TimePoint;

    CommandInbox(CycleMailbox& mailbox, HardwareCommandQueue& commands);
    CommandInbox(CommandInbox const&) = delete;
    CommandInbox& operator=(CommandInbox const&) = delete;

    // Any thread (an interpreter's error callback, holding its step lock):
    // the next cycle on the bus puts the outputs into their error state,
    // once however often it was asked.
    void RequestOutputsErrorState() { m_OutputsErrorState.store(true); }

    // A cycle on the bus at time now: 1 to 4.
    template <typename Host> void TakeOnBus(Host host, TimePoint now);
    // A cycle off the bus: 1, then 4 when the host says so.
    template <typename Host> void TakeOffBus(Host host);

private:
    template <typename Host> void TakeCommands(Host host);

    CycleMailbox& m_Mailbox;
    HardwareCommandQueue& m_Commands;
    std::atomic<bool> m_OutputsErrorState{false};
};

template <typename Host> void CommandInbox::TakeCommands(Host host)
{
    // The handle itself in the call, as a plain member call would hold its owner.
    m_Mailbox.Drain([host](CycleCommand const& command) mutable { host.ApplyCommand(command); });
}

template <typename Host> void CommandInbox::TakeOnBus(Host host, TimePoint now)
{
    TakeCommands(host);
    host.TakeConfig();
    if (m_OutputsErrorState.exchange(false)) {
        host.ResetOutputsOnError();
    }
    // A bus step only starts or is looked at here; it runs elsewhere.
    m_Commands.Advance(now);
}

template <typename Host> void CommandInbox::TakeOffBus(Host host)
{
    TakeCommands(host);
    if (host.HardwareCommandsOffBus()) {
        m_Commands.Advance(host.Now());
    }
}

} // namespace Corvane
