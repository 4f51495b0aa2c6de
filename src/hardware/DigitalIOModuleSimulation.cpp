/*
 * Holds the destructor's definition, and with it the class's vtable.
 */
#include "hardware/DigitalIOModuleSimulation.h"

namespace Corvane::Hardware {

DigitalIOModuleSimulation::~DigitalIOModuleSimulation() = default;

} // namespace Corvane::Hardware
