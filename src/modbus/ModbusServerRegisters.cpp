// The holding and input registers: robot values filled before a read is
// answered, commands taken from written registers after the reply.

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string>

#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "foundation/ResolveInside.h"
#include "modbus/ModbusServer.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane::Modbus {

namespace {

// Fills the input and holding registers with robot values for a read and turns written holding
// registers into robot commands. A read handler takes one state snapshot and walks the request;
// the method for a single address fills one register or a whole block and returns the address at
// which the walk goes on. Writes walk the same way and take the new values from the table itself.
// Program names, velocities and position variables are handled as whole blocks, even when a
// request touches only part of one. m_Velocities is shared by the read and the write path, so that
// a partial velocity write can fill in the axes it leaves out.
constexpr int STRING_REGISTERS = 32;
constexpr int POSITION_REGISTERS = 16;
// A number variable takes one register, so 440 to 455 are indices 0 to 15 into the arrays of
// variable names.
constexpr int NUMBER_FIRST = 440;
constexpr int POSITION_FIRST = 456;
// One past the last position variable. With 16 registers each, variable 0 lies at 456 to 471 and
// variable 1 at 472 to 487.
constexpr int POSITION_END = POSITION_FIRST + POSITION_REGISTERS * ModbusServer::VARIABLE_COUNT;

// Where each kind of axis (and the IO modules) lies in a per-axis block,
// counted from the block's first register, and how many registers it has.
struct AxisSlots {
    // Axes beyond the slots of their kind are not shown, as their registers would belong to the
    // next kind.
    int offset;
    int slots;
};
// In the order robot, external, tool, platform, IO modules, which must match the counts array in
// FillAxisBlock. The four axis kinds fill 16 registers, the IO modules bring it to 19.
constexpr std::array<AxisSlots, 5> AXIS_SLOTS{{{0, 6}, {6, 3}, {9, 3}, {12, 4}, {16, 3}}};

enum class AxisBlock { ErrorWords, BoardTemperatures, MotorTemperatures, Currents };

struct AxisBlockRange {
    AxisBlock block;
    int first;
    int end;
};
// The ranges follow one another without a gap from 25 to 91, which FillAxisBlock relies on to find
// a match. Only the error words have the 19 registers that include the IO modules; the others have
// 16.
constexpr std::array<AxisBlockRange, 4> AXIS_BLOCKS{{{AxisBlock::ErrorWords, 25, 44},
                                                     {AxisBlock::BoardTemperatures, 44, 60},
                                                     {AxisBlock::MotorTemperatures, 60, 76},
                                                     {AxisBlock::Currents, 76, 92}}};

// Bits of `count` flags starting at flags[first], 16 per register.
void PutBits(unsigned short* registers, int address, bool const* flags, int first, int count)
{
    // Starts from 0, so bits past the last flag read 0. With first 96 and count 100, only bits 0
    // to 3 can be set.
    unsigned short word = 0;
    for (int b = 0; b < 16 && first + b < count; ++b) {
        if (flags[first + b]) {
            word = static_cast<unsigned short>(word | (1U << b));
        }
    }
    registers[address] = word;
}

void PutBitGroup(unsigned short* registers, int firstRegister, int registerCount, bool const* flags, int count)
{
    // Register g shows flags 16 * g to 16 * g + 15, the lowest flag in bit 0. Flag 19 is bit 3 of
    // the second register.
    for (int g = 0; g < registerCount; ++g) {
        PutBits(registers, firstRegister + g, flags, 16 * g, count);
    }
}

// Keeps the low 16 bits and does not clamp: -1 becomes 65535 and 70000 becomes 4464.
unsigned short U16(long long value) { return static_cast<unsigned short>(static_cast<unsigned long long>(value)); }

void PutPosition(unsigned short* registers, int first, DataTypes::RobotState const& state)
{
    // Values are in tenths, joints first. The position starts at offset 9, so there must be
    // exactly nine joints. Offset 15 is left untouched: in the holding registers it holds the
    // client's choice of what a write stores, which a read must not overwrite.
    for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
        registers[first + j] = ModbusServer::ScaledS16(state.jointSetPoints[j], 10.0);
    }
    for (int k = 0; k < 3; ++k) {
        // Column 3 of the TCP matrix is its translation: x, y and z.
        registers[first + 9 + k] = ModbusServer::ScaledS16(state.tcp(k, 3), 10.0);
    }
    registers[first + 12] = ModbusServer::ScaledS16(state.A, 10.0);
    registers[first + 13] = ModbusServer::ScaledS16(state.B, 10.0);
    registers[first + 14] = ModbusServer::ScaledS16(state.C, 10.0);
}

