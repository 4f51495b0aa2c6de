#pragma once

#include <string>

namespace Corvane::Hardware {

// What one control cycle puts on the CAN bus and whether it fits the cycle:
// the frames of every node in both directions at the bus bit rate, the gap
// after each node's frames and the pause after the SYNC. Pure arithmetic
// over the set-up; the configuration refuses a set-up that does not fit and
// says what does.
class CanOpenBusBudget {
public:
    // The longest standard frame with 8 data bytes and worst-case bit
    // stuffing, with the inter-frame space.
    static constexpr int FRAME_BITS = 135;
    static constexpr int DEFAULT_BIT_RATE_KBIT = 1000;

    struct SetUp {
        int cycleTimeMs = 0;
        float gapMs = 0.0f;
        // Whole milliseconds count (a fraction of one is no pause).
        float syncGapMs = 0.0f;
        int bitRateKbit = DEFAULT_BIT_RATE_KBIT;
        bool usePdos = true;
        int axes = 0;
        int ioModules = 0;
    };

    struct Verdict {
        bool fits = true;
        int frames = 0;           // per cycle, both directions
        double neededUs = 0.0;    // bus time and pauses of one cycle
        double budgetUs = 0.0;    // the cycle time
        int ioModulesThatFit = 0; // beside the axes of the set-up; -1: not even the axes fit
    };

    // Frames of one node per cycle, requests and answers.
    static int AxisFrames(bool usePdos);
    static int IoFrames(bool usePdos);
    static Verdict Evaluate(SetUp const& setUp);
    // "needs N us of M us per cycle (F frames at K kbit/s); at most J I/O
    // modules fit" as the refusal says it.
    static std::string Describe(SetUp const& setUp, Verdict const& verdict);
};

} // namespace Corvane::Hardware
