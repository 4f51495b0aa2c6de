#pragma once

#include "hardware/HardwareServices.h"

namespace Corvane {

// The operation state of the process (normal, serious failure, CAN bridge):
// the one definition the bus and the protocols use too.
using OperationMode = Hardware::OperationMode;

} // namespace Corvane
