#include "programs/PreparedCondition.h"

#include <stdexcept>

namespace Corvane::Programs {

void PreparedCondition::Prepare(std::string const& text)
{
    m_Text = text;
    m_Failure.clear();
    try {
        m_Condition.SetExpression(text);
    } catch (std::invalid_argument const& e) {
        m_Failure = e.what();
    }
    m_Prepared = true;
}

bool PreparedCondition::Evaluate(ProgramMemory* memory, DataTypes::RobotState* state)
{
    if (!m_Failure.empty()) {
        throw std::invalid_argument(m_Failure);
    }
    return m_Condition.GetCurrentResult(memory, state);
}

} // namespace Corvane::Programs
