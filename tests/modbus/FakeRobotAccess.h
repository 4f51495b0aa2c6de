/*
 * Stands in for the robot so that register map tests need no controller: queries are answered from
 * fixed values or from public fields that a test sets beforehand. Commands go through Record,
 * which appends one line of text to calls, so a test can check what was asked and in which order.
 * The answers to commands come from fields too, and a refused command is recorded like an accepted
 * one. Variable writes hand out rising tickets, which the later wait compares with the last one
 * issued.
 */
#pragma once

// A robot as the Modbus register map sees it, answering from public fields;
// every command is recorded as one text (not safe to call from two threads).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbus/RobotAccess.h"

namespace Corvane::Test {

using IPO = Programs::IPO;

// Answers from public fields; every command is recorded as one text.
class FakeRobotAccess : public Modbus::RobotAccess {
public:
    DataTypes::RobotState Snapshot() const override
    {
        // Counted so that a test can tell how often the whole state was fetched.
        ++snapshots;
        return state;
    }
    std::uint64_t PublishedStateCount() const override { return published; }
    // Each number gets its own answer, for example 103 for variable 3, so a mixed-up index shows
    // in the result.
    int SystemVariable(int n) const override { return 100 + n; }
    int OperationMode() const override { return operationMode; }
    // An empty display text means there is no message: the result is false and the caller's text
    // is emptied as well.
    bool DisplayMessage(std::string& text) const override
    {
        text = display;
        return !display.empty();
    }
    int CycleTimeMS() const override { return 4; }
    // Both figures are written even when hasTimer is false, so a caller must go by the result and
    // not by the values.
    bool CycleFigures(double& longestMs, double& frequencyHz) const override
    {
        longestMs = 4.5;
        frequencyHz = 250.0;
        return hasTimer;
    }
    float CycleLoad() const override { return 0.125F; }

    bool HasHardware() const override { return hardware; }
    // The kind's enumeration value is the index into counts. A value past the five entries throws
    // std::out_of_range, but without hardware the answer is 0 before any lookup.
    int ModuleCount(Module kind) const override { return hardware ? counts.at(static_cast<std::size_t>(kind)) : 0; }
    double SupplyVoltage() const override { return supply; }
    void ReadErrorWords(ErrorWords& words) const override
    {
        ++moduleReads;
        words = errorWords;
    }
    std::uint32_t CombinedErrorBits() const override { return combinedErrors; }
    bool Connected() const override { return hardware; }
    bool MotorsEnabled() const override { return motorsEnabled; }
    bool AllReferenced() const override { return false; }
    // Exactly one axis is referenced, the external one with index 1, so a swapped kind or an index
    // off by one changes the answer. The hardware flag has no influence here.
    bool AxisReferenced(Module kind, int index) const override
    {
        return kind == Module::External && index == 1;
    }

    bool IsZeroTorqueAllowed() const override { return true; }
    bool IsZeroTorqueMode() const override { return false; }
    bool IsMoving() const override { return true; }
    float Override() const override { return 55.5F; }
    int GetMotionMode() const override { return 2; }
    // Three different values, one of them negative, reveal swapped axes and a lost sign.
    void GetVelocities(float& e1, float& e2, float& e3) const override
    {
        e1 = 1.5F;
        e2 = -2.0F;
        e3 = 0.0F;
    }
    CommandResult Submit(RobotCommand const& command) override
    {
        Record("Submit", CommandText(command));
        return submitResult;
    }
    CommandResult MoveTo(RobotOperations::DirectMove const& move) override
    {
        // Only these fields reach the text: the kind as a number, x, the orientation's z, the
        // first and seventh joints and the velocity. A difference in any other field of the move
        // stays invisible to a test.
        Record("MoveTo", static_cast<int>(move.kind), move.position.x, move.orientation.z, move.joints[0],
               move.joints[6], move.velocity);
        return moveResult;
    }

    bool IsMainProgramLoaded() override { return true; }
    bool IsLogicProgramLoaded() override { return false; }
    IPO::RunState MainRunState() const override { return runState; }
    IPO::ReplayMode MainReplayMode() const override { return IPO::REPEAT; }
    IPO::StopReason MainLastStopReason() const override { return IPO::MODBUS; }
    int MainProgramCount() override { return 3; }
    int MainActiveProgram() override { return 1; }
    int MainActiveProgramCommandCount() override { return 42; }
    int MainCurrentCommand() override { return 7; }
    std::string MainProgramFile() override { return "main.xml"; }
    std::string LogicProgramFile() override { return "logic.xml"; }
    bool ProgramFileExists(std::string const& name) override { return name == "main.xml"; }

