#pragma once

#include "shell/Shutdown.h"

namespace Corvane {
class RobotOperations;
}

namespace Corvane::Shell {

// What an orderly shutdown does with the robot master.
class RobotMasterShutdown : public Shutdown::Robot {
public:
    explicit RobotMasterShutdown(RobotOperations& robot);

    void StopProgram(Programs::IPO::StopReason reason) override;
    void Reset() override;
    int CycleTimeMS() const override;
    bool IsSimulation() const override;
    bool IsCommandRunning() const override;
    bool IsProgramRunning() const override;

private:
    RobotOperations& m_Robot;
};

} // namespace Corvane::Shell
