#include "motion/WindowSpeedPlan.h"

#include <algorithm>
#include <cstddef>

namespace Corvane::Programs {

void WindowSpeedPlan::PlanSpeeds(std::vector<PathElementMainBase*> const& mains,
                                 std::vector<PathElementSplineBase*> const& blends, std::vector<double> const& caps,
                                 Junctions& junctions)
{
    // Planned from rest to rest, each main element gives its cruise rate
    // and the acceleration and jerk of its progress. Planned again (after
    // the joint limits lowered some caps), an element plans only where its
    // caps or its junction speeds changed: it would plan the same again.
    for (PathElementMainBase* main : mains) {
        if (!main->ShowsPlanFromRest()) {
            main->SetJunctionSpeeds(0.0, 0.0);
            main->PrepareAcceleration();
        }
    }
    // The highest speed a main element reaches at one end when the other
    // end runs at `from`.
    auto const reach = [](PathElementMainBase const* main, double from, bool forward) {
        return main->ReachableSpeed(from, forward, 1.0 - JUNCTION_DISTANCE_MARGIN);
    };
    std::size_t const count = blends.size();
    junctions.in.assign(count, 0.0);
    junctions.out.assign(count, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        double const cap = std::min(caps[k], static_cast<double>(blends[k]->GetSpeedLimit()));
        junctions.in[k] = std::min(cap, mains[k]->EndSpeedCap());
        junctions.out[k] = std::min(cap, mains[k + 1]->StartSpeedCap());
    }
    // Backward from the window's end, which stops, then forward from its
    // start, which starts at rest; a blend may change its speed within what
    // its turn leaves of the limits. Afterwards every element can change
    // from its start to its end speed within its length.
    double next = 0.0;
    for (std::size_t k = count; k-- > 0;) {
        junctions.out[k] = std::min(junctions.out[k], reach(mains[k + 1], next, false));
        junctions.in[k] =
            std::min(junctions.in[k], blends[k]->ReachableSpeed(junctions.out[k], junctions.in[k], false));
        next = junctions.in[k];
    }
    double previous = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        junctions.in[k] = std::min(junctions.in[k], reach(mains[k], previous, true));
        junctions.out[k] =
            std::min(junctions.out[k], blends[k]->ReachableSpeed(junctions.in[k], junctions.out[k], true));
        previous = junctions.out[k];
    }
    for (std::size_t i = 0; i < mains.size(); ++i) {
        double const start = i > 0 ? junctions.out[i - 1] : 0.0;
        double const end = i < count ? junctions.in[i] : 0.0;
        if (!mains[i]->IsPlannedBetween(start, end)) {
            mains[i]->SetJunctionSpeeds(start, end);
            mains[i]->PrepareAcceleration();
        }
    }
}

void WindowSpeedPlan::PlanBlends(std::vector<PathElementSplineBase*> const& blends, Junctions const& junctions)
{
    for (std::size_t k = 0; k < blends.size(); ++k) {
        blends[k]->m_VelStart = static_cast<float>(junctions.in[k]);
        blends[k]->m_VelEnd = static_cast<float>(junctions.out[k]);
        blends[k]->PrepareAcceleration();
    }
}

} // namespace Corvane::Programs
