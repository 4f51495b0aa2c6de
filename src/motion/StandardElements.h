#pragma once

#include <memory>

#include "programs/ElementRegistry.h"

namespace Corvane::Motion {

// A registry with the program commands (Programs::RegisterProgramElements)
// and the flow commands of this library, "Pause" and "Stop". Areas above add
// their elements to it at start-up before it is handed to the interpreters.
std::shared_ptr<Programs::ElementRegistry> StandardElements();

} // namespace Corvane::Motion
