#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "motion/IPO.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/ClientVariables.h"
#include "robotmaster/CommandInbox.h"
#include "robotmaster/CycleCommandApplier.h"
#include "robotmaster/CycleConfig.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/CycleWriter.h"
#include "robotmaster/HardwareCommandQueue.h"
#include "robotmaster/IOCommands.h"
#include "robotmaster/JogMotionMode.h"
#include "robotmaster/Jogging.h"
#include "robotmaster/MotionSource.h"
#include "robotmaster/MotorCommands.h"
#include "robotmaster/OperationModeSelector.h"
#include "robotmaster/PlcIO.h"
#include "robotmaster/ProgramControl.h"
#include "robotmaster/PublishedRobotState.h"
#include "robotmaster/Referencing.h"
#include "robotmaster/RobotMasterServices.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/RobotStatus.h"
#include "robotmaster/SafetyInputs.h"
#include "robotmaster/StartHold.h"
#include "robotmaster/StatePublisher.h"
#include "robotmaster/ZeroTorqueMode.h"

namespace Corvane {

// The control cycle: one Tick reads the hardware, runs the cycle steps in
// their order over the parts it is handed (with the safety reactions) and
// writes the set-points, then publishes the working state with its status.
// It owns only what the cycle alone keeps between two cycles: the pose's
// cached angles, the published status and the state publisher (position
// log, hardware values, Cartesian speed, statistics).
//
// Threads: Tick runs on the cycle's thread (tests call it directly) and
// takes no lock, allocates nothing and wakes no thread; an exception of a
// step is logged and the cycle goes on.
class ControlCycle {
public:
    struct Parts {
        // The working state and where the cycle publishes it.
        DataTypes::RobotState& state;
        PublishedRobotState& published;
        // Replaced by the robot master's set-up: read through their owners.
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        std::unique_ptr<Kinematic::RobotKinematic> const& kinematic;
        std::unique_ptr<CycleWriter> const& writer;
        Programs::ProgramMemory& programMemory;
        ProgramLoads::Interpreters interpreters;
        ProgramControl& programs;
        MotionSource& motionSource;
        SafetyInputs& safetyInputs;
        Referencing& referencing;
        PlcIO& plcIO;
        MotorCommands& motors;
        IOCommands& io;
        Jogging& jogging;
        ZeroTorqueMode& zeroTorque;
        StartHold& startHold;
        HardwareCommandQueue& commands;
        CommandInbox& inbox;
        CycleMailbox& mailbox;
        RobotMasterServices const& services;
        // The configuration (the cycle's copy, taken at the front), the
        // mailbox's records and the clients' variable writes.
        CycleConfig& config;
        CycleCommandApplier& applier;
        ClientVariables& variables;
        // The cycle's copies of the settings.
        int const& cycleTimeMS;
        std::array<bool, 16> const& zeroTorqueJoints;
        bool const& operationModesActive;
        std::atomic<bool> const& debugMode;
        // Set by the operations, read by the cycle.
        std::atomic<int> const& holdHardware;
        std::atomic<float> const& overridePercent;
        JogMotionMode const& motionMode;
        std::atomic<int> const& publishedRobotAxes;
        std::atomic<int> const& publishedExternalAxes;
        std::atomic<bool> const& positionLogging;
        std::atomic<std::uint64_t> const& positionLogRequest;
        // The cycle load, written as each window of 50 cycles closes.
        std::atomic<float>& cycleLoad;
    };

    explicit ControlCycle(Parts parts);
    ControlCycle(ControlCycle const&) = delete;
    ControlCycle& operator=(ControlCycle const&) = delete;

    // One control cycle.
    void Tick();

    // No motion source this cycle: the set-points stay, jogging starts
    // again from rest.
    void FreezeMotion();

    // Logs an exception of the cycle (or of a command run for it); the
    // cycle goes on.
    static void ReportLoopException(char const* what);

private:
    // The inbox's front: the robot master's calls and the cycle's own.
    struct Front;

    // Runs the steps and reports any exception; the cycle goes on.
    template <typename Steps> void Guarded(Steps&& steps);
    // Steps 3 to 34.
    void RunCycleSteps(std::chrono::steady_clock::time_point t0);

    // --- Cycle steps, in their order ----------------------------------------------
    // 0: false when the operation state leaves nothing to do.
    bool StepOperationState();
    // 3
    void StepHardwareExchange();
    // 4
    void StepZeroTorqueFollow();
    // 5
    void StepTcpPose();
    // 7
    void StepProgramFields();
    // 10: "#position", published without the memory's lock.
    // 11-12
    void StepSyncAndOverride();
    // 13: operation modes (safetyInputs).
    // 14-15: the reference-all sequence and referencing with a program
    // (referencing).
    // 16: the delayed brake release (motors).
    // 17: reaction to a changed hardware error text (safetyInputs).
    // 18
    bool StepReferencedForCartesianJog();
    // 19-20: the hardware-error and brake reactions (safetyInputs);
    // false when they hold the motion this cycle.
    bool StepSafetyReactions();
    // 22: the motion source and the jogging it names.
    void StepMotionSource(bool referenced, OpMode mode);
    // 23: the logic program (motionSource).
    // 24
    void StepTool();
    // 25-31: PLC and digital I/O (plcIO).
    // 32
    void StepSetPointsReadBack();
    // 35
    void StepAppVariables();
    // 37
    void Publish();
    // The status published with the state: the interpreters and the hardware's flags.
    void StepStatus();
    // A program runs, a direct move or a jog is under way.
    bool IsMoving() const;

    Parts const m_Parts;
    // The pose whose angles A, B and C StepTcpPose computed last, and those
    // angles: a robot at rest keeps them without the trigonometry.
    DataTypes::Matrix44 m_AbcPose;
    float m_Abc[3] = {};
    bool m_AbcKnown = false;
    // The status published with the state (filled in Publish).
    RobotStatus m_Status;
    // The position log, the hardware's values, the Cartesian speed and the
    // statistics of the cycle.
    StatePublisher m_StatePublisher;
};

} // namespace Corvane
