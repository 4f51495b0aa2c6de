#pragma once

#include <array>
#include <atomic>
#include <cmath>

namespace Corvane {

// The nine jog values (percent, -100..100) with their watchdog: the main
// loop hands in fresh values every pass; when 30 control cycles pass
// without them, the values fade out.
//
// The fade takes FADE_FRACTION of each value per cycle and sets a value
// below FADE_FLOOR to 0, so a value of 100 is gone 148 cycles after the
// watchdog ran out, and the distance a stalled main loop leaves the robot
// to travel during the fade is that of about 20 cycles at the last speed
// (an absolute step of 0.05 per cycle would keep a full jog running for
// 2000 cycles).
//
// Set runs on the main thread, Check and Values on the control cycle.
class JogWatchdog {
public:
    static constexpr int CYCLES = 30;
    static constexpr float FADE_FRACTION = 0.05F;
    static constexpr float FADE_FLOOR = 0.05F;
    static constexpr float LIMIT = 100.0F;

    using Values = std::array<float, 9>;

    // Stores the values clamped to -100..100 and re-arms the watchdog.
    void Set(Values const& values);
    // One control cycle: counts the watchdog down, or fades the values once
    // it has run out.
    void Check();
    Values Get() const;
    int CyclesLeft() const;

    // True when any value's magnitude exceeds 0.001.
    static bool IsRequested(Values const& values);
    // The same for the values held now, read in place without a copy (the
    // control cycle asks it every cycle for its status).
    bool AnyRequested() const
    {
#pragma GCC unroll 9
        for (auto const& value : m_Values) {
            if (Requested(value.load(std::memory_order_relaxed))) {
                return true;
            }
        }
        return false;
    }

private:
    // The float nearest to 0.001 lies above it, so the floats above 0.001
    // are those from it on: one compare in single precision.
    static bool Requested(float value) { return std::fabs(value) >= 0.001F; }

    std::array<std::atomic<float>, 9> m_Values{};
    std::atomic<int> m_CyclesLeft{0};
};

} // namespace Corvane
