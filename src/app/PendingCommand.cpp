/*
 * Hands a command from one thread to another without a lock, using the code as the flag that
 * publishes the other two fields.
 */
#include "app/PendingCommand.h"

namespace Corvane::App {

void PendingCommand::Set(int code, int parameter, int value)
{
    m_Parameter.store(parameter, std::memory_order_relaxed);
    m_Value.store(value, std::memory_order_relaxed);
    m_Code.store(code, std::memory_order_release);
}

MainCommandCode PendingCommand::Take()
{
    // Reading and clearing in one step means no two takers get the same code.
    int const code = m_Code.exchange(MainCommandCode::NONE, std::memory_order_acq_rel);
    if (code == MainCommandCode::NONE) {
        return {};
    }
    return {code, m_Parameter.load(std::memory_order_relaxed),
            static_cast<float>(m_Value.load(std::memory_order_relaxed))};
}

} // namespace Corvane::App
