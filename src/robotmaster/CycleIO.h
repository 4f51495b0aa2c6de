#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/Tool.h"
#include "robotmaster/EStopInput.h"
#include "robotmaster/PLCInterface.h"
#include "robotmaster/PLCInterfaceTrigger.h"

namespace Corvane {

// The control cycle's PLC and digital I/O: the status outputs for the PLC,
// the digital gripper's outputs, the exchange of the outputs and inputs with
// the hardware, the emergency-stop input's edge, and the PLC's command inputs
// and triggers. Runs on the control cycle in two parts, as the robot master
// acts on a pressed emergency stop between them: Exchange, then
// ProcessInputs.
class CycleIO {
public:
    using SimulatedInputs = std::array<std::atomic<bool>, DataTypes::RobotState::DIGITAL_IO_COUNT>;

    // What Exchange reads besides the working state.
    struct ExchangeInputs {
        PLCInterface::Channels const& channels;
        // The monitored emergency-stop input; Exchange takes its edge.
        EStopInput& eStop;
        bool programRunning = false;
        Tool const& tool;
        // The inputs a client set (simulation only): added to the reported
        // ones, which would overwrite them otherwise.
        SimulatedInputs const& simulated;
    };

    struct ExchangeResult {
        // The emergency stop was pressed in this cycle.
        bool eStopPressed = false;
    };

    // The PLC's commands reach the robot master through host; simulation
    // as the robot master runs.
    CycleIO(PLCInterface::Host& host, bool simulation);

    // The status outputs and the digital gripper's into state's outputs,
    // the outputs to the protocol and its inputs (with the simulated ones)
    // into state's inputs, the count of connected cycles, and the
    // emergency stop's edge.
    ExchangeResult Exchange(ExchangeInputs const& in, DataTypes::RobotState& state,
                            Hardware::HardwareProtocol& protocol);

    // The PLC's command inputs (once connected for two cycles) and the
    // triggers, scanned against state's inputs and global signals.
    void ProcessInputs(PLCInterface::Channels const& channels, EStopInput const& eStop,
                       std::vector<PLCTrigger::PLCInterfaceTrigger>& triggers, DataTypes::RobotState& state);

    // Cycles the hardware has been connected for, counted up to 2.
    int ConnectedCycles() const { return m_ConnectedCycles; }

private:
    PLCInterface m_PLCInterface;
    bool const m_Simulation;
    int m_ConnectedCycles = 0;
};

} // namespace Corvane
