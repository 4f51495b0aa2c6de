/*
 * Serves the holding registers entry by entry, where one entry may span several registers. Reads
 * encode the snapshot, the program browser, the program names or the exchange variables into the
 * registers. Writes decode the registers at once but only queue steps in WriteSteps, which later
 * run with the robot and return the code the request is answered with. Entries that are read back
 * from published state also ask the reply to await a publication. Both directions return the next
 * address, so a grouped entry is handled once and not once per register.
 */
#include "modbus/HoldingRegisterTable.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "modbus/RegisterEncoding.h"
#include "modbus/RobotRequests.h"
#include "robotmaster/ProgramBrowser.h"

namespace Corvane::Modbus {

// Keeps references to all four objects, so they must outlive the table.
HoldingRegisterTable::HoldingRegisterTable(RobotSnapshot const& snapshot, ExchangeVariables& variables,
                                           ExternalAxisVelocities& velocities, WriteSteps& steps)
    : m_Snapshot(snapshot), m_Variables(variables), m_Velocities(velocities), m_Steps(steps)
{
}

// An address without an entry here, such as 189 or the move velocity at 180, leaves its register
// as it stands and moves on by one.
int HoldingRegisterTable::ReadHoldingRegister(RobotOperations& robot, ProcessHooks const& hooks, unsigned short* registers,
                                              int address)
{
    unsigned short* const r = registers;
    DataTypes::RobotState const& state = m_Snapshot.State();
    RobotStatus const& status = m_Snapshot.Status();
    RobotStatus::Interpreter const& main = status.main;
    switch (address) {
    case 187:
        // Percent x100: an override of 75.5 reads as 7550.
        r[187] = RegisterEncoding::ScaledU16(status.overridePercent, 100.0);
        return 188;
    case 188:
        r[188] = RegisterEncoding::FromMotionType(status.motionMode);
        return 189;
    case 260:
        r[260] = RegisterEncoding::FromRunState(main.runState);
        return 261;
    case 261:
        r[261] = RegisterEncoding::FromReplayMode(main.replayMode);
        return 262;
    case 332:
        r[332] = RegisterEncoding::Low16(hooks.browser != nullptr ? hooks.browser->Selected() : 0);
        return 333;
    default:
        break;
    }
    // The external axes follow the six robot axes in the joint arrays, at index 6 to 8. What is
    // shown is also stored in m_Velocities, so a later write that covers one axis takes the others
    // from there.
    if (address >= 181 && address < 187) {
        // The external axes' velocities as the cycle published them.
        for (std::size_t k = 0; k < 3; ++k) {
            std::int32_t const value = RegisterEncoding::Scaled(state.jointSetPointVelocities[6 + k], 10.0);
            RegisterEncoding::PutPair(r, 181 + 2 * static_cast<int>(k), value);
            m_Velocities.Store(k, value);
        }
        return 187;
    }
    if (address >= 200 && address < 207) {
        RegisterEncoding::PutBitGroup(r, 200, 7, state.globalSignals, DataTypes::RobotState::GLOBAL_SIGNAL_COUNT);
        return 207;
    }
    if (address >= 207 && address < 211) {
        RegisterEncoding::PutBitGroup(r, 207, 4, state.digitalOutputs, DataTypes::RobotState::DIGITAL_IO_COUNT);
        return 211;
    }
    if (address >= 267 && address < 299) {
        RegisterEncoding::StringToRegisters(robot.ProgramFiles(RobotStatus::Which::Main)->Name(0), r + 267,
                                            RegisterEncoding::STRING_REGISTERS);
        return 299;
    }
    if (address >= 299 && address < 331) {
        RegisterEncoding::StringToRegisters(robot.ProgramFiles(RobotStatus::Which::Logic)->Name(0), r + 299,
                                            RegisterEncoding::STRING_REGISTERS);
        return 331;
    }
    if (address >= ExchangeVariables::NUMBER_FIRST && address < ExchangeVariables::POSITION_END) {
        return m_Variables.Fill(robot, ExchangeVariables::Set::FromThePlc, r, address);
    }
    return address + 1;
}

// The steps capture the decoded value by copy, because they run after this call and must not
// depend on what the registers hold by then.
int HoldingRegisterTable::WriteHoldingRegister(unsigned short* registers, int address, int first, int end)
{
    unsigned short const* const r = registers;
    unsigned short const value = r[address];
    switch (address) {
    case 187:
        m_Steps.LaterAnswered([value](RobotOperations& robot, ProcessHooks const& hooks) {
            // A PLC's change of 0.1 % or less is none.
            CommandResult const result =
                robot.Submit(Commands::SetOverride{static_cast<float>(value) / 100.0F, 0.1F, "Modbus"});
            // The project is saved only after a real change, so a PLC that keeps writing the same
            // override does not cause a save each time.
            if (result.Succeeded() && !result.ChangedNothing()) {
                RobotRequests::SaveProject(hooks);
            }
            return RobotRequests::ExceptionCode(result);
        });
        // Read back from the published status: the reply waits for it.
        m_Steps.AwaitPublication();
        return 188;
    case 188:
        m_Steps.LaterAnswered([value](RobotOperations& robot, ProcessHooks const&) {
            return RobotRequests::Run(robot, Commands::SetMotionMode{RegisterEncoding::ToMotionType(value)});
        });
        m_Steps.AwaitPublication();
        return 189;
    case 260:
        m_Steps.LaterAnswered([value](RobotOperations& robot, ProcessHooks const&) {
            switch (RegisterEncoding::ToRunState(value)) {
            case Programs::IPO::RUNNING:
                return RobotRequests::StartProgram(robot);
            case Programs::IPO::PAUSED:
                Log::addInfo("Modbus: Pause program requested");
                return RobotRequests::Run(robot, Commands::PauseProgram{Programs::IPO::MODBUS});
            // Leaves the switch for the stop request below, which is therefore also what a run
            // state matching none of the cases gets.
            case Programs::IPO::STOPPED:
                break;
            }
            Log::addInfo("Modbus: Stop program requested");
            return RobotRequests::Run(robot, Commands::StopProgram{Programs::IPO::MODBUS});
        });
        m_Steps.AwaitPublication();
        return 261;
    case 261:
        m_Steps.LaterAnswered([value](RobotOperations& robot, ProcessHooks const& hooks) {
            // The mode the PLC reads (the published one): a change its own
            // earlier write made was published before that write's reply.
            Programs::IPO::ReplayMode const mode = RegisterEncoding::ToReplayMode(value);
            // Writing the mode that is already set succeeds with 0, without a command, a log entry
            // or a save.
            if (mode == robot.Status().main.replayMode) {
                return 0;
            }
            Log::instance().addInternal(Logging::INFO, "Modbus: Replaymode '%s' requested",
                                        std::string(RegisterEncoding::ReplayModeToString(mode)));
            int const code = RobotRequests::Run(robot, Commands::SetReplayMode{mode});
            if (code == 0) {
                RobotRequests::SaveProject(hooks);
            }
            return code;
        });
        m_Steps.AwaitPublication();
        return 262;
    case 332:
        // This step has no result to answer with, and without a browser it does nothing. It needs
        // no wait for a publication, since reading register 332 asks the browser itself and not
        // the snapshot.
        m_Steps.Later([value](RobotOperations&, ProcessHooks const& hooks) {
            if (hooks.browser != nullptr) {
                hooks.browser->Select(value);
            }
        });
        return 333;
    default:
        break;
    }
    // The three axes go to the robot in one command, so the whole group is handled here. The
    // request's range is passed on because axes outside it need other treatment.
    if (address >= 181 && address < 187) {
        WriteVelocities(registers, first, end);
        return 187;
    }
    if (address >= 200 && address < 207) {
        int const group = address - 200;
        std::vector<RobotCommand> commands;
        // Bit b of register 200 + group is signal 16 * group + b: bit 3 of register 201 is signal
        // 19. Bits beyond the last global signal are dropped.
        for (int b = 0; b < 16; ++b) {
            int const signal = 16 * group + b;
            if (signal < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT) {
                commands.push_back(Commands::SetGlobalSignal{signal, ((value >> b) & 1U) != 0});
            }
        }
        m_Steps.LaterAnswered([commands = std::move(commands)](RobotOperations& robot, ProcessHooks const&) {
            return RobotRequests::RunAll(robot, commands);
        });
        m_Steps.AwaitPublication();
        // Advances by one register, unlike the read, which fills the whole group: each written
        // register becomes a step of its own.
        return address + 1;
    }
    if (address >= 207 && address < 211) {
        int const group = address - 207;
        std::vector<RobotCommand> commands;
        // Each of the 16 bits becomes a command, changed or not. Bit 0 of register 208 is output
        // 16, and bit 15 of register 210 is output 63.
        for (int b = 0; b < 16; ++b) {
            commands.push_back(Commands::SetManualDOut{16 * group + b, ((value >> b) & 1U) != 0});
        }
        m_Steps.LaterAnswered([commands = std::move(commands)](RobotOperations& robot, ProcessHooks const&) {
            return RobotRequests::RunAll(robot, commands);
        });
        m_Steps.AwaitPublication();
        return address + 1;
    }
    // The name is decoded from all 32 registers, including those the request did not write, and
    // loaded once, whichever register of the field comes first.
    if (address >= 267 && address < 299) {
        LoadProgram(r, false);
        return 299;
    }
    if (address >= 299 && address < 331) {
        LoadProgram(r, true);
        return 331;
    }
    if (address >= ExchangeVariables::NUMBER_FIRST && address < ExchangeVariables::POSITION_END) {
        return m_Variables.Take(r, address, m_Steps);
    }
    return address + 1;
}

void HoldingRegisterTable::WriteVelocities(unsigned short* registers, int first, int end)
{
    unsigned short* const r = registers;
    std::array<float, 3> e{};
    for (std::size_t k = 0; k < 3; ++k) {
        int const low = 181 + 2 * static_cast<int>(k);
        // True when the request's range touches either half of the pair. A write of register 183
        // alone (first 183, end 184) matches the pair at 183 but not those at 181 and 185. A half
        // that was not written is taken as the register holds it.
        bool const written = first <= low + 1 && low < end;
        std::int32_t value = 0;
        if (written) {
            value = RegisterEncoding::GetPair(r, low);
            // From here on ExternalAxisVelocities::Get can hand the value to the control cycle
            // while live, before the queued command has run.
            m_Velocities.Store(k, value);
        } else {
            // Not in this request: what the robot master last left there.
            value = m_Velocities.Load(k);
            // Puts the value into the registers as well, so that they agree with the command sent
            // for all three axes.
            RegisterEncoding::PutPair(r, low, value);
        }
        // The registers hold x10: 25 becomes 2.5.
        e[k] = static_cast<float>(value) / 10.0F;
    }
    // Answered as every other command: a refusal (the motors off, the
    // program running) or a command the cycle did not take gets its
    // exception and ends the request's later writes. The registers keep the
    // velocities either way. A PLC writes them at its own rate, so a
    // refusal is logged once for each run of refused writes.
    m_Steps.LaterAnswered([e, reported = m_VelocitiesRefused](RobotOperations& robot, ProcessHooks const&) {
        CommandResult const result = robot.Submit(Commands::SetVelocities{e});
        // A success clears the flag, so the next refusal is logged again. Exchange sets the flag
        // and returns its old value, so in a run of refusals only the first finds it false. The
        // step holds a share of the flag and does not depend on the table's lifetime.
        if (result.Succeeded()) {
            reported->store(false);
        } else if (!reported->exchange(true)) {
            Log::instance().addInternal(Logging::WARN, "Modbus: External axis velocities refused: %s", result.reason());
        }
        return RobotRequests::ExceptionCode(result);
    });
}

// Queues loading the main or the logic program named in the registers. The name is decoded now and
// moved into the step; whether the file exists is checked when the step runs.
void HoldingRegisterTable::LoadProgram(unsigned short const* registers, bool logic)
{
    int const first = logic ? 299 : 267;
    std::string name = RegisterEncoding::StringFromRegisters(registers + first, RegisterEncoding::STRING_REGISTERS);
    // Answered with what became of the load or the unload; saved only once
    // it was taken.
    m_Steps.LaterAnswered([logic, name = std::move(name)](RobotOperations& robot, ProcessHooks const& hooks) {
        // An empty name neither loads nor unloads anything. The project is saved and the write is
        // answered as a success.
        if (name.empty()) {
            RobotRequests::SaveProject(hooks);
            return 0;
        }
        // Only a regular file below the program directory is loaded.
        bool const exists = static_cast<bool>(
            Foundation::ResolveInside(robot.View()->dataDirectory / "Programs", name, Foundation::PathKind::RegularFile));
        int code = 0;
        if (exists) {
            Log::instance().addInternal(Logging::INFO,
                                        logic ? "Modbus: Loading logic program '%s' requested"
                                              : "Modbus: Loading motion program '%s' requested",
                                        name);
            code = RobotRequests::Run(robot, Commands::LoadProgram{name, logic});
        } else {
            Log::instance().addInternal(
                Logging::INFO,
                logic ? "Modbus: Logic program file '%s' requested but does not exist, clearing loaded program"
                      : "Modbus: Robot program file '%s' requested but does not exist, clearing loaded program",
                name);
            // A name that does not resolve to a file unloads the current program of that kind. The
            // answer is the unload's own result, so a PLC that sent an unknown name still gets a
            // normal reply when the unload succeeds.
            code = logic ? RobotRequests::Run(robot, Commands::DeleteLogicProgram{})
                         : RobotRequests::Run(robot, Commands::DeleteProgram{});
        }
        if (code == 0) {
            RobotRequests::SaveProject(hooks);
        }
        return code;
    });
    // The program count and the commands come with the publication.
    m_Steps.AwaitPublication();
}

} // namespace Corvane::Modbus
