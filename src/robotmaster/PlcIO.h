#pragma once

#include <memory>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/Tool.h"
#include "motion/IPO.h"
#include "robotmaster/CycleIO.h"
#include "robotmaster/CycleOperations.h"
#include "robotmaster/EStopInput.h"
#include "robotmaster/PLCInterface.h"
#include "robotmaster/PLCTriggerMailbox.h"
#include "robotmaster/ReferenceAllSequence.h"

namespace Corvane {

// The PLC and digital I/O of the control cycle (steps 25-31): the PLC
// interface with its host, the exchange of the outputs and inputs with the
// hardware, the monitored emergency-stop input and the PLC triggers. The
// host reads the robot from the parts it is handed; what the PLC's inputs
// start goes to the robot master's operations. Step runs on the cycle; the
// triggers and the simulated inputs are set by any thread.
class PlcIO final : private PLCInterface::Host {
public:
    // What PlcIO reads and what it starts.
    struct Parts {
        Programs::IPO& main;
        // The robot master replaces its protocol as it reads the robot file.
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        ReferenceAllSequence const& referenceAll;
        CycleOperations& operations;
        bool simulation = false;
        int maxTriggers = 0;
    };

    // What a cycle's step reads besides the working state.
    struct StepInputs {
        PLCInterface::Channels const& channels;
        Tool const& tool;
    };

    explicit PlcIO(Parts const& parts);
    PlcIO(PlcIO const&) = delete;
    PlcIO& operator=(PlcIO const&) = delete;

    // One cycle's I/O: the outputs out and the inputs into state, the
    // outputs to their error state (brake applied) when the emergency stop
    // was pressed in this cycle, then the PLC's command inputs and triggers.
    void Step(StepInputs const& in, DataTypes::RobotState& state);

    // The monitored emergency-stop input; the cycle replaces it when its
    // channel changes, clients may ask it at any time.
    EStopInput& EStop() { return m_EStop; }
    EStopInput const& EStop() const { return m_EStop; }
    // Enabling waits for the emergency stop to be let go (the input as the
    // last cycle saw it); a simulated robot has none.
    bool EStopHoldsMotors() const;

    // The PLC triggers: set whole by the clients, scanned by the cycle.
    PLCTriggerMailbox& Triggers() { return m_Triggers; }
    PLCTriggerMailbox const& Triggers() const { return m_Triggers; }

    // Any thread, simulation only: an input the cycle adds to the inputs
    // the protocol reports, which would overwrite it otherwise.
    void SetSimulatedInput(int channel, bool value);

private:
    // PLCInterface::Host (every reason PLC).
    bool MainRunning() override;
    int MainRunState() override;
    bool MotorsEnabled() override;
    bool IsReferenced() override;
    bool ReferencingMandatory() override;
    bool RefAllActive() override;
    void ProgramErrorState() override;
    void Reset() override;
    void EnableMotors(bool on) override;
    void StartProgram() override;
    void StopProgram() override;
    void PauseProgram() override;
    void ReferenceAllJoints(bool withProgram) override;
    void ShutdownSystem() override;
    void LoadProgramAndStartAsync(std::string const& file) override;
    void ServerMessage(std::string const& text) override;

    Programs::IPO& m_Main;
    std::unique_ptr<Hardware::HardwareProtocol> const& m_Protocol;
    ReferenceAllSequence const& m_ReferenceAll;
    CycleOperations& m_Operations;
    bool const m_Simulation;
    EStopInput m_EStop;
    CycleIO m_CycleIO;
    PLCTriggerMailbox m_Triggers;
    CycleIO::SimulatedInputs m_SimulatedInputs{};
};

} // namespace Corvane
