#pragma once

#include "hardware/HardwareServices.h"

namespace Corvane {

// The services the CAN interface and the hardware protocols get, backed by
// the process-wide state (StateSingleton::m_Instance): its operation state,
// its serious-failure path and its reference-all sequence.
Hardware::HardwareServices HardwareStateServices();

} // namespace Corvane
