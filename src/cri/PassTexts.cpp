/*
 * Shares one formatted VARIABLES line between connections and replaces it by age.
 */
#include "cri/PassTexts.h"

#include "cri/PeriodicMessages.h"

namespace Corvane::Cri {

void PassTexts::NextPass() { ++m_Pass; }

std::string const& PassTexts::Variables(std::function<std::vector<Programs::MemoryPosition>()> const& copy)
{
    // A line built in pass 5 is reused through pass 14 and rebuilt when requested in pass 15.
    if (!m_Variables || m_Pass - m_VariablesPass >= VARIABLES_REUSE_PASSES) {
        m_Variables = PeriodicMessages::Variables(copy());
        m_VariablesPass = m_Pass;
        ++m_VariablesBuilt;
    }
    return *m_Variables;
}

} // namespace Corvane::Cri
