#pragma once

#include "programs/MemoryPosition.h"
#include "programs/VariableTable.h"

namespace Corvane::Programs {

// Room a command keeps for the variables it reads while it steps on the
// control cycle: the record's name has room for the longest name from the
// start, so a read into it (ProgramMemory::ReadVariable) allocates nothing.
// A copy makes room of its own and copies no value.
class VariableReadout {
public:
    VariableReadout() { m_Variable.name.reserve(VariableTable::MAX_NAME); }
    VariableReadout(VariableReadout const&) : VariableReadout() {}
    VariableReadout& operator=(VariableReadout const&) { return *this; }
    ~VariableReadout() = default;

    MemoryPosition& Get() { return m_Variable; }

private:
    MemoryPosition m_Variable;
};

} // namespace Corvane::Programs
