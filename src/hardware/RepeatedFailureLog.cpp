/*
 * Thins out repeated failure lines by remembering the last errno and how often it was counted.
 */
#include "hardware/RepeatedFailureLog.h"

namespace Corvane::Hardware {

RepeatedFailureLog::Line RepeatedFailureLog::Failure(int error, int& count)
{
    Line line = Line::Full;
    int const previous = m_Count.load(std::memory_order_relaxed);
    if (error == m_LastError.load(std::memory_order_relaxed) && previous != 0) {
        // The count excludes the present failure: the 11th in a row sees previous 10 and logs with
        // count 10, the 12th stays silent.
        bool const milestone = previous == 10 || previous == 25 || previous % 50 == 0;
        line = milestone ? Line::WithCount : Line::None;
    } else if (error != m_LastError.load(std::memory_order_relaxed)) {
        m_LastError.store(error, std::memory_order_relaxed);
        m_Count.store(0, std::memory_order_relaxed);
    }
    count = m_Count.load(std::memory_order_relaxed);
    m_Count.store(count + 1, std::memory_order_relaxed);
    return line;
}

} // namespace Corvane::Hardware
