/*
 * Fills the input registers, which a PLC can only read, entry by entry from the snapshot, the
 * robot, the program browser and the exchange variables. ReadInputRegister handles single
 * registers in its switch and fixed groups after it, then passes axis blocks to FillAxisBlock and
 * addresses from 333 on to ReadTextOrVariable. Each returns the first address after what it
 * filled, so a caller can step through a requested range. Registers without a value to show are
 * left as they stand.
 */
#include "modbus/InputRegisterTable.h"

#include <array>
#include <optional>

#include "modbus/RegisterEncoding.h"
#include "robotmaster/ProgramBrowser.h"

namespace Corvane::Modbus {

namespace {

// Where each kind of axis (and the IO modules) lies in a per-axis block,
// counted from the block's first register, and how many registers it has.
struct AxisSlots {
    // Added to the block's first register.
    int offset;
    // Modules of the kind beyond this number are not shown.
    int slots;
};
// Robot, external, tool and platform axes, then IO modules. The offsets follow from the sizes: 6 +
// 3 + 3 + 4 makes 16 axis registers, and 3 more for the IO modules make 19.
constexpr std::array<AxisSlots, 5> AXIS_SLOTS{{{0, 6}, {6, 3}, {9, 3}, {12, 4}, {16, 3}}};

enum class AxisBlock { ErrorWords, BoardTemperatures, MotorTemperatures, Currents };

struct AxisBlockRange {
    AxisBlock block;
    int first;
    int end;
};
// Half-open ranges that join without a gap from 25 to 91. Error words have 19 registers (44 - 25),
// with room for the IO modules; the others have 16, for the axes alone.
constexpr std::array<AxisBlockRange, 4> AXIS_BLOCKS{{{AxisBlock::ErrorWords, 25, 44},
                                                     {AxisBlock::BoardTemperatures, 44, 60},
                                                     {AxisBlock::MotorTemperatures, 60, 76},
                                                     {AxisBlock::Currents, 76, 92}}};

// The module counts in the order of the per-axis blocks.
std::array<int, 5> ModuleCountsInBlockOrder(ModuleCounts const& counts)
{
    // The order must match AXIS_SLOTS, since FillAxisBlock indexes both with the same kind.
    // Registers 20 to 24 show the counts in this order too.
    return {counts.robot, counts.external, counts.tool, counts.platform, counts.digitalIO};
}

} // namespace

InputRegisterTable::InputRegisterTable(RobotSnapshot const& snapshot, ExchangeVariables& variables)
    : m_Snapshot(snapshot), m_Variables(variables)
{
}

int InputRegisterTable::ReadInputRegister(RobotOperations& robot, ProcessHooks const& hooks, unsigned short* registers,
                                          int address)
{
    unsigned short* const r = registers;
    DataTypes::RobotState const& state = m_Snapshot.State();
    RobotStatus::Interpreter const& main = m_Snapshot.Status().main;
    LiveSnapshot const& live = m_Snapshot.Live();
    switch (address) {
    case 0:
        r[0] = 980;
        return 1;
    case 1:
        r[1] = 14;
        return 2;
    case 2:
    case 3:
        r[address] = 2;
        return address + 1;
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
        // The counters lie two registers apart: address 8 shows counter (8 - 4) / 2 = 2. The odd
        // registers between them have no case and keep their content.
        r[address] = RegisterEncoding::Low16(live.Counter((address - 4) / 2));
        return address + 1;
    case 13:
        r[13] = RegisterEncoding::ScaledU16(robot.View()->cycleTimeMS, 10.0);
        return 14;
    case 14:
    case 15: {
        // Longest cycle in ms x100; frequency in Hz x100; kept before
        // there is a cycle timer.
        if (std::optional<CycleFigures> const& figures = live.cycleFigures) {
            // Nanoseconds to milliseconds: 12,340,000 ns is 12.34 ms and reads as 1234.
            double const longestMs = static_cast<double>(figures->longestNs) / 1e6;
            r[address] = RegisterEncoding::ScaledU16(address == 14 ? longestMs : figures->frequencyHz, 100.0);
        }
        return address + 1;
    }
    case 16:
        // The load is scaled twice, to percent and then to hundredths of a percent: 0.25 reads as
        // 2500.
        r[16] = RegisterEncoding::ScaledU16(static_cast<double>(live.cycleLoad) * 100.0, 100.0);
        return 17;
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
        r[address] =
            RegisterEncoding::Low16(ModuleCountsInBlockOrder(live.modules)[static_cast<std::size_t>(address - 20)]);
        return address + 1;
    case 92:
        // Without the hardware protocol the register keeps its content. The factor 0.1 scales
        // down: 24000 reads as 2400.
        if (robot.View()->hardwareProtocol) {
            r[92] = RegisterEncoding::ScaledU16(state.supplyVoltage, 0.1);
        }
        return 93;
    case 93:
        r[93] = RegisterEncoding::Low16(state.currentTotal);
        return 94;
    case 95:
        r[95] = RegisterEncoding::FromKinematicState(state.kinematicState);
        return 96;
    case 96:
        r[96] = RegisterEncoding::FromOperationMode(static_cast<int>(live.operationMode));
        return 97;
    case 262:
        r[262] = RegisterEncoding::Low16(main.programCount);
        return 263;
    case 263:
        r[263] = RegisterEncoding::Low16(main.activeProgram);
        return 264;
    case 264:
        r[264] = RegisterEncoding::Low16(main.commandCount);
        return 265;
    case 265:
        r[265] = RegisterEncoding::Low16(main.currentCommand);
        return 266;
    case 266:
        r[266] = RegisterEncoding::FromIPOStopReason(main.lastStopReason);
        return 267;
    case 331:
        r[331] = RegisterEncoding::Low16(hooks.browser != nullptr ? hooks.browser->EntryCount() : 0);
        return 332;
    case 332:
        r[332] = RegisterEncoding::Low16(hooks.browser != nullptr ? hooks.browser->Selected() : 0);
        return 333;
    default:
        break;
    }
    if (address >= 25 && address < 92) {
        return FillAxisBlock(robot, r, address);
    }
    if (address >= 130 && address < 142) {
        // Column 3 of the tcp matrix holds the position. Each value x100 takes a register pair, so
        // 12.34 is stored as 1234, and the three angles follow from 136.
        RegisterEncoding::PutPair(r, 130, RegisterEncoding::Scaled(state.tcp(0, 3), 100.0));
        RegisterEncoding::PutPair(r, 132, RegisterEncoding::Scaled(state.tcp(1, 3), 100.0));
        RegisterEncoding::PutPair(r, 134, RegisterEncoding::Scaled(state.tcp(2, 3), 100.0));
        RegisterEncoding::PutPair(r, 136, RegisterEncoding::Scaled(state.A, 100.0));
        RegisterEncoding::PutPair(r, 138, RegisterEncoding::Scaled(state.B, 100.0));
        RegisterEncoding::PutPair(r, 140, RegisterEncoding::Scaled(state.C, 100.0));
        return 142;
    }
    if (address >= 142 && address < 166) {
        for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
            RegisterEncoding::PutPair(r, 142 + 2 * j, RegisterEncoding::Scaled(state.jointSetPoints[j], 100.0));
        }
        // The nine joints take registers 142 to 159, so the tool axes begin at 160.
        for (int k = 0; k < DataTypes::RobotState::TOOL_AXIS_COUNT; ++k) {
            RegisterEncoding::PutPair(r, 160 + 2 * k, RegisterEncoding::Scaled(state.gripperValues[k], 100.0));
        }
        return 166;
    }
    if (address >= 207 && address < 211) {
        RegisterEncoding::PutBitGroup(r, 207, 4, state.digitalInputs, DataTypes::RobotState::DIGITAL_IO_COUNT);
        return 211;
    }
    if (address >= 333) {
        return ReadTextOrVariable(robot, hooks, r, address);
    }
    return address + 1;
}

