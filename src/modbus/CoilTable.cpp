/*
 * Translates between Modbus bit addresses and the robot: reads turn the snapshot, the robot's view
 * and the program browser into table entries, writes turn coils into steps for m_Steps. ReadBit
 * and WriteCoil each handle the entry or block at one address and return where to go on, so a
 * caller can walk a request's range with them. WriteCoil has no robot at hand; it decides from the
 * coils what is wanted and leaves the operation to a queued step. Command coils act on a change
 * from 0 to 1 against the coils kept by Remember, which must therefore run after WriteCoil has
 * seen the range.
 */
#include "modbus/CoilTable.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "modbus/RegisterEncoding.h"
#include "modbus/RobotRequests.h"
#include "robotmaster/ProgramBrowser.h"

namespace Corvane::Modbus {

namespace {

// One coil per error bit, 21 to 30; the range test and the returned address in ReadBit have to
// agree with this count.
constexpr int ERROR_BITS = 10;

// The kinematic states shown at coils 37 to 44.
int KinematicStateBit(int state)
{
    // States 30 to 35 share coil 43, so state 32 gives 43. A state without a coil, such as 50,
    // gives -1 and the caller then sets none of the eight.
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

CoilTable::CoilTable(RobotSnapshot const& snapshot, WriteSteps& steps) : m_Snapshot(snapshot), m_Steps(steps) {}

// The size given here bounds the edge detection: before the first call the vector is empty and no
// command coil can fire. After it, a coil written as 1 counts as a rising edge again.
void CoilTable::Clear(int coilCount) { m_LastCoils.assign(static_cast<std::size_t>(coilCount), 0); }

bool CoilTable::CoilChanged(unsigned char const* coils, int address) const
{
    // The range test comes first so that neither array is indexed with an address outside the
    // remembered coils; such an address counts as unchanged.
    return address >= 0 && address < static_cast<int>(m_LastCoils.size()) &&
        coils[address] != m_LastCoils[static_cast<std::size_t>(address)];
}

bool CoilTable::CoilRisingEdge(unsigned char const* coils, int address) const
{
    // Writing 1 over a remembered 1 is no edge, so a client has to write 0 before the same command
    // can be triggered again.
    return CoilChanged(coils, address) && coils[address] != 0;
}

void CoilTable::Remember(unsigned char const* coils, int first, int end)
{
    // There is no range test here: first to end - 1 must lie within the size passed to Clear. Run
    // before WriteCoil, this would make old and new coils equal and hide the edges.
    for (int a = first; a < end; ++a) {
        m_LastCoils[static_cast<std::size_t>(a)] = coils[a];
    }
}

// Single flags return the next address, while blocks are filled whole, even from an address in
// their middle, and return the block's end. An address without a meaning leaves its entry
// untouched. The table must be large enough for the whole block, not just for the requested entry.
int CoilTable::ReadBit(RobotOperations& robot, ProcessHooks const& hooks, unsigned char* table, int address)
{
    DataTypes::RobotState const& state = m_Snapshot.State();
    RobotStatus const& status = m_Snapshot.Status();
    LiveSnapshot const& live = m_Snapshot.Live();
    switch (address) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 14: {
        ModuleCounts const& counts = live.modules;
        // The order of this list is the coil order from 10 on: address 12 picks index 2, the tool
        // modules.
        int const present[] = {counts.robot, counts.external, counts.tool, counts.platform, counts.digitalIO};
        table[address] = Bit(present[address - 10] > 0);
        return address + 1;
    }
    case 50:
        table[50] = Bit(robot.View()->hardwareProtocol && status.busConnected);
        return 51;
    case 53:
        table[53] = Bit(status.motorsEnabled);
        return 54;
    case 54:
        table[54] = Bit(live.operationMode == OperationMode::Normal);
        return 55;
    case 60:
        table[60] = Bit(m_Snapshot.AllReferenced());
        return 61;
    case 110:
        table[110] = Bit(robot.View()->zeroTorqueAllowed);
        return 111;
    case 111:
        table[111] = Bit(status.zeroTorque);
        return 112;
    case 112:
        table[112] = Bit(status.moving);
        return 113;
    case 120:
        table[120] = Bit(status.main.programCount > 0);
        return 121;
    case 121:
        table[121] = Bit(status.logic.programCount > 0);
        return 122;
    case 122:
    case 123:
    case 124: {
        // At most one of the three coils is 1; in a run state other than these three they all read
        // 0.
        Programs::IPO::RunState const run = status.main.runState;
        table[address] =
            Bit((address == 122 && run == Programs::IPO::RUNNING) || (address == 123 && run == Programs::IPO::PAUSED) ||
                (address == 124 && run == Programs::IPO::STOPPED));
        return address + 1;
    }
    case 132:
        table[132] = Bit(hooks.browser != nullptr && hooks.browser->SelectedIsFile());
        return 133;
    default:
        break;
    }
    if (address >= 20 && address <= 30) {
        // Coil 20 is the inverse summary of the error coils. Combined bits 0b101 give coil 20 = 0
        // and coils 21 and 23 = 1.
        std::uint32_t const combined = m_Snapshot.CombinedErrorBits();
        table[20] = Bit(combined == 0);
        for (int b = 0; b < ERROR_BITS; ++b) {
            table[21 + b] = Bit(((combined >> b) & 1U) != 0);
        }
        return 31;
    }
    if (address >= 37 && address <= 44) {
        // The coil of the previous state may still be set from an earlier read, so all eight are
        // cleared before the one for the present state is set.
        std::memset(table + 37, 0, 8);
        int const bit = KinematicStateBit(state.kinematicState);
        if (bit >= 0) {
            table[bit] = 1;
        }
        return 45;
    }
    if (address >= 61 && address <= 72) {
        using Kind = RobotSnapshot::AxisKind;
        // Coils 61 to 66 are the robot axes, 67 to 69 the external ones and 70 to 72 those of the
        // tool; the second loop fills the last two groups together.
        for (unsigned k = 0; k < 6; ++k) {
            table[61 + k] = Bit(m_Snapshot.AxisReferenced(Kind::Robot, k));
        }
        for (unsigned k = 0; k < 3; ++k) {
            table[70 + k] = Bit(m_Snapshot.AxisReferenced(Kind::Tool, k));
            table[67 + k] = Bit(m_Snapshot.AxisReferenced(Kind::External, k));
        }
        return 73;
    }
    if (address >= 200 && address < 300) {
        for (int n = 0; n < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT; ++n) {
            table[200 + n] = Bit(state.globalSignals[n]);
        }
        return 300;
    }
    if (address >= 300 && address < 364) {
        for (int n = 0; n < DataTypes::RobotState::DIGITAL_IO_COUNT; ++n) {
            table[300 + n] = Bit(state.digitalOutputs[n]);
        }
        return 364;
    }
    if (address >= 364 && address < 428) {
        for (int n = 0; n < DataTypes::RobotState::DIGITAL_IO_COUNT; ++n) {
            table[364 + n] = Bit(state.digitalInputs[n]);
        }
        return 428;
    }
    return address + 1;
}

int CoilTable::WriteCoil(unsigned char const* coils, unsigned short const* registers, int address, int end)
{
    if (address >= 100 && address <= 102) {
        // Only the coil at the given address is tested, and the return value steps over the rest
        // of its group. The target registers are read now, not when the step runs.
        if (CoilRisingEdge(coils, address)) {
            DirectMove(registers, address);
        }
        return 103;
    }
    if (address >= 103 && address <= 104) {
        if (CoilRisingEdge(coils, address)) {
            DirectMove(registers, address);
        }
        return 105;
    }
    if (address == 111) {
        // This coil acts by its level, not its edge: 1 requests the mode and 0 ends it, even when
        // the coil was already so. The step captures the bool and does not depend on the coil
        // array later.
        bool const on = coils[111] != 0;
        m_Steps.LaterAnswered([on](RobotOperations& robot, ProcessHooks const&) {
            Log::addInfo(on ? "Modbus: Zero torque mode requested" : "Modbus: Disabling zero torque mode requested");
            return RobotRequests::Run(robot, Commands::SetZeroTorqueMode{on});
        });
        m_Steps.AwaitPublication();
        return 112;
    }
    if (address >= 200 && address < 364) {
        // Signals (200 to 299) and outputs (300 to 363) share this code but not one pass. For
        // coils 290 to 309, the first call covers signals 90 to 99 and returns 300; the next, with
        // first = 0, covers outputs 0 to 9. Unchanged coils are sent too.
        bool const signals = address < 300;
        int const last = std::min(end, signals ? 300 : 364);
        int const first = address - (signals ? 200 : 300);
        std::vector<RobotCommand> commands;
        for (int a = address; a < last; ++a) {
            int const n = first + (a - address);
            bool const value = coils[a] != 0;
            commands.push_back(signals ? RobotCommand(Commands::SetGlobalSignal{n, value})
                                       : RobotCommand(Commands::SetManualDOut{n, value}));
        }
        // The whole range goes into one step, which owns its commands because the vector is moved
        // into it.
        m_Steps.LaterAnswered([commands = std::move(commands)](RobotOperations& robot, ProcessHooks const&) {
            return RobotRequests::RunAll(robot, commands);
        });
        m_Steps.AwaitPublication();
        return signals ? 300 : 364;
    }
    // The edge has to be judged here, while m_LastCoils still holds the previous write; the step
    // carries only the address.
    if (!CoilRisingEdge(coils, address)) {
        return address + 1;
    }
    m_Steps.LaterAnswered(
        [address](RobotOperations& robot, ProcessHooks const& hooks) { return CommandCoil(robot, hooks, address); });
    if (ChangesPublication(address)) {
        m_Steps.AwaitPublication();
    }
    return address + 1;
}

bool CoilTable::ChangesPublication(int address)
{
    // Coil 111, the global signals and the digital outputs are not listed because WriteCoil
    // returns for them earlier and requests the wait itself.
    switch (address) {
    case 53:  // the motors
    case 122: // start, pause, stop
    case 123:
    case 124:
    case 135: // the programs unloaded
    case 136:
        return true;
    default:
        return false;
    }
}

int CoilTable::CommandCoil(RobotOperations& robot, ProcessHooks const& hooks, int address)
{
    // Cases that leave the switch by break answer 0, also when there is no browser or the coil has
    // no command.
    switch (address) {
    case 51:
        Log::addInfo("Modbus: Shutdown requested");
        hooks.ShutdownSystem();
        break;
    case 52:
        Log::addInfo("Modbus: Reset requested");
        return RobotRequests::Run(robot, Commands::Reset{});
    case 53:
        // Coil 53 toggles: the motor state at the time the step runs decides, not the one at the
        // time of the write. Switching on includes a reset.
        if (robot.Status().motorsEnabled) {
            Log::addInfo("Modbus: Disable motors requested");
            return RobotRequests::Run(robot, Commands::EnableMotors{false});
        }
        Log::addInfo("Modbus: Reset+Enable motors requested");
        return RobotRequests::Run(robot, Commands::ResetAndEnable{});
    case 60:
        Log::addInfo("Modbus: Reference all joints requested");
        return RobotRequests::Run(robot, Commands::ReferenceAll{true});
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
        // The log counts joints from 1, the command from 0: coil 63 is logged as joint 3 and sent
        // as index 2. The command's first value selects the group: 0 robot, 1 external, 2 tool.
        Log::instance().addInternal(Logging::INFO, "Modbus: Reference joint %d requested", address - 60);
        return RobotRequests::Run(robot, Commands::ReferenceJoint{0, static_cast<unsigned>(address - 61)});
    case 67:
    case 68:
    case 69:
        Log::instance().addInternal(Logging::INFO, "Modbus: Reference joint E%d requested", address - 66);
        return RobotRequests::Run(robot, Commands::ReferenceJoint{1, static_cast<unsigned>(address - 67)});
    case 70:
    case 71:
    case 72: {
        int const n = address - 69;
        // Coil 71 gives n = 2 and needs at least two tool modules; with fewer, nothing is
        // requested and the reply is 0.
        if (robot.Live()->modules.tool >= n) {
            Log::instance().addInternal(Logging::INFO, "Modbus: Reference joint T%d requested", n);
            return RobotRequests::Run(robot, Commands::ReferenceJoint{2, static_cast<unsigned>(n - 1)});
        }
        break;
    }
    case 73:
        Log::addInfo("Modbus: Set-to-zero requested");
        return RobotRequests::Run(robot, Commands::SetJointsToZero{});
    case 74:
        Log::addInfo("Modbus: Reference all joints with referencing programm requested");
        return RobotRequests::Run(robot, Commands::RunReferencingProgram{});
    case 122:
        return RobotRequests::StartProgram(robot);
    case 123:
        Log::addInfo("Modbus: Pause program");
        return RobotRequests::Run(robot, Commands::PauseProgram{Programs::IPO::MODBUS});
    case 124:
        Log::addInfo("Modbus: Stop program requested");
        return RobotRequests::Run(robot, Commands::StopProgram{Programs::IPO::MODBUS});
    case 130:
        if (hooks.browser != nullptr) {
            hooks.browser->Next();
        }
        break;
    case 131:
        if (hooks.browser != nullptr) {
            hooks.browser->Previous();
        }
        break;
    case 133:
        // A load the robot refuses is answered with its exception code.
        if (hooks.browser != nullptr) {
            return RobotRequests::ExceptionCode(hooks.browser->OpenSelected(robot).result);
        }
        break;
    case 134:
        if (hooks.browser != nullptr) {
            hooks.browser->GotoBaseDirectory();
        }
        break;
    case 135:
        Log::addInfo("Modbus: Unload robot program requested");
        if (int const code = RobotRequests::Run(robot, Commands::DeleteProgram{}); code != 0) {
            // Refused while the program moves the robot, busy while a load
            // is under way: nothing to save.
            return code;
        }
        RobotRequests::SaveProject(hooks);
        break;
    case 136:
        Log::addInfo("Modbus: Unload logic program requested");
        // The exception returns before the save, so the project is saved only after an accepted
        // unload.
        if (int const exception = RobotRequests::Run(robot, Commands::DeleteLogicProgram{}); exception != 0) {
            return exception;
        }
        RobotRequests::SaveProject(hooks);
        break;
    default:
        break;
    }
    return 0;
}

void CoilTable::DirectMove(unsigned short const* registers, int coil)
{
    unsigned short const* const r = registers;
    // Each value takes two registers, hence the addresses in steps of 2, and is held in
    // hundredths: a pair value of 12345 becomes 123.45.
    auto const value = [r](int address) { return static_cast<float>(RegisterEncoding::GetPair(r, address)) * 0.01F; };
    DataTypes::Vector3 const position{value(130), value(132), value(134)};
    DataTypes::Vector3 const orientation{value(136), value(138), value(140)};
    std::array<float, 3> const external{value(154), value(156), value(158)};
    std::array<float, 9> joints{};
    for (int j = 0; j < 6; ++j) {
        // Joint index 2 is read from register 146. The external axes follow the six robot joints
        // at indexes 6 to 8, so they are in the move twice, in joints and in external.
        joints[static_cast<std::size_t>(j)] = value(142 + 2 * j);
    }
    std::copy(external.begin(), external.end(), joints.begin() + 6);
    using Kind = RobotOperations::DirectMove::Kind;
    RobotOperations::DirectMove move;
    move.position = position;
    move.orientation = orientation;
    move.external = external;
    move.joints = joints;
    // The velocity is a single unsigned register in tenths: 255 becomes 25.5.
    move.velocity = static_cast<float>(r[180]) * 0.1F;
    // The fields above are filled the same way for every kind; the coil only selects the kind.
    // Another coil queues no step.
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
    m_Steps.LaterAnswered([move](RobotOperations& robot, ProcessHooks const&) {
        return RobotRequests::ExceptionCode(robot.Submit(move));
    });
}

} // namespace Corvane::Modbus
