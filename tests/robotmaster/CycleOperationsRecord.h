/*
 * Lets tests see what code asks of the robot master without a real one: a requested operation is
 * appended as a short text to one list, so order and arguments can be compared together. The list
 * has no lock, so threads must not record or read it at once. The second type gives a
 * reference-all sequence fixed answers and keeps no state.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "robotmaster/CycleOperations.h"
#include "robotmaster/ReferenceAllSequence.h"

namespace Corvane::Test {

// The robot master's operations, recorded by name (reasons as numbers).
class CycleOperationsRecord : public CycleOperations {
public:
    void Reset() override { calls.push_back("Reset"); }
    void EnableMotors(bool on) override { calls.push_back(on ? "Enable" : "Disable"); }
    void StartProgram() override { calls.push_back("Start"); }
    void StopProgram(Programs::IPO::StopReason reason) override { calls.push_back("Stop " + std::to_string(reason)); }
    void PauseProgram(Programs::IPO::StopReason reason) override { calls.push_back("Pause " + std::to_string(reason)); }
    // A trailing plus marks a true flag: true records "RefAll+", false "RefAll".
    void ReferenceAllJoints(bool withProgram) override { calls.push_back(withProgram ? "RefAll+" : "RefAll"); }
    void LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason,
                                  std::function<void(bool)>) override
    {
        // The completion callback is dropped, so code waiting for it gets no answer.
        calls.push_back("Load " + file + " " + std::to_string(reason));
    }
    void ResetVelocities() override { calls.push_back("ResetVelocities"); }
    void ResetOutputsOnError(bool applyBrake) override
    {
        calls.push_back(applyBrake ? "ErrorOutputs+" : "ErrorOutputs");
    }
    void RequestShutdown() override { calls.push_back("Shutdown"); }
    void MessageToClients(std::string const& text) override { calls.push_back("'" + text + "'"); }
    bool SubmitCommand(HardwareCommandQueue::Command command) override
    {
        calls.push_back("Submit " + command.name);
        return true;
    }
    void RunOnCycle(char const* name, void (*call)(void*), void* argument) override
    {
        calls.push_back(std::string("OnCycle ") + name);
        // Runs at once on the caller's thread, after its own entry, so anything the call records
        // follows "OnCycle".
        call(argument);
    }
    bool BrakeApplied() override { return false; }
    // Empties the list as well, so the next comparison sees only later calls.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
};

// A reference-all whose every step waits for a command: once started it
// stays active until it is abandoned.
class WaitingSequenceHost : public ReferenceAllSequence::Host {
public:
    bool CommandRunning() override { return true; }
    bool BrakeApplied() override { return false; }
    int AxisCount() override { return 6; }
    std::uint32_t AxisErrorCode(int) override { return 0; }
    // Starts nothing; the waiting comes from CommandRunning() alone.
    void ReferenceJoint(int) override {}
    bool RunProgramAfterRefAll() override { return false; }
    void StartReferencingProgram() override {}
};

} // namespace Corvane::Test