    int ProgShowEntryCount() override { return 12; }
    int GetProgShowCnt() override { return 5; }
    void SetProgShowCnt(int index) override { Record("SetProgShowCnt", index); }
    void ProgShowCntIncrease() override { Record("ProgShowCntIncrease"); }
    void ProgShowCntDecrease() override { Record("ProgShowCntDecrease"); }
    std::string GetCurrentProgShowName() override { return "/programs/sub/pick.xml"; }
    std::string GetProgPath() override { return "/programs/sub"; }
    bool IsSelectedEntryAFile() override { return true; }
    void LoadCurrentDirectoryOrProgram() override { Record("LoadCurrentDirectoryOrProgram"); }
    void GotoBasedir() override { Record("GotoBasedir"); }

    double ReadNumber(Programs::VariableHandle& handle) const override
    {
        auto const found = numbers.find(handle.Name());
        if (found == numbers.end()) {
            // A variable that is not in numbers is reported by an exception, which lets a test
            // exercise the caller's handling of an undefined name.
            throw std::runtime_error("no variable " + handle.Name());
        }
        return found->second;
    }
    // Only the first joint depends on the name: 12.34 for "mb_pos_r2" and 0 for others. x and c
    // are the same for every name.
    Position ReadPosition(Programs::VariableHandle& handle) const override
    {
        Position p;
        p.joints[0] = handle.Name() == "mb_pos_r2" ? 12.34 : 0.0;
        p.x = -1.05;
        p.c = 180.0;
        return p;
    }
    // A queued write gets the next ticket, the first being 1. Any other result gives ticket 0 and
    // leaves the counter alone.
    RobotOperations::VariableWriteResult WriteVariable(RobotOperations::VariableWrite const& write,
                                                       std::uint64_t* ticket) override
    {
        *ticket = writeResult == RobotOperations::VariableWriteResult::Queued ? ++tickets : 0;
        std::ostringstream values;
        // A number uses only the first value; other kinds record 15 values, joined by commas
        // without spaces so that they stay one word of the text.
        int const used = write.kind == RobotOperations::VariableWrite::Kind::Number ? 1 : 15;
        for (int i = 0; i < used; ++i) {
            values << (i > 0 ? "," : "") << write.values[static_cast<std::size_t>(i)];
        }
        Record("WriteVariable", write.name, static_cast<int>(write.content), values.str());
        return writeResult;
    }
    // Does not wait: the timeout is ignored and applied is returned at once. The text says whether
    // the ticket is the one issued last, so expected texts need no ticket numbers.
    bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds) const override
    {
        // Record changes calls and is not const, while the interface makes this method const. The
        // cast is valid as long as the fake itself is not a const object.
        const_cast<FakeRobotAccess*>(this)->Record("WaitForVariableWrite", ticket == tickets ? "last" : "not the last");
        return applied;
    }
    void SetModbusVariablesEnabled(bool enabled) override { Record("SetModbusVariablesEnabled", enabled); }

    bool SaveProject() override
    {
        Record("SaveProject");
        return true;
    }
    void ShutdownSystem() override { Record("ShutdownSystem"); }

    // Puts a space before each argument, so SetProgShowCnt(5) becomes "SetProgShowCnt 5" and a
    // call without arguments is its bare name. Booleans appear as 1 or 0, and floating-point
    // numbers with the stream's default six significant digits.
    template <typename... Args> void Record(char const* what, Args const&... args)
    {
        std::ostringstream text;
        text << what;
        ((text << ' ' << args), ...);
        calls.push_back(text.str());
    }

    DataTypes::RobotState state;
    // The count of published states: `state` shows once it moves.
    std::uint64_t published = 1;
    // Mutable because the const queries count themselves.
    mutable int snapshots = 0;
    mutable int moduleReads = 0;
    // Decides HasHardware, Connected and ModuleCount together; supply voltage and error words are
    // answered regardless of it.
    bool hardware = true;
    bool hasTimer = true;
    bool motorsEnabled = false;
    // Indexed by the value of Module, so the order has to follow that enumeration.
    std::array<int, 5> counts{6, 2, 1, 0, 1};
    double supply = 48.0;
    ErrorWords errorWords{};
    std::uint32_t combinedErrors = 0;
    int operationMode = 1;
    std::string display;
    IPO::RunState runState = IPO::PAUSED;
    // What the robot answers a command and a direct move.
    CommandResult submitResult = CommandResult::Accepted();
    CommandResult moveResult = CommandResult::Accepted();
    // Atomic: a server test changes them between requests whose writes run
    // on other threads.
    std::atomic<RobotOperations::VariableWriteResult> writeResult{RobotOperations::VariableWriteResult::Queued};
    // The last ticket issued; 0 as long as no write was queued.
    std::uint64_t tickets = 0;
    // Set to false to play a write that is not applied within the caller's timeout.
    std::atomic<bool> applied{true};
    // One value has a fraction and the other exceeds 65535, the most a 16-bit register holds, so
    // rounding and limiting both come into play.
    std::map<std::string, double> numbers{{"mb_num_r1", 7.5}, {"mb_num_w3", 70000.0}};
    std::vector<std::string> calls;
};

} // namespace Corvane::Test
