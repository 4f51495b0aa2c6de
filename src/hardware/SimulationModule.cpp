/*
 * Defines the virtual destructor out of line; it has no work of its own.
 */
#include "hardware/SimulationModule.h"

namespace Corvane::Hardware {

SimulationModule::~SimulationModule() = default;

} // namespace Corvane::Hardware