int InputRegisterTable::ReadTextOrVariable(RobotOperations& robot, ProcessHooks const& hooks, unsigned short* registers,
                                           int address)
{
    unsigned short* const r = registers;
    if (address >= 333 && address < 365) {
        // The scratch string is shared with the display message below; each use sets it anew
        // before reading it.
        m_Scratch = hooks.browser != nullptr ? hooks.browser->SelectedName() : std::string();
        if (m_Scratch.size() > 2) {
            // Cuts the path down to its last part. The search starts before the final character so
            // that a trailing slash does not count: "a/b/" becomes "b/". The size check above
            // keeps the subtraction from wrapping for an empty string and leaves a lone "/" whole.
            std::size_t const slash = m_Scratch.rfind('/', m_Scratch.size() - 2);
            if (slash != std::string::npos) {
                m_Scratch.erase(0, slash + 1);
            }
        }
        RegisterEncoding::StringToRegisters(m_Scratch, r + 333, RegisterEncoding::STRING_REGISTERS);
        return 365;
    }
    if (address >= 365 && address < 397) {
        RegisterEncoding::StringToRegisters(hooks.browser != nullptr ? hooks.browser->Path() : std::string(), r + 365,
                                            RegisterEncoding::STRING_REGISTERS);
        return 397;
    }
    if (address >= 400 && address < 432) {
        m_Scratch.clear();
        // Asked once for the whole text field, as the return of 432 skips its other registers.
        // When there is no message the string is cleared, so the field is filled from an empty
        // text.
        if (!hooks.TakeDisplayMessage(m_Scratch)) {
            m_Scratch.clear();
        }
        RegisterEncoding::StringToRegisters(m_Scratch, r + 400, RegisterEncoding::STRING_REGISTERS);
        return 432;
    }
    if (address >= ExchangeVariables::NUMBER_FIRST && address < ExchangeVariables::POSITION_END) {
        return m_Variables.Fill(robot, ExchangeVariables::Set::ForThePlc, r, address);
    }
    return address + 1;
}

