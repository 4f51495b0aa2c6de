// Coils and discrete inputs: one status map for reading both tables,
// commands on the rising edges (or levels) of written coils.

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/Log.h"
#include "hardware/JointErrorCode.h"
#include "modbus/ModbusServer.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane::Modbus {

namespace {

// Serves the coil and discrete input tables: a read first fills table cells from the robot's
// state, a write turns the coils' new levels into robot commands. Both tables share one address
// map, so ReadBit fills whichever table it is handed. ReadBit and WriteCoil handle the address
// they get, often with a whole block around it, and return the address at which Walk goes on. Most
// commands fire on a rising edge, for which m_LastCoils keeps the levels last written. DirectMove
// takes its target from the holding registers, so a client has to write those before it raises the
// move coil.
constexpr int ERROR_BITS = 10;

// The kinematic states shown at coils 37 to 44.
int KinematicStateBit(int state)
{
    // The result is the coil's address itself, or -1 for a state that has no coil. States 30 to 35
    // share one coil: 32 gives 43, while 36 gives -1.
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

// The axis module k of a kind, or null when the protocol has none there.
template <typename Get> bool Referenced(Get&& get)
{
    // The getter may return null; a missing axis counts as not referenced.
    auto const axis = get();
    return axis != nullptr && axis->m_Referenced.load();
}

} // namespace

void ModbusServer::OnReadCoils(unsigned short address, int count)
{
    // A write leaves its levels in this same table, so a read replaces what a client wrote with
    // the real status. That is why the written levels are kept apart in m_LastCoils.
    OnReadBits(m_Mapping->tab_bits, COIL_COUNT, address, count);
}

void ModbusServer::OnReadDiscreteInputs(unsigned short address, int count)
{
    OnReadBits(m_Mapping->tab_input_bits, DISCRETE_INPUT_COUNT, address, count);
}

void ModbusServer::OnReadBits(unsigned char* table, int tableSize, unsigned short address, int count)
{
    if (!m_RobotMaster) {
        return;
    }
    try {
        // One snapshot serves the whole request, so signals, inputs, outputs and the kinematic
        // state in one answer belong to the same moment. Cells filled by asking the robot or the
        // protocol directly are not covered by it.
        m_State = m_RobotMaster->Snapshot();
        Walk(address, count, tableSize, "reading coil/discrete input", [&](int a) { return ReadBit(table, a); });
    } catch (std::exception const& e) {
        LogException("OnReadBits", address, count, e.what());
    }
}

int ModbusServer::ReadBit(unsigned char* table, int address)
{
    RobotOperations& robot = *m_RobotMaster;
    Hardware::HardwareProtocol* const protocol = robot.Protocol();
    // The protocol may be null; the cells in this switch that depend on it then read 0.
    switch (address) {
    case 10:
        table[10] = Bit(protocol != nullptr && protocol->GetRobotAxisCount() > 0);
        return 11;
    case 11:
        table[11] = Bit(protocol != nullptr && protocol->GetExternalAxisCount() > 0);
        return 12;
    case 12:
        table[12] = Bit(protocol != nullptr && protocol->GetToolAxisCount() > 0);
        return 13;
    case 13:
        table[13] = Bit(protocol != nullptr && protocol->GetPlatformAxisCount() > 0);
        return 14;
    case 14:
        table[14] = Bit(protocol != nullptr && protocol->GetDigitalIOModuleCount() > 0);
        return 15;
    case 50:
        table[50] = Bit(protocol != nullptr && protocol->GetConnectionStatus());
        return 51;
    case 53:
        table[53] = Bit(protocol != nullptr && protocol->IsMotorsEnabled());
        return 54;
    case 54:
        table[54] = Bit(StateSingleton::m_Instance.m_OperationMode.load() == 0);
        return 55;
    case 60:
        table[60] = Bit(protocol != nullptr && protocol->IsReferenced());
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
        // The three cells show one run state: PAUSED gives 0, 1, 0 at 122 to 124. Written, the
        // same addresses are the start, pause and stop commands.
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
        // The error words of all axes and IO modules are ORed, so the bits tell which errors exist
        // somewhere, not on which module. Without a protocol the word stays 0 and cell 20 reads 1.
        std::uint32_t combined = 0;
        if (protocol != nullptr) {
            int const modules = protocol->GetAllAxisCount() + protocol->GetDigitalIOModuleCount();
            for (int i = 0; i < modules; ++i) {
                combined |= protocol->GetModule(static_cast<unsigned>(i))->m_ErrorCode.load();
            }
        }
        // Cell 20 judges the whole word, the ten after it only bits 0 to 9. A combined word of 5
        // sets 21 and 23; a word with bit 12 alone clears 20 and sets none of the ten.
        table[20] = Bit(combined == 0);
        for (int b = 0; b < ERROR_BITS; ++b) {
            table[21 + b] = Bit(((combined >> b) & 1U) != 0);
        }
        return 31;
    }
    if (address >= 37 && address <= 44) {
        // Cleared as a group first, or the cell of an earlier state would stay set beside the new
        // one.
        std::memset(table + 37, 0, 8);
        int const bit = KinematicStateBit(m_State.kinematicState);
        if (bit >= 0) {
            table[bit] = 1;
        }
        return 45;
    }
    if (address >= 61 && address <= 72) {
        // The loops below stop at the axis counts, so this clearing is what makes absent axes read
        // 0. Robot axes take 61 to 66, external axes 67 to 69, tool axes 70 to 72.
        std::memset(table + 61, 0, 12);
        if (protocol != nullptr) {
            // The fixed limit matters beside the count: a seventh robot axis would land on 67, the
            // cell of the first external axis.
            for (int k = 0; k < 6 && k < protocol->GetRobotAxisCount(); ++k) {
                table[61 + k] = Bit(Referenced([&] { return protocol->GetRobotAxis(static_cast<unsigned>(k)); }));
            }
            for (int k = 0; k < 3 && k < protocol->GetToolAxisCount(); ++k) {
                table[70 + k] = Bit(Referenced([&] { return protocol->GetToolAxis(static_cast<unsigned>(k)); }));
            }
            for (int k = 0; k < 3 && k < protocol->GetExternalAxisCount(); ++k) {
                table[67 + k] = Bit(Referenced([&] { return protocol->GetExternalAxis(static_cast<unsigned>(k)); }));
            }
        }
        return 73;
    }
    if (address >= 200 && address < 300) {
        // Filled whole even when the request starts in the middle, since the walk goes on at 300.
        // The signal count must not exceed 100, or the loop would run into the outputs.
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

void ModbusServer::OnWriteCoils(unsigned short address, int count)
{
    if (!m_RobotMaster || count < 1) {
        return;
    }
    // One past the last coil of the request, cut to the table. The block branches of WriteCoil
    // need it, because they act on several coils in one step and must leave alone those the
    // request did not write.
    int const end = std::min(static_cast<int>(address) + count, COIL_COUNT);
    try {
        Walk(address, count, COIL_COUNT, "writing coil", [&](int a) { return WriteCoil(a, end); });
    } catch (std::exception const& e) {
        LogException("OnWriteCoils", address, count, e.what());
    }
    // Has to follow the walk, which still needs the old levels to find edges. It also runs after
    // an exception, so the levels count as seen even if their commands were not carried out.
    for (int a = address; a < end; ++a) {
        m_LastCoils[static_cast<std::size_t>(a)] = m_Mapping->tab_bits[a];
    }
}

int ModbusServer::WriteCoil(int address, int end)
{
    RobotOperations& robot = *m_RobotMaster;
    Hardware::HardwareProtocol* const protocol = robot.Protocol();
    unsigned char const* const coils = m_Mapping->tab_bits;
    // One step covers the three Cartesian moves and tests the coil at which the request enters the
    // group, so it starts at most one of them.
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
        // Follows the level, not the edge: 0 switches the mode off, and a repeated 1 asks for it
        // again.
        bool const on = coils[111] != 0;
        Log::addInfo(on ? "Modbus: Zero torque mode requested" : "Modbus: Disabling zero torque mode requested");
        robot.SetZeroTorqueMode(on);
        return 112;
    }
    if (address >= 200 && address < 300) {
        // Signals follow the level too. A write of 10 coils from 295 sets signals 95 to 99 here;
        // the walk then goes on at 300 and the next branch sets outputs 0 to 4.
        for (int a = address; a < std::min(end, 300); ++a) {
            robot.SetGlobalSignal(a - 200, coils[a] != 0);
        }
        return 300;
    }
    if (address >= 300 && address < 364) {
        for (int a = address; a < std::min(end, 364); ++a) {
            robot.SetManualDOut(a - 300, coils[a] != 0);
        }
        return 364;
    }
    // From here on only a rising edge counts, so a client that keeps writing 1 does not repeat the
    // command.
    if (!CoilRisingEdge(address)) {
        return address + 1;
    }
    switch (address) {
    case 51:
        Log::addInfo("Modbus: Shutdown requested");
        if (m_ShutdownSystem) {
            m_ShutdownSystem(true);
        }
        break;
    case 52:
        Log::addInfo("Modbus: Reset requested");
        robot.Reset();
        break;
    case 53:
        // This coil toggles, and the direction comes from the motors' present state, not from the
        // written level. Enabling is preceded by a reset.
        if (protocol != nullptr && protocol->IsMotorsEnabled()) {
            Log::addInfo("Modbus: Disable motors requested");
            robot.EnableMotors(false);
        } else {
            Log::addInfo("Modbus: Reset+Enable motors requested");
            robot.Reset();
            robot.EnableMotors(true);
        }
        break;
    case 60:
        Log::addInfo("Modbus: Reference all joints requested");
        robot.ReferenceAllJoints(true);
        break;
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
        Log::instance().addInternal(Logging::INFO, "Modbus: Reference joint %d requested", address - 60);
        // The log counts joints from 1, the call from 0: coil 63 is logged as joint 3 and passes
        // index 2.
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
        // The count is checked before the axis is fetched. Coil 71 gives n = 2, needs at least two
        // tool axes and takes index 1.
        if (protocol != nullptr && protocol->GetToolAxisCount() >= n) {
            Log::instance().addInternal(Logging::INFO, "Modbus: Reference joint T%d requested", n);
            robot.ReferenceJoint(protocol->GetToolAxis(static_cast<unsigned>(n - 1)), "");
        }
        break;
    }
    case 73:
        Log::addInfo("Modbus: Set-to-zero requested");
        robot.ResetAllJointsToZero();
        break;
    case 74:
        Log::addInfo("Modbus: Reference all joints with referencing programm requested");
        robot.ReferenceAllWithProgram();
        break;
    case 122:
        Log::addInfo("Modbus: Start program requested");
        robot.StartProgram();
        break;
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
        // Saved only when the program was really unloaded; the logic program below is followed by
        // a save in any case.
        if (robot.DeleteProgram() == Motion::IpoResult::Ok) {
            SaveProject();
        }
        break;
    case 136:
        Log::addInfo("Modbus: Unload logic program requested");
        robot.DeleteLogicProgram();
        SaveProject();
        break;
    default:
        break;
    }
    return address + 1;
}

void ModbusServer::DirectMove(int coil)
{
    unsigned short const* const r = m_Mapping->tab_registers;
    // Values are register pairs in hundredths: a pair holding 12345 means 123.45. Addresses and
    // scale match those at which the input registers show the current position, so a client can
    // read a pose and send it back.
    auto const value = [r](int address) { return static_cast<float>(GetPair(r, address)) * 0.01F; };
    DataTypes::Vector3 const position{value(130), value(132), value(134)};
    DataTypes::Vector3 const orientation{value(136), value(138), value(140)};
    std::array<float, 3> const external{value(154), value(156), value(158)};
    std::array<float, 9> joints{};
    for (int j = 0; j < 6; ++j) {
        joints[static_cast<std::size_t>(j)] = value(142 + 2 * j);
    }
    // The external axes go into the move twice, on their own and as joints 6 to 8 behind the six
    // robot joints. All targets are filled whatever the kind of move.
    std::copy(external.begin(), external.end(), joints.begin() + 6);
    using Kind = RobotOperations::DirectMove::Kind;
    RobotOperations::DirectMove move;
    move.position = position;
    move.orientation = orientation;
    move.external = external;
    move.joints = joints;
    // A single register in tenths: 255 means 25.5.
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
    m_RobotMaster->MoveTo(move);
}

} // namespace Corvane::Modbus
