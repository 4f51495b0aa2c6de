#include "motion/PathHaltExtension.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kinematics/RobotKinematic.h"
#include "motion/HaltCurveChange.h"
#include "motion/HaltLimitCheck.h"
#include "motion/HaltRunOut.h"
#include "motion/HaltTimeLaw.h"

namespace Corvane::Motion {

bool PathHaltExtension::Begin(PathHalt const& halt, Programs::MotionLimits const& limits, bool cartesian,
                              Kinematic::RobotKinematic* model)
{
    m_Cartesian = cartesian;
    m_Model = model;
    if ((cartesian && model == nullptr) || !halt.Latest(m_Time, m_Joints)) {
        return false;
    }
    // Seconds of path time before the latest sample.
    double const u0 = static_cast<double>(m_Time[0] - m_Time[2]) * 1e-6;
    double const u1 = static_cast<double>(m_Time[1] - m_Time[2]) * 1e-6;
    if (!(u1 < 0.0) || !(u0 <= u1)) {
        return false;
    }
    // q(u) = q2 + b u + c u^2 through the three samples (a line through the
    // latest two where the first two share their time).
    bool const line = u0 == u1;
    double const det = u0 * u1 * (u1 - u0);
    double speed = 0.0;
    for (std::size_t j = 0; j < 9; ++j) {
        double const q2 = m_Joints[2][j];
        double const d0 = static_cast<double>(m_Joints[0][j]) - q2;
        double const d1 = static_cast<double>(m_Joints[1][j]) - q2;
        m_Position[j] = q2;
        m_Velocity[j] = line ? d1 / u1 : (d0 * u1 * u1 - d1 * u0 * u0) / det;
        m_Quadratic[j] = line ? 0.0 : (d1 * u0 - d0 * u1) / det;
        speed += m_Velocity[j] * m_Velocity[j];
    }
    if (!(speed > 0.0) || !std::isfinite(speed)) {
        return false;
    }
    // On a Cartesian path, how tight its bend is (ToolBend); on a gentle one
    // the way on follows the change of its curvature as well.
    m_Bend.fill(0.0);
    m_Cubic.fill(0.0);
    m_CubicOffset[0] = m_CubicOffset[1] = 0.0;
    m_CubicFade = 0.0;
    m_Reach = 0.0;
    double curveFade = cartesian ? ToolBend(u0, u1, limits) : 0.0;
    if (cartesian && curveFade == 0.0 && !line) {
        CurvatureChange(halt, u0, u1, limits);
    }
    // Half the acceleration across the motion, and the acceleration along
    // it with the time it fades out in: its jerk an eighth of the limit at
    // most, unless that would let it turn the way back (the speed along the
    // way falls by at most half the fade times the acceleration).
    double along = 0.0;
    for (std::size_t j = 0; j < 9; ++j) {
        along += m_Quadratic[j] * m_Velocity[j];
    }
    double alongSize = 0.0;
    double fade = 0.0;
    for (std::size_t j = 0; j < 9; ++j) {
        m_Curve[j] = m_Quadratic[j] - along / speed * m_Velocity[j];
        m_Along[j] = 2.0 * (m_Quadratic[j] - m_Curve[j]);
        alongSize += m_Along[j] * m_Along[j];
        double const jerk = limits.jointAccInc[j];
        if (jerk > 0.0) {
            fade = std::max(fade, 8.0 * std::fabs(m_Along[j]) / jerk);
        }
    }
    alongSize = std::sqrt(alongSize);
    if (alongSize > 0.0) {
        fade = std::min(fade, std::sqrt(speed) / alongSize);
    }
    m_Fade = fade > 0.0 ? fade : 1.0;
    // The bend: the joints' acceleration that fades. On a joint path all of
    // their acceleration across the motion; on a tight bend of a Cartesian
    // path the part that moves the tool (the rest keeps it on a straight
    // line with its orientation as it is, and goes on).
    if (cartesian) {
        // On a tight bend the tool's whole acceleration fades (the joints'
        // share along their motion with it); on a gentle one, where a stop
        // turns the tool by a little only, it goes on as it was.
        if (curveFade > 0.0) {
            for (std::size_t j = 0; j < 9; ++j) {
                m_Curve[j] = m_Quadratic[j];
                m_Along[j] = 0.0;
            }
        }
    } else {
        for (std::size_t j = 0; j < 9; ++j) {
            m_Bend[j] = 2.0 * m_Curve[j];
        }
    }
    for (std::size_t j = 0; j < 9; ++j) {
        curveFade = std::max(curveFade, HaltRunOut::FadeTime(std::fabs(m_Bend[j]), CURVE_SHARE * limits.jointAccInc[j]));
    }
    m_CurveFade = curveFade;
    return true;
}

double PathHaltExtension::ToolBend(double u0, double u1, Programs::MotionLimits const& limits)
{
    // The tool poses of the three samples; the model is left at the latest.
    DataTypes::Matrix44 poses[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (!PoseOf(m_Joints[i], poses[i])) {
            return 0.0;
        }
    }
    if (u0 == u1) {
        return 0.0;
    }
    // The tool's position on the quadratic through the samples: its velocity
    // b and half its acceleration c; the acceleration across b.
    double const det = u0 * u1 * (u1 - u0);
    double b[3];
    double c[3];
    for (std::size_t k = 0; k < 3; ++k) {
        double const p2 = poses[2].Data()[4 * k + 3];
        double const d0 = poses[0].Data()[4 * k + 3] - p2;
        double const d1 = poses[1].Data()[4 * k + 3] - p2;
        b[k] = (d0 * u1 * u1 - d1 * u0 * u0) / det;
        c[k] = (d1 * u0 - d0 * u1) / det;
    }
    double const bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    if (!(bb > 0.0)) {
        return 0.0;
    }
    // The tool's acceleration, and its orientation's (degrees, turned from
    // the latest pose, on the quadratic through the samples likewise).
    double across[6] = {};
    double turns[2][3];
    HaltLimitCheck::RotationBetween(poses[2], poses[0], turns[0]);
    HaltLimitCheck::RotationBetween(poses[2], poses[1], turns[1]);
    for (std::size_t k = 0; k < 3; ++k) {
        across[k] = 2.0 * c[k];
        across[3 + k] = 2.0 * (turns[1][k] * u0 - turns[0][k] * u1) / det;
    }
    double const size = HaltLimitCheck::Norm3(across);
    double const turnSize = HaltLimitCheck::Norm3(across + 3);
    if (!std::isfinite(size) || !std::isfinite(turnSize) || !(size > 0.0 || turnSize > 0.0)) {
        return 0.0;
    }
    // How far the way turns over a stop at the bend it has: the curvature
    // times the least stop's distance.
    double const speed = std::sqrt(bb);
    double const along = 2.0 * (c[0] * b[0] + c[1] * b[1] + c[2] * b[2]) / speed;
    double const inward = std::sqrt(std::max(0.0, size * size - along * along));
    double const stop = limits.cartAcc > 0.0 && limits.cartAccInc > 0.0
        ? HaltTimeLaw::LeastStop(speed, along, limits.cartAcc, limits.cartAccInc).distance
        : 0.0;
    m_Reach = stop / speed;
    if (inward / bb * stop <= GENTLE_TURN) {
        return 0.0;
    }
    // The joints' acceleration that makes the tool's and its orientation's.
    if (!LeastJointChange(poses[2], across, m_Bend)) {
        m_Bend.fill(0.0);
        return 0.0;
    }
    return std::max(HaltRunOut::FadeTime(size, CURVE_SHARE * limits.cartAccInc),
                    HaltRunOut::FadeTime(turnSize, CURVE_SHARE * limits.oriAccInc));
}

bool PathHaltExtension::LeastJointChange(DataTypes::Matrix44 const& latest, double const* target,
                                         std::array<double, 9>& change) const
{
    // The least change (through the Jacobian of the latest pose by finite
    // differences: J J^T y = target, change = J^T y); the model is left at
    // the latest sample.
    constexpr double STEP = 0.01;
    double jacobian[6][9] = {};
    DataTypes::Matrix44 moved;
    for (std::size_t j = 0; j < 9; ++j) {
        std::array<float, 9> joints = m_Joints[2];
        joints[j] += static_cast<float>(STEP);
        double const step = static_cast<double>(joints[j]) - m_Joints[2][j];
        if (!PoseOf(joints, moved)) {
            PoseOf(m_Joints[2], moved);
            return false;
        }
        double turn[3];
        HaltLimitCheck::RotationBetween(latest, moved, turn);
        for (std::size_t k = 0; k < 3; ++k) {
            jacobian[k][j] = (static_cast<double>(moved.Data()[4 * k + 3]) - latest.Data()[4 * k + 3]) / step;
            jacobian[3 + k][j] = turn[k] / step;
        }
    }
    // The model back at the latest sample.
    PoseOf(m_Joints[2], moved);
    double system[6][7] = {};
    double trace = 0.0;
    for (std::size_t r = 0; r < 6; ++r) {
        for (std::size_t k = 0; k < 6; ++k) {
            double sum = 0.0;
            for (std::size_t j = 0; j < 9; ++j) {
                sum += jacobian[r][j] * jacobian[k][j];
            }
            system[r][k] = sum;
        }
        system[r][6] = target[r];
        trace += system[r][r];
    }
    // A little damping: rows the joints cannot move (a robot with fewer
    // axes) ask for nothing.
    for (std::size_t r = 0; r < 6; ++r) {
        system[r][r] += 1e-12 * trace;
    }
    for (std::size_t col = 0; col < 6; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < 6; ++r) {
            if (std::fabs(system[r][col]) > std::fabs(system[pivot][col])) {
                pivot = r;
            }
        }
        if (!(std::fabs(system[pivot][col]) > 0.0)) {
            return false;
        }
        for (std::size_t k = 0; k < 7; ++k) {
            std::swap(system[col][k], system[pivot][k]);
        }
        for (std::size_t r = 0; r < 6; ++r) {
            if (r != col) {
                double const f = system[r][col] / system[col][col];
                for (std::size_t k = col; k < 7; ++k) {
                    system[r][k] -= f * system[col][k];
                }
            }
        }
    }
    double y[6];
    for (std::size_t r = 0; r < 6; ++r) {
        y[r] = system[r][6] / system[r][r];
    }
    for (std::size_t j = 0; j < 9; ++j) {
        double sum = 0.0;
        for (std::size_t r = 0; r < 6; ++r) {
            sum += jacobian[r][j] * y[r];
        }
        change[j] = std::isfinite(sum) ? sum : 0.0;
    }
    return true;
}

