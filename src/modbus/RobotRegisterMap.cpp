// The register and coil semantics of the Modbus address map: robot values
// filled before a read is answered, commands taken from written registers
// and coils after the reply.

#include "modbus/RobotRegisterMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "modbus/RegisterEncoding.h"

namespace Corvane::Modbus {


namespace {

constexpr int STRING_REGISTERS = 32;
constexpr int VELOCITY_REGISTER = 181;
constexpr int MOVE_VELOCITY_REGISTER = 180;
constexpr unsigned short MOVE_VELOCITY_PRESET = 500;
constexpr int POSITION_REGISTERS = 16;
constexpr int NUMBER_FIRST = 440;
constexpr int POSITION_FIRST = 456;
constexpr int POSITION_END = POSITION_FIRST + POSITION_REGISTERS * RobotRegisterMap::VARIABLE_COUNT;

// Where each kind of axis (and the IO modules) lies in a per-axis block,
// counted from the block's first register, and how many registers it has.
struct AxisSlots {
    int offset;
    int slots;
};
constexpr std::array<AxisSlots, 5> AXIS_SLOTS{{{0, 6}, {6, 3}, {9, 3}, {12, 4}, {16, 3}}};

enum class AxisBlock { ErrorWords, BoardTemperatures, MotorTemperatures, Currents };

struct AxisBlockRange {
    AxisBlock block;
    int first;
    int end;
};
constexpr std::array<AxisBlockRange, 4> AXIS_BLOCKS{{{AxisBlock::ErrorWords, 25, 44},
                                                     {AxisBlock::BoardTemperatures, 44, 60},
                                                     {AxisBlock::MotorTemperatures, 60, 76},
                                                     {AxisBlock::Currents, 76, 92}}};

// Bits of `count` flags starting at flags[first], 16 per register.
void PutBits(unsigned short* registers, int address, bool const* flags, int first, int count)
{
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
    for (int g = 0; g < registerCount; ++g) {
        PutBits(registers, firstRegister + g, flags, 16 * g, count);
    }
}

unsigned short U16(long long value) { return static_cast<unsigned short>(static_cast<unsigned long long>(value)); }

void PutPosition(unsigned short* registers, int first, RobotAccess::Position const& position)
{
    for (std::size_t j = 0; j < position.joints.size(); ++j) {
        registers[first + static_cast<int>(j)] = RegisterEncoding::ScaledS16(position.joints[j], 10.0);
    }
    registers[first + 9] = RegisterEncoding::ScaledS16(position.x, 10.0);
    registers[first + 10] = RegisterEncoding::ScaledS16(position.y, 10.0);
    registers[first + 11] = RegisterEncoding::ScaledS16(position.z, 10.0);
    registers[first + 12] = RegisterEncoding::ScaledS16(position.a, 10.0);
    registers[first + 13] = RegisterEncoding::ScaledS16(position.b, 10.0);
    registers[first + 14] = RegisterEncoding::ScaledS16(position.c, 10.0);
}

double S16(unsigned short value) { return static_cast<short>(value); }

std::string VariableName(char const* prefix, int n) { return prefix + std::to_string(n); }

} // namespace

RobotRegisterMap::RobotRegisterMap(std::function<Clock::time_point()> now) : m_Now(std::move(now))
{
    m_Callbacks.onReadDiscreteInputs = [this](unsigned short a, int n) { OnReadDiscreteInputs(a, n); };
    m_Callbacks.onReadCoils = [this](unsigned short a, int n) { OnReadCoils(a, n); };
    m_Callbacks.onReadInputRegisters = [this](unsigned short a, int n) { OnReadInputRegisters(a, n); };
    m_Callbacks.onReadHoldingRegisters = [this](unsigned short a, int n) { OnReadHoldingRegisters(a, n); };
    m_Callbacks.onWriteCoils = [this](unsigned short a, int n) { OnWriteCoils(a, n); };
    m_Callbacks.onWriteHoldingRegisters = [this](unsigned short a, int n) { OnWriteHoldingRegisters(a, n); };
    for (int n = 1; n <= VARIABLE_COUNT; ++n) {
        auto const i = static_cast<std::size_t>(n - 1);
        m_NumberReads[i] = Programs::VariableHandle(VariableName("mb_num_r", n));
        m_PositionReads[i] = Programs::VariableHandle(VariableName("mb_pos_r", n));
        m_NumberWrites[i] = Programs::VariableHandle(VariableName("mb_num_w", n));
        m_PositionWrites[i] = Programs::VariableHandle(VariableName("mb_pos_w", n));
    }
}

RobotRegisterMap::~RobotRegisterMap() { Close(); }

void RobotRegisterMap::SetRobot(std::shared_ptr<RobotAccess> robot) { m_Robot = std::move(robot); }

bool RobotRegisterMap::Open()
{
    if (m_Robot == nullptr) {
        return false;
    }
    Close();
    m_Mapping = modbus_mapping_new(COIL_COUNT, DISCRETE_INPUT_COUNT, HOLDING_REGISTER_COUNT, INPUT_REGISTER_COUNT);
    if (m_Mapping == nullptr) {
        return false;
    }
    m_Mapping->tab_registers[MOVE_VELOCITY_REGISTER] = MOVE_VELOCITY_PRESET;
    m_LastCoils.assign(COIL_COUNT, 0);
    m_VariableCapReported->store(false);
    m_Steps.clear();
    m_VariableWrites.clear();
    m_HasState = false;
    m_HasModules = false;
    ResetExternalJointVelocities();
    m_VelocitiesLive.store(true, std::memory_order_release);
    m_Robot->SetModbusVariablesEnabled(true);
    return true;
}

void RobotRegisterMap::Close()
{
    if (m_Mapping == nullptr) {
        return;
    }
    m_VelocitiesLive.store(false, std::memory_order_release);
    ResetExternalJointVelocities();
    modbus_mapping_free(m_Mapping);
    m_Mapping = nullptr;
    m_Robot->SetModbusVariablesEnabled(false);
}

void RobotRegisterMap::BeforeRequest()
{
    if (m_Mapping == nullptr) {
        return;
    }
    for (std::size_t e = 0; e < m_Velocities.size(); ++e) {
        RegisterEncoding::PutPair(m_Mapping->tab_registers, VELOCITY_REGISTER + 2 * static_cast<int>(e),
                                  m_Velocities[e].load(std::memory_order_relaxed));
    }
}

bool RobotRegisterMap::GetExternalJointVelocity(int axis, float& velocity) const
{
    velocity = 0.0F;
    if (!m_VelocitiesLive.load(std::memory_order_acquire) || axis < 0 || axis > 2) {
        return false;
    }
    std::int32_t const value = m_Velocities[static_cast<std::size_t>(axis)].load(std::memory_order_relaxed);
    if (value == 0) {
        return false;
    }
    velocity = static_cast<float>(value) * 0.1F;
    return true;
}

void RobotRegisterMap::ResetExternalJointVelocities()
{
    for (auto& velocity : m_Velocities) {
        velocity.store(0, std::memory_order_relaxed);
    }
}

bool RobotRegisterMap::CoilChanged(int address) const
{
    return address >= 0 && address < COIL_COUNT &&
        m_Mapping->tab_bits[address] != m_LastCoils[static_cast<std::size_t>(address)];
}

bool RobotRegisterMap::CoilRisingEdge(int address) const
{
    return CoilChanged(address) && m_Mapping->tab_bits[address] != 0;
}

bool RobotRegisterMap::CoilFallingEdge(int address) const
{
    return CoilChanged(address) && m_Mapping->tab_bits[address] == 0;
}

void RobotRegisterMap::SaveProject(RobotAccess& robot)
{
    if (!robot.SaveProject()) {
        Log::addError("Modbus: Could not save project, no project manager");
    }
}

void RobotRegisterMap::LogWatchdog(char const* what, int address)
{
    Log::instance().addInternal(Logging::ERROR,
                                "ERROR: Modbus Watchdog overflow detected: possible infinite loop while %s %d. "
                                "Leaving loop.",
                                std::string(what), address);
}

void RobotRegisterMap::LogException(char const* handler, unsigned short address, int count, char const* text)
{
    Log::instance().addInternal(Logging::ERROR, "Exception in Modbus::%s (address %d, num %d): %s",
                                std::string(handler), static_cast<int>(address), count, std::string(text));
}

std::uint64_t RobotRegisterMap::RefreshState()
{
    // The count first: the copy is then at least that new.
    std::uint64_t const count = m_Robot->PublishedStateCount();
    if (m_HasState && count != 0 && count == m_StateCount) {
        return count;
    }
    m_HasState = false;
    m_State = m_Robot->Snapshot();
    m_StateCount = count;
    m_HasState = true;
    return count;
}

void RobotRegisterMap::RefreshModules(std::uint64_t count)
{
    Clock::time_point const now = m_Now();
    if (m_HasModules && count != 0 && count == m_ModulesCount && now - m_ModulesRead < MODULE_REFRESH) {
        return;
    }
    m_HasModules = false;
    RobotAccess& robot = *m_Robot;
    using Module = RobotAccess::Module;
    m_Modules.hardware = robot.HasHardware();
    m_Modules.counts = {robot.ModuleCount(Module::Robot), robot.ModuleCount(Module::External),
                        robot.ModuleCount(Module::Tool), robot.ModuleCount(Module::Platform),
                        robot.ModuleCount(Module::DigitalIO)};
    m_Modules.errorWords = {};
    if (m_Modules.hardware) {
        robot.ReadErrorWords(m_Modules.errorWords);
    }
    m_ModulesCount = count;
    m_ModulesRead = now;
    m_HasModules = true;
}

// --- Input registers --------------------------------------------------------------------------------

void RobotRegisterMap::OnReadInputRegisters(unsigned short address, int count)
{
    // The module counts and error words (20 to 91).
    constexpr int MODULES_FIRST = 20;
    constexpr int MODULES_END = 92;
    if (m_Mapping == nullptr) {
        return;
    }
    try {
        std::uint64_t const published = RefreshState();
        if (address < MODULES_END && address + count > MODULES_FIRST) {
            RefreshModules(published);
        }
        Walk(address, count, INPUT_REGISTER_COUNT, "reading input register",
             [this](int a) { return ReadInputRegister(a); });
    } catch (std::exception const& e) {
        LogException("OnReadInputRegisters", address, count, e.what());
    }
}

int RobotRegisterMap::ReadInputRegister(int address)
{
    unsigned short* const r = m_Mapping->tab_input_registers;
    RobotAccess& robot = *m_Robot;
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
        r[address] = U16(robot.SystemVariable((address - 4) / 2));
        return address + 1;
    case 13:
        r[13] = RegisterEncoding::ScaledU16(robot.CycleTimeMS(), 10.0);
        return 14;
    case 14:
    case 15: {
        double longestMs = 0.0;
        double frequencyHz = 0.0;
        if (robot.CycleFigures(longestMs, frequencyHz)) {
            // Longest cycle in ms x100; frequency in Hz x100.
            r[address] = RegisterEncoding::ScaledU16(address == 14 ? longestMs : frequencyHz, 100.0);
        }
        return address + 1;
    }
    case 16:
        r[16] = RegisterEncoding::ScaledU16(static_cast<double>(robot.CycleLoad()) * 100.0, 100.0);
        return 17;
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
        r[address] = U16(m_Modules.counts[static_cast<std::size_t>(address - 20)]);
        return address + 1;
    case 92:
        if (robot.HasHardware()) {
            r[92] = RegisterEncoding::ScaledU16(robot.SupplyVoltage(), 0.1);
        }
        return 93;
    case 93:
        r[93] = U16(m_State.currentTotal);
        return 94;
    case 95:
        r[95] = RegisterEncoding::FromKinematicState(m_State.kinematicState);
        return 96;
    case 96:
        r[96] = RegisterEncoding::FromOperationMode(robot.OperationMode());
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
        r[266] = RegisterEncoding::FromIPOStopReason(robot.MainLastStopReason());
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
    if (address >= 25 && address < 92) {
        return FillAxisBlock(address);
    }
    if (address >= 130 && address < 142) {
        RegisterEncoding::PutPair(r, 130, RegisterEncoding::Scaled(m_State.tcp(0, 3), 100.0));
        RegisterEncoding::PutPair(r, 132, RegisterEncoding::Scaled(m_State.tcp(1, 3), 100.0));
        RegisterEncoding::PutPair(r, 134, RegisterEncoding::Scaled(m_State.tcp(2, 3), 100.0));
        RegisterEncoding::PutPair(r, 136, RegisterEncoding::Scaled(m_State.A, 100.0));
        RegisterEncoding::PutPair(r, 138, RegisterEncoding::Scaled(m_State.B, 100.0));
        RegisterEncoding::PutPair(r, 140, RegisterEncoding::Scaled(m_State.C, 100.0));
        return 142;
    }
    if (address >= 142 && address < 166) {
        for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
            RegisterEncoding::PutPair(r, 142 + 2 * j, RegisterEncoding::Scaled(m_State.jointSetPoints[j], 100.0));
        }
        for (int k = 0; k < DataTypes::RobotState::TOOL_AXIS_COUNT; ++k) {
            RegisterEncoding::PutPair(r, 160 + 2 * k, RegisterEncoding::Scaled(m_State.gripperValues[k], 100.0));
        }
        return 166;
    }
    if (address >= 207 && address < 211) {
        PutBitGroup(r, 207, 4, m_State.digitalInputs, DataTypes::RobotState::DIGITAL_IO_COUNT);
        return 211;
    }
    if (address >= 333) {
        return ReadTextOrVariable(address);
    }
    return address + 1;
}

