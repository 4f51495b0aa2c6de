// The joint limits of Cartesian paths: every element is walked through the
// kinematic clone before the path is published, and slowed where a robot
// joint would exceed its velocity, acceleration or jerk limit.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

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
// The walk of a window is cut into stretches of this many elements, each
// started from the joints where the element before it ends: stretches are
// walked independently of each other (on several threads where the
// generator has a pool), in the same way whichever runs them.
constexpr std::size_t WALK_STRETCH = 8;
// A stretch joins the one before it where every joint starts within this
// (degrees, mm) of where that one ends: the same turn. The joints of one
// pose in one configuration differ otherwise by whole turns.
constexpr double STRETCH_JOIN = 1.0;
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

// What the joints need of zone z of a main element as planned: a run
// `factor` (> 1) times slower where the path alone asks too much of them;
// else at most `jerk` of the progress, what is left of the joints' jerk
// limits there.
struct ZoneNeed {
    double factor = 1.0;
    double jerk = std::numeric_limits<double>::infinity();
};

ZoneNeed NeedOf(Motion::CartesianJointLimiter const& limiter, Motion::JointDemand const& demand,
                PathElementMainBase const& main, int z)
{
    int const zones = main.GetZoneCount();
    Motion::JointRates const& rates =
        static_cast<int>(demand.zones.size()) == zones ? demand.zones[static_cast<std::size_t>(z)] : demand;
    double const rate = main.GetZoneRate(z);
    double const acc = main.GetZoneAcc(z);
    double const factor = std::max(limiter.SlowDown(rates, rate, acc), limiter.JerkSlowDown(rates, rate, acc));
    if (factor > 1.0) {
        return {factor, std::numeric_limits<double>::infinity()};
    }
    return {1.0, limiter.JerkCap(rates, rate, acc)};
}

// Caps the progress of a main element whose planned profile takes a joint
// beyond its limits; true when it did (the element is then planned anew).
// Each zone is capped by what the joints need within it: its rate,
// acceleration and jerk where the path alone asks too much, else the jerk
// of the progress.
bool LimitForJoints(Motion::CartesianJointLimiter const& limiter, Motion::JointDemand const& demand,
                    PathElementMainBase& main)
{
    bool changed = false;
    int const zones = main.GetZoneCount();
    for (int z = 0; z < zones; ++z) {
        ZoneNeed const need = NeedOf(limiter, demand, main, z);
        if (need.factor > 1.0) {
            main.SlowDownZone(z, need.factor * SLOW_MARGIN);
            changed = true;
            continue;
        }
        // The ramps grow longer, the cruise keeps its speed.
        if (need.jerk < main.GetZoneJerk(z)) {
            float const cap = static_cast<float>(need.jerk / SLOW_MARGIN);
            main.LimitZone(z, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), cap);
            changed = true;
        }
    }
    return changed;
}

// Whether LimitForJoints would leave the element as it is.
bool KeepsJointLimits(Motion::CartesianJointLimiter const& limiter, Motion::JointDemand const& demand,
                      PathElementMainBase const& main)
{
    int const zones = main.GetZoneCount();
    for (int z = 0; z < zones; ++z) {
        ZoneNeed const need = NeedOf(limiter, demand, main, z);
        if (need.factor > 1.0 || need.jerk < main.GetZoneJerk(z)) {
            return false;
        }
    }
    return true;
}

