#pragma once

#include <string>

#include "modbus/ExchangeVariables.h"
#include "modbus/ProcessHooks.h"
#include "modbus/RobotSnapshot.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The input registers: the system's identity and cycle figures, the module
// counts and error words, the per-axis temperatures and currents, the pose
// and joints, the digital inputs, the main program's run figures, the
// program browser, texts and the variables the programs write for the PLC.
// Filled for a read from the snapshot and the robot.
class InputRegisterTable {
public:
    InputRegisterTable(RobotSnapshot const& snapshot, ExchangeVariables& variables);

    // Fills the entry at `address` into `registers`; returns the first
    // address after it.
    int ReadInputRegister(RobotOperations& robot, ProcessHooks const& hooks, unsigned short* registers, int address);

private:
    // The input registers of texts and program variables: apart, so that
    // their strings and positions leave the frame of the numbers' reads
    // small.
    [[gnu::noinline]] int ReadTextOrVariable(RobotOperations& robot, ProcessHooks const& hooks,
                                             unsigned short* registers, int address);
    // One of the per-axis blocks (error words, temperatures, currents).
    int FillAxisBlock(RobotOperations const& robot, unsigned short* registers, int address) const;

    RobotSnapshot const& m_Snapshot;
    ExchangeVariables& m_Variables;
    std::string m_Scratch;
};

} // namespace Corvane::Modbus
