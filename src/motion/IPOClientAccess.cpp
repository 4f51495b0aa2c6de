// The accessors fieldbus clients read and set the interpreter through.

#include <mutex>

#include "motion/IPO.h"

namespace Corvane::Programs {

int IPO::GetProgramCount() const
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    return static_cast<int>(m_Programs.size());
}

} // namespace Corvane::Programs
