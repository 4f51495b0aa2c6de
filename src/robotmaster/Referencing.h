#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "foundation/RobotState.h"
#include "hardware/AxisModule.h"
#include "hardware/HardwareProtocol.h"
#include "motion/IPO.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/CycleOperations.h"
#include "robotmaster/HardwareCommandQueue.h"
#include "robotmaster/PublishedRobotState.h"
#include "robotmaster/ReferenceAllSequence.h"
#include "robotmaster/ReferencingWithProgram.h"
#include "robotmaster/RobotConfig.h"
#include "robotmaster/RobotMasterServices.h"

namespace Corvane {

namespace Test {
class RobotMasterProbe;
}

// Referencing the axes: single joints, the reference-all sequence (one step
// of the project's table per control cycle) and referencing with a program,
// with what they hand over between the control cycle and the main loop's
// pass.
//
// Threads:
// - Step runs on the control cycle: the sequence's step and the request for
//   the referencing program's next step; it takes no lock and allocates
//   nothing. A step of the sequence that references an axis only hands the
//   axis over; ServeReferenceAllJoint (the main loop's pass) submits its
//   command, and the sequence waits for it meanwhile as for a running
//   command. ServeProgram makes the referencing program's steps there too.
// - The operations (ReferenceAllJoints, ReferenceJoint, ...) run on a
//   client's thread; the start of a reference-all is handed to the cycle.
// - The settings (the table, the referencing program, reset before) are set
//   by any thread and read without a lock.
class Referencing {
    friend class Test::RobotMasterProbe;

public:
    // The parts the referencing reads and drives; they outlive it.
    struct Parts {
        // Replaced by the set-up: read through the owner each time.
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        Programs::IPO& main;
        Programs::IPO& moveTo;
        HardwareCommandQueue const& commands;
        // The cycle's copy of the settings and its working state (read on
        // the cycle only).
        RobotConfig const& config;
        DataTypes::RobotState const& state;
        PublishedRobotState const& published;
        // Clock, operator messages, the clients' error messages.
        RobotMasterServices const& services;
    };

    // operations: the robot master's operations it starts; none of them is
    // called on the control cycle save RunOnCycle's call.
    Referencing(Parts parts, CycleOperations& operations);
    Referencing(Referencing const&) = delete;
    Referencing& operator=(Referencing const&) = delete;

    // --- Operations ----------------------------------------------------------------
    // Starts the project's reference sequence (with the motors on only):
    // reset and enable first when the settings ask for it; withProgram runs
    // the referencing program at its end when the settings ask for that.
    void ReferenceAllJoints(bool withProgram);
    // Starts the referencing program; refused with its reason.
    CommandResult ReferenceAllWithProgram();
    // References one axis: refused (message, false) while the brake is
    // applied; stops a running main program or direct move first.
    bool ReferenceJoint(std::shared_ptr<Hardware::AxisModule> axis, std::string const& name);
    // Axis `index` of a kind (0 robot, 1 external, 2 tool, 3 platform):
    // Accepted; InvalidParams for an axis the protocol does not drive,
    // Refused while the brake is applied.
    CommandResult ReferenceJoint(int type, unsigned index);
    // Robot axes, then external axes, from 0.
    void ReferenceJoint(int n);
    // Stops the reference-all where it is (error, reset, failed command).
    void AbandonReferenceAll() { m_ReferenceAll.Abandon(); }
    bool ReferenceAllActive() const { return m_ReferenceAll.IsActive(); }
    // The sequence itself, for the cycle's parts that watch or abandon it.
    ReferenceAllSequence& Sequence() { return m_ReferenceAll; }
    bool ProgramRunning() const { return m_ReferencingWithProgram.IsRunning(); }

    // Axis `index` of a kind of the protocol; null for one it does not drive.
    static std::shared_ptr<Hardware::AxisModule> AxisOfType(Hardware::HardwareProtocol& protocol, int type,
                                                            unsigned index);

    // --- Settings ------------------------------------------------------------------
    // Whether the modules must be referenced before a program or the PLC
    // may move them (the protocol's flag).
    void SetMandatory(bool mandatory);
    // The referencing program and whether a reference-all with program runs it.
    void SetProgram(std::string const& program, bool runAfterRefAll);
    std::string Program() const { return m_ReferencingWithProgram.GetProgram(); }
    bool ProgramAfterRefAll() const { return m_RunProgramAfterRefAll.load(); }
    void SetResetBeforeRefAll(bool reset) { m_ResetBeforeRefAll.store(reset); }
    bool ResetBeforeRefAll() const { return m_ResetBeforeRefAll.load(); }
    // The project's reference-all table: the axis and the pause of each step.
    void SetSequence(std::array<int, 9> const& joints, std::array<int, 9> const& delays);
    std::array<int, 9> ReferenceSequence() const;

