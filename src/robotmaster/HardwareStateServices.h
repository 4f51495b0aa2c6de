#pragma once

#include <array>
#include <functional>
#include <memory>

#include "hardware/HardwareServices.h"

namespace Corvane {

class ProcessState;

// The services the CAN interface and the hardware protocols get, backed by
// a controller's process state (its operation state and its serious-failure
// path; shared, as a bus may outlive the robot master that made it) and the
// reference-all sequence its robot master hands in.
Hardware::HardwareServices HardwareStateServices(std::shared_ptr<ProcessState> process,
                                                 std::function<std::array<int, 9>()> referenceSequence);

} // namespace Corvane
