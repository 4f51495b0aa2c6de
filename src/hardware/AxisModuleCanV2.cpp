/*
 * Gives the class an out-of-line destructor; its members need no release by hand.
 */
#include "hardware/AxisModuleCanV2.h"

namespace Corvane::Hardware {

AxisModuleCanV2::~AxisModuleCanV2() = default;

} // namespace Corvane::Hardware