    // --- Control cycle and the main loop's pass -----------------------------------
    // The cycle's steps 14 and 15.
    void Step();
    // Submits the referencing of the axis a step of the sequence handed over.
    void ServeReferenceAllJoint();
    // The referencing program's start and step the cycle asked for.
    void ServeProgram() { m_ReferencingWithProgram.Serve(); }

private:
    class SequenceHost final : public ReferenceAllSequence::Host {
    public:
        explicit SequenceHost(Referencing& referencing) : m_Referencing(referencing) {}
        bool BrakeApplied() override;
        bool CommandRunning() override;
        int AxisCount() override;
        std::uint32_t AxisErrorCode(int axis) override;
        void ReferenceJoint(int axis) override;
        bool RunProgramAfterRefAll() override;
        void StartReferencingProgram() override;

    private:
        Referencing& m_Referencing;
    };

    class ProgramHost final : public ReferencingWithProgram::Host {
    public:
        explicit ProgramHost(Referencing& referencing) : m_Referencing(referencing) {}
        std::uint32_t CombinedErrorCode() override;
        bool AreMotorsEnabled() override;
        bool IsReferencing() override;
        bool IsReferenced() override;
        std::string PublishedErrorText() override;
        void Reset() override;
        void EnableMotors(bool on) override;
        void ReferenceAllJoints(bool withProgram) override;
        void LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason,
                                      std::function<void(bool started)> done) override;
        bool MainRunning() override;
        Programs::IPO::ReplayMode MainReplayMode() override;
        void SetMainReplayMode(Programs::IPO::ReplayMode mode) override;
        Programs::IPO::StopReason MainLastStopReason() override;
        bool MainProgramLoaded() override;
        std::string MainProgramFile() override;
        void StopMain(Programs::IPO::StopReason reason) override;
        void DeleteMainPrograms() override;
        void LoadMainProgramAsync(std::string const& file) override;
        bool MoveToRunning() override;
        void StopMoveTo(Programs::IPO::StopReason reason) override;
        void SendErrorMessage(std::string const& text) override;

    private:
        Referencing& m_Referencing;
    };

    // Stops the main program or the direct move for a referencing.
    void StopForReferencing();
    void ReferenceJointsReset();
    Hardware::HardwareProtocol& Protocol() const { return *m_Protocol; }

    std::unique_ptr<Hardware::HardwareProtocol> const& m_Protocol;
    Programs::IPO& m_Main;
    Programs::IPO& m_MoveTo;
    HardwareCommandQueue const& m_Commands;
    RobotConfig const& m_Config;
    DataTypes::RobotState const& m_State;
    PublishedRobotState const& m_Published;
    RobotMasterServices const& m_Services;
    CycleOperations& m_Operations;

    // The table, copied when it is set: a reference-all the PLC asks for
    // starts on the cycle, which reads it without a lock.
    std::array<std::atomic<int>, 9> m_RefAllJoints{};
    std::array<std::atomic<int>, 9> m_RefAllDelays{};
    std::atomic<bool> m_RunProgramAfterRefAll{false};
    std::atomic<bool> m_ResetBeforeRefAll{true};

    SequenceHost m_SequenceHost{*this};
    ProgramHost m_ProgramHost{*this};
    ReferenceAllSequence m_ReferenceAll;
    // The axis a step of the reference-all asked to reference (-1: none):
    // the main loop's pass submits its command, off the cycle, and the
    // sequence waits for it as for a running command.
    std::atomic<int> m_RefAllJointHandedOver{-1};
    ReferencingWithProgram m_ReferencingWithProgram;
};

inline void Referencing::Step()
{
    m_ReferenceAll.Step();
    // The referencing program goes on once the commands it started are over,
    // on the thread that serves the cycle's hand-overs.
    if (m_ReferencingWithProgram.IsRunning() && !m_Commands.IsBusy()) {
        m_ReferencingWithProgram.RequestRun();
    }
}

} // namespace Corvane
