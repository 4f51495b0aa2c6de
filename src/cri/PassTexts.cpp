#include "cri/PassTexts.h"

#include "cri/PeriodicMessages.h"

namespace Corvane::Cri {

void PassTexts::NextPass() { m_Variables.reset(); }

std::string const& PassTexts::Variables(Programs::ProgramMemory const& memory)
{
    if (!m_Variables) {
        m_Variables = PeriodicMessages::Variables(memory);
        ++m_VariablesBuilt;
    }
    return *m_Variables;
}

} // namespace Corvane::Cri
