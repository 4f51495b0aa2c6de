// The joint limits of Cartesian paths: every element is walked through the
// kinematic clone before the path is published, and slowed where a robot
// joint would exceed its velocity, acceleration or jerk limit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/Log.h"
#include "motion/CartesianJointLimiter.h"
#include "motion/PathGenerator_02Linear.h"

namespace Corvane::Programs {

namespace {

// Rounds of slowing and re-planning; each round only lowers speeds.
constexpr int MAX_ROUNDS = 8;
// Base sample spacing along an element (mm of its path); the walk refines
// wherever the joints turn faster.
constexpr double BASE_SPACING = 10.0;
constexpr int MIN_BASE_STEPS = 4;
constexpr int MAX_BASE_STEPS = 32;
// A blend's curvature rises and falls within its length: the third
// derivative of the joints it bounds their jerk with changes on about a
// tenth of it, most steeply next to an arc at the blend's ends. At 16 steps
// the walk sees each such change over several differences; it takes the
// peaks between them and the ends from the differences' own course (see
// CartesianJointLimiter).
constexpr int BLEND_BASE_STEPS = 16;
// Slowing a little more than needed makes each round settle for good.
constexpr double SLOW_MARGIN = 1.001;

// A main element is slowed for the joints in zones of about this length
// (mm of its path), so that a stretch near a singularity slows only itself
// and its approach; at least MIN_ZONES on an element long enough to cruise.
constexpr double ZONE_SPACING = 20.0;
constexpr int MIN_ZONES = 4;

int ZoneCount(double length)
{
    double const zones = std::ceil(length / ZONE_SPACING);
    return static_cast<int>(std::clamp(zones, static_cast<double>(MIN_ZONES),
                                       static_cast<double>(PathElementMainBase::MAX_ZONES)));
}

int BaseSteps(double length)
{
    double const steps = std::ceil(length / BASE_SPACING);
    return static_cast<int>(
        std::clamp(steps, static_cast<double>(MIN_BASE_STEPS), static_cast<double>(MAX_BASE_STEPS)));
}

// Caps the progress of a main element whose planned profile takes a joint
// beyond its limits; true when it did (the element is then planned anew).
// Each zone is capped by what the joints need within it: its rate,
// acceleration and jerk where the path alone asks too much, else the jerk
// of the progress with what is left of the joints' jerk limits there.
bool LimitForJoints(Motion::CartesianJointLimiter const& limiter, Motion::JointDemand const& demand,
                    PathElementMainBase& main)
{
    bool changed = false;
    int const zones = main.GetZoneCount();
    for (int z = 0; z < zones; ++z) {
        Motion::JointRates const& rates =
            static_cast<int>(demand.zones.size()) == zones ? demand.zones[static_cast<std::size_t>(z)] : demand;
        double const rate = main.GetZoneRate(z);
        double const acc = main.GetZoneAcc(z);
        double const factor = std::max(limiter.SlowDown(rates, rate, acc), limiter.JerkSlowDown(rates, rate, acc));
        if (factor > 1.0) {
            main.SlowDownZone(z, factor * SLOW_MARGIN);
            changed = true;
            continue;
        }
        // What is left of the joints' jerk limits bounds the jerk of the
        // progress alone: the ramps grow longer, the cruise keeps its speed.
        double const jerk = limiter.JerkCap(rates, rate, acc);
        if (jerk < main.GetZoneJerk(z)) {
            float const cap = static_cast<float>(jerk / SLOW_MARGIN);
            main.LimitZone(z, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), cap);
            changed = true;
        }
    }
    return changed;
}

} // namespace

void PathGenerator_02Linear::LimitRestToRestForJoints(PathElementMainBase& main, int slot, MotionLimits const& limits)
{
    Kinematic::RobotKinematic& kinematic = *m_Kinematic;
    Motion::CartesianJointLimiter limiter(kinematic, limits.jointVel, limits.jointAcc, limits.jointAccInc,
                                          kinematic.jointCount);
    // The walk starts from the joints nearest the move's start that the
    // window's own walk found: the end of the main element before it.
    Kinematic::JointArray start;
    if (slot == 0 || static_cast<std::size_t>(slot) > m_MainEnds.size()) {
        std::copy_n(m_StartState.jointSetPoints, 9, start.begin());
    } else {
        start = m_MainEnds[static_cast<std::size_t>(slot) - 1];
    }
    kinematic.SetJoints(start, false);
    Motion::JointDemand demand;
    main.SetZoneCount(ZoneCount(main.GetPathLength()));
    try {
        demand = limiter.Sample(main, BaseSteps(main.GetPathLength()), nullptr, true, main.GetZoneCount());
    } catch (...) {
        // The move cannot run alone from its start: no stop is planned there.
        Kinematic::JointArray windowStart;
        std::copy_n(m_StartState.jointSetPoints, 9, windowStart.begin());
        kinematic.SetJoints(windowStart, false);
        throw;
    }
    for (int round = 0; round < MAX_ROUNDS && LimitForJoints(limiter, demand, main); ++round) {
        main.PrepareAcceleration();
    }
    Kinematic::JointArray windowStart;
    std::copy_n(m_StartState.jointSetPoints, 9, windowStart.begin());
    kinematic.SetJoints(windowStart, false);
}