// How many times slower a blend must pass its corner for the joints (1: as
// planned). A blend without length (a straight continuation) takes no time;
// its samples would only show rounding.
double BlendSlowDown(Motion::CartesianJointLimiter const& limiter, Motion::JointDemand const& demand,
                     PathElementSplineBase const& blend)
{
    double const length = blend.GetLength();
    if (!(length >= PathElementMainBase::MIN_DISTANCE)) {
        return 1.0;
    }
    double const speed = std::max(blend.m_VelStart, blend.m_VelEnd);
    double const rate = speed / length;
    double const acc = std::fabs(blend.GetSpeedChange()) / length;
    return std::max(limiter.SlowDown(demand, rate, acc), limiter.JerkSlowDown(demand, rate, acc, 1.0));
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

bool PathGenerator_02Linear::WalkElements(std::vector<PathElementMainBase*> const& mains,
                                          std::vector<PathElementSplineBase*> const& blends, MotionLimits const& limits,
                                          std::vector<Motion::JointDemand>& mainDemand,
                                          std::vector<Motion::JointDemand>& blendDemand, SpeedPlan const& speeds)
{
    if (mains.empty()) {
        return speeds();
    }
    Kinematic::RobotKinematic& kinematic = *m_Kinematic;
    Kinematic::JointArray windowStart;
    std::copy_n(m_StartState.jointSetPoints, 9, windowStart.begin());
    std::size_t const count = 2 * mains.size() - 1;
    auto const element = [&](std::size_t e) -> PathElement& {
        return e % 2 == 0 ? static_cast<PathElement&>(*mains[e / 2]) : *blends[e / 2];
    };
    auto const demandOf = [&](std::size_t e) -> Motion::JointDemand& {
        return e % 2 == 0 ? mainDemand[e / 2] : blendDemand[e / 2];
    };
    // The joints' third derivative counts along main elements as in blends:
    // a line near the wrist bends the joints' path, and at a constant tool
    // speed that bend alone gives them jerk.
    for (PathElementMainBase* main : mains) {
        main->SetZoneCount(ZoneCount(main->GetPathLength()));
    }
    std::size_t const stretches = (count + WALK_STRETCH - 1) / WALK_STRETCH;

    // How a stretch's walk went: where it failed first (element, what the
    // kinematic said), if it did.
    struct Stretch {
        Kinematic::JointArray start{};
        bool startKnown = false;
        std::size_t failedAt = 0;
        bool failed = false;
        std::string failure;
        std::exception_ptr other;
    };
    std::vector<Stretch> walks(stretches);
    // Set once `speeds` planned the window.
    std::atomic<bool> speedsPlanned{false};
    // Walks stretch c from its start with `walker`, which is left at its end.
    auto const walk = [&](std::size_t c, Kinematic::RobotKinematic& walker) {
        Stretch& stretch = walks[c];
        stretch.failed = false;
        stretch.failure.clear();
        stretch.other = nullptr;
        Motion::CartesianJointLimiter limiter(walker, limits.jointVel, limits.jointAcc, limits.jointAccInc,
                                              walker.jointCount);
        // Each element starts where the one before it ends: that sample is
        // solved once.
        Kinematic::JointArray const* previousEnd = nullptr;
        if (c == 0) {
            walker.SetJoints(windowStart, false);
        } else {
            walker.SetJoints(stretch.start, false);
            previousEnd = &stretch.start;
        }
        std::size_t const end = std::min(count, (c + 1) * WALK_STRETCH);
        for (std::size_t e = c * WALK_STRETCH; e < end; ++e) {
            stretch.failedAt = e;
            try {
                PathElement const& walked = element(e);
                Motion::JointDemand& demand = demandOf(e);
                if (e % 2 == 0) {
                    auto const& main = static_cast<PathElementMainBase const&>(walked);
                    limiter.Sample(main, BaseSteps(main.GetPathLength()), demand, previousEnd, true,
                                   main.GetZoneCount());
                } else {
                    limiter.Sample(walked, BLEND_BASE_STEPS, demand, previousEnd);
                }
                previousEnd = &demand.end;
            } catch (std::exception const& e) {
                stretch.failure = e.what();
                stretch.failed = true;
            } catch (char const* text) {
                stretch.failure = text != nullptr ? text : "kinematic error";
                stretch.failed = true;
            } catch (...) {
                stretch.other = std::current_exception();
                stretch.failed = true;
            }
            if (stretch.failed) {
                return;
            }
        }
        // Where the speeds are planned already, the elements just walked
        // are checked here (see KeepJointLimits): each by the lane that
        // walked it, reading what nobody writes until the walk is over.
        if (speedsPlanned.load(std::memory_order_acquire)) {
            for (std::size_t e = c * WALK_STRETCH; e < end; ++e) {
                std::size_t const i = e / 2;
                if (e % 2 == 0) {
                    if (KeepsJointLimits(limiter, mainDemand[i], *mains[i])) {
                        m_MainChecked[i] = mains[i]->GetPlanCount();
                    }
                } else if (!(BlendSlowDown(limiter, blendDemand[i], *blends[i]) > 1.0)) {
                    m_BlendChecked[i] = {blends[i]->m_VelStart, blends[i]->m_VelEnd};
                }
            }
        }
    };

    // Where each stretch starts: the end of the element before it, solved
    // from the start of the stretch before (so within a stretch's travel,
    // in the same configuration and turns as the walk arrives there).
    kinematic.SetJoints(windowStart, false);
    {
        Motion::CartesianJointLimiter limiter(kinematic, limits.jointVel, limits.jointAcc, limits.jointAccInc,
                                              kinematic.jointCount);
        for (std::size_t c = 1; c < stretches; ++c) {
            try {
                walks[c].start = limiter.JointsAt(element(c * WALK_STRETCH - 1), 1.0);
                walks[c].startKnown = true;
            } catch (...) {
                // Walked from the stretch before's end below.
                break;
            }
        }
    }

    int const lanes = m_PlanningPool != nullptr ? m_PlanningPool->Lanes() : 1;
    if (lanes > 1 && stretches > 1) {
        m_LaneKinematics.resize(static_cast<std::size_t>(lanes - 1));
        for (auto& clone : m_LaneKinematics) {
            clone = kinematic.clone();
        }
        auto task = [&](int c, int lane) {
            auto const index = static_cast<std::size_t>(c);
            if (index == 0 || walks[index].startKnown) {
                walk(index, lane == 0 ? kinematic : *m_LaneKinematics[static_cast<std::size_t>(lane - 1)]);
            }
        };
        // The speeds are planned on this thread while the workers start
        // walking.
        bool planned = false;
        auto plan = [&] {
            planned = speeds();
            speedsPlanned.store(planned, std::memory_order_release);
        };
        m_PlanningPool->RunAlongside(static_cast<int>(stretches), task, plan);
        if (!planned) {
            return false;
        }
    } else {
        if (!speeds()) {
            return false;
        }
        speedsPlanned.store(true, std::memory_order_relaxed);
        // Alone, nothing is walked past a refusal.
        for (std::size_t c = 0; c < stretches && !(c > 0 && walks[c - 1].failed); ++c) {
            if (c == 0 || walks[c].startKnown) {
                walk(c, kinematic);
            }
        }
    }

    // In path order: a stretch whose walk stopped at a refusal ends the
    // path there; one whose start is not where the stretch before it ends
    // (a joint turned by more than half a turn, or a start that could not
    // be solved) is walked again from that end.
    for (std::size_t c = 0; c < stretches; ++c) {
        Stretch& stretch = walks[c];
        if (c > 0) {
            Kinematic::JointArray const& arrived = demandOf(c * WALK_STRETCH - 1).end;
            bool joins = stretch.startKnown;
            for (std::size_t j = 0; joins && j < arrived.size(); ++j) {
                joins = std::fabs(static_cast<double>(arrived[j]) - stretch.start[j]) <= STRETCH_JOIN;
            }
            if (!joins) {
                // Walked anew, its elements are checked anew.
                std::size_t const end = std::min(count, (c + 1) * WALK_STRETCH);
                for (std::size_t e = c * WALK_STRETCH; e < end; ++e) {
                    if (e % 2 == 0) {
                        m_MainChecked[e / 2] = 0;
                    } else {
                        m_BlendChecked[e / 2].first = std::numeric_limits<float>::quiet_NaN();
                    }
                }
                stretch.start = arrived;
                stretch.startKnown = true;
                walk(c, kinematic);
            }
        }
        if (stretch.failed) {
            if (stretch.other) {
                std::rethrow_exception(stretch.other);
            }
            char text[512];
            std::snprintf(text, sizeof(text),
                          "PGLinear exception: '%s' on the path to command %d, refused before motion",
                          stretch.failure.c_str(), element(stretch.failedAt).m_CommandIndex + 1);
            throw std::runtime_error(text);
        }
    }
    return true;
}

bool PathGenerator_02Linear::KeepJointLimits(std::vector<PathElementMainBase*> const& mains,
                                             std::vector<PathElementSplineBase*> const& blends,
                                             MotionLimits const& limits, std::vector<double>& caps,
                                             Junctions& junctions, SpeedPlan const& speeds)
{
    Kinematic::RobotKinematic& kinematic = *m_Kinematic;
    Kinematic::JointArray start;
    std::copy_n(m_StartState.jointSetPoints, 9, start.begin());
    Motion::CartesianJointLimiter limiter(kinematic, limits.jointVel, limits.jointAcc, limits.jointAccInc,
                                          kinematic.jointCount);

    // Main element i sits at 2i, the blend before it at 2i - 1. The demands
    // are kept from plan to plan: sampled again, they allocate nothing.
    std::vector<Motion::JointDemand>& mainDemand = m_MainDemand;
    std::vector<Motion::JointDemand>& blendDemand = m_BlendDemand;
    mainDemand.resize(mains.size());
    blendDemand.resize(blends.size());
    // A walk that stops at a refusal leaves the ends after it at zero, as
    // fresh demands have them.
    for (Motion::JointDemand& demand : mainDemand) {
        demand.end = {};
    }
    // A check that changed nothing finds nothing again while the element
    // runs as it did: a main element with the same plan (its plan count),
    // a blend between the same speeds. The walk checks the elements it
    // walked once the speeds are planned; the rounds below check only
    // what it did not, and then what a round planned anew.
    std::vector<std::uint32_t>& mainChecked = m_MainChecked;
    std::vector<std::pair<float, float>>& blendChecked = m_BlendChecked;
    mainChecked.assign(mains.size(), 0);
    blendChecked.assign(blends.size(), {std::numeric_limits<float>::quiet_NaN(), 0.0f});
    std::exception_ptr refused;
    bool planned = false;
    try {
        planned = WalkElements(mains, blends, limits, mainDemand, blendDemand, speeds);
    } catch (...) {
        refused = std::current_exception();
    }
    kinematic.SetJoints(start, false);
    if (!planned && !refused) {
        return false;
    }
    m_MainEnds.clear();
    for (Motion::JointDemand const& demand : mainDemand) {
        m_MainEnds.push_back(demand.end);
    }
    if (refused) {
        std::rethrow_exception(refused);
    }

    for (int round = 0; round < MAX_ROUNDS; ++round) {
        bool changed = false;
        for (std::size_t i = 0; i < mains.size(); ++i) {
            std::uint32_t const plan = mains[i]->GetPlanCount();
            if (mainChecked[i] == plan) {
                continue;
            }
            if (LimitForJoints(limiter, mainDemand[i], *mains[i])) {
                changed = true;
            } else {
                mainChecked[i] = plan;
            }
        }
        for (std::size_t k = 0; k < blends.size(); ++k) {
            std::pair<float, float> const speeds{blends[k]->m_VelStart, blends[k]->m_VelEnd};
            if (blendChecked[k] == speeds) {
                continue;
            }
            double const factor = BlendSlowDown(limiter, blendDemand[k], *blends[k]);
            if (factor > 1.0) {
                double const speed = std::max(blends[k]->m_VelStart, blends[k]->m_VelEnd);
                // Only the corner slows; its neighbours keep their speed
                // away from it.
                caps[k] = std::min(caps[k], speed / (factor * SLOW_MARGIN));
                changed = true;
            } else {
                blendChecked[k] = speeds;
            }
        }
        if (!changed) {
            return true;
        }
        WindowSpeedPlan::PlanSpeeds(mains, blends, caps, junctions);
        WindowSpeedPlan::PlanBlends(blends, junctions);
    }
    Log::addWarn("PGLinear: the joint limits of the path did not settle; it runs as last planned");
    return true;
}

} // namespace Corvane::Programs
