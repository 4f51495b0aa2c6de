#pragma once

#include <array>

#include "modbus/WriteSteps.h"
#include "programs/VariableHandle.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The program variables a PLC exchanges with the robot's programs: number
// variables "mb_num_r1".."mb_num_r16" (input registers 440 to 455, read by
// the PLC) and "mb_num_w1".."mb_num_w16" (holding registers 440 to 455,
// written by it), and position variables "mb_pos_r<n>" and "mb_pos_w<n>" in
// blocks of 16 registers from 456: the nine joints and x, y, z, A, B, C x10,
// then what a written position holds (0 all, 1 the joints, 2 the Cartesian
// pose).
class ExchangeVariables {
public:
    static constexpr int COUNT = 16;
    static constexpr int NUMBER_FIRST = 440;
    static constexpr int POSITION_FIRST = 456;
    static constexpr int POSITION_REGISTERS = 16;
    static constexpr int POSITION_END = POSITION_FIRST + POSITION_REGISTERS * COUNT;

    // Which of the two sets a table shows: the input registers show the
    // variables the programs write for the PLC, the holding registers those
    // the PLC writes.
    enum class Set { ForThePlc, FromThePlc };

    ExchangeVariables();

    // Fills the number at `address` (NUMBER_FIRST to POSITION_FIRST - 1)
    // or the whole position block holding it (to POSITION_END - 1) from the
    // robot's variables (Programs::VariableNotDefined when there is no such
    // variable); returns the first address after it.
    int Fill(RobotOperations const& robot, Set set, unsigned short* registers, int address);
    // Leaves the number or position block the PLC wrote at `address` as a
    // variable write of the request (a block whose content word is not 0, 1
    // or 2 is none); returns the first address after it.
    int Take(unsigned short const* registers, int address, WriteSteps& steps) const;

private:
    using Handles = std::array<Programs::VariableHandle, COUNT>;
    Handles m_NumberReads;
    Handles m_PositionReads;
    Handles m_NumberWrites;
    Handles m_PositionWrites;
};

} // namespace Corvane::Modbus
