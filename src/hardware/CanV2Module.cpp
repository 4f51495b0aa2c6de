/*
 * Defines the destructor out of line, which anchors the class's vtable here.
 */
#include "hardware/CanV2Module.h"

namespace Corvane::Hardware {

CanV2Module::~CanV2Module() = default;

} // namespace Corvane::Hardware