void PathGenerator_02Linear::KeepJointLimits(std::vector<PathElementMainBase*> const& mains,
                                             std::vector<PathElementSplineBase*> const& blends,
                                             MotionLimits const& limits, std::vector<double>& caps,
                                             Junctions& junctions)
{
    Kinematic::RobotKinematic& kinematic = *m_Kinematic;
    Kinematic::JointArray start;
    std::copy_n(m_StartState.jointSetPoints, 9, start.begin());
    Motion::CartesianJointLimiter limiter(kinematic, limits.jointVel, limits.jointAcc, limits.jointAccInc,
                                          kinematic.jointCount);

    // Main element i sits at 2i, the blend before it at 2i - 1.
    std::vector<Motion::JointDemand> mainDemand(mains.size());
    std::vector<Motion::JointDemand> blendDemand(blends.size());
    std::string failure;
    int failedCommand = 0;
    kinematic.SetJoints(start, false);
    // Each element starts where the one before it ends: that sample is
    // solved once.
    Kinematic::JointArray const* previousEnd = nullptr;
    for (std::size_t i = 0; i < mains.size() && failure.empty(); ++i) {
        try {
            if (i > 0) {
                failedCommand = blends[i - 1]->m_CommandIndex;
                blendDemand[i - 1] = limiter.Sample(*blends[i - 1], BLEND_BASE_STEPS, previousEnd);
                previousEnd = &blendDemand[i - 1].end;
            }
            failedCommand = mains[i]->m_CommandIndex;
            // The joints' third derivative counts along main elements as in
            // blends: a line near the wrist bends the joints' path, and at
            // a constant tool speed that bend alone gives them jerk.
            mains[i]->SetZoneCount(ZoneCount(mains[i]->GetPathLength()));
            mainDemand[i] = limiter.Sample(*mains[i], BaseSteps(mains[i]->GetPathLength()), previousEnd, true,
                                           mains[i]->GetZoneCount());
            previousEnd = &mainDemand[i].end;
        } catch (std::exception const& e) {
            failure = e.what();
        } catch (char const* text) {
            failure = text != nullptr ? text : "kinematic error";
        }
    }
    kinematic.SetJoints(start, false);
    m_MainEnds.clear();
    for (Motion::JointDemand const& demand : mainDemand) {
        m_MainEnds.push_back(demand.end);
    }
    if (!failure.empty()) {
        char text[512];
        std::snprintf(text, sizeof(text), "PGLinear exception: '%s' on the path to command %d, refused before motion",
                      failure.c_str(), failedCommand + 1);
        throw std::runtime_error(text);
    }

    for (int round = 0; round < MAX_ROUNDS; ++round) {
        bool changed = false;
        for (std::size_t i = 0; i < mains.size(); ++i) {
            changed = LimitForJoints(limiter, mainDemand[i], *mains[i]) || changed;
        }
        for (std::size_t k = 0; k < blends.size(); ++k) {
            // A blend without length (a straight continuation) takes no
            // time; its samples would only show rounding.
            double const length = blends[k]->GetLength();
            if (!(length >= PathElementMainBase::MIN_DISTANCE)) {
                continue;
            }
            double const speed = std::max(blends[k]->m_VelStart, blends[k]->m_VelEnd);
            double const rate = speed / length;
            double const acc = std::fabs(blends[k]->GetSpeedChange()) / length;
            double const factor = std::max(limiter.SlowDown(blendDemand[k], rate, acc),
                                           limiter.JerkSlowDown(blendDemand[k], rate, acc, 1.0));
            if (factor > 1.0) {
                // Only the corner slows; its neighbours keep their speed
                // away from it.
                caps[k] = std::min(caps[k], speed / (factor * SLOW_MARGIN));
                changed = true;
            }
        }
        if (!changed) {
            return;
        }
        PlanSpeeds(mains, blends, caps, junctions);
        PlanBlends(blends, junctions);
    }
    Log::addWarn("PGLinear: the joint limits of the path did not settle; it runs as last planned");
}

} // namespace Corvane::Programs