int RobotRegisterMap::ReadTextOrVariable(int address)
{
    unsigned short* const r = m_Mapping->tab_input_registers;
    RobotAccess& robot = *m_Robot;
    if (address >= 333 && address < 365) {
        m_Scratch = robot.GetCurrentProgShowName();
        if (m_Scratch.size() > 2) {
            std::size_t const slash = m_Scratch.rfind('/', m_Scratch.size() - 2);
            if (slash != std::string::npos) {
                m_Scratch.erase(0, slash + 1);
            }
        }
        RegisterEncoding::StringToRegisters(m_Scratch, r + 333, STRING_REGISTERS);
        return 365;
    }
    if (address >= 365 && address < 397) {
        RegisterEncoding::StringToRegisters(robot.GetProgPath(), r + 365, STRING_REGISTERS);
        return 397;
    }
    if (address >= 400 && address < 432) {
        m_Scratch.clear();
        if (!robot.DisplayMessage(m_Scratch)) {
            m_Scratch.clear();
        }
        RegisterEncoding::StringToRegisters(m_Scratch, r + 400, STRING_REGISTERS);
        return 432;
    }
    if (address >= NUMBER_FIRST && address < POSITION_FIRST) {
        int const n = address - NUMBER_FIRST;
        r[address] = RegisterEncoding::NumberToRegister(robot.ReadNumber(m_NumberReads[static_cast<std::size_t>(n)]));
        return address + 1;
    }
    if (address >= POSITION_FIRST && address < POSITION_END) {
        int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
        int const first = POSITION_FIRST + n * POSITION_REGISTERS;
        PutPosition(r, first, robot.ReadPosition(m_PositionReads[static_cast<std::size_t>(n)]));
        return first + POSITION_REGISTERS;
    }
    return address + 1;
}

