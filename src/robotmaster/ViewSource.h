#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/ConfigurationSnapshot.h"
#include "robotmaster/CycleAccess.h"
#include "robotmaster/CycleConfig.h"
#include "robotmaster/ExternalAxes.h"
#include "robotmaster/LiveSource.h"
#include "robotmaster/PLCTriggerMailbox.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/Referencing.h"
#include "robotmaster/RobotFileStore.h"
#include "robotmaster/RobotMasterServices.h"
#include "robotmaster/SetupCommands.h"
#include "robotmaster/ViewPublisher.h"

namespace Corvane {

// What the robot's views are made of, read where it is kept: the
// configuration view from the robot's set-up (the project's and the robot
// file's settings, the cycle's configuration as posted last, the external
// axes, the kinematic model and the protocol, the outputs' targets, the PLC
// triggers and the referencing settings), the live view from the LiveSource.
//
// Threads: off the control cycle (the set-up changes, the main loop's pass
// and the operations that publish a view). The project's settings are read
// under their lock, the external axes under their change lock; the model's
// joint limits and workspace box are read on the cycle (RunOnCycle
// "JointLimits"), which changes the model.
class ViewSource final : public ViewPublisher::Source {
public:
    // What it reads, owned elsewhere; it keeps only references, so it may
    // be built before the parts it reads.
    struct Parts {
        bool const& simulation;
        std::atomic<int> const& velocitySetting;
        // Whether the operation modes are configured.
        bool const& operationModesActive;
        // The project's settings, read as a copy under their lock.
        ProjectSettings const& projectSettings;
        std::mutex& projectSettingsLock;
        // Their rootPath: the base directory of every file (the services
        // are declared after this part in the robot master's parts).
        RobotMasterServices const& services;
        // Replaced by the set-up: read through the owners each time.
        std::unique_ptr<Kinematic::RobotKinematic> const& kinematic;
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        CycleConfig const& config;
        ExternalAxes const& externalAxes;
        RobotFileStore const& robotFile;
        SetupCommands::DOutTargets const& dOutReset;
        SetupCommands::DOutTargets const& dOutError;
        PLCTriggerMailbox const& triggers;
        Referencing const& referencing;
        LiveSource const& live;
        // Where the model is read.
        CycleAccess& cycle;
    };

    explicit ViewSource(Parts const& parts) : m_Parts(parts) {}

    void FillView(ConfigurationSnapshot& snapshot) override;
    void RefreshLive(LiveView::Records& records, LiveView::Figures& figures,
                     ViewPublisher::ErrorTexts& errorTexts) override;

private:
    Parts m_Parts;
};

} // namespace Corvane
