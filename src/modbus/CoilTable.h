#pragma once

#include <vector>

#include "modbus/ProcessHooks.h"
#include "modbus/RobotSnapshot.h"
#include "modbus/WriteSteps.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The coils and discrete inputs: the robot's flags and states for a read
// (modules present, errors, kinematic state, referencing, program state,
// global signals and digital I/O), and for a write the command coils,
// whose rising edge asks the robot for an operation (reset, enable,
// referencing, program control, direct moves from the holding registers'
// targets, ...), and the coils of global signals and digital outputs.
class CoilTable {
public:
    CoilTable(RobotSnapshot const& snapshot, WriteSteps& steps);

    // No coil set.
    void Clear(int coilCount);
    // Fills the entry at `address` of `table` (coils or discrete inputs);
    // returns the first address after it.
    int ReadBit(RobotOperations& robot, ProcessHooks const& hooks, unsigned char* table, int address);
    // Takes the coil at `address` the request wrote (coils up to `end` - 1);
    // a direct move takes its target from `registers`. Returns the first
    // address after it.
    int WriteCoil(unsigned char const* coils, unsigned short const* registers, int address, int end);
    // After a write: coils `first` to `end` - 1 as written, against which
    // the next write's edges are found.
    void Remember(unsigned char const* coils, int first, int end);

private:
    // What a command coil's rising edge asks of the robot; the exception
    // code of the reply (0 when the robot carried it out or took it).
    static int CommandCoil(RobotOperations& robot, ProcessHooks const& hooks, int address);
    // Whether a command coil's operation changes what the reads take from
    // the cycle's publication (the motors, the program's run state and
    // counts): its reply waits for that publication.
    static bool ChangesPublication(int address);
    void DirectMove(unsigned short const* registers, int coil);

    bool CoilRisingEdge(unsigned char const* coils, int address) const;
    bool CoilChanged(unsigned char const* coils, int address) const;

    RobotSnapshot const& m_Snapshot;
    WriteSteps& m_Steps;
    std::vector<std::uint8_t> m_LastCoils;
};

} // namespace Corvane::Modbus
