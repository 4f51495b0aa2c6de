#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace Corvane {

// "Reference all joints", one axis after the other: each control cycle
// takes at most one step of the project's reference sequence (axis index
// and pause per step). A step waits while the brake is applied, until its
// pause since the last step has passed, and while its axis reports an error
// (ten cycles; then the axis is referenced despite the error). The sequence
// ends after nine steps or at the first entry that names no axis; a
// referencing program requested with the reference-all takes over then.
// While a hardware command runs (the reset and enable before the sequence,
// the referencing of the last step) the sequence waits without counting
// retries.
//
// Start, Step, CurrentStep and RetryCount on the control cycle (clients
// hand their start to it), so the sequence takes no lock; Abandon, IsActive,
// IsProgramPending and ClearProgramPending from any thread. Host operations
// are called from Step; they must not call Start.
class ReferenceAllSequence {
public:
    static constexpr int STEPS = 9;
    // Cycles a step waits for its axis to lose its error.
    static constexpr int MAX_RETRIES = 10;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The project's sequence: the axis index of each step (over all axes:
    // robot, external, tool, platform) and the pause before it in seconds.
    struct Table {
        std::array<int, STEPS> jointToRef{};
        std::array<int, STEPS> refDelaySeconds{};
    };

    // What one cycle decided.
    enum class Decision {
        Idle,                  // no sequence runs
        WaitCommand,           // a hardware command (reset, enable, the last step's referencing) runs
        WaitBrake,             // the brake is applied
        WaitDelay,             // the step's pause has not passed
        WaitAxisError,         // the axis reports an error; one retry counted
        Reference,             // the axis is referenced
        ReferenceDespiteError, // the axis is referenced after its retries ran out
        EndOfTable,            // the entry names no axis: the sequence ends
    };

    // What one step looks at.
    struct Inputs {
        bool commandRunning = false;
        bool brakeApplied = false;
        std::chrono::steady_clock::duration sinceLastStep{};
        std::chrono::steady_clock::duration delay{};
        int joint = -1;
        int axisCount = 0;
        std::uint32_t axisError = 0;
        int retries = 0;
    };
    // The first rule of the step's table that applies.
    static Decision Decide(Inputs const& inputs);

    class Host {
    public:
        virtual ~Host() = default;
        // A hardware command runs or waits: the sequence goes on after it.
        virtual bool CommandRunning() = 0;
        virtual bool BrakeApplied() = 0;
        // Robot, external, tool and platform axes together.
        virtual int AxisCount() = 0;
        // Error word of axis i of that order (0 <= i < AxisCount()).
        virtual std::uint32_t AxisErrorCode(int axis) = 0;
        // Starts referencing axis n (nothing for a tool or platform axis).
        virtual void ReferenceJoint(int axis) = 0;
        // The project asks for the referencing program after a reference-all.
        virtual bool RunProgramAfterRefAll() = 0;
        // Hands over to the referencing program.
        virtual void StartReferencingProgram() = 0;
    };

    explicit ReferenceAllSequence(Host& host, Clock clock = &std::chrono::steady_clock::now);

    // Begins at the first step; programPending asks for the referencing
    // program at the end. The time of the last step is kept, so the first
    // pause counts from the end of an earlier sequence.
    void Start(Table const& table, bool programPending);
    // Stops the sequence where it is (error, reset); the pending program stays.
    void Abandon();
    bool IsActive() const;
    bool IsProgramPending() const;
    // Forgets a pending referencing program.
    void ClearProgramPending();

    // One control cycle.
    Decision Step();

    int CurrentStep() const;
    int RetryCount() const;

private:
    void TakeStep(int joint, std::chrono::steady_clock::time_point now);
    void EndIfDone();

    Host& m_Host;
    Clock m_Clock;
    std::atomic<bool> m_Active{false};
    std::atomic<bool> m_ProgramPending{false};
    Table m_Table;
    int m_Step = 0;
    int m_Retries = 0;
    std::chrono::steady_clock::time_point m_StepTime{};
};

} // namespace Corvane
