#pragma once

#include <atomic>

namespace Corvane::Hardware {

// How often a repeated failure (same errno, one after the other) is logged:
// the first one in full, then only with its count when 10, 25 or a multiple
// of 50 earlier failures of that errno were counted.
class RepeatedFailureLog {
public:
    enum class Line {
        Full,      // first failure of this errno: log the plain line
        WithCount, // log the line with the count
        None,      // stay silent
    };

    // Records one failure with errno `error`; which line to log and the
    // count to show with it.
    Line Failure(int error, int& count);
    // A success: the next failure logs in full again.
    void Success() { m_LastError.store(0, std::memory_order_relaxed); }

private:
    std::atomic<int> m_LastError{0};
    std::atomic<int> m_Count{0};
};

} // namespace Corvane::Hardware