// Reads the register as two's complement: 65436 becomes -100.
double S16(unsigned short value) { return static_cast<short>(value); }

} // namespace

void ModbusServer::LogWatchdog(char const* what, int address)
{
    // The text in `what` has to fit between "while" and the address, as in "writing coil 53".
    Log::instance().addInternal(Logging::ERROR,
                                "ERROR: Modbus Watchdog overflow detected: possible infinite loop while %s %d. "
                                "Leaving loop.",
                                std::string(what), address);
}

void ModbusServer::LogException(char const* handler, unsigned short address, int count, char const* text)
{
    Log::instance().addInternal(Logging::ERROR, "Exception in Modbus::%s (address %d, num %d): %s",
                                std::string(handler), static_cast<int>(address), count, std::string(text));
}

// --- Input registers --------------------------------------------------------------------------------

void ModbusServer::OnReadInputRegisters(unsigned short address, int count)
{
    // Without a robot the registers keep their previous content.
    if (!m_RobotMaster) {
        return;
    }
    try {
        // All values taken from m_State in this request stem from the same moment. Those asked of
        // the robot, the protocol or the process state directly may be slightly newer.
        m_State = m_RobotMaster->Snapshot();
        Walk(address, count, INPUT_REGISTER_COUNT, "reading input register",
             [this](int a) { return ReadInputRegister(a); });
    } catch (std::exception const& e) {
        // An exception ends the walk: registers filled before it keep their new values, the rest
        // their old ones.
        LogException("OnReadInputRegisters", address, count, e.what());
    }
}