void PathHaltExtension::CurvatureChange(PathHalt const& halt, double u0, double u1,
                                        Programs::MotionLimits const& limits)
{
    static_assert(PathHalt::EARLIER <= HaltCurveChange::MOST_EARLIER);
    std::int64_t times[PathHalt::EARLIER];
    std::array<std::array<float, 9>, PathHalt::EARLIER> joints;
    int const count = halt.Earlier(times, joints);
    if (count == 0 || !(m_Reach > 0.0)) {
        return;
    }
    // The tool's positions at the latest three samples and at the earlier
    // ones within CHANGE_WINDOW of path time (newest first).
    DataTypes::Matrix44 latest[3];
    double p[3][3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (!PoseOf(m_Joints[i], latest[i])) {
            PoseOf(m_Joints[2], latest[2]);
            return;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            p[i][k] = latest[i].Data()[4 * k + 3];
        }
    }
    double at[PathHalt::EARLIER];
    double earlier[PathHalt::EARLIER][3];
    int used = 0;
    DataTypes::Matrix44 pose;
    for (int i = PathHalt::EARLIER - 1; i >= PathHalt::EARLIER - count; --i) {
        double const u = static_cast<double>(times[i] - m_Time[2]) * 1e-6;
        if (u < -CHANGE_WINDOW || !PoseOf(joints[static_cast<std::size_t>(i)], pose)) {
            break;
        }
        at[used] = u;
        for (std::size_t k = 0; k < 3; ++k) {
            earlier[used][k] = pose.Data()[4 * k + 3];
        }
        ++used;
    }
    // The model back at the latest sample.
    PoseOf(m_Joints[2], pose);
    // The coordinates as the float set-points resolve them: a float's
    // rounding (one standard deviation: its unit in the last place over the
    // root of 12) at the largest.
    int exponent = 0;
    std::frexp(std::max({std::fabs(p[2][0]), std::fabs(p[2][1]), std::fabs(p[2][2]), 1.0}), &exponent);
    double const resolution = std::ldexp(1.0, exponent - std::numeric_limits<float>::digits) / std::sqrt(12.0);
    HaltCurveChange::Estimate const estimate = HaltCurveChange::Of(u0, u1, p, at, earlier, used, resolution);
    if (!estimate.valid) {
        return;
    }
    // Its part across the tool's way (its velocity at the latest sample):
    // the change of the bend. The part along it (on a bend at constant speed
    // the jerk that keeps the speed) is left out: where the bend then ends,
    // as a blend's does, the way carried on would leave it by more.
    double cubic[6] = {estimate.cubic[0], estimate.cubic[1], estimate.cubic[2], 0.0, 0.0, 0.0};
    double way[3];
    double const det = u0 * u1 * (u1 - u0);
    for (std::size_t k = 0; k < 3; ++k) {
        double const d0 = p[0][k] - p[2][k];
        double const d1 = p[1][k] - p[2][k];
        way[k] = (d0 * u1 * u1 - d1 * u0 * u0) / det;
    }
    double const speed = HaltLimitCheck::Norm3(way);
    if (!(speed > 0.0)) {
        return;
    }
    double const along = (cubic[0] * way[0] + cubic[1] * way[1] + cubic[2] * way[2]) / (speed * speed);
    for (std::size_t k = 0; k < 3; ++k) {
        cubic[k] -= along * way[k];
    }
    // Less by what the rounding can make of it, in quadrature: NOISE_SHARE
    // times the estimate's noise off its size (none on a straight way).
    double const raw = HaltLimitCheck::Norm3(cubic);
    double const excess = raw > 0.0 ? NOISE_SHARE * estimate.noise / raw : 1.0;
    double const kept = excess < 1.0 ? std::sqrt(1.0 - excess * excess) : 0.0;
    double size = kept * raw;
    if (!(size > 0.0) || !std::isfinite(size)) {
        return;
    }
    // Bounded: the tool's jerk within its share of the limit, and the speed
    // that jerk adds over the stop's reach a small share of the tool's (a
    // noisy estimate can neither turn the way round nor back).
    m_CubicFade = CUBIC_FADE * m_Reach;
    double scale = kept;
    if (limits.cartAccInc > 0.0 && 6.0 * size > CURVE_SHARE * limits.cartAccInc) {
        scale *= CURVE_SHARE * limits.cartAccInc / (6.0 * size);
        size = CURVE_SHARE * limits.cartAccInc / 6.0;
    }
    double const added = 6.0 * size * HaltRunOut::JerkVelocity(m_Reach, m_CubicFade);
    if (added > CUBIC_TURN * speed) {
        scale *= CUBIC_TURN * speed / added;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        cubic[k] *= scale;
    }
    // The joints' change that moves the tool so, its orientation as the
    // quadratic has it.
    if (!LeastJointChange(latest[2], cubic, m_Cubic)) {
        m_Cubic.fill(0.0);
        return;
    }
    m_CubicOffset[0] = -(u0 + u1);
    m_CubicOffset[1] = u0 * u1;
}

