#pragma once

#include <cstdint>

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
    // The states published when the Reset was queued: until the cycle
    // published one wholly after it, its status may not show it yet.
    std::uint64_t m_PublishedAtReset = 0;
};

} // namespace Corvane::Shell
