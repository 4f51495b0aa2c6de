/*
 * Runs one cycle's exchange with the hardware and answers the PLC interface that this exchange
 * drives. Step moves outputs and inputs first, reacts to a pressed emergency stop, and only then
 * lets the PLC's inputs and triggers act. Through the private Host methods the PLC side comes back
 * in: questions go to the main interpreter, the protocol and the referencing sequence, and
 * commands mostly go on to CycleOperations.
 */
#include "robotmaster/PlcIO.h"

namespace Corvane {

using Programs::IPO;

// m_Protocol binds to the owner's unique_ptr and not to the object in it, so a protocol put in
// later is used from the next call on. Members are built in declaration order: m_CycleIO receives
// *this before m_Triggers and m_SimulatedInputs exist, so its constructor must not use those two
// through the host.
PlcIO::PlcIO(Parts const& parts)
    : m_Main(parts.main), m_Protocol(parts.protocol), m_ReferenceAll(parts.referenceAll),
      m_Operations(parts.operations), m_Simulation(parts.simulation), m_EStop(-1, false),
      m_CycleIO(*this, parts.simulation), m_Triggers(parts.maxTriggers)
{
}

void PlcIO::Step(StepInputs const& in, DataTypes::RobotState& state)
{
    // The protocol is dereferenced without a null test, so one must be in place before the first
    // Step.
    CycleIO::ExchangeResult const io = m_CycleIO.Exchange({.channels = in.channels,
                                                           .eStop = m_EStop,
                                                           .programRunning = m_Main.IsRunning(),
                                                           .tool = in.tool,
                                                           .simulated = m_SimulatedInputs},
                                                          state, *m_Protocol);
    // Comes before ProcessInputs, so the outputs are reset before a command input or trigger of
    // the same cycle is handled.
    if (io.eStopPressed) {
        m_Operations.ResetOutputsOnError(true);
    }
    // Take() has room for one consumer only, so Step must not run on two threads at once.
    m_CycleIO.ProcessInputs(in.channels, m_EStop, m_Triggers.Take(), state);
}

// A low input means pressed: monitored, low and not simulated gives true; changing one of the
// three gives false.
bool PlcIO::EStopHoldsMotors() const { return m_EStop.IsMonitored() && !m_EStop.IsInputHigh() && !m_Simulation; }

void PlcIO::SetSimulatedInput(int channel, bool value)
{
    if (channel >= 0 && static_cast<std::size_t>(channel) < m_SimulatedInputs.size()) {
        m_SimulatedInputs[static_cast<std::size_t>(channel)].store(value);
    }
}

// --- PLC interface host -------------------------------------------------------------------------

bool PlcIO::MainRunning() { return m_Main.IsRunning(); }

int PlcIO::MainRunState() { return m_Main.GetRunState(); }

bool PlcIO::MotorsEnabled() { return m_Protocol->IsMotorsEnabled(); }

bool PlcIO::IsReferenced() { return m_Protocol->IsReferenced(); }

bool PlcIO::ReferencingMandatory() { return m_Protocol->m_ReferencingMandatory; }

bool PlcIO::RefAllActive() { return m_ReferenceAll.IsActive(); }

void PlcIO::ProgramErrorState()
{
    m_Main.ErrorState(IPO::PLC, false, "");
    m_Operations.ResetVelocities();
}

void PlcIO::Reset() { m_Operations.Reset(); }

void PlcIO::EnableMotors(bool on) { m_Operations.EnableMotors(on); }

void PlcIO::StartProgram() { m_Operations.StartProgram(); }

void PlcIO::StopProgram() { m_Operations.StopProgram(IPO::PLC); }

void PlcIO::PauseProgram() { m_Operations.PauseProgram(IPO::PLC); }

void PlcIO::ReferenceAllJoints(bool withProgram) { m_Operations.ReferenceAllJoints(withProgram); }

void PlcIO::ShutdownSystem()
{
    // Asked for on the cycle; the shutdown waits for the cycle's reset, so it
    // runs off the cycle, which only raises the request.
    m_Operations.RequestShutdown();
}

void PlcIO::LoadProgramAndStartAsync(std::string const& file)
{
    m_Operations.LoadProgramAndStartAsync(file, IPO::PLC, {});
}

void PlcIO::ServerMessage(std::string const& text) { m_Operations.MessageToClients(text); }

} // namespace Corvane