int ModbusServer::ReadInputRegister(int address)
{
    unsigned short* const r = m_Mapping->tab_input_registers;
    RobotOperations& robot = *m_RobotMaster;
    Hardware::HardwareProtocol* const protocol = robot.Protocol();
    StateSingleton& process = StateSingleton::m_Instance;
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
        // Even addresses only, two apart: address 8 gives variable 2. The odd ones between them
        // fall through to the end and stay as they are. The variable is cut to its low 16 bits.
        r[address] = U16(process.GetSystemVar(static_cast<StateSingleton::SystemVar>((address - 4) / 2)));
        return address + 1;
    case 13:
        r[13] = ScaledU16(robot.CycleTimeMS(), 10.0);
        return 14;
    case 14:
    case 15: {
        Timer const* const timer = robot.CycleTimer();
        // Without a timer the register keeps its last value. The longest cycle is counted in
        // nanoseconds: 10,250,000 is 10.25 ms and reads 1025.
        if (timer != nullptr) {
            // Longest cycle in ms x100; frequency in Hz x100.
            r[address] = address == 14 ? ScaledU16(static_cast<double>(timer->m_LongestCycleTime.load()) / 1e6, 100.0)
                                       : ScaledU16(timer->m_Frequency.load(), 100.0);
        }
        return address + 1;
    }
    case 16:
        // The load is a fraction, turned into percent and then into hundredths of a percent: 0.25
        // reads 2500.
        r[16] = ScaledU16(static_cast<double>(robot.CycleLoad()) * 100.0, 100.0);
        return 17;
    case 20:
        r[20] = protocol != nullptr ? U16(protocol->GetRobotAxisCount()) : 0;
        return 21;
    case 21:
        r[21] = protocol != nullptr ? U16(protocol->GetExternalAxisCount()) : 0;
        return 22;
    case 22:
        r[22] = protocol != nullptr ? U16(protocol->GetToolAxisCount()) : 0;
        return 23;
    case 23:
        r[23] = protocol != nullptr ? U16(protocol->GetPlatformAxisCount()) : 0;
        return 24;
    case 24:
        r[24] = protocol != nullptr ? U16(protocol->GetDigitalIOModuleCount()) : 0;
        return 25;
    case 92:
        if (protocol != nullptr) {
            // Scaled down, unlike its neighbours: 24000 reads 2400.
            r[92] = ScaledU16(protocol->GetSupplyVoltage(), 0.1);
        }
        return 93;
    case 93:
        r[93] = U16(m_State.currentTotal);
        return 94;
    case 95:
        r[95] = FromKinematicState(m_State.kinematicState);
        return 96;
    case 96:
        r[96] = FromOperationMode(process.m_OperationMode.load());
        return 97;
    case 262:
        r[262] = U16(robot.MainProgramCount());
        return 263;
    case 263:
        r[263] = U16(robot.MainActiveProgram());
        return 264;
    case 264:
        r[264] = U16(robot.MainActiveProgramCommandCount());
        return 265;
    case 265:
        r[265] = U16(robot.MainCurrentCommand());
        return 266;
    case 266:
        r[266] = FromIPOStopReason(robot.MainLastStopReason());
        return 267;
    case 331:
        r[331] = U16(robot.ProgShowEntryCount());
        return 332;
    case 332:
        r[332] = U16(robot.GetProgShowCnt());
        return 333;
    default:
        break;
    }
    // The single registers were handled by the switch above; from here on mostly whole blocks are
    // filled, wherever in the block the request begins.
    if (address >= 25 && address < 92) {
        return FillAxisBlock(address);
    }
    if (address >= 130 && address < 142) {
        // Each value is a 32-bit pair in hundredths, so 123.45 is stored as 12345.
        PutPair(r, 130, Scaled(m_State.tcp(0, 3), 100.0));
        PutPair(r, 132, Scaled(m_State.tcp(1, 3), 100.0));
        PutPair(r, 134, Scaled(m_State.tcp(2, 3), 100.0));
        PutPair(r, 136, Scaled(m_State.A, 100.0));
        PutPair(r, 138, Scaled(m_State.B, 100.0));
        PutPair(r, 140, Scaled(m_State.C, 100.0));
        return 142;
    }
    if (address >= 142 && address < 166) {
        // Nine joints take 142 to 159 and three tool axes 160 to 165. The joint count has to fit
        // the fixed start at 160.
        for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
            PutPair(r, 142 + 2 * j, Scaled(m_State.jointSetPoints[j], 100.0));
        }
        for (int k = 0; k < DataTypes::RobotState::TOOL_AXIS_COUNT; ++k) {
            PutPair(r, 160 + 2 * k, Scaled(m_State.gripperValues[k], 100.0));
        }
        return 166;
    }
    if (address >= 207 && address < 211) {
        PutBitGroup(r, 207, 4, m_State.digitalInputs, DataTypes::RobotState::DIGITAL_IO_COUNT);
        return 211;
    }
    if (address >= 333 && address < 365) {
        m_Scratch = robot.GetCurrentProgShowName();
        // Leaves just the last part of the path. The search starts before the final character, so
        // that a directory keeps its closing slash: "Demo/Parts/" becomes "Parts/". The size test
        // also keeps the unsigned subtraction from wrapping on a short name.
        if (m_Scratch.size() > 2) {
            std::size_t const slash = m_Scratch.rfind('/', m_Scratch.size() - 2);
            if (slash != std::string::npos) {
                m_Scratch.erase(0, slash + 1);
            }
        }
        StringToRegisters(m_Scratch, r + 333, STRING_REGISTERS);
        return 365;
    }
    if (address >= 365 && address < 397) {
        StringToRegisters(robot.GetProgPath(), r + 365, STRING_REGISTERS);
        return 397;
    }
    if (address >= 400 && address < 432) {
        m_Scratch.clear();
        // With no message to show the text is emptied, so an earlier message does not stay in the
        // registers.
        if (!process.DisplayGetMessage(&m_Scratch)) {
            m_Scratch.clear();
        }
        StringToRegisters(m_Scratch, r + 400, STRING_REGISTERS);
        return 432;
    }
    if (address >= NUMBER_FIRST && address < POSITION_FIRST) {
        int const n = address - NUMBER_FIRST;
        // The register is set inside the callback, so it keeps its value when the callback is not
        // run. Input registers show the variables named in m_NumberReads; the holding registers at
        // the same addresses use m_NumberWrites.
        robot.Variables().ReadVariable(
            m_NumberReads[static_cast<std::size_t>(n)],
            [&](Programs::MemoryPosition const& v) { r[address] = NumberToRegister(v.value); });
        return address + 1;
    }
    if (address >= POSITION_FIRST && address < POSITION_END) {
        // Any address within a variable leads to its first register: 475 gives n = 1 and first =
        // 472, and the walk goes on at 488.
        int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
        int const first = POSITION_FIRST + n * POSITION_REGISTERS;
        robot.Variables().ReadVariable(m_PositionReads[static_cast<std::size_t>(n)],
                                       [&](Programs::MemoryPosition const& v) { PutPosition(r, first, v.state); });
        return first + POSITION_REGISTERS;
    }
    return address + 1;
}

