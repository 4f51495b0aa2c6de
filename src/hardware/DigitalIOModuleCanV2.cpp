/*
 * The out-of-line destructor keeps the class's vtable in this translation unit.
 */
#include "hardware/DigitalIOModuleCanV2.h"

namespace Corvane::Hardware {

DigitalIOModuleCanV2::~DigitalIOModuleCanV2() = default;

} // namespace Corvane::Hardware
