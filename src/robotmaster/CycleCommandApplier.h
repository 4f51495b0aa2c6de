#pragma once

#include "foundation/RobotState.h"
#include "motion/IPO.h"
#include "robotmaster/CycleCommand.h"

namespace Corvane {

class CycleConfig;
class IOCommands;

// Carries out the records of the command mailbox (CycleCommand) on the
// thread that owns the working state: the control cycle at its front, or a
// client applying records itself while no cycle runs (the mailbox's
// applier). The I/O records go to the I/O commands, the velocities to the
// working state, TakeConfig to the cycle's configuration, Call to the
// client's function.
//
// Threads: the owner of the working state only; takes no lock, allocates
// nothing. A Call record's function may throw: the exception leaves Apply
// (the mailbox reports it) and no outcome is stored.
class CycleCommandApplier {
public:
    struct Parts {
        IOCommands& io;
        DataTypes::RobotState& state;
        // The joints' highest velocities: the external axes' bound their
        // velocities.
        double const (&jointMaxVelocity)[9];
        Programs::IPO& main;
        CycleConfig& config;
    };

    explicit CycleCommandApplier(Parts const& parts);
    CycleCommandApplier(CycleCommandApplier const&) = delete;
    CycleCommandApplier& operator=(CycleCommandApplier const&) = delete;

    // Carries out the record and stores its outcome into the client's slot.
    void Apply(CycleCommand const& command);

private:
    CycleCommand::Outcome Carry(CycleCommand const& command);

    IOCommands& m_IO;
    DataTypes::RobotState& m_State;
    double const (&m_JointMaxVelocity)[9];
    Programs::IPO& m_Main;
    CycleConfig& m_Config;
};

} // namespace Corvane