int ModbusServer::FillAxisBlock(int address)
{
    // The first range is only a starting value. The caller passes addresses from 25 to 91, and
    // each of those lies in one of the ranges.
    AxisBlockRange const* range = &AXIS_BLOCKS[0];
    for (AxisBlockRange const& candidate : AXIS_BLOCKS) {
        if (address >= candidate.first && address < candidate.end) {
            range = &candidate;
        }
    }
    Hardware::HardwareProtocol* const protocol = m_RobotMaster->Protocol();
    // Skips the whole block, whose registers keep what they last held.
    if (protocol == nullptr) {
        return range->end;
    }
    std::array<int, 5> const counts{protocol->GetRobotAxisCount(), protocol->GetExternalAxisCount(),
                                    protocol->GetToolAxisCount(), protocol->GetPlatformAxisCount(),
                                    protocol->GetDigitalIOModuleCount()};
    // Its contents are used for the error words only, but its size limits the loop below for all
    // four blocks.
    Hardware::HardwareProtocol::ErrorCodes codes{};
    if (range->block == AxisBlock::ErrorWords) {
        protocol->GetErrorCodes(codes);
    }
    // Temperatures and currents are kept for the axes only.
    std::size_t const kinds = range->block == AxisBlock::ErrorWords ? counts.size() : counts.size() - 1;
    unsigned short* const r = m_Mapping->tab_input_registers;
    // Counts through the modules of all kinds in a row and so indexes the error codes and the
    // snapshot's arrays, while n starts again with each kind.
    int entry = 0;
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        for (int n = 0; n < counts[kind] && entry < static_cast<int>(codes.size()); ++n, ++entry) {
            // The entry still advances for an axis without a slot, or all later kinds would be
            // shifted. With seven robot axes the seventh is passed over as entry 6, and the first
            // external axis is entry 7 at register 31 of the error words.
            if (n >= AXIS_SLOTS[kind].slots) {
                continue;
            }
            // The current of the second tool axis goes to 76 + 9 + 1 = 86. Registers of axes that
            // do not exist are not written.
            int const target = range->first + AXIS_SLOTS[kind].offset + n;
            switch (range->block) {
            case AxisBlock::ErrorWords:
                r[target] = U16(codes[static_cast<std::size_t>(entry)].Bits());
                break;
            case AxisBlock::BoardTemperatures:
                r[target] = ScaledS16(m_State.boardTemperatures[entry], 10.0);
                break;
            case AxisBlock::MotorTemperatures:
                r[target] = ScaledS16(m_State.motorTemperatures[entry], 10.0);
                break;
            case AxisBlock::Currents:
                r[target] = U16(m_State.currents[entry]);
                break;
            }
        }
    }
    return range->end;
}

// --- Holding registers: reading ------------------------------------------------------------------------

void ModbusServer::OnReadHoldingRegisters(unsigned short address, int count)
{
    if (!m_RobotMaster) {
        return;
    }
    try {
        // Taken anew for this request, as for the input registers.
        m_State = m_RobotMaster->Snapshot();
        Walk(address, count, HOLDING_REGISTER_COUNT, "reading holding register",
             [this](int a) { return ReadHoldingRegister(a); });
    } catch (std::exception const& e) {
        LogException("OnReadHoldingRegisters", address, count, e.what());
    }
}

