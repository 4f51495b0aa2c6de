#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace Corvane::Motion {

// What a curve through the nine joint values asks of each joint per unit of
// speed along it: at samples of the curve, the joint's share of the unit
// tangent, of the curvature vector and of its change along the arc length,
// as magnitudes; and whether a motion along the curve keeps every joint's
// limits at every sample.
class JointBendLimits {
public:
    static constexpr int JOINTS = 9;
    static constexpr int CAPACITY = 129;
    using Table = std::array<std::array<double, CAPACITY>, JOINTS>;

    // Per joint: the velocity, acceleration and jerk it may reach.
    struct Limits {
        std::array<double, JOINTS> vel{};
        std::array<double, JOINTS> acc{};
        std::array<double, JOINTS> jerk{};
        bool operator==(Limits const&) const = default;
    };
    // A motion along the curve: its speed and the largest acceleration and
    // jerk of the change of that speed, all at least 0.
    struct Motion {
        double speed = 0.0;
        double acceleration = 0.0;
        double jerk = 0.0;
    };

    // Per joint: the largest of each share.
    struct Peaks {
        std::array<double, JOINTS> tangent{};
        std::array<double, JOINTS> normal{};
        std::array<double, JOINTS> twist{};
    };

    // Per joint and sample; samples 0 to count - 1 are used, and `peaks`
    // holds their largest (no sample of the joint exceeds it in any share,
    // so where it keeps the limits, all of them do). Entries from count on
    // are never read: the tables (28 kB) are left unset where an owner is
    // built, which a planning run does for every joint blend.
    Table tangent;
    Table normal;
    Table twist;
    int count = 0;
    Peaks peaks;
    // Joints whose every sample equals their peaks (a joint that does not
    // move along the curve, all its shares 0): their rows are never read,
    // so they need not be filled.
    std::array<bool, JOINTS> still{};

    bool Keeps(Limits const& limits, Motion const& motion) const;

    // Halves [low, high] `steps` times, keeping low at a speed whose motion
    // `at(speed)` keeps the limits and high at one whose motion does not,
    // and returns low: the same as halving with Keeps, as long as each
    // quantity of the motion does not fall as the speed grows.
    //
    // Every check grows with the quantities, so a sample that keeps its
    // limits at high keeps them below it: only the samples failing at high
    // are checked again. And the result with all samples is the lowest of
    // the results each sample alone would give (each the last of the same
    // halving points at which that sample keeps its limits): the halving
    // with every eighth sample gives a bound, and only the samples failing
    // at that bound can give a lower result.
    template <typename At> double Bisect(Limits const& limits, At const& at, double low, double high, int steps) const
    {
        Candidates candidates;
        std::size_t const coarse = Collect(limits, at(high), candidates);
        // Halves with the first `size` candidates; returns low and how many
        // of them fail at the last high.
        auto const halve = [&](std::size_t size) {
            double lower = low;
            double upper = high;
            for (int step = 0; step < steps; ++step) {
                double const middle = (lower + upper) / 2.0;
                std::size_t const failing = Narrow(at(middle), candidates, size);
                if (failing == 0) {
                    lower = middle;
                } else {
                    upper = middle;
                    size = failing;
                }
            }
            return std::pair{lower, size};
        };
        auto const [bound, left] = halve(coarse);
        std::size_t const failing = Refine(limits, at(bound), candidates, left);
        return failing == 0 ? bound : halve(failing).first;
    }

private:
    static constexpr std::size_t ALL = static_cast<std::size_t>(JOINTS * CAPACITY);
    // Samples with their joint's limits, side by side.
    struct Candidates {
        std::array<double, ALL> tangent;
        std::array<double, ALL> normal;
        std::array<double, ALL> twist;
        std::array<double, ALL> vel;
        std::array<double, ALL> acc;
        std::array<double, ALL> jerk;
        std::array<double, ALL> fails;
        // Per joint and sample: how many limits it fails at the motion of
        // Collect (set only for the joints in `failsAtHigh`).
        std::array<std::array<double, CAPACITY>, JOINTS> atHigh;
        std::array<bool, JOINTS> failsAtHigh;
    };
    // Every eighth sample of each joint failing the motion, as candidates;
    // returns how many. The other samples failing it are only marked.
    std::size_t Collect(Limits const& limits, Motion const& motion, Candidates& candidates) const;
    // How many of the first `size` candidates fail the motion; where any
    // does, those move to the front. Candidates from `size` on stay.
    static std::size_t Narrow(Motion const& motion, Candidates& candidates, std::size_t size);
    // The candidates failing the motion: of the first `kept` (every eighth
    // sample), and of the other samples those Collect marked; returns how
    // many, which now lead.
    std::size_t Refine(Limits const& limits, Motion const& motion, Candidates& candidates, std::size_t kept) const;
};

} // namespace Corvane::Motion
