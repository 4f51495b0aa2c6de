// The look-ahead planner's choice at each corner: whether it can be blended,
// the cut it is blended with, and whether its blend is faster than an exact
// stop (each move planned alone from rest to rest).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "foundation/Vector3.h"
#include "motion/PathElementCircular.h"
#include "motion/PathElementJointSet.h"
#include "motion/PathElementLine.h"
#include "motion/PathGenerator_02Linear.h"

namespace Corvane::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;

double PathGenerator_02Linear::RestToRestAtLeastMs(double distance, double vel, double acc, double jerk)
{
    if (!(distance >= 0.0) || !(vel > 0.0) || !(acc > 0.0) || !(jerk > 0.0)) {
        return 0.0;
    }
    double const seconds =
        std::max({distance / vel, 2.0 * std::sqrt(distance / acc), std::cbrt(32.0 * distance / jerk)});
    return std::isfinite(seconds) ? 1000.0 * seconds : 0.0;
}

double PathGenerator_02Linear::RestToRestMs(WindowMove const& move, int slot, bool jointPath,
                                            MotionLimits const& limits, bool forJoints)
{
    int const commandIndex = m_CommandIndices[static_cast<std::size_t>(slot)];
    int const successor = m_SuccessorIndices[static_cast<std::size_t>(slot)];
    std::shared_ptr<PathElementMainBase> main;
    if (jointPath) {
        main = m_Pool.Make<PathElementJointSet>(commandIndex, successor);
    } else if (move.circle) {
        main = std::make_shared<PathElementCircular>(commandIndex, successor, move.circle);
    } else {
        main = m_Pool.Make<PathElementLine>(commandIndex, successor);
    }
    // A trial: it logs nothing. A joint move alone keeps room for the
    // resolution of its own set-points only, as its window would.
    MotionLimits own = limits;
    if (jointPath) {
        float largest[9] = {};
        for (int j = 0; j < 9; ++j) {
            largest[j] = std::max(std::fabs(move.start->jointSetPoints[j]), std::fabs(move.target.jointSetPoints[j]));
        }
        ReserveSetPointResolution(own, largest, m_SampleCycleMs.load());
    }
    Configure(*main, own, false);
    main->Init(move.target, move.v, 0.0f, 0.0f, move.accFactor, 0.0f, 0.0f);
    RobotState start = *move.start;
    RobotState end;
    main->PrepareGeometry(start, 0.0f, 0.0f, end);
    main->PrepareAcceleration();
    if (forJoints && !jointPath) {
        LimitRestToRestForJoints(*main, slot, limits);
    }
    double const duration = static_cast<double>(main->GetDuration());
    // Back to the pool for the next move's plan.
    m_Spent.push_back(std::move(main));
    m_Pool.Keep(m_Spent);
    return duration;
}

int PathGenerator_02Linear::FirstCornerSlowerThanStops(std::vector<WindowMove> const& moves,
                                                       std::vector<PathElementMainBase*> const& mains,
                                                       std::vector<PathElementSplineBase*> const& blends,
                                                       MotionLimits const& limits, bool jointPath)
{
    // Each move from rest to rest, planned when first needed: first within
    // its own limits only, then (Cartesian moves) slowed for the joints as
    // well, which takes a walk through the kinematic and is done only where
    // the first plan does not already show the blend to be faster.
    std::size_t const count = mains.size();
    std::vector<double> alone(2 * count, -1.0);
    auto const restToRest = [&](std::size_t i, bool forJoints) {
        double& ms = alone[2 * i + (forJoints ? 1 : 0)];
        if (ms < 0.0) {
            try {
                ms = RestToRestMs(moves[i], static_cast<int>(i), jointPath, limits, forJoints);
            } catch (...) {
                // A move that cannot be planned alone is no faster alone.
                ms = std::numeric_limits<double>::infinity();
            }
        }
        return ms;
    };
    // Without a plan: each joint's way within its limits (joint moves), or
    // the tool's way along the chord of a Cartesian move (no longer than
    // its path) within the tool's limits; 0 for a Cartesian move whose
    // path the tool's limits need not govern.
    auto const restToRestAtLeast = [&](std::size_t i) {
        WindowMove const& move = moves[i];
        if (jointPath) {
            double longest = 0.0;
            for (int j = 0; j < 9; ++j) {
                double const way = std::fabs(static_cast<double>(move.target.jointSetPoints[j]) -
                                             static_cast<double>(move.start->jointSetPoints[j]));
                if (way >= PathElementMainBase::MIN_DISTANCE) {
                    longest = std::max(longest,
                                       RestToRestAtLeastMs(way, limits.jointVel[j] * move.v,
                                                           limits.jointAcc[j] * move.accFactor, limits.jointAccInc[j]));
                }
            }
            return REST_BOUND_SHARE * longest;
        }
        double const chord = (move.target.tcp.GetTranslation() - move.start->tcp.GetTranslation()).Length();
        if (!(chord >= PathElementMainBase::MIN_DISTANCE)) {
            return 0.0;
        }
        return REST_BOUND_SHARE *
            RestToRestAtLeastMs(chord, move.v, limits.cartAcc * move.accFactor, limits.cartAccInc * move.accFactor);
    };
    auto const duration = [](PathElement const* element) { return static_cast<double>(element->GetDuration()); };
    for (std::size_t k = 0; k < blends.size(); ++k) {
        // The two moves beside the corner with their blend, and half of the
        // blends at their other ends (which they share with their other
        // neighbours).
        double blended = duration(mains[k]) + duration(blends[k]) + duration(mains[k + 1]);
        if (k > 0) {
            blended += duration(blends[k - 1]) / 2.0;
        }
        if (k + 1 < blends.size()) {
            blended += duration(blends[k + 1]) / 2.0;
        }
        double const bound = blended / (1.0 + STOP_TIME_MARGIN);
        if (restToRestAtLeast(k) + restToRestAtLeast(k + 1) >= bound ||
            restToRest(k, false) + restToRest(k + 1, false) >= bound) {
            continue;
        }
        if (jointPath || restToRest(k, true) + restToRest(k + 1, true) < bound) {
            return static_cast<int>(k);
        }
    }
    if (blends.size() < 2) {
        return -1;
    }
    // Each corner on its own may be faster blended while the window as a
    // whole is not: a move between two corners counts in both of their
    // comparisons, and blending shortens it at both of its ends. The window
    // against all of its moves from rest to rest, and where it is slower,
    // the stop at the corner that loses most, each move's time shared
    // half and half between its two ends.
    double window = 0.0;
    double windowAtLeast = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        window += duration(mains[i]);
        windowAtLeast += restToRestAtLeast(i);
    }
    for (PathElementSplineBase const* blend : blends) {
        window += duration(blend);
    }
    double const bound = window / (1.0 + STOP_TIME_MARGIN);
    auto const allAlone = [&](bool forJoints) {
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            sum += restToRest(i, forJoints);
        }
        return sum;
    };
    if (windowAtLeast >= bound || allAlone(false) >= bound) {
        return -1;
    }
    bool const forJoints = !jointPath;
    if (forJoints && allAlone(true) >= bound) {
        return -1;
    }
    int worst = -1;
    double worstLoss = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < blends.size(); ++k) {
        double const loss = (duration(mains[k]) + duration(mains[k + 1])) / 2.0 + duration(blends[k]) -
            (restToRest(k, forJoints) + restToRest(k + 1, forJoints)) / 2.0;
        if (loss > worstLoss) {
            worstLoss = loss;
            worst = static_cast<int>(k);
        }
    }
    return worst;
}

