/*
 * Carries the digital signals of one control cycle between the working state, the hardware and the
 * PLC logic. Exchange first completes state.digitalOutputs, sends them, then refills
 * state.digitalInputs and takes the emergency stop's edge from them. ProcessInputs works on those
 * stored inputs and on the connected-cycle count, so it has to run after Exchange in the same
 * cycle.
 */
#include "robotmaster/CycleIO.h"

#include <algorithm>

namespace Corvane {

namespace {
// Negative channels fail as well, so a tool channel outside the range leaves the outputs
// untouched.
bool IsDigitalChannel(int channel) { return channel >= 0 && channel < DataTypes::RobotState::DIGITAL_IO_COUNT; }
} // namespace

CycleIO::CycleIO(PLCInterface::Host& host, bool simulation) : m_PLCInterface(host), m_Simulation(simulation) {}

CycleIO::ExchangeResult CycleIO::Exchange(ExchangeInputs const& in, DataTypes::RobotState& state,
                                          Hardware::HardwareProtocol& protocol)
{
    // The PLC's status outputs.
    if (in.channels.active) {
        PLCInterface::Status status;
        status.errorText = &state.errorText;
        status.eStopMonitored = in.eStop.IsMonitored();
        status.eStopInputHigh = in.eStop.IsInputHigh();
        status.simulation = m_Simulation;
        status.programRunning = in.programRunning;
        status.referenced = protocol.IsReferenced();
        PLCInterface::WriteStatusOutputs(in.channels, status, state.digitalOutputs);
    }
    // A digital gripper: enabled, and open above half its range.
    if (in.tool.protocol == "digital") {
        if (IsDigitalChannel(in.tool.channelEnable)) {
            state.digitalOutputs[in.tool.channelEnable] = true;
        }
        if (IsDigitalChannel(in.tool.channelOpenClose)) {
            // Strictly above: 50.0 gives low, 50.1 gives high. Written after the PLC status, so
            // the gripper wins on a shared channel.
            state.digitalOutputs[in.tool.channelOpenClose] = state.gripperValues[0] > 50.0F;
        }
    }
    // The exchange with the hardware.
    std::array<bool, 64> outputs{};
    std::copy_n(state.digitalOutputs, 64, outputs.begin());
    protocol.SetDigitalOutputs(outputs);
    std::array<bool, 64> inputs{};
    protocol.GetDigitalInputs(inputs);
    if (m_Simulation) {
        for (std::size_t i = 0; i < inputs.size() && i < in.simulated.size(); ++i) {
            // A simulated input can only raise a signal, not pull a reported one low.
            inputs[i] = inputs[i] || in.simulated[i].load(std::memory_order_relaxed);
        }
    }
    std::copy(inputs.begin(), inputs.end(), state.digitalInputs);
    // Counts 0, 1, 2 and then stays; a lost connection does not set it back.
    if (m_ConnectedCycles <= 1 && protocol.GetConnectionStatus()) {
        ++m_ConnectedCycles;
    }
    ExchangeResult result;
    // Needs the merged inputs, so that a simulated emergency stop counts too.
    result.eStopPressed = in.eStop.Update(state.digitalInputs) == EStopInput::Edge::Pressed;
    return result;
}

void CycleIO::ProcessInputs(PLCInterface::Channels const& channels, EStopInput const& eStop,
                            std::vector<PLCTrigger::PLCInterfaceTrigger>& triggers, DataTypes::RobotState& state)
{
    m_PLCInterface.ProcessInputs(channels, state.digitalInputs, eStop.IsDetected(), m_ConnectedCycles);
    m_PLCInterface.ScanTriggers(triggers, static_cast<int>(triggers.size()), state.digitalInputs,
                                state.globalSignals);
}

} // namespace Corvane
