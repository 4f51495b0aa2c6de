/*
 * Gives the class an out-of-line destructor with no work of its own.
 */
#include "hardware/AxisModuleSimulation.h"

namespace Corvane::Hardware {

AxisModuleSimulation::~AxisModuleSimulation() = default;

} // namespace Corvane::Hardware