void PathGenerator_02Linear::ChooseCuts(std::vector<WindowMove>& moves, int n, bool jointPath)
{
    auto const length = [](WindowMove const& move) {
        if (move.circle) {
            return std::fabs(move.circle->GetAngle()) * move.circle->GetRadius();
        }
        return static_cast<double>((move.target.tcp.GetTranslation() - move.start->tcp.GetTranslation()).Length());
    };
    auto const count = static_cast<std::size_t>(std::max(0, n));
    // What move i leaves the blend at one end: a third of its length, half
    // where its other end is at rest (the window's start or end).
    auto const room = [&](std::size_t i) { return length(moves[i]) / (i == 0 || i + 1 == count ? 2.0 : 3.0); };
    for (std::size_t i = 0; i < count; ++i) {
        WindowMove& move = moves[i];
        if (i + 1 == count) {
            move.cut = 0.0f;
        } else if (jointPath) {
            move.cut = move.b;
        } else {
            move.cut = static_cast<float>(std::min({static_cast<double>(move.b), room(i), room(i + 1)}));
        }
    }
}

bool PathGenerator_02Linear::Blendable(WindowMove const& a, WindowMove const& b, bool jointPath)
{
    double in[9] = {};
    double out[9] = {};
    int dimension = 3;
    double lengthIn = 0.0;
    double lengthOut = 0.0;
    if (jointPath) {
        dimension = 9;
        for (int i = 0; i < 9; ++i) {
            in[i] = static_cast<double>(a.target.jointSetPoints[i]) - a.start->jointSetPoints[i];
            out[i] = static_cast<double>(b.target.jointSetPoints[i]) - b.start->jointSetPoints[i];
        }
        lengthIn = std::sqrt(std::inner_product(in, in + 9, in, 0.0));
        lengthOut = std::sqrt(std::inner_product(out, out + 9, out, 0.0));
    } else {
        auto const direction = [](WindowMove const& move, bool atEnd, double* d) {
            if (move.circle) {
                Vector3 const tangent = move.circle->CalculateDirection(atEnd ? move.circle->GetAngle() : 0.0);
                d[0] = tangent.x;
                d[1] = tangent.y;
                d[2] = tangent.z;
                return std::fabs(move.circle->GetAngle()) * move.circle->GetRadius();
            }
            Vector3 const chord = move.target.tcp.GetTranslation() - move.start->tcp.GetTranslation();
            d[0] = chord.x;
            d[1] = chord.y;
            d[2] = chord.z;
            return static_cast<double>(chord.Length());
        };
        lengthIn = direction(a, true, in);
        lengthOut = direction(b, false, out);
    }
    if (lengthIn < MIN_BLEND_LENGTH || lengthOut < MIN_BLEND_LENGTH) {
        return false;
    }
    double const normIn = std::sqrt(std::inner_product(in, in + dimension, in, 0.0));
    double const normOut = std::sqrt(std::inner_product(out, out + dimension, out, 0.0));
    double const cosine = std::clamp(std::inner_product(in, in + dimension, out, 0.0) / (normIn * normOut), -1.0, 1.0);
    double const turn = std::acos(cosine) * 180.0 / 3.141592653589793;
    if (turn > MAX_BLEND_ANGLE_DEG) {
        return false;
    }
    // Without a blend distance the path would turn on the spot.
    return a.b > 0.0f || turn < STRAIGHT_ANGLE_DEG;
}

} // namespace Corvane::Programs
