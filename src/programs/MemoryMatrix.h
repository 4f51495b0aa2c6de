#pragma once

#include "programs/MatrixDefinition.h"

namespace Corvane::Programs {

// A grid definition as the program memory keeps it.
struct MemoryMatrix {
    bool keep = false; // survives ProgramMemory::Clear
    MatrixDefinition definition;
};

} // namespace Corvane::Programs
