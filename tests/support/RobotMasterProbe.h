#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "robotmaster/RobotParts.h"

namespace Corvane::Test {

// The tests' and benchmarks' look at a robot master's internal state, where
// no operation shows it or a test must set a state up that no client could:
// RobotMasterProbe(master).State().digitalOutputs[1] = true. The references
// it hands out are the robot master's own members, for the thread that runs
// the cycles (between two of them) or while no cycle runs.
class RobotMasterProbe {
public:
    explicit RobotMasterProbe(RobotMaster& master) : m_Master(master) {}

    // The settings the cycle works with now (between two cycles), read as
    // the cycle reads them: clients that apply their commands themselves
    // meanwhile (when the cycles come late) do not write them under it.
    static RobotConfig CycleConfig(RobotMaster const& master)
    {
        RobotConfig config;
        master.m_Parts->m_Mailbox.RunOnCycle("CycleConfig", [&] { config = master.m_Parts->m_CycleConfig.Cycle(); });
        return config;
    }

    // The jog motion type in force now, before a cycle published it
    // (clients read it in Status()).
    static int MotionMode(RobotMaster const& master) { return master.m_Parts->m_MotionMode.Type(); }
    // The zero-torque mode in force now, likewise.
    static bool ZeroTorqueMode(RobotMaster const& master) { return master.m_Parts->m_ZeroTorque.IsOn(); }
    // A hardware command runs or waits now, likewise (Status().commandRunning).
    static bool CommandRunning(RobotMaster const& master) { return master.m_Parts->m_Commands.IsBusy(); }

    // The locks of the robot master: the cycle takes none of them.
    std::vector<void const*> Locks() const
    {
        return {&m_Master.m_Parts->m_Mailbox.WorkLock(), &m_Master.m_Parts->m_CanBridgeLock, &m_Master.m_Parts->m_RobotFileLock,
                &m_Master.m_Parts->m_RobotFile.Lock(), &m_Master.m_Parts->m_Loads.Lock(), &m_Master.m_Parts->m_KinematicCopy.m_Lock};
    }

    // Runs action on the control cycle (the next cycle applies it, as it
    // applies a client's command) and returns after it.
    template <typename Action> bool OnCycle(Action&& action)
    {
        return m_Master.m_Parts->m_Mailbox.RunOnCycle("probe", std::forward<Action>(action));
    }

    // The lock a client applying commands itself takes (while held, only a
    // cycle applies the mailbox's commands), and the commands posted to the
    // mailbox so far.
    Foundation::PriorityInheritanceMutex& WorkLock() { return m_Master.m_Parts->m_Mailbox.WorkLock(); }
    std::uint64_t CommandsPosted() const { return m_Master.m_Parts->m_Mailbox.Posted(); }

    // The working state of the cycle and the state it published last.
    DataTypes::RobotState& State() { return m_Master.m_Parts->m_State; }
    PublishedRobotState& PublishedState() { return m_Master.m_Parts->m_PublishedState; }
    std::atomic<Programs::IPO::RunState>& LastMainRunState() { return m_Master.m_Parts->m_Programs.LastMainRunState(); }
    std::atomic<int>& HoldHardware() { return m_Master.m_Parts->m_HoldHardware; }

    // The parts the robot master owns.
    Programs::IPO& MainIPO() { return m_Master.m_Parts->m_MainIPO; }
    Programs::IPO& LogicIPO() { return m_Master.m_Parts->m_LogicIPO; }
    Programs::IPO& MoveToIPO() { return m_Master.m_Parts->m_MoveToIPO; }
    Programs::ProgramMemory& ProgramMemory() { return m_Master.m_Parts->m_ProgramMemory; }
    std::unique_ptr<Hardware::HardwareProtocol>& Protocol() { return m_Master.m_Parts->m_Protocol; }
    std::unique_ptr<Kinematic::RobotKinematic>& KinematicModel() { return m_Master.m_Parts->m_Kinematic; }
    ReferenceAllSequence& ReferenceAll() { return m_Master.m_Parts->m_Referencing.m_ReferenceAll; }
    ReferencingWithProgram& ReferencingSequence() { return m_Master.m_Parts->m_Referencing.m_ReferencingWithProgram; }
    // The parts behind the commands, for what no command does: a load that
    // answers with its code once the program runs, the PLC's enable (no
    // emergency-stop refusal), the joints set to zero without the reset
    // that follows, the brake switched by hand.
    ProgramControl& Programs() { return m_Master.m_Parts->m_Programs; }
    MotorCommands& Motors() { return m_Master.m_Parts->m_MotorCommands; }
    IOCommands& IO() { return m_Master.m_Parts->m_IO; }

