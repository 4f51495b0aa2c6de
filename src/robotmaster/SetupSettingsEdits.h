#pragma once

#include "robotmaster/SetupCommands.h"

namespace Corvane {

class CycleConfig;
class RobotFileStore;

// Where the set-up commands' changes of the settings go (SetupCommands'
// host): the configuration the cycle reads, posted and taken by the cycle
// before the change returns, and the robot file's settings in force.
// Threads: any but the control cycle's.
class SetupSettingsEdits final : public SetupCommands::Host {
public:
    SetupSettingsEdits(CycleConfig& config, RobotFileStore& robotFile);

    void ChangeConfig(void (*edit)(void*, RobotConfig&), void* argument) override;
    void ChangeRobotFile(void (*edit)(void*, RobotFileSettings&), void* argument) override;

private:
    CycleConfig& m_Config;
    RobotFileStore& m_RobotFile;
};

} // namespace Corvane