int ModbusServer::ReadHoldingRegister(int address)
{
    unsigned short* const r = m_Mapping->tab_registers;
    RobotOperations& robot = *m_RobotMaster;
    switch (address) {
    case 187:
        // The inverse of the write below, where the register is divided by 100: an override of 50
        // reads 5000.
        r[187] = ScaledU16(robot.GetOverride(), 100.0);
        return 188;
    case 188:
        r[188] = FromMotionType(robot.GetMotionMode());
        return 189;
    case 260:
        r[260] = FromRunState(robot.MainRunState());
        return 261;
    case 261:
        r[261] = FromReplayMode(robot.MainReplayMode());
        return 262;
    case 332:
        r[332] = U16(robot.GetProgShowCnt());
        return 333;
    default:
        break;
    }
    if (address >= 181 && address < 187) {
        float e[3] = {};
        robot.GetVelocities(e[0], e[1], e[2]);
        // The velocities go into the table and into m_Velocities alike, in tenths. A later write
        // of a single axis then keeps the others at what the robot reported here.
        for (std::size_t k = 0; k < 3; ++k) {
            std::int32_t const value = Scaled(e[k], 10.0);
            PutPair(r, 181 + 2 * static_cast<int>(k), value);
            // Relaxed order suffices, as each velocity is a value of its own and publishes no
            // other data.
            m_Velocities[k].store(value, std::memory_order_relaxed);
        }
        return 187;
    }
    if (address >= 200 && address < 207) {
        // Seven registers have room for 112 flags; bits past the last signal read 0.
        PutBitGroup(r, 200, 7, m_State.globalSignals, DataTypes::RobotState::GLOBAL_SIGNAL_COUNT);
        return 207;
    }
    if (address >= 207 && address < 211) {
        // The holding registers show the outputs, which a client may set; the input registers at
        // the same addresses show the inputs.
        PutBitGroup(r, 207, 4, m_State.digitalOutputs, DataTypes::RobotState::DIGITAL_IO_COUNT);
        return 211;
    }
    if (address >= 267 && address < 299) {
        // Shows the program that is loaded now, replacing whatever name a client last wrote here.
        StringToRegisters(robot.MainProgramFile(), r + 267, STRING_REGISTERS);
        return 299;
    }
    if (address >= 299 && address < 331) {
        StringToRegisters(robot.LogicProgramFile(), r + 299, STRING_REGISTERS);
        return 331;
    }
    if (address >= NUMBER_FIRST && address < POSITION_FIRST) {
        int const n = address - NUMBER_FIRST;
        // Reads back the variables that a write to these registers sets, not those shown by the
        // input registers.
        robot.Variables().ReadVariable(
            m_NumberWrites[static_cast<std::size_t>(n)],
            [&](Programs::MemoryPosition const& v) { r[address] = NumberToRegister(v.value); });
        return address + 1;
    }
    if (address >= POSITION_FIRST && address < POSITION_END) {
        int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
        int const first = POSITION_FIRST + n * POSITION_REGISTERS;
        robot.Variables().ReadVariable(m_PositionWrites[static_cast<std::size_t>(n)],
                                       [&](Programs::MemoryPosition const& v) { PutPosition(r, first, v.state); });
        return first + POSITION_REGISTERS;
    }
    return address + 1;
}

// --- Holding registers: writing --------------------------------------------------------------------------

void ModbusServer::OnWriteHoldingRegisters(unsigned short address, int count)
{
    if (!m_RobotMaster || count < 1) {
        return;
    }
    int const first = address;
    // One past the last register written, cut to the table. WriteVelocities needs these bounds to
    // tell which axes the request really holds.
    int const end = std::min(first + count, HOLDING_REGISTER_COUNT);
    try {
        Walk(address, count, HOLDING_REGISTER_COUNT, "writing holding register",
             [&](int a) { return WriteHoldingRegister(a, first, end); });
    } catch (std::exception const& e) {
        LogException("OnWriteHoldingRegisters", address, count, e.what());
    }
}