int RobotRegisterMap::FillAxisBlock(int address)
{
    AxisBlockRange const* range = &AXIS_BLOCKS[0];
    for (AxisBlockRange const& candidate : AXIS_BLOCKS) {
        if (address >= candidate.first && address < candidate.end) {
            range = &candidate;
        }
    }
    if (!m_Modules.hardware) {
        return range->end;
    }
    std::array<int, 5> const& counts = m_Modules.counts;
    RobotAccess::ErrorWords const& codes = m_Modules.errorWords;
    // Temperatures and currents are kept for the axes only.
    std::size_t const kinds = range->block == AxisBlock::ErrorWords ? counts.size() : counts.size() - 1;
    unsigned short* const r = m_Mapping->tab_input_registers;
    int entry = 0;
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        for (int n = 0; n < counts[kind] && entry < static_cast<int>(codes.size()); ++n, ++entry) {
            if (n >= AXIS_SLOTS[kind].slots) {
                continue;
            }
            int const target = range->first + AXIS_SLOTS[kind].offset + n;
            switch (range->block) {
            case AxisBlock::ErrorWords:
                r[target] = U16(codes[static_cast<std::size_t>(entry)]);
                break;
            case AxisBlock::BoardTemperatures:
                r[target] = RegisterEncoding::ScaledS16(m_State.boardTemperatures[entry], 10.0);
                break;
            case AxisBlock::MotorTemperatures:
                r[target] = RegisterEncoding::ScaledS16(m_State.motorTemperatures[entry], 10.0);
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

void RobotRegisterMap::OnReadHoldingRegisters(unsigned short address, int count)
{
    if (m_Mapping == nullptr) {
        return;
    }
    try {
        RefreshState();
        Walk(address, count, HOLDING_REGISTER_COUNT, "reading holding register",
             [this](int a) { return ReadHoldingRegister(a); });
    } catch (std::exception const& e) {
        LogException("OnReadHoldingRegisters", address, count, e.what());
    }
}

int RobotRegisterMap::ReadHoldingRegister(int address)
{
    unsigned short* const r = m_Mapping->tab_registers;
    RobotAccess& robot = *m_Robot;
    switch (address) {
    case 187:
        r[187] = RegisterEncoding::ScaledU16(robot.Override(), 100.0);
        return 188;
    case 188:
        r[188] = RegisterEncoding::FromMotionType(robot.GetMotionMode());
        return 189;
    case 260:
        r[260] = RegisterEncoding::FromRunState(robot.MainRunState());
        return 261;
    case 261:
        r[261] = RegisterEncoding::FromReplayMode(robot.MainReplayMode());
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
        for (std::size_t k = 0; k < 3; ++k) {
            std::int32_t const value = RegisterEncoding::Scaled(e[k], 10.0);
            RegisterEncoding::PutPair(r, 181 + 2 * static_cast<int>(k), value);
            m_Velocities[k].store(value, std::memory_order_relaxed);
        }
        return 187;
    }
    if (address >= 200 && address < 207) {
        PutBitGroup(r, 200, 7, m_State.globalSignals, DataTypes::RobotState::GLOBAL_SIGNAL_COUNT);
        return 207;
    }
    if (address >= 207 && address < 211) {
        PutBitGroup(r, 207, 4, m_State.digitalOutputs, DataTypes::RobotState::DIGITAL_IO_COUNT);
        return 211;
    }
    if (address >= 267 && address < 299) {
        RegisterEncoding::StringToRegisters(robot.MainProgramFile(), r + 267, STRING_REGISTERS);
        return 299;
    }
    if (address >= 299 && address < 331) {
        RegisterEncoding::StringToRegisters(robot.LogicProgramFile(), r + 299, STRING_REGISTERS);
        return 331;
    }
    if (address >= NUMBER_FIRST && address < POSITION_FIRST) {
        int const n = address - NUMBER_FIRST;
        r[address] = RegisterEncoding::NumberToRegister(robot.ReadNumber(m_NumberWrites[static_cast<std::size_t>(n)]));
        return address + 1;
    }
    if (address >= POSITION_FIRST && address < POSITION_END) {
        int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
        int const first = POSITION_FIRST + n * POSITION_REGISTERS;
        PutPosition(r, first, robot.ReadPosition(m_PositionWrites[static_cast<std::size_t>(n)]));
        return first + POSITION_REGISTERS;
    }
    return address + 1;
}

// --- Holding registers: writing --------------------------------------------------------------------------

void RobotRegisterMap::OnWriteHoldingRegisters(unsigned short address, int count)
{
    if (m_Mapping == nullptr || count < 1) {
        return;
    }
    int const first = address;
    int const end = std::min(first + count, HOLDING_REGISTER_COUNT);
    try {
        Walk(address, count, HOLDING_REGISTER_COUNT, "writing holding register",
             [&](int a) { return WriteHoldingRegister(a, first, end); });
    } catch (std::exception const& e) {
        LogException("OnWriteHoldingRegisters", address, count, e.what());
    }
}

int RobotRegisterMap::WriteHoldingRegister(int address, int first, int end)
{
    unsigned short const* const r = m_Mapping->tab_registers;
    unsigned short const value = r[address];
    switch (address) {
    case 187:
        Later([value](RobotAccess& robot) {
            // A PLC's change of 0.1 % or less is none.
            if (robot.SetOverride(static_cast<float>(value) / 100.0F, 0.1F)) {
                SaveProject(robot);
            }
        });
        return 188;
    case 188:
        Later([value](RobotAccess& robot) { robot.SetMotionMode(RegisterEncoding::ToMotionType(value)); });
        return 189;
    case 260:
        LaterAnswered([value](RobotAccess& robot) {
            switch (RegisterEncoding::ToRunState(value)) {
            case Programs::IPO::RUNNING:
                return StartProgram(robot);
            case Programs::IPO::PAUSED:
                Log::addInfo("Modbus: Pause program requested");
                robot.PauseProgram(Programs::IPO::MODBUS);
                break;
            case Programs::IPO::STOPPED:
                Log::addInfo("Modbus: Stop program requested");
                robot.StopProgram(Programs::IPO::MODBUS);
                break;
            }
            return 0;
        });
        return 261;
    case 261:
        Later([value](RobotAccess& robot) {
            Programs::IPO::ReplayMode const mode = RegisterEncoding::ToReplayMode(value);
            if (mode != robot.MainReplayMode()) {
                Log::instance().addInternal(Logging::INFO, "Modbus: Replaymode '%s' requested",
                                            std::string(RegisterEncoding::ReplayModeToString(mode)));
                robot.SetReplayMode(mode);
                SaveProject(robot);
            }
        });
        return 262;
    case 332:
        Later([value](RobotAccess& robot) { robot.SetProgShowCnt(value); });
        return 333;
    default:
        break;
    }
    if (address >= 181 && address < 187) {
        WriteVelocities(first, end);
        return 187;
    }
    if (address >= 200 && address < 207) {
        int const group = address - 200;
        Later([group, value](RobotAccess& robot) {
            for (int b = 0; b < 16; ++b) {
                int const signal = 16 * group + b;
                if (signal < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT) {
                    robot.SetGlobalSignal(signal, ((value >> b) & 1U) != 0);
                }
            }
        });
        return address + 1;
    }
    if (address >= 207 && address < 211) {
        int const group = address - 207;
        Later([group, value](RobotAccess& robot) {
            for (int b = 0; b < 16; ++b) {
                robot.SetManualDOut(16 * group + b, ((value >> b) & 1U) != 0);
            }
        });
        return address + 1;
    }
    if (address >= 267 && address < 299) {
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
        write.values[0] = S16(value);
        m_VariableWrites.push_back(std::move(write));
        return address + 1;
    }
    if (address >= POSITION_FIRST && address < POSITION_END) {
        int const n = (address - POSITION_FIRST) / POSITION_REGISTERS;
        WritePositionVariable(n);
        return POSITION_FIRST + (n + 1) * POSITION_REGISTERS;
    }
    return address + 1;
}

void RobotRegisterMap::WriteVelocities(int first, int end)
{
    unsigned short* const r = m_Mapping->tab_registers;
    std::array<float, 3> e{};
    for (std::size_t k = 0; k < 3; ++k) {
        int const low = 181 + 2 * static_cast<int>(k);
        bool const written = first <= low + 1 && low < end;
        std::int32_t value = 0;
        if (written) {
            value = RegisterEncoding::GetPair(r, low);
            m_Velocities[k].store(value, std::memory_order_relaxed);
        } else {
            // Not in this request: what the robot master last left there.
            value = m_Velocities[k].load(std::memory_order_relaxed);
            RegisterEncoding::PutPair(r, low, value);
        }
        e[k] = static_cast<float>(value) / 10.0F;
    }
    Later([e](RobotAccess& robot) { robot.SetVelocities(e[0], e[1], e[2]); });
}

void RobotRegisterMap::LoadProgram(bool logic)
{
    int const first = logic ? 299 : 267;
    std::string name = RegisterEncoding::StringFromRegisters(m_Mapping->tab_registers + first, STRING_REGISTERS);
    Later([logic, name = std::move(name)](RobotAccess& robot) {
        if (name.empty()) {
            SaveProject(robot);
            return;
        }
        // Only a regular file below the program directory is loaded.
        bool const exists = robot.ProgramFileExists(name);
        if (exists) {
            Log::instance().addInternal(Logging::INFO,
                                        logic ? "Modbus: Loading logic program '%s' requested"
                                              : "Modbus: Loading motion program '%s' requested",
                                        name);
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
            if (logic) {
                robot.DeleteLogicProgram();
            } else {
                robot.DeleteProgram();
            }
        }
        SaveProject(robot);
    });
}

void RobotRegisterMap::WritePositionVariable(int n)
{
    unsigned short const* const r = m_Mapping->tab_registers + POSITION_FIRST + n * POSITION_REGISTERS;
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
        return;
    }
    write.name = m_PositionWrites[static_cast<std::size_t>(n)].Name();
    // The nine joints, then x, y, z, A, B, C: registers 0 to 14, x10.
    for (std::size_t k = 0; k < 15; ++k) {
        write.values[k] = static_cast<double>(static_cast<float>(S16(r[k]) * 0.1));
    }
    m_VariableWrites.push_back(std::move(write));
}

WriteStep RobotRegisterMap::VariableWriteStep(std::vector<RobotOperations::VariableWrite> writes)
{
    return [robot = m_Robot, writes = std::move(writes), reported = m_VariableCapReported]() -> int {
        std::uint64_t last = 0;
        for (RobotOperations::VariableWrite const& write : writes) {
            std::uint64_t ticket = 0;
            RobotOperations::VariableWriteResult const result = robot->WriteVariable(write, &ticket);
            // A PLC creates variables only up to the memory's bound for
            // clients; said once for each run of refused writes.
            bool const refused = result != RobotOperations::VariableWriteResult::Queued;
            if (refused && !reported->exchange(true)) {
                Log::instance().addInternal(Logging::ERROR, "Modbus: Program variable \"%s\" not created: %s",
                                            StringUtils::ForLog(write.name),
                                            std::string(result == RobotOperations::VariableWriteResult::TooMany
                                                            ? "too many program variables"
                                                            : "too many writes waiting"));
            }
            if (refused) {
                return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
            }
            reported->store(false);
            last = ticket;
        }
        // The reply leaves once the cycle has applied the writes: a read
        // right after it shows them.
        if (last != 0 && !robot->WaitForVariableWrite(last, VARIABLE_APPLY_WAIT)) {
            Log::addError("Modbus: Program variable write not applied in time, the control cycle does not run");
            return MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
        }
        return 0;
    };
}

std::vector<WriteStep> RobotRegisterMap::TakeWriteSteps()
{
    if (!m_VariableWrites.empty()) {
        m_Steps.push_back(VariableWriteStep(std::move(m_VariableWrites)));
        m_VariableWrites.clear();
    }
    std::vector<WriteStep> steps = std::move(m_Steps);
    m_Steps.clear();
    return steps;
}

// --- Coils and discrete inputs ---------------------------------------------------------------------


namespace {

constexpr int ERROR_BITS = 10;

// The kinematic states shown at coils 37 to 44.
int KinematicStateBit(int state)
{
    switch (state) {
    case 0:
        return 37;
    case 13:
        return 38;
    case 14:
        return 39;
    case 21:
        return 40;
    case 22:
        return 41;
    case 23:
        return 42;
    case 99:
        return 44;
    default:
        return state >= 30 && state <= 35 ? 43 : -1;
    }
}

unsigned char Bit(bool value) { return value ? 1 : 0; }


} // namespace

void RobotRegisterMap::OnReadCoils(unsigned short address, int count)
{
    OnReadBits(m_Mapping->tab_bits, COIL_COUNT, address, count);
}

void RobotRegisterMap::OnReadDiscreteInputs(unsigned short address, int count)
{
    OnReadBits(m_Mapping->tab_input_bits, DISCRETE_INPUT_COUNT, address, count);
}

void RobotRegisterMap::OnReadBits(unsigned char* table, int tableSize, unsigned short address, int count)
{
    if (m_Mapping == nullptr) {
        return;
    }
    try {
        RefreshState();
        Walk(address, count, tableSize, "reading coil/discrete input", [&](int a) { return ReadBit(table, a); });
    } catch (std::exception const& e) {
        LogException("OnReadBits", address, count, e.what());
    }
}

int RobotRegisterMap::ReadBit(unsigned char* table, int address)
{
    RobotAccess& robot = *m_Robot;
    using Module = RobotAccess::Module;
    switch (address) {
    case 10:
        table[10] = Bit(robot.ModuleCount(Module::Robot) > 0);
        return 11;
    case 11:
        table[11] = Bit(robot.ModuleCount(Module::External) > 0);
        return 12;
    case 12:
        table[12] = Bit(robot.ModuleCount(Module::Tool) > 0);
        return 13;
    case 13:
        table[13] = Bit(robot.ModuleCount(Module::Platform) > 0);
        return 14;
    case 14:
        table[14] = Bit(robot.ModuleCount(Module::DigitalIO) > 0);
        return 15;
    case 50:
        table[50] = Bit(robot.Connected());
        return 51;
    case 53:
        table[53] = Bit(robot.MotorsEnabled());
        return 54;
    case 54:
        table[54] = Bit(robot.OperationMode() == 0);
        return 55;
    case 60:
        table[60] = Bit(robot.AllReferenced());
        return 61;
    case 110:
        table[110] = Bit(robot.IsZeroTorqueAllowed());
        return 111;
    case 111:
        table[111] = Bit(robot.IsZeroTorqueMode());
        return 112;
    case 112:
        table[112] = Bit(robot.IsMoving());
        return 113;
    case 120:
        table[120] = Bit(robot.IsMainProgramLoaded());
        return 121;
    case 121:
        table[121] = Bit(robot.IsLogicProgramLoaded());
        return 122;
    case 122:
    case 123:
    case 124: {
        Programs::IPO::RunState const state = robot.MainRunState();
        table[address] = Bit((address == 122 && state == Programs::IPO::RUNNING) ||
                             (address == 123 && state == Programs::IPO::PAUSED) ||
                             (address == 124 && state == Programs::IPO::STOPPED));
        return address + 1;
    }
    case 132:
        table[132] = Bit(robot.IsSelectedEntryAFile());
        return 133;
    default:
        break;
    }
    if (address >= 20 && address <= 30) {
        std::uint32_t const combined = robot.CombinedErrorBits();
        table[20] = Bit(combined == 0);
        for (int b = 0; b < ERROR_BITS; ++b) {
            table[21 + b] = Bit(((combined >> b) & 1U) != 0);
        }
        return 31;
    }
    if (address >= 37 && address <= 44) {
        std::memset(table + 37, 0, 8);
        int const bit = KinematicStateBit(m_State.kinematicState);
        if (bit >= 0) {
            table[bit] = 1;
        }
        return 45;
    }
    if (address >= 61 && address <= 72) {
        std::memset(table + 61, 0, 12);
        if (robot.HasHardware()) {
            for (int k = 0; k < 6; ++k) {
                table[61 + k] = Bit(robot.AxisReferenced(Module::Robot, k));
            }
            for (int k = 0; k < 3; ++k) {
                table[70 + k] = Bit(robot.AxisReferenced(Module::Tool, k));
                table[67 + k] = Bit(robot.AxisReferenced(Module::External, k));
            }
        }
        return 73;
    }
    if (address >= 200 && address < 300) {
        for (int n = 0; n < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT; ++n) {
            table[200 + n] = Bit(m_State.globalSignals[n]);
        }
        return 300;
    }
    if (address >= 300 && address < 364) {
        for (int n = 0; n < DataTypes::RobotState::DIGITAL_IO_COUNT; ++n) {
            table[300 + n] = Bit(m_State.digitalOutputs[n]);
        }
        return 364;
    }
    if (address >= 364 && address < 428) {
        for (int n = 0; n < DataTypes::RobotState::DIGITAL_IO_COUNT; ++n) {
            table[364 + n] = Bit(m_State.digitalInputs[n]);
        }
        return 428;
    }
    return address + 1;
}

void RobotRegisterMap::OnWriteCoils(unsigned short address, int count)
{
    if (m_Mapping == nullptr || count < 1) {
        return;
    }
    int const end = std::min(static_cast<int>(address) + count, COIL_COUNT);
    try {
        Walk(address, count, COIL_COUNT, "writing coil", [&](int a) { return WriteCoil(a, end); });
    } catch (std::exception const& e) {
        LogException("OnWriteCoils", address, count, e.what());
    }
    for (int a = address; a < end; ++a) {
        m_LastCoils[static_cast<std::size_t>(a)] = m_Mapping->tab_bits[a];
    }
}

int RobotRegisterMap::WriteCoil(int address, int end)
{
    unsigned char const* const coils = m_Mapping->tab_bits;
    if (address >= 100 && address <= 102) {
        if (CoilRisingEdge(address)) {
            DirectMove(address);
        }
        return 103;
    }
    if (address >= 103 && address <= 104) {
        if (CoilRisingEdge(address)) {
            DirectMove(address);
        }
        return 105;
    }
    if (address == 111) {
        bool const on = coils[111] != 0;
        Later([on](RobotAccess& robot) {
            Log::addInfo(on ? "Modbus: Zero torque mode requested" : "Modbus: Disabling zero torque mode requested");
            robot.SetZeroTorqueMode(on);
        });
        return 112;
    }
    if (address >= 200 && address < 364) {
        bool const signals = address < 300;
        int const last = std::min(end, signals ? 300 : 364);
        std::vector<bool> values;
        for (int a = address; a < last; ++a) {
            values.push_back(coils[a] != 0);
        }
        int const first = address - (signals ? 200 : 300);
        Later([signals, first, values = std::move(values)](RobotAccess& robot) {
            for (std::size_t k = 0; k < values.size(); ++k) {
                int const n = first + static_cast<int>(k);
                if (signals) {
                    robot.SetGlobalSignal(n, values[k]);
                } else {
                    robot.SetManualDOut(n, values[k]);
                }
            }
        });
        return signals ? 300 : 364;
    }
    if (!CoilRisingEdge(address)) {
        return address + 1;
    }
    LaterAnswered([address](RobotAccess& robot) { return CommandCoil(robot, address); });
    return address + 1;
}

int RobotRegisterMap::ExceptionCode(CommandResult const& result)
{
    switch (result.kind()) {
    case CommandResult::Kind::Done:
    case CommandResult::Kind::Accepted:
        return 0;
    case CommandResult::Kind::InvalidParams:
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case CommandResult::Kind::Busy:
        return MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
    case CommandResult::Kind::Refused:
        break;
    }
    return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
}

int RobotRegisterMap::StartProgram(RobotAccess& robot)
{
    Log::addInfo("Modbus: Start program requested");
    // The robot master logs and shows why it did not start.
    return robot.StartProgram() == 1 ? 0 : MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
}

int RobotRegisterMap::CommandCoil(RobotAccess& robot, int address)
{
    switch (address) {
    case 51:
        Log::addInfo("Modbus: Shutdown requested");
        robot.ShutdownSystem();
        break;
    case 52:
        Log::addInfo("Modbus: Reset requested");
        robot.Reset();
        break;
    case 53:
        if (robot.MotorsEnabled()) {
            Log::addInfo("Modbus: Disable motors requested");
            robot.EnableMotors(false);
        } else {
            Log::addInfo("Modbus: Reset+Enable motors requested");
            return Run(robot, Commands::ResetAndEnable{});
        }
        break;
    case 60:
        Log::addInfo("Modbus: Reference all joints requested");
        return Run(robot, Commands::ReferenceAll{true});
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
        Log::instance().addInternal(Logging::INFO, "Modbus: Reference joint %d requested", address - 60);
        robot.ReferenceJoint(0, static_cast<unsigned>(address - 61));
        break;
    case 67:
    case 68:
    case 69:
        Log::instance().addInternal(Logging::INFO, "Modbus: Reference joint E%d requested", address - 66);
        robot.ReferenceJoint(1, static_cast<unsigned>(address - 67));
        break;
    case 70:
    case 71:
    case 72: {
        int const n = address - 69;
        if (robot.ModuleCount(RobotAccess::Module::Tool) >= n) {
            Log::instance().addInternal(Logging::INFO, "Modbus: Reference joint T%d requested", n);
            robot.ReferenceToolAxis(static_cast<unsigned>(n - 1));
        }
        break;
    }
    case 73:
        Log::addInfo("Modbus: Set-to-zero requested");
        return Run(robot, Commands::SetJointsToZero{});
    case 74:
        Log::addInfo("Modbus: Reference all joints with referencing programm requested");
        robot.ReferenceAllWithProgram();
        break;
    case 122:
        return StartProgram(robot);
    case 123:
        Log::addInfo("Modbus: Pause program");
        robot.PauseProgram(Programs::IPO::MODBUS);
        break;
    case 124:
        Log::addInfo("Modbus: Stop program requested");
        robot.StopProgram(Programs::IPO::MODBUS);
        break;
    case 130:
        robot.ProgShowCntIncrease();
        break;
    case 131:
        robot.ProgShowCntDecrease();
        break;
    case 133:
        robot.LoadCurrentDirectoryOrProgram();
        break;
    case 134:
        robot.GotoBasedir();
        break;
    case 135:
        Log::addInfo("Modbus: Unload robot program requested");
        if (robot.DeleteProgram() != Motion::IpoResult::Ok) {
            // Refused while the program moves the robot (logged).
            return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
        }
        SaveProject(robot);
        break;
    case 136:
        Log::addInfo("Modbus: Unload logic program requested");
        robot.DeleteLogicProgram();
        SaveProject(robot);
        break;
    default:
        break;
    }
    return 0;
}

int RobotRegisterMap::Run(RobotAccess& robot, RobotCommand const& command)
{
    CommandResult const result = robot.Submit(command);
    if (!result.Succeeded()) {
        Log::instance().addInternal(Logging::WARN, "Modbus: %s refused: %s", CommandText(command), result.reason());
    }
    return ExceptionCode(result);
}

void RobotRegisterMap::DirectMove(int coil)
{
    unsigned short const* const r = m_Mapping->tab_registers;
    auto const value = [r](int address) { return static_cast<float>(RegisterEncoding::GetPair(r, address)) * 0.01F; };
    DataTypes::Vector3 const position{value(130), value(132), value(134)};
    DataTypes::Vector3 const orientation{value(136), value(138), value(140)};
    std::array<float, 3> const external{value(154), value(156), value(158)};
    std::array<float, 9> joints{};
    for (int j = 0; j < 6; ++j) {
        joints[static_cast<std::size_t>(j)] = value(142 + 2 * j);
    }
    std::copy(external.begin(), external.end(), joints.begin() + 6);
    using Kind = RobotOperations::DirectMove::Kind;
    RobotOperations::DirectMove move;
    move.position = position;
    move.orientation = orientation;
    move.external = external;
    move.joints = joints;
    move.velocity = static_cast<float>(r[180]) * 0.1F;
    switch (coil) {
    case 100:
        move.kind = Kind::Linear;
        break;
    case 101:
        move.kind = Kind::RelativeBase;
        break;
    case 102:
        move.kind = Kind::RelativeTool;
        break;
    case 103:
        move.kind = Kind::Joint;
        break;
    case 104:
        move.kind = Kind::RelativeJoint;
        break;
    default:
        return;
    }
    // The robot master logs why a move was refused.
    LaterAnswered([move](RobotAccess& robot) { return ExceptionCode(robot.MoveTo(move)); });
}

} // namespace Corvane::Modbus