    // Settings of the robot file.
    std::string& RobotName() { return m_Master.m_Parts->m_RobotName; }
    std::string& RobotType() { return m_Master.m_Parts->m_RobotType; }
    // The value in force (a copy: a client's change swaps it whole).
    RobotFileSettings RobotFile() const { return *m_Master.m_Parts->m_RobotFile.Get(); }
    std::string RobotFilePath() const { return RobotFile().path; }
    std::string ProtocolType() const { return RobotFile().protocolType; }
    // The cycle's copy.
    int& CycleTimeMS() { return m_Master.m_Parts->m_CycleTimeMS; }
    int TimingMode() const { return RobotFile().timingMode; }
    bool PreciseTiming() const { return RobotFile().preciseTiming; }
    std::atomic<bool>& DebugMode() { return m_Master.m_Parts->m_DebugMode; }
    std::string DisplayPort() const { return RobotFile().displayPort; }
    int JogBias() const { return RobotFile().jogBias; }
    std::string FunctionButtonRefAll() const { return RobotFile().functionButtonRefAll; }
    int LookAhead() const { return RobotFile().lookAhead; }
    Programs::PathGenType PathGenType() const { return RobotFile().pathGenType; }
    float SmoothDistCart() const { return RobotFile().smoothDistCart; }
    bool& OpModesActive() { return m_Master.m_Parts->m_OpModesActive; }
    double (&JointMaxVelocity())[9] { return m_Master.m_Parts->m_JointMaxVelocity; }
    std::array<double, 3> VariableJointLengths() const { return RobotFile().variableJointLengths; }
    // The joints allowed to run without torque, as the robot file keeps them
    // and the cycle copies them: ZeroTorqueJoints()[0] = true changes both.
    class ZeroTorqueJointsEdit {
    public:
        class Joint {
        public:
            Joint(RobotMaster& master, std::size_t joint) : m_Master(master), m_Joint(joint) {}
            operator bool() const { return m_Master.m_Parts->m_RobotFile.Get()->zeroTorqueJoints[m_Joint]; }
            Joint& operator=(bool allowed)
            {
                std::size_t const joint = m_Joint;
                m_Master.m_Parts->m_RobotFile.Change(
                    [joint, allowed](RobotFileSettings& settings) { settings.zeroTorqueJoints[joint] = allowed; });
                m_Master.m_Parts->m_Mailbox.RunOnCycle("probe", [this, allowed] { m_Master.m_Parts->m_ZeroTorqueJoints[m_Joint] = allowed; });
                return *this;
            }

        private:
            RobotMaster& m_Master;
            std::size_t m_Joint;
        };
        explicit ZeroTorqueJointsEdit(RobotMaster& master) : m_Master(master) {}
        Joint operator[](std::size_t joint) { return {m_Master, joint}; }

    private:
        RobotMaster& m_Master;
    };
    ZeroTorqueJointsEdit ZeroTorqueJoints() { return ZeroTorqueJointsEdit(m_Master); }
    // Publishes the view anew, as the set-up does after reading the robot
    // file: for settings a test changed above.
    void PublishView() { m_Master.m_Parts->m_Views.PublishView(); }
    Hardware::ExternalAxis const (&ExternalAxes())[3] { return m_Master.m_Parts->m_ExternalAxes.AllRecords(); }
    RobotParts::DOutTargets& DOutResetState() { return m_Master.m_Parts->m_DOutResetState; }
    RobotParts::DOutTargets& DOutErrorState() { return m_Master.m_Parts->m_DOutErrorState; }

    // Jogging.
    JogWatchdog& Watchdog() { return m_Master.m_Parts->m_Jogging.Watchdog(); }
    JogAccelControlJoint& JogRampJoint() { return m_Master.m_Parts->m_Jogging.m_RampJoint; }
    float& JogJointVelocity() { return JogSettings().jointVelocity; }
    float (&JogCartVelocity())[3] { return JogSettings().cartVelocity; }
    float (&JogOriVelocity())[3] { return JogSettings().oriVelocity; }
    bool& JogAccelActive() { return JogSettings().rampsActive; }
    float (&JogJointAccel())[9] { return JogSettings().jointAccel; }
    float (&JogJointDecel())[9] { return JogSettings().jointDecel; }
    float& AccelJogCartMM() { return JogSettings().accelCartMM; }
    Jogging::Settings& JogSettings() { return m_Master.m_Parts->m_Jogging.m_Settings; }

private:
    RobotMaster& m_Master;
};

} // namespace Corvane::Test
