/*
 * Converts between Modbus registers and the named variables of the robot's programs, in both
 * directions. The constructor builds the handles of all four variable sets once. Fill then picks a
 * set by the table being read and encodes a variable into registers, while Take decodes what a PLC
 * wrote and leaves it in WriteSteps without touching the robot. Both return the next address to
 * handle, so a caller walks a range by feeding the result back in.
 */
#include "modbus/ExchangeVariables.h"

#include <string>
#include <utility>

#include "modbus/RegisterEncoding.h"

namespace Corvane::Modbus {

namespace {

std::string ExchangeVariableName(char const* prefix, int n) { return prefix + std::to_string(n); }

// Reads the 16 bits as two's complement: 65535 becomes -1.0, 32768 becomes -32768.0.
double SignedRegister(unsigned short value) { return static_cast<short>(value); }

} // namespace

ExchangeVariables::ExchangeVariables()
{
    // Names count from 1 and the arrays from 0, so "mb_num_r1" sits in slot 0 and "mb_num_r16" in
    // slot 15.
    for (int n = 1; n <= COUNT; ++n) {
        auto const i = static_cast<std::size_t>(n - 1);
        m_NumberReads[i] = Programs::VariableHandle(ExchangeVariableName("mb_num_r", n));
        m_PositionReads[i] = Programs::VariableHandle(ExchangeVariableName("mb_pos_r", n));
        m_NumberWrites[i] = Programs::VariableHandle(ExchangeVariableName("mb_num_w", n));
        m_PositionWrites[i] = Programs::VariableHandle(ExchangeVariableName("mb_pos_w", n));
    }
}

int ExchangeVariables::Fill(RobotOperations const& robot, Set set, unsigned short* registers, int address)
{
    if (address >= NUMBER_FIRST && address < POSITION_FIRST) {
        Handles& numbers = set == Set::ForThePlc ? m_NumberReads : m_NumberWrites;
        int const n = address - NUMBER_FIRST;
        robot.ReadVariable(numbers[static_cast<std::size_t>(n)], [&](Programs::MemoryPosition const& v) {
            registers[address] = RegisterEncoding::NumberToRegister(v.value);
        });
        return address + 1;
    }
    if (address >= POSITION_FIRST && address < POSITION_END) {
        Handles& positions = set == Set::ForThePlc ? m_PositionReads : m_PositionWrites;
        // An address inside a block is taken back to the block's start. For 475, n is (475 - 456)
        // / 16 = 1 and first is 472, so registers below the given address are filled too.
        int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
        int const first = POSITION_FIRST + n * POSITION_REGISTERS;
        // The nine joints, then x, y, z, A, B, C, x10.
        robot.ReadVariable(positions[static_cast<std::size_t>(n)], [&](Programs::MemoryPosition const& v) {
            DataTypes::RobotState const& s = v.state;
            for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
                registers[first + j] = RegisterEncoding::ScaledS16(s.jointSetPoints[j], 10.0);
            }
            // These six follow the joints at offsets 9 to 14. Offset 15, the content word, is left
            // as it stands.
            double const pose[] = {s.tcp(0, 3), s.tcp(1, 3), s.tcp(2, 3), s.A, s.B, s.C};
            for (int k = 0; k < 6; ++k) {
                registers[first + 9 + k] = RegisterEncoding::ScaledS16(pose[k], 10.0);
            }
        });
        return first + POSITION_REGISTERS;
    }
    return address + 1;
}

int ExchangeVariables::Take(unsigned short const* registers, int address, WriteSteps& steps) const
{
    if (address >= NUMBER_FIRST && address < POSITION_FIRST) {
        RobotOperations::VariableWrite write;
        write.name = m_NumberWrites[static_cast<std::size_t>(address - NUMBER_FIRST)].Name();
        write.values[0] = SignedRegister(registers[address]);
        steps.AddVariableWrite(std::move(write));
        return address + 1;
    }
    if (address < POSITION_FIRST || address >= POSITION_END) {
        return address + 1;
    }
    // The block is taken whole even when the request wrote one register of it: for 470, n is 0 and
    // next is 472, and the other words are used as the registers hold them.
    int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
    int const next = POSITION_FIRST + (n + 1) * POSITION_REGISTERS;
    unsigned short const* const r = registers + POSITION_FIRST + n * POSITION_REGISTERS;
    RobotOperations::VariableWrite write;
    write.kind = RobotOperations::VariableWrite::Kind::Position;
    switch (r[15]) {
    case 0:
        write.content = Programs::STORE_ALL;
        break;
    case 1:
        write.content = Programs::STORE_JOINTS;
        break;
    case 2:
        write.content = Programs::STORE_CARTESIAN;
        break;
    default:
        return next;
    }
    write.name = m_PositionWrites[static_cast<std::size_t>(n)].Name();
    // The nine joints, then x, y, z, A, B, C: registers 0 to 14, x10.
    for (std::size_t k = 0; k < 15; ++k) {
        // The value passes through float, so 123 yields the float nearest to 12.3, widened again
        // to double.
        write.values[k] = static_cast<double>(static_cast<float>(SignedRegister(r[k]) * 0.1));
    }
    steps.AddVariableWrite(std::move(write));
    return next;
}

} // namespace Corvane::Modbus
