#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace Corvane::Test {

// True once the condition holds (polled every 2 ms), false when it still does
// not hold after the time.
inline bool WaitUntil(std::function<bool()> const& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

} // namespace Corvane::Test
