#pragma once

#include <array>

namespace Corvane {

// Counts direction reversals of the nine joint set-points, sampled now and
// then: a joint reverses when it moves back by more than HYSTERESIS from the
// extreme it reached in its current direction. Starts with every joint
// falling at 0, so the first rise of more than HYSTERESIS from 0 counts.
class JointDirectionTracker {
public:
    static constexpr int JOINTS = 9;
    static constexpr float HYSTERESIS = 0.1F; // joint units (degrees or mm)

    struct Result {
        double moved = 0.0;                  // sum over the joints of |change since the last sample|
        std::array<bool, JOINTS> reversed{}; // joint j changed direction
    };

    Result Sample(float const (&setPoints)[JOINTS]);

private:
    std::array<float, JOINTS> m_Previous{};
    std::array<float, JOINTS> m_Reference{};
    std::array<bool, JOINTS> m_Rising{};
};

} // namespace Corvane
