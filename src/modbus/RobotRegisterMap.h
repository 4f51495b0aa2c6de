#pragma once

#include <modbus/modbus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "modbus/Callbacks.h"
#include "modbus/CoilTable.h"
#include "modbus/ExchangeVariables.h"
#include "modbus/ExternalAxisVelocities.h"
#include "modbus/HoldingRegisterTable.h"
#include "modbus/InputRegisterTable.h"
#include "modbus/ProcessHooks.h"
#include "modbus/RobotRequests.h"
#include "modbus/RobotSnapshot.h"
#include "modbus/WriteRunner.h"
#include "modbus/WriteSteps.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The robot behind the Modbus address map: 428 coils, 428 discrete inputs,
// 750 holding and 750 input registers in one libmodbus mapping. Its
// handlers (Handlers(), for the dispatcher) walk a request's range over the
// tables (InputRegisterTable, HoldingRegisterTable, CoilTable): a read fills
// the mapping from the robot before it is answered, a write turns the
// written registers and coils into steps for the robot (WriteSteps, taken
// by TakeWriteSteps), which the server runs before it lets the reply go.
//
// How fresh a read is, as a client sees it: the published state and the
// live view as RobotSnapshot keeps them; the override, the motion mode, the
// cycle's timing, the program browser and the variables read from the robot
// for each request.
//
// Threads: Open, Close, the handlers, BeforeRequest and TakeWriteSteps run
// on one thread (the server's listener); the write steps run on threads of
// their own and touch only the robot and the refused-write flag (atomic),
// never the tables. The control cycle reads the external-axis jog
// velocities a PLC wrote through GetExternalJointVelocity, without a lock
// (ExternalAxisVelocities).
class RobotRegisterMap {
public:
    static constexpr int COIL_COUNT = 428;
    static constexpr int DISCRETE_INPUT_COUNT = 428;
    static constexpr int HOLDING_REGISTER_COUNT = 750;
    static constexpr int INPUT_REGISTER_COUNT = 750;
    static constexpr int MAPPING_VERSION = 2;
    static constexpr int VARIABLE_COUNT = ExchangeVariables::COUNT;

    // The reply a PLC's command gets from what became of it (see
    // RobotRequests::ExceptionCode).
    static int ExceptionCode(CommandResult const& result) { return RobotRequests::ExceptionCode(result); }

    RobotRegisterMap();
    ~RobotRegisterMap();
    RobotRegisterMap(RobotRegisterMap const&) = delete;
    RobotRegisterMap& operator=(RobotRegisterMap const&) = delete;

    // The robot the handlers read and command, and what they ask of the
    // process beside it; set before Open.
    void SetRobot(std::shared_ptr<RobotOperations> robot, ProcessHooks hooks = {});
    bool HasRobot() const { return m_Robot != nullptr; }

    // Fresh tables (the move velocity preset, no coil set), the exchange
    // variables on, the velocities live; false when there is no robot or
    // no memory for the tables.
    bool Open();
    // The tables freed, the velocities forgotten, the exchange variables off.
    void Close();
    // The tables while open, else null.
    modbus_mapping_t* Mapping() const { return m_Mapping; }
    // The six request handlers; each catches and logs what it throws.
    Callbacks const& Handlers() const { return m_Callbacks; }
    // Before each request: holding registers 181-186 show the velocities
    // the cycle may have reset meanwhile.
    void BeforeRequest();

    // For the control cycle: the jog velocity of external axis `axis` (0 to
    // 2) a PLC asked for (holding registers 181-186); false and 0 when the
    // map is not open or none was asked for.
    bool GetExternalJointVelocity(int axis, float& velocity) const { return m_Velocities.Get(axis, velocity); }
    // Forgets the asked-for velocities (any thread).
    void ResetExternalJointVelocities() { m_Velocities.Reset(); }

    // What the write handlers left for the robot, in order, taken (see
    // WriteSteps).
    std::vector<WriteStep> TakeWriteSteps() { return m_Steps.Take(); }
    static constexpr std::chrono::milliseconds VARIABLE_APPLY_WAIT = WriteSteps::VARIABLE_APPLY_WAIT;

private:
    // A walk over the request range; visit(address) handles the entry at
    // address and returns the first address after it.
    template <typename Visit>
    void Walk(unsigned short address, int count, int tableSize, char const* what, Visit&& visit);

    static void LogWatchdog(char const* what, int address);
    static void LogException(char const* handler, unsigned short address, int count, char const* text);

    void OnReadInputRegisters(unsigned short address, int count);
    void OnReadHoldingRegisters(unsigned short address, int count);
    void OnWriteHoldingRegisters(unsigned short address, int count);
    void OnReadCoils(unsigned short address, int count);
    void OnReadDiscreteInputs(unsigned short address, int count);
    void OnWriteCoils(unsigned short address, int count);
    void OnReadBits(unsigned char* table, int tableSize, unsigned short address, int count);

    std::shared_ptr<RobotOperations> m_Robot;
    std::shared_ptr<ProcessHooks const> m_Hooks = std::make_shared<ProcessHooks const>();
    modbus_mapping_t* m_Mapping = nullptr;
    Callbacks m_Callbacks;

    ExternalAxisVelocities m_Velocities;
    RobotSnapshot m_Snapshot;
    ExchangeVariables m_Variables;
    WriteSteps m_Steps;
    InputRegisterTable m_Inputs{m_Snapshot, m_Variables};
    HoldingRegisterTable m_Holding{m_Snapshot, m_Variables, m_Velocities, m_Steps};
    CoilTable m_Coils{m_Snapshot, m_Steps};
};

template <typename Visit>
void RobotRegisterMap::Walk(unsigned short address, int count, int tableSize, char const* what, Visit&& visit)
{
    int passes = 0;
    for (int i = 0; i < count;) {
        int const current = static_cast<unsigned short>(address + i);
        if (current >= tableSize) {
            return;
        }
        if (++passes > count) {
            LogWatchdog(what, current);
            return;
        }
        int const next = visit(current);
        i += next > current ? next - current : 1;
    }
}

} // namespace Corvane::Modbus
