#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "foundation/Timer.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Test {

// A timer that never runs: the control cycle is not needed.
class IdleTimer : public Timer {
public:
    explicit IdleTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

// A copy of the sample working directory (examples/sim) in root, made the
// robot master's root, and a robot master in simulation built as the controller
// builds it, not yet set up from a robot configuration file.
inline std::unique_ptr<RobotMaster> SimulatedRobotMaster(std::filesystem::path const& root)
{
    std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", root, std::filesystem::copy_options::recursive);
    RobotMasterServices services;
    services.userFrames = std::make_shared<UserFrameStore>();
    services.userFrames->Open(root / "Data");
    services.rootPath = root;
    services.createTimer = [](std::function<void()> callback) {
        return std::make_shared<IdleTimer>(std::move(callback));
    };
    return std::make_unique<RobotMaster>(true, services);
}

} // namespace Corvane::Test
