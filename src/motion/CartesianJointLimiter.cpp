#include "motion/CartesianJointLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/RobotState.h"
#include "kinematics/KinematicException.h"
#include "motion/PathElement.h"

namespace Corvane::Motion {

namespace {

// The relative rounding of a joint value the kinematic solves in float.
constexpr double JOINT_ROUNDING = 1.0 / (1 << 21);

// The largest value of the parabola through (a, fa), (b, fb), (c, fc) between
// a and c where fb is its largest (or smallest) value of the three; else fb.
// Where the third derivative runs through an extremum between the samples,
// this is how far it gets on a quadratic course.
double PeakBetween(double a, double fa, double b, double fb, double c, double fc)
{
    bool const top = fb >= fa && fb >= fc;
    bool const bottom = fb <= fa && fb <= fc;
    if (!(top || bottom) || !(b > a) || !(c > b)) {
        return fb;
    }
    // Divided differences: f = fb + d1 (t - b) + d2 (t - b)^2 near b.
    double const left = (fb - fa) / (b - a);
    double const right = (fc - fb) / (c - b);
    double const d2 = (right - left) / (c - a);
    double const d1 = right - d2 * (c - b);
    if (d2 == 0.0) {
        return fb;
    }
    double const t = std::clamp(-d1 / (2.0 * d2), a - b, c - b);
    return fb + d1 * t + d2 * t * t;
}

// |f| at `to` on the line through (a, fa) and (b, fb), less what the rounding
// of both (each at most `rounding`) can make of it there.
double Extrapolated(double a, double fa, double b, double fb, double to, double rounding)
{
    if (!(b > a)) {
        return 0.0;
    }
    double const r = (to - a) / (b - a);
    double const value = fa * (1.0 - r) + fb * r;
    return std::fabs(value) - rounding * (std::fabs(1.0 - r) + std::fabs(r));
}

} // namespace

CartesianJointLimiter::CartesianJointLimiter(Kinematic::RobotKinematic& kinematic, float const* jointVel,
                                             float const* jointAcc, float const* jointJerk, int joints)
    : m_Kinematic(kinematic), m_JointVel(jointVel), m_JointAcc(jointAcc), m_JointJerk(jointJerk),
      m_Joints(std::clamp(joints, 0, 9))
{
}

void CartesianJointLimiter::Solve(DataTypes::RobotState const& state, Kinematic::JointArray& joints)
{
    // Element by element: std::copy_n may not know that the two do not
    // overlap and calls memmove for these 36 bytes on every sample.
    for (std::size_t j = 0; j < joints.size(); ++j) {
        joints[j] = state.jointSetPoints[j];
    }
    m_Kinematic.SetPositionAlongPath(state.tcp, joints);
    m_Kinematic.GetJoints(joints);
    for (int j = 0; j < m_Joints; ++j) {
        if (!std::isfinite(joints[j])) {
            throw Kinematic::JointNANException();
        }
    }
}

Kinematic::JointArray CartesianJointLimiter::JointsAt(Programs::PathElement const& element, double x)
{
    Kinematic::JointArray joints{};
    if (!element.PoseAtFraction(x, m_State)) {
        m_Kinematic.GetJoints(joints);
        return joints;
    }
    Solve(m_State, joints);
    return joints;
}

JointDemand CartesianJointLimiter::Sample(Programs::PathElement const& element, int baseSteps,
                                          Kinematic::JointArray const* start, bool withTwist, int zones)
{
    JointDemand demand;
    Sample(element, baseSteps, demand, start, withTwist, zones);
    return demand;
}

void CartesianJointLimiter::Sample(Programs::PathElement const& element, int baseSteps, JointDemand& demand,
                                   Kinematic::JointArray const* start, bool withTwist, int zones)
{
    // The start first: it may be the end this demand held.
    Kinematic::JointArray const startJoints = start != nullptr ? *start : Kinematic::JointArray{};
    static_cast<JointRates&>(demand) = JointRates{};
    demand.samples = 0;
    demand.rejected = 0;
    demand.end = Kinematic::JointArray{};
    demand.zones.assign(static_cast<std::size_t>(std::max(0, zones)), JointRates{});
    // The zones [first, last] that the stretch [from, to] of x reaches.
    struct Reach {
        int first = 0;
        int last = -1;
    };
    auto const reach = [zones](double from, double to) {
        if (zones <= 0) {
            return Reach{};
        }
        auto const zoneOf = [zones](double x) {
            return std::clamp(static_cast<int>(std::floor(x * zones)), 0, zones - 1);
        };
        return Reach{zoneOf(from), zoneOf(to)};
    };
    // Raises `member` of every joint to its value in every zone of `r`.
    auto const spread = [&demand, this](Reach r, std::array<double, 9> JointRates::*member,
                                        std::array<double, 9> const& values) {
        for (int z = r.first; z <= r.last; ++z) {
            std::array<double, 9>& slots = demand.zones[static_cast<std::size_t>(z)].*member;
            for (int j = 0; j < m_Joints; ++j) {
                slots[j] = std::max(slots[j], values[j]);
            }
        }
    };
    DataTypes::RobotState& state = m_State;
    if (!element.PoseAtFraction(0.0, state)) {
        if (start != nullptr) {
            demand.end = startJoints;
        } else {
            m_Kinematic.GetJoints(demand.end);
        }
        return;
    }
    double const base = 1.0 / std::max(1, baseSteps);
    Kinematic::JointArray previous;
    if (start != nullptr) {
        previous = startJoints;
    } else {
        Solve(state, previous);
        demand.samples = 1;
    }

    std::array<double, 9> previousSlope{};
    std::array<double, 9> previousBend{};
    std::array<double, 9> previousValue{};
    // The last two third derivatives of each joint and where they lie.
    std::array<double, 9> lastTwist{};
    std::array<double, 9> earlierTwist{};
    std::array<double, 9> lastRounding{};
    std::array<double, 9> earlierRounding{};
    double lastTwistAt = 0.0;
    double earlierTwistAt = 0.0;
    int twists = 0;
    double previousStep = 0.0;
    double earlierStep = 0.0;
    double x = 0.0;
    double step = base;
    Kinematic::JointArray joints;
    while (x < 1.0) {
        // A remainder shorter than a quarter step joins this step: a sliver
        // of a step would show only the rounding of the joints.
        if (1.0 - x < 1.25 * step) {
            step = 1.0 - x;
        }
        for (;;) {
            element.PoseAtFraction(x + step, state);
            Solve(state, joints);
            ++demand.samples;
            double turn = 0.0;
            for (int j = 0; j < m_Joints; ++j) {
                turn = std::max(turn, std::fabs(static_cast<double>(joints[j]) - previous[j]));
            }
            if (turn <= MAX_JOINT_STEP || step <= MIN_STEP || !std::isfinite(turn)) {
                break;
            }
            // Back to the last sample, so that the finer step keeps its
            // configuration and turns.
            m_Kinematic.SetJoints(previous, false);
            ++demand.rejected;
            step /= 2.0;
        }
        double const next = 1.0 - x <= step ? 1.0 : x + step;
        // What this sample can add, the same for every joint: a second
        // difference from the second sample on, a third one from the fourth
        // (when asked for), with the crest between the last three or the
        // run towards the start once there are enough of them.
        bool const bent = previousStep > 0.0;
        bool const twisted = withTwist && bent && earlierStep > 0.0;
        bool const peaks = twisted && twists >= 2;
        bool const starts = twisted && twists == 1;
        // The third difference over the last four samples is the third
        // derivative somewhere between them: it counts at their middle.
        double const twistAt = next - (step + previousStep + earlierStep) / 2.0;
        // The most the rounding of the last four samples (a few units in the
        // last place of a float) can make of their third difference.
        double const shortest = std::min({step, previousStep, earlierStep});
        double const roundingScale = 8.0 * JOINT_ROUNDING / (shortest * shortest * shortest);
        double const perStep = 1.0 / step;
        double const perTwoSteps = bent ? 2.0 / (step + previousStep) : 0.0;
        double const perThreeSteps = twisted ? 3.0 / (step + previousStep + earlierStep) : 0.0;
        // Per joint, what this sample adds, spread over the zones afterwards
        // (only the kinds it has: the others would raise nothing).
        std::array<double, 9> slopeSeen;
        std::array<double, 9> bendSeen;
        std::array<double, 9> twistSeen;
        std::array<double, 9> peakSeen;
        std::array<double, 9> startSeen;
        // The joints turning as fast as in this step set the next one.
        // They first, on their own: the next pose waits for them, the rest of
        // this sample's reading does not.
        std::array<double, 9> slopes;
        double fastest = 0.0;
        for (int j = 0; j < m_Joints; ++j) {
            slopes[j] = (static_cast<double>(joints[j]) - previous[j]) * perStep;
            fastest = std::max(fastest, std::fabs(slopes[j]));
        }
        // The next step: the joints turning as fast as in this one would
        // reach 80 % of the largest turn.
        double nextStep = std::min(base, 2.0 * step);
        if (fastest > 0.0) {
            nextStep = std::max(MIN_STEP, std::min(nextStep, 0.8 * MAX_JOINT_STEP / fastest));
        }
        for (int j = 0; j < m_Joints; ++j) {
            double const value = joints[j];
            double const slope = slopes[j];
            double const slopeSize = std::fabs(slope);
            slopeSeen[j] = slopeSize;
            demand.slope[j] = std::max(demand.slope[j], slopeSize);
            if (bent) {
                double const bend = (slope - previousSlope[j]) * perTwoSteps;
                bendSeen[j] = std::fabs(bend);
                demand.bend[j] = std::max(demand.bend[j], bendSeen[j]);
                if (twisted) {
                    double const magnitude = std::max({std::fabs(value), std::fabs(static_cast<double>(previous[j])),
                                                       std::fabs(previousValue[j]), 1.0});
                    double const rounding = magnitude * roundingScale;
                    double const twist = (bend - previousBend[j]) * perThreeSteps;
                    twistSeen[j] = std::fabs(twist) - rounding;
                    demand.twist[j] = std::max(demand.twist[j], twistSeen[j]);
                    if (peaks) {
                        double const peak =
                            PeakBetween(earlierTwistAt, earlierTwist[j], lastTwistAt, lastTwist[j], twistAt, twist);
                        peakSeen[j] = std::fabs(peak) - rounding;
                        demand.twist[j] = std::max(demand.twist[j], peakSeen[j]);
                    } else if (starts) {
                        // Towards the start the derivative runs on as between
                        // the first two differences.
                        startSeen[j] = Extrapolated(lastTwistAt, lastTwist[j], twistAt, twist, 0.0,
                                                    std::max(rounding, lastRounding[j]));
                        demand.twist[j] = std::max(demand.twist[j], startSeen[j]);
                    }
                    earlierTwist[j] = lastTwist[j];
                    lastTwist[j] = twist;
                    earlierRounding[j] = lastRounding[j];
                    lastRounding[j] = rounding;
                }
                previousBend[j] = bend;
            }
            previousSlope[j] = slope;
            previousValue[j] = previous[j];
        }
        if (zones > 0) {
            // Where the samples of the last differences begin.
            double const twistFrom = x - previousStep - earlierStep;
            spread(reach(x, next), &JointRates::slope, slopeSeen);
            if (bent) {
                spread(reach(x - previousStep, next), &JointRates::bend, bendSeen);
            }
            if (twisted) {
                spread(reach(twistFrom, next), &JointRates::twist, twistSeen);
            }
            if (peaks) {
                spread(reach(std::min(earlierTwistAt, twistFrom), next), &JointRates::twist, peakSeen);
            }
            if (starts) {
                spread(reach(0.0, next), &JointRates::twist, startSeen);
            }
        }
        if (twisted) {
            earlierTwistAt = lastTwistAt;
            lastTwistAt = twistAt;
            ++twists;
        }
        previous = joints;
        earlierStep = previousStep;
        previousStep = step;
        x = next;
        step = nextStep;
    }
    if (twists >= 2) {
        // Towards the end likewise.
        std::array<double, 9> endSeen;
        for (int j = 0; j < m_Joints; ++j) {
            endSeen[j] = Extrapolated(earlierTwistAt, earlierTwist[j], lastTwistAt, lastTwist[j], 1.0,
                                      std::max(earlierRounding[j], lastRounding[j]));
            demand.twist[j] = std::max(demand.twist[j], endSeen[j]);
        }
        if (zones > 0) {
            spread(reach(earlierTwistAt, 1.0), &JointRates::twist, endSeen);
        }
    }
    demand.end = previous;
}

double CartesianJointLimiter::SlowDown(JointRates const& demand, double rate, double acc) const
{
    // The largest ratio of each kind first: one root each.
    double speed = 1.0;
    double acceleration = 1.0;
    for (int j = 0; j < m_Joints; ++j) {
        double const vel = m_JointVel[j];
        double const accLimit = m_JointAcc[j];
        if (vel > 0.0) {
            speed = std::max(speed, demand.slope[j] * rate / (VEL_SHARE * vel));
        }
        if (accLimit > 0.0) {
            double const a = BEND_MARGIN * demand.bend[j] * rate * rate + demand.slope[j] * acc;
            acceleration = std::max(acceleration, a / (ACC_SHARE * accLimit));
        }
    }
    return std::max(speed, std::sqrt(acceleration));
}

double CartesianJointLimiter::GeometricJerk(JointRates const& demand, int joint, double rate, double acc) const
{
    auto const j = static_cast<std::size_t>(joint);
    return 3.0 * BEND_MARGIN * demand.bend[j] * rate * acc + demand.twist[j] * rate * rate * rate;
}

double CartesianJointLimiter::JerkCap(JointRates const& demand, double rate, double acc) const
{
    double cap = std::numeric_limits<double>::infinity();
    for (int j = 0; j < m_Joints; ++j) {
        double const limit = JERK_SHARE * m_JointJerk[j];
        if (!(limit > 0.0) || !(demand.slope[j] > 0.0)) {
            continue;
        }
        double const left = limit - GeometricJerk(demand, j, rate, acc);
        cap = std::min(cap, std::max(0.0, left / demand.slope[j]));
    }
    return cap;
}

double CartesianJointLimiter::JerkSlowDown(JointRates const& demand, double rate, double acc, double share) const
{
    double ratio = 1.0;
    for (int j = 0; j < m_Joints; ++j) {
        double const limit = JERK_SHARE * m_JointJerk[j];
        if (limit > 0.0) {
            ratio = std::max(ratio, GeometricJerk(demand, j, rate, acc) / (share * limit));
        }
    }
    return ratio > 1.0 ? std::cbrt(ratio) : 1.0;
}

} // namespace Corvane::Motion
