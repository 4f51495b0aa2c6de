#include <optional>
#include <string>
#include <vector>

#include "programs/ProgramMemory.h"
#include "robotmaster/RobotParts.h"

// The program variables as the servers read them: copies, or one variable
// during a call; no reference into the memory leaves the robot master.

namespace Corvane {

std::optional<Programs::MemoryPosition> RobotMaster::ReadVariable(std::string_view name) const
{
    try {
        return m_Parts->m_ProgramMemory.GetVariable(name);
    } catch (Programs::ProgramMemory::VariableNotDefined const&) {
        return std::nullopt;
    }
}

void RobotMaster::ReadVariable(Programs::VariableHandle& handle,
                               std::function<void(Programs::MemoryPosition const&)> const& read) const
{
    m_Parts->m_ProgramMemory.ReadVariable(handle, read);
}

std::vector<Programs::MemoryPosition> RobotMaster::CopyVariables() const
{
    std::vector<Programs::MemoryPosition> variables;
    for (std::string const& name : m_Parts->m_ProgramMemory.GetVariableNames()) {
        // A variable removed since the names were taken is left out.
        if (std::optional<Programs::MemoryPosition> variable = ReadVariable(name)) {
            variables.push_back(std::move(*variable));
        }
    }
    return variables;
}

bool RobotMaster::ClientMayWriteVariable(std::string_view name) const { return m_Parts->m_ProgramMemory.ClientMayWrite(name); }

} // namespace Corvane
