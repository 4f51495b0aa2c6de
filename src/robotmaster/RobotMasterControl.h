#pragma once

#include <cstdint>
#include <string>

#include "foundation/RobotState.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane {

// The robot master as the program's own start-up and main loop use it: the
// servers' door (RobotOperations) and, beside it, what only the composition
// in the shell does: the set-up from the robot file and the project, the
// hand-overs the cycle leaves for the main loop, the published states by
// number. Nothing but src/robotmaster and main know the concrete class.
class RobotMasterControl : public RobotOperations {
public:
    // --- Set-up from the robot file and the project ----------------------------------
    virtual void Init(std::string const& name, std::string const& type, std::string const& robotFile) = 0;
    virtual void InitDIOModule(int canId) = 0;
    virtual void SetHomePos(double const* joints) = 0;
    // The project's settings: a copy, and the value replaced whole.
    virtual ProjectSettings GetProjectSettings() const = 0;
    virtual void SetProjectSettings(ProjectSettings const& settings) = 0;
    // The main interpreter's setting as it is now, for the project's save.
    virtual bool MainStopsOnError() const = 0;

    // --- Main loop ----------------------------------------------------------------------
    // Serves what the control cycle handed over since the last call (it
    // wakes no thread itself).
    virtual void ServeCycleHandOvers() = 0;
    // A copy of the state published last.
    virtual void UpdateRobotState(DataTypes::RobotState& out) const = 0;
    // State number `publication`, while it is still held; false otherwise.
    virtual bool ReadPublishedState(std::uint64_t publication, DataTypes::RobotState& out) const = 0;
};

} // namespace Corvane
