#pragma once

#include <utility>

#include "robotmaster/CycleMailbox.h"
#include "robotmaster/RobotConfig.h"
#include "robotmaster/RobotConfigMailbox.h"

namespace Corvane {

class PlcIO;

// The settings the control cycle reads (RobotConfig): the cycle's own copy
// and the value the operations posted last. Change edits the posted value
// and returns once the cycle took it; Take, on the cycle where each cycle
// begins (and for the mailbox's TakeConfig record), makes a posted value
// the cycle's and rebuilds the monitored emergency-stop input (PlcIO) when
// its channel changed.
//
// Threads: Cycle() and Take on the thread that owns the working state (the
// cycle, or a client applying its records itself); Latest and Change on any
// thread. Take takes no lock, allocates nothing and, with nothing posted,
// makes no call.
class CycleConfig {
public:
    struct Parts {
        // Whose emergency-stop input follows the channel, and whether it is
        // a simulated robot's.
        PlcIO& plcIO;
        bool simulation = false;
        // Where Change hands its TakeConfig record.
        CycleMailbox& mailbox;
    };

    explicit CycleConfig(Parts const& parts);
    CycleConfig(CycleConfig const&) = delete;
    CycleConfig& operator=(CycleConfig const&) = delete;

    // The cycle's copy.
    RobotConfig const& Cycle() const { return m_Cycle; }
    // Any thread: the value posted last.
    RobotConfig Latest() const { return m_Posted.Latest(); }
    // Any thread: edit(RobotConfig&) changes the value posted last; returns
    // once the cycle took it (false, logged, when the mailbox could not
    // hand it over; the cycle takes it at its next start all the same).
    template <typename Edit> bool Change(Edit&& edit)
    {
        m_Posted.Change(std::forward<Edit>(edit));
        return m_Mailbox.Submit({.op = CycleCommand::Op::TakeConfig}, "configuration");
    }
    // The owner of the working state: takes a posted value.
    void Take()
    {
        if (m_Posted.Waiting()) {
            TakePosted();
        }
    }

private:
    void TakePosted();

    PlcIO& m_PlcIO;
    bool const m_Simulation;
    CycleMailbox& m_Mailbox;
    RobotConfig m_Cycle;
    RobotConfigMailbox m_Posted;
};

} // namespace Corvane