bool PathHaltExtension::PoseOf(std::array<float, 9> const& joints, DataTypes::Matrix44& pose) const
{
    Kinematic::JointArray values;
    std::copy(joints.begin(), joints.end(), values.begin());
    try {
        m_Model->SetJoints(values, false);
    } catch (...) {
        return false;
    }
    pose = m_Model->position;
    return true;
}

bool PathHaltExtension::Sample(std::int64_t tUs, HaltPoint& point) const
{
    return SampleBetween(static_cast<double>(tUs), point);
}

bool PathHaltExtension::SampleBetween(double tUs, HaltPoint& point) const
{
    bool exact = false;
    for (std::size_t i = 0; i < 3 && !exact; ++i) {
        if (tUs == static_cast<double>(m_Time[i])) {
            point.joints = m_Joints[i];
            exact = true;
        }
    }
    if (!exact) {
        double const u = (tUs - static_cast<double>(m_Time[2])) * 1e-6;
        if (u <= 0.0) {
            double const w = u * (u + m_CubicOffset[0]) * u + m_CubicOffset[1] * u;
            for (std::size_t j = 0; j < 9; ++j) {
                point.joints[j] =
                    static_cast<float>(m_Position[j] + (m_Velocity[j] + m_Quadratic[j] * u) * u + m_Cubic[j] * w);
            }
        } else {
            // Both accelerations fade to zero, each over its own time, then
            // the motion goes on at the speed they left.
            double const share = HaltRunOut::Displacement(u, m_Fade);
            double const unbent = 0.5 * u * u - HaltRunOut::Displacement(u, m_CurveFade);
            // The cubic's terms below the third order as they are, its
            // third-order one fading.
            double const cubic = (m_CubicOffset[0] * u + m_CubicOffset[1]) * u +
                6.0 * HaltRunOut::JerkDisplacement(u, m_CubicFade);
            for (std::size_t j = 0; j < 9; ++j) {
                point.joints[j] = static_cast<float>(m_Position[j] + (m_Velocity[j] + m_Curve[j] * u) * u -
                                                     m_Bend[j] * unbent + m_Along[j] * share + m_Cubic[j] * cubic);
            }
        }
    }
    if (!std::all_of(point.joints.begin(), point.joints.end(), [](float v) { return std::isfinite(v); })) {
        return false;
    }
    if (m_Cartesian) {
        Kinematic::JointArray joints;
        std::copy(point.joints.begin(), point.joints.end(), joints.begin());
        try {
            m_Model->SetJoints(joints, false);
        } catch (...) {
            return false;
        }
        point.pose = m_Model->position;
        auto const* data = point.pose.Data();
        return std::all_of(data, data + 16, [](float v) { return std::isfinite(v); });
    }
    return true;
}

bool PathHaltExtension::SolveJoints(HaltPoint& /*point*/, HaltPoint const& /*near*/) const { return m_Cartesian; }

void PathHaltExtension::StandAt(float const* joints) const
{
    if (m_Model == nullptr) {
        return;
    }
    Kinematic::JointArray standing;
    std::copy_n(joints, 9, standing.begin());
    try {
        m_Model->SetJoints(standing, false);
    } catch (...) {
        // Forward kinematics without the checks does not refuse.
    }
}

} // namespace Corvane::Motion
