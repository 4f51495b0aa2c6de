#include "modbus/ExchangeVariables.h"

#include <string>
#include <utility>

#include "modbus/RegisterEncoding.h"

namespace Corvane::Modbus {

namespace {

std::string ExchangeVariableName(char const* prefix, int n) { return prefix + std::to_string(n); }

double SignedRegister(unsigned short value) { return static_cast<short>(value); }

} // namespace

ExchangeVariables::ExchangeVariables()
{
    for (int n = 1; n <= COUNT; ++n) {
        auto const i = static_cast<std::size_t>(n - 1);
        m_NumberReads[i] = Programs::VariableHandle(ExchangeVariableName("mb_num_r", n));
        m_PositionReads[i] = Programs::VariableHandle(ExchangeVariableName("mb_pos_r", n));
        m_NumberWrites[i] = Programs::VariableHandle(ExchangeVariableName("mb_num_w", n));
        m_PositionWrites[i] = Programs::VariableHandle(ExchangeVariableName("mb_pos_w", n));
    }
}

int ExchangeVariables::Fill(RobotAccess& robot, Set set, unsigned short* registers, int address)
{
    if (address >= NUMBER_FIRST && address < POSITION_FIRST) {
        Handles& numbers = set == Set::ForThePlc ? m_NumberReads : m_NumberWrites;
        int const n = address - NUMBER_FIRST;
        registers[address] = RegisterEncoding::NumberToRegister(robot.ReadNumber(numbers[static_cast<std::size_t>(n)]));
        return address + 1;
    }
    if (address >= POSITION_FIRST && address < POSITION_END) {
        Handles& positions = set == Set::ForThePlc ? m_PositionReads : m_PositionWrites;
        int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
        int const first = POSITION_FIRST + n * POSITION_REGISTERS;
        RobotAccess::Position const position = robot.ReadPosition(positions[static_cast<std::size_t>(n)]);
        for (std::size_t j = 0; j < position.joints.size(); ++j) {
            registers[first + static_cast<int>(j)] = RegisterEncoding::ScaledS16(position.joints[j], 10.0);
        }
        registers[first + 9] = RegisterEncoding::ScaledS16(position.x, 10.0);
        registers[first + 10] = RegisterEncoding::ScaledS16(position.y, 10.0);
        registers[first + 11] = RegisterEncoding::ScaledS16(position.z, 10.0);
        registers[first + 12] = RegisterEncoding::ScaledS16(position.a, 10.0);
        registers[first + 13] = RegisterEncoding::ScaledS16(position.b, 10.0);
        registers[first + 14] = RegisterEncoding::ScaledS16(position.c, 10.0);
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
        write.values[k] = static_cast<double>(static_cast<float>(SignedRegister(r[k]) * 0.1));
    }
    steps.AddVariableWrite(std::move(write));
    return next;
}

} // namespace Corvane::Modbus
