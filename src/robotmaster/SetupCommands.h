#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "hardware/ExternalAxis.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/ConfigurationSnapshot.h"
#include "robotmaster/CycleAccess.h"
#include "robotmaster/DOutTargetState.h"
#include "robotmaster/PLCInterface.h"
#include "robotmaster/PLCInterfaceTrigger.h"
#include "robotmaster/RobotCommand.h"

namespace Corvane {

class ExternalAxes;
class KinematicCopy;
class PLCTriggerMailbox;
class ViewPublisher;
struct RobotConfig;
struct RobotFileSettings;

// The set-up commands that change the robot's configuration: the external
// axes, the gantry's lengths, the PLC triggers and channels, the outputs'
// states on a reset and on an error, the brake, the digital I/O modules and
// the kinematic model's joint limits and workspace box. Each change is one step
// under the set-up lock and publishes the configuration view once as it
// ends; a refused change publishes nothing and answers its reason.
//
// Threads: any but the control cycle's; a change of what the cycle reads is
// made on the cycle (Parts::cycle, the kinematic copy) or posted to it
// (Host::ChangeConfig).
class SetupCommands {
public:
    using DOutTargets = std::array<std::atomic<DOutTargetState>, 64>;

    // What only the robot master does.
    class Host {
    public:
        // Edits the configuration's latest value and returns once the cycle
        // took it.
        virtual void ChangeConfig(void (*edit)(void*, RobotConfig&), void* argument) = 0;
        // Edits the robot file's settings (one value replaced whole).
        virtual void ChangeRobotFile(void (*edit)(void*, RobotFileSettings&), void* argument) = 0;

    protected:
        ~Host() = default;
    };

    struct Parts {
        // Replaced by the robot master's set-up: read through its owner.
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        std::unique_ptr<Kinematic::RobotKinematic> const& model;
        ExternalAxes& externalAxes;
        KinematicCopy& kinematicCopy;
        PLCTriggerMailbox& triggers;
        // The outputs' states on a reset and on an error.
        DOutTargets& dOutReset;
        DOutTargets& dOutError;
        ViewPublisher& views;
        CycleAccess& cycle;
        // The triggers the mailbox keeps at most (for the refusal's text).
        int maxTriggers = 0;
    };

    SetupCommands(Parts parts, Host& host);
    SetupCommands(SetupCommands const&) = delete;
    SetupCommands& operator=(SetupCommands const&) = delete;

    // --- External axes E1 to E3 (n 0 to 2) -----------------------------------------------
    CommandResult SetExternalAxis(Hardware::ExternalAxis const& axis);
    CommandResult RemoveExternalAxis(int n);
    CommandResult ClearExternalAxes();

    // --- The robot file ----------------------------------------------------------------
    CommandResult SetVariableJoints(double x0, double y0, double z);

    // --- PLC ------------------------------------------------------------------------------
    CommandResult AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger);
    CommandResult ClearPLCTriggers();
    CommandResult SetPLCChannels(PLCInterface::Channels const& channels);

    // --- Outputs and brake ----------------------------------------------------------------
    CommandResult SetDOutTargets(Commands::SetDOutTargets const& targets);
    CommandResult SetBrakeConfig(int brakeDOut, std::optional<int> brakeDelayMS, int eStopDIn);
    // The modules by their CAN ids: the view holds them, the live view is
    // published with them before this returns (what it throws, this
    // throws); those before a refused one are kept.
    CommandResult SetDigitalIOModules(std::vector<int> const& ids);

    // --- The kinematic model ----------------------------------------------------------------
    // On the cycle the limits change without the set-up lock: the next
    // set-up change publishes them.
    CommandResult SetJointLimits(std::array<std::array<float, 2>, 9> const& limits);
    CommandResult SetVirtualBox(VirtualBox const& box);

private:
    // The cycle's and the host's calls with an action of any type.
    template <typename Action> bool RunOnCycle(char const* name, Action& action);
    template <typename Edit> void ChangeConfig(Edit& edit);
    template <typename Edit> void ChangeRobotFile(Edit& edit);

    std::unique_ptr<Hardware::HardwareProtocol> const& m_Protocol;
    std::unique_ptr<Kinematic::RobotKinematic> const& m_Model;
    ExternalAxes& m_ExternalAxes;
    KinematicCopy& m_KinematicCopy;
    PLCTriggerMailbox& m_Triggers;
    DOutTargets& m_DOutReset;
    DOutTargets& m_DOutError;
    ViewPublisher& m_Views;
    CycleAccess& m_Cycle;
    int const m_MaxTriggers;
    Host& m_Host;
};

} // namespace Corvane
