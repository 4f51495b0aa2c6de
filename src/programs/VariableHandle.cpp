/*
 * Builds an unresolved handle whose name is already in lower case.
 */
#include "programs/VariableHandle.h"

#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

VariableHandle::VariableHandle(std::string_view name) : m_Name(ToLowerCase(name)) {}

} // namespace Corvane::Programs
