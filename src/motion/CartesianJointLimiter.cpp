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

} // namespace

CartesianJointLimiter::CartesianJointLimiter(Kinematic::RobotKinematic& kinematic, float const* jointVel,
                                             float const* jointAcc, float const* jointJerk, int joints)
    : m_Kinematic(kinematic), m_JointVel(jointVel), m_JointAcc(jointAcc), m_JointJerk(jointJerk),
      m_Joints(std::clamp(joints, 0, 9))
{
}

void CartesianJointLimiter::Solve(DataTypes::RobotState const& state, Kinematic::JointArray& joints)
{
    std::copy_n(state.jointSetPoints, 9, joints.begin());
    m_Kinematic.SetPositionOnPath(state.tcp, joints);
    m_Kinematic.GetJoints(joints);
    for (int j = 0; j < m_Joints; ++j) {
        if (!std::isfinite(joints[j])) {
            throw Kinematic::JointNANException();
        }
    }
}

JointDemand CartesianJointLimiter::Sample(Programs::PathElement const& element, int baseSteps,
                                          Kinematic::JointArray const* start)
{
    JointDemand demand;
    DataTypes::RobotState& state = m_State;
    if (!element.PoseAtFraction(0.0, state)) {
        if (start != nullptr) {
            demand.end = *start;
        } else {
            m_Kinematic.GetJoints(demand.end);
        }
        return demand;
    }
    double const base = 1.0 / std::max(1, baseSteps);
    Kinematic::JointArray previous;
    if (start != nullptr) {
        previous = *start;
    } else {
        Solve(state, previous);
        demand.samples = 1;
    }

    std::array<double, 9> previousSlope{};
    std::array<double, 9> previousBend{};
    std::array<double, 9> previousValue{};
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
        for (int j = 0; j < m_Joints; ++j) {
            double const slope = (static_cast<double>(joints[j]) - previous[j]) / step;
            demand.slope[j] = std::max(demand.slope[j], std::fabs(slope));
            if (previousStep > 0.0) {
                double const bend = 2.0 * (slope - previousSlope[j]) / (step + previousStep);
                demand.bend[j] = std::max(demand.bend[j], std::fabs(bend));
                if (earlierStep > 0.0) {
                    // Over the last four samples; less the most their
                    // rounding (a few units in the last place of a float)
                    // can make of a third difference.
                    double const shortest = std::min({step, previousStep, earlierStep});
                    double const magnitude =
                        std::max({std::fabs(static_cast<double>(joints[j])),
                                  std::fabs(static_cast<double>(previous[j])), std::fabs(previousValue[j]), 1.0});
                    double const rounding = 8.0 * magnitude * JOINT_ROUNDING / (shortest * shortest * shortest);
                    double const twist = 3.0 * (bend - previousBend[j]) / (step + previousStep + earlierStep);
                    demand.twist[j] = std::max(demand.twist[j], std::fabs(twist) - rounding);
                }
                previousBend[j] = bend;
            }
            previousSlope[j] = slope;
            previousValue[j] = previous[j];
        }
        previous = joints;
        earlierStep = previousStep;
        previousStep = step;
        x = 1.0 - x <= step ? 1.0 : x + step;
        // The next step: the joints turning as fast as in this one would
        // reach 80 % of the largest turn.
        double fastest = 0.0;
        for (int j = 0; j < m_Joints; ++j) {
            fastest = std::max(fastest, std::fabs(previousSlope[j]));
        }
        step = std::min(base, 2.0 * step);
        if (fastest > 0.0) {
            step = std::max(MIN_STEP, std::min(step, 0.8 * MAX_JOINT_STEP / fastest));
        }
    }
    demand.end = previous;
    return demand;
}

double CartesianJointLimiter::SlowDown(JointDemand const& demand, double rate, double acc) const
{
    double factor = 1.0;
    for (int j = 0; j < m_Joints; ++j) {
        double const vel = m_JointVel[j];
        double const accLimit = m_JointAcc[j];
        if (vel > 0.0) {
            factor = std::max(factor, demand.slope[j] * rate / (VEL_SHARE * vel));
        }
        if (accLimit > 0.0) {
            double const a = BEND_MARGIN * demand.bend[j] * rate * rate + demand.slope[j] * acc;
            factor = std::max(factor, std::sqrt(a / (ACC_SHARE * accLimit)));
        }
    }
    return factor;
}

double CartesianJointLimiter::GeometricJerk(JointDemand const& demand, int joint, double rate, double acc) const
{
    auto const j = static_cast<std::size_t>(joint);
    return 3.0 * BEND_MARGIN * demand.bend[j] * rate * acc + demand.twist[j] * rate * rate * rate;
}

double CartesianJointLimiter::JerkCap(JointDemand const& demand, double rate, double acc) const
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

double CartesianJointLimiter::JerkSlowDown(JointDemand const& demand, double rate, double acc, double share) const
{
    double factor = 1.0;
    for (int j = 0; j < m_Joints; ++j) {
        double const limit = JERK_SHARE * m_JointJerk[j];
        if (limit > 0.0) {
            factor = std::max(factor, std::cbrt(GeometricJerk(demand, j, rate, acc) / (share * limit)));
        }
    }
    return factor;
}

} // namespace Corvane::Motion