int ModbusServer::WriteHoldingRegister(int address, int first, int end)
{
    unsigned short const* const r = m_Mapping->tab_registers;
    RobotOperations& robot = *m_RobotMaster;
    // The table already holds the request's values when this runs.
    unsigned short const value = r[address];
    switch (address) {
    case 187: {
        // A PLC's change of 0.1 % or less is none.
        if (robot.SetOverride(static_cast<float>(value) / 100.0F, "Modbus", 0.1F)) {
            SaveProject();
        }
        return 188;
    }
    case 188:
        robot.SetMotionMode(static_cast<RobotOperations::MotionType>(ToMotionType(value)));
        return 189;
    case 260:
        // Follows the value, not an edge, so a repeated write repeats the command, unlike the
        // coils for the same three commands.
        switch (ToRunState(value)) {
        case Programs::IPO::RUNNING:
            Log::addInfo("Modbus: Start program requested");
            robot.StartProgram();
            break;
        case Programs::IPO::PAUSED:
            Log::addInfo("Modbus: Pause program requested");
            robot.PauseProgram(Programs::IPO::MODBUS);
            break;
        case Programs::IPO::STOPPED:
            Log::addInfo("Modbus: Stop program requested");
            robot.StopProgram(Programs::IPO::MODBUS);
            break;
        }
        return 261;
    case 261: {
        Programs::IPO::ReplayMode const mode = ToReplayMode(value);
        // A client that keeps writing the present mode causes neither a log line nor a save.
        if (mode != robot.MainReplayMode()) {
            Log::instance().addInternal(Logging::INFO, "Modbus: Replaymode '%s' requested",
                                        std::string(ReplayModeToString(mode)));
            robot.SetReplayMode(mode);
            SaveProject();
        }
        return 262;
    }
    case 332:
        robot.SetProgShowCnt(value);
        return 333;
    default:
        break;
    }
    if (address >= 181 && address < 187) {
        // Handles the three axes in one call, so the robot gets them together and the walk leaves
        // the block.
        WriteVelocities(first, end);
        return 187;
    }
    if (address >= 200 && address < 207) {
        int const group = address - 200;
        for (int b = 0; b < 16; ++b) {
            // Bit 3 of register 201 is signal 19. A write sets all 16 signals of its register, the
            // zero bits included; numbers past the last signal are dropped.
            int const signal = 16 * group + b;
            if (signal < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT) {
                robot.SetGlobalSignal(signal, ((value >> b) & 1U) != 0);
            }
        }
        return address + 1;
    }
    if (address >= 207 && address < 211) {
        int const group = address - 207;
        for (int b = 0; b < 16; ++b) {
            // No bound is needed here: the last register, 210, ends at output 3 * 16 + 15 = 63.
            robot.SetManualDOut(16 * group + b, ((value >> b) & 1U) != 0);
        }
        return address + 1;
    }
    if (address >= 267 && address < 299) {
        // Called once for each request that touches the name, and reads all 32 registers. A name
        // sent in two requests is therefore looked up twice, first as a mix of new and old
        // characters.
        LoadProgram(false);
        return 299;
    }
    if (address >= 299 && address < 331) {
        LoadProgram(true);
        return 331;
    }
    if (address >= NUMBER_FIRST && address < POSITION_FIRST) {
        RobotOperations::VariableWrite write;
        write.name = m_NumberWrites[static_cast<std::size_t>(address - NUMBER_FIRST)].Name();
        // Taken as signed and unscaled: 65436 stores -100.
        write.values[0] = S16(value);
        WriteVariable(write);
        return address + 1;
    }
    if (address >= POSITION_FIRST && address < POSITION_END) {
        int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
        // Sends the whole variable even when the request wrote only some of its registers; the
        // others count with what the table holds.
        WritePositionVariable(n);
        return POSITION_FIRST + (n + 1) * POSITION_REGISTERS;
    }
    return address + 1;
}

