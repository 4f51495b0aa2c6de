/*
 * Holds one condition text with the parser made for it: Prepare parses the text once, and Evaluate
 * then only asks that parser or throws the stored parse failure again. Evaluate needs a Prepare
 * before it, as there is no parser until then.
 */
#include "programs/PreparedCondition.h"

#include <stdexcept>

#include "programs/BooleanLogicParserFrontend.h"

namespace Corvane::Programs {

PreparedCondition::PreparedCondition() = default;

PreparedCondition::PreparedCondition(PreparedCondition const& other)
    : m_Text(other.m_Text), m_Failure(other.m_Failure),
      m_Condition(other.m_Condition
                      ? std::make_unique<BooleanLogicParser::BooleanLogicParserFrontend>(*other.m_Condition)
                      : nullptr)
{
}

PreparedCondition& PreparedCondition::operator=(PreparedCondition const& other)
{
    if (this != &other) {
        // Everything that can allocate happens in this copy; the moves after it only take the
        // parts over, so a copy that throws leaves this object as it was.
        PreparedCondition copy(other);
        m_Text = std::move(copy.m_Text);
        m_Failure = std::move(copy.m_Failure);
        m_Condition = std::move(copy.m_Condition);
    }
    return *this;
}

PreparedCondition::~PreparedCondition() = default;

void PreparedCondition::Prepare(std::string const& text)
{
    auto condition = std::make_unique<BooleanLogicParser::BooleanLogicParserFrontend>();
    m_Text = text;
    m_Failure.clear();
    try {
        condition->SetExpression(text);
    } catch (std::invalid_argument const& e) {
        m_Failure = e.what();
    }
    m_Condition = std::move(condition);
}

bool PreparedCondition::Evaluate(ProgramMemory* memory, DataTypes::RobotState* state)
{
    if (!m_Failure.empty()) {
        throw std::invalid_argument(m_Failure);
    }
    return m_Condition->GetCurrentResult(memory, state);
}

} // namespace Corvane::Programs