int InputRegisterTable::FillAxisBlock(RobotOperations const& robot, unsigned short* registers, int address) const
{
    // Starts on the first block so that the pointer is valid in any case; for the addresses 25 to
    // 91 the caller passes, the loop finds the matching range.
    AxisBlockRange const* range = &AXIS_BLOCKS[0];
    for (AxisBlockRange const& candidate : AXIS_BLOCKS) {
        if (address >= candidate.first && address < candidate.end) {
            range = &candidate;
        }
    }
    DataTypes::RobotState const& state = m_Snapshot.State();
    // Without the hardware protocol the block keeps its content, but it is still skipped as a
    // whole.
    if (!robot.View()->hardwareProtocol) {
        return range->end;
    }
    std::array<int, 5> const counts = ModuleCountsInBlockOrder(m_Snapshot.Live().modules);
    auto const& codes = state.errorCodes;
    // Temperatures and currents are kept for the axes only.
    std::size_t const kinds = range->block == AxisBlock::ErrorWords ? counts.size() : counts.size() - 1;
    unsigned short* const r = registers;
    int entry = 0;
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        // Here n counts within a kind and entry counts across all modules, which lie in the
        // state's arrays without gaps. With 6 robot axes, 1 external and 1 tool axis, the tool
        // axis is entry 7 but has slot 9, so its error word goes to register 25 + 9 = 34.
        for (int n = 0; n < counts[kind] && entry < DataTypes::RobotState::MODULE_COUNT; ++n, ++entry) {
            // Skips the register but not the count: entry still advances, so the following kinds
            // keep their own data. With 4 external axes the fourth is not shown, and the first
            // tool axis is still read from entry 10.
            if (n >= AXIS_SLOTS[kind].slots) {
                continue;
            }
            int const target = range->first + AXIS_SLOTS[kind].offset + n;
            switch (range->block) {
            case AxisBlock::ErrorWords:
                r[target] = RegisterEncoding::Low16(codes[entry].Bits());
                break;
            case AxisBlock::BoardTemperatures:
                r[target] = RegisterEncoding::ScaledS16(state.boardTemperatures[entry], 10.0);
                break;
            case AxisBlock::MotorTemperatures:
                r[target] = RegisterEncoding::ScaledS16(state.motorTemperatures[entry], 10.0);
                break;
            case AxisBlock::Currents:
                r[target] = RegisterEncoding::Low16(state.currents[entry]);
                break;
            }
        }
    }
    // Slots without a module were not written and keep what the registers held.
    return range->end;
}

} // namespace Corvane::Modbus
