#pragma once

namespace Corvane::Motion {

// The change of a path's bend at its latest sample, as a formula: from the
// tool positions of the latest samples of a path (path time u <= 0, the
// latest at 0), the third-order coefficient d of the path there (its jerk
// over 6, per second cubed of path time) and what the positions' rounding
// can make of it.
//
// The estimate keeps the quadratic through the latest three samples and
// fits the earlier ones with p(u) = quadratic(u) + w(u) (d0 + e u),
// w(u) = u (u - u1) (u - u0), by least squares (d0 alone from one earlier
// sample): its third-order coefficient at the latest sample is
// d0 - e (u0 + u1). Read so, a bend whose change itself changes (a blend's
// curvature at its peak) gives the change at the latest sample, not half-way
// back through the samples.
class HaltCurveChange {
public:
    // Earlier samples the estimate takes at most.
    static constexpr int MOST_EARLIER = 16;

    struct Estimate {
        // The third-order coefficient per axis; all 0 when the samples do
        // not give one.
        double cubic[3] = {0.0, 0.0, 0.0};
        // Its error (norm, one standard deviation) where every coordinate of
        // every sample is off by `resolution` (one standard deviation),
        // each on its own.
        double noise = 0.0;
        bool valid = false;
    };

    // `u0 < u1 < 0`: the path times of the two samples before the latest;
    // `latest[0..2]` their positions and the latest's. `earlier[i]` at path
    // time `at[i]` (below u0, newest first), `count` of them (up to
    // MOST_EARLIER). `resolution`: how far a coordinate may be off.
    static Estimate Of(double u0, double u1, double const (*latest)[3], double const* at, double const (*earlier)[3],
                       int count, double resolution);
};

} // namespace Corvane::Motion
