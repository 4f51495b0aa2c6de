#pragma once

#include <vector>

#include "motion/PathElementMainBase.h"
#include "motion/PathElementSplineBase.h"

namespace Corvane::Programs {

// The speed plan of a look-ahead window: the junction speeds at each
// corner, where its blend starts (the end of the main element before it)
// and where it ends (the start of the one after it), and the main elements
// and blends planned between them. The window starts and ends at rest.
class WindowSpeedPlan {
public:
    // The junction speeds are planned to fit this much less than each main
    // element's length, so that the element's own (single precision) plan
    // always joins them.
    static constexpr double JUNCTION_DISTANCE_MARGIN = 1e-4;

    // The speeds along the path at each corner (see above).
    struct Junctions {
        std::vector<double> in;
        std::vector<double> out;
    };

    // Plans the junction speeds of the window's corners (at most caps[k]
    // at corner k) and the main elements between them.
    static void PlanSpeeds(std::vector<PathElementMainBase*> const& mains,
                           std::vector<PathElementSplineBase*> const& blends, std::vector<double> const& caps,
                           Junctions& junctions);
    // Plans each blend between its junction speeds.
    static void PlanBlends(std::vector<PathElementSplineBase*> const& blends, Junctions const& junctions);
};

} // namespace Corvane::Programs