void ModbusServer::WriteVelocities(int first, int end)
{
    unsigned short* const r = m_Mapping->tab_registers;
    float e[3] = {};
    for (std::size_t k = 0; k < 3; ++k) {
        int const low = 181 + 2 * static_cast<int>(k);
        // True if the request covers at least one register of the pair. Registers 183 and 184
        // alone give first = 183 and end = 185: the pair at 183 counts as written, those at 181
        // and 185 do not.
        bool const written = first <= low + 1 && low < end;
        std::int32_t value = 0;
        if (written) {
            value = GetPair(r, low);
            m_Velocities[k].store(value, std::memory_order_relaxed);
        } else {
            // Not in this request: what the robot master last left there.
            value = m_Velocities[k].load(std::memory_order_relaxed);
            // Puts the kept value back into the table, so that it shows what is sent to the robot
            // below.
            PutPair(r, low, value);
        }
        // In tenths: 125 is 12.5.
        e[k] = static_cast<float>(value) / 10.0F;
    }
    // Takes all three axes at once, which is why the unwritten ones had to be filled in above.
    m_RobotMaster->SetVelocities(e[0], e[1], e[2]);
}

void ModbusServer::LoadProgram(bool logic)
{
    int const first = logic ? 299 : 267;
    std::string const name = StringFromRegisters(m_Mapping->tab_registers + first, STRING_REGISTERS);
    // An empty name leaves the loaded program alone and only asks for a save, while a name that
    // leads to no file unloads it below.
    if (name.empty()) {
        SaveProject();
        return;
    }
    RobotOperations& robot = *m_RobotMaster;
    // Only a regular file below the program directory is loaded.
    bool const exists = static_cast<bool>(
        Foundation::ResolveInside(robot.ProgramsDirectory(), name, Foundation::PathKind::RegularFile));
    if (exists) {
        Log::instance().addInternal(Logging::INFO,
                                    logic ? "Modbus: Loading logic program '%s' requested"
                                          : "Modbus: Loading motion program '%s' requested",
                                    name);
        // The loaders get the name as the client wrote it; the resolved path served only for the
        // test.
        if (logic) {
            robot.LoadLogicProgram(name);
        } else {
            robot.LoadProgram(name);
        }
    } else {
        Log::instance().addInternal(
            Logging::INFO,
            logic ? "Modbus: Logic program file '%s' requested but does not exist, clearing loaded program"
                  : "Modbus: Robot program file '%s' requested but does not exist, clearing loaded program",
            name);
        // Only the program of the kind written is unloaded; the other one stays.
        if (logic) {
            robot.DeleteLogicProgram();
        } else {
            robot.DeleteProgram();
        }
    }
    // Asked for after loading and after unloading alike, whatever came of either.
    SaveProject();
}

void ModbusServer::WritePositionVariable(int n)
{
    unsigned short const* const r = m_Mapping->tab_registers + POSITION_FIRST + n * POSITION_REGISTERS;
    RobotOperations::VariableWrite write;
    write.kind = RobotOperations::VariableWrite::Kind::Position;
    // The last register selects what is stored. Reads leave it alone, so a client that writes only
    // the values reuses its last choice. Any other number drops the write without a log line.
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
        return;
    }
    write.name = m_PositionWrites[static_cast<std::size_t>(n)].Name();
    // The nine joints, then x, y, z, A, B, C: registers 0 to 14, x10.
    for (std::size_t k = 0; k < 15; ++k) {
        // Rounded to float before it is widened, so 123 is stored as about 12.3000002 rather than
        // the double nearest to 12.3.
        write.values[k] = static_cast<double>(static_cast<float>(S16(r[k]) * 0.1));
    }
    WriteVariable(write);
}

void ModbusServer::WriteVariable(RobotOperations::VariableWrite const& write)
{
    // Success only means that the write is queued.
    RobotOperations::VariableWriteResult const result = m_RobotMaster->WriteVariable(write);
    // A PLC creates variables only up to the memory's bound for clients;
    // said once for each run of refused writes.
    bool const refused = result != RobotOperations::VariableWriteResult::Queued;
    if (refused && !m_VariableCapReported) {
        Log::instance().addInternal(Logging::ERROR, "Modbus: Program variable \"%s\" not created: %s",
                                    StringUtils::ForLog(write.name),
                                    std::string(result == RobotOperations::VariableWriteResult::TooMany
                                                    ? "too many program variables"
                                                    : "too many writes waiting"));
    }
    // One flag serves numbers and positions together. Three refusals in a row log one line; after
    // a single accepted write of either sort, the next refusal is logged again.
    m_VariableCapReported = refused;
}

} // namespace Corvane::Modbus
