#pragma once

#include <atomic>
#include <memory>

#include "modbus/ExchangeVariables.h"
#include "modbus/ExternalAxisVelocities.h"
#include "modbus/RobotSnapshot.h"
#include "modbus/WriteSteps.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The holding registers: the move velocity and the external axes' jog
// velocities, the override and motion mode, global signals and digital
// outputs, the main program's run state and replay mode, the program
// files, the program browser's counter and the variables the PLC writes.
// A read fills them from the snapshot and the robot; a write leaves what it
// asks of the robot as steps of the request.
class HoldingRegisterTable {
public:
    static constexpr int MOVE_VELOCITY_REGISTER = 180;
    static constexpr unsigned short MOVE_VELOCITY_PRESET = 500;

    HoldingRegisterTable(RobotSnapshot const& snapshot, ExchangeVariables& variables,
                         ExternalAxisVelocities& velocities, WriteSteps& steps);

    // Fills the entry at `address` into `registers`; returns the first
    // address after it.
    int ReadHoldingRegister(RobotOperations& robot, ProcessHooks const& hooks, unsigned short* registers, int address);
    // Takes the entry at `address` the request wrote (registers `first` to
    // `end` - 1); returns the first address after it.
    int WriteHoldingRegister(unsigned short* registers, int address, int first, int end);

private:
    void WriteVelocities(unsigned short* registers, int first, int end);
    void LoadProgram(unsigned short const* registers, bool logic);

    RobotSnapshot const& m_Snapshot;
    ExchangeVariables& m_Variables;
    ExternalAxisVelocities& m_Velocities;
    WriteSteps& m_Steps;
    // A PLC's velocities were refused (logged once); read and written by
    // the write steps.
    std::shared_ptr<std::atomic<bool>> m_VelocitiesRefused = std::make_shared<std::atomic<bool>>(false);
};

} // namespace Corvane::Modbus
