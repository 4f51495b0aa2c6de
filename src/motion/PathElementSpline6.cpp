#include "motion/PathElementSpline6.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "foundation/Log.h"
#include "motion/HermiteArcLength.h"

namespace Corvane::Programs {

using DataTypes::RobotState;
using DataTypes::VectorN;

namespace {

// Below this a blend has no length to travel.
constexpr double kNoLength = 1e-9;
constexpr double kTableStepMs = 5.0;
// Bisection steps of the reachable speed and of the time at a curve
// parameter (a relative precision of 2^-40).
constexpr int kReachSteps = 40;

constexpr double kBinomial[6][6] = {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 2, 1, 0, 0, 0},
                                    {1, 3, 3, 1, 0, 0}, {1, 4, 6, 4, 1, 0}, {1, 5, 10, 10, 5, 1}};

// The Bezier curve of `count` control points (rows of nine) at u.
template <std::size_t Rows> void Bezier(double const (&points)[Rows][9], double u, double* out)
{
    int const degree = static_cast<int>(Rows) - 1;
    // Bernstein weights, with the powers of u and 1 - u built up by
    // products (std::pow dominated the planning of joint blends).
    double powersU[Rows];
    double powersV[Rows];
    powersU[0] = 1.0;
    powersV[0] = 1.0;
    for (int k = 1; k <= degree; ++k) {
        powersU[k] = powersU[k - 1] * u;
        powersV[k] = powersV[k - 1] * (1.0 - u);
    }
    double weights[Rows];
    for (int k = 0; k <= degree; ++k) {
        weights[k] = kBinomial[degree][k] * powersU[k] * powersV[degree - k];
    }
    for (int i = 0; i < 9; ++i) {
        double sum = 0.0;
        for (int k = 0; k <= degree; ++k) {
            sum += weights[k] * points[k][i];
        }
        out[i] = sum;
    }
}

template <std::size_t Rows> void Differences(double const (&points)[Rows][9], double (&out)[Rows - 1][9])
{
    for (std::size_t k = 0; k + 1 < Rows; ++k) {
        for (int i = 0; i < 9; ++i) {
            out[k][i] = static_cast<double>(Rows - 1) * (points[k + 1][i] - points[k][i]);
        }
    }
}

double Dot(double const* a, double const* b)
{
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

} // namespace

float Magnitude(float const* v)
{
    float sum = 0.0f;
    for (int i = 0; i < 9; ++i) {
        sum += v[i] * v[i];
    }
    return std::sqrt(sum);
}

PathElementSpline6::PathElementSpline6(int commandIndex, int nextIndex)
    : PathElementSplineBase(commandIndex, nextIndex), m_ControlJoints{VectorN(9), VectorN(9), VectorN(9)}
{
}

void PathElementSpline6::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel,
                                    float velStart, float velEnd, float accFactor, float, float)
{
    RobotState const* const states[] = {&p0, &p1, &p2};
    for (int k = 0; k < 3; ++k) {
        m_ControlJoints[k] = VectorN(states[k]->jointSetPoints, 9);
    }
    SetVelocities(vel, velStart, velEnd);
    m_AccFactor = accFactor > 0.0f && std::isfinite(accFactor) ? accFactor : 1.0f;
    float const share = std::max(velStart, velEnd);
    m_VelocityShare = share > 0.0f && share <= 1.0f ? share : 1.0f;
    // The shape that turns fastest within the limits.
    std::size_t best = 0;
    float bestLimit = -1.0f;
    for (std::size_t k = 0; k < std::size(INNER_POINTS); ++k) {
        SetShape(p0, p1, p2, INNER_POINTS[k]);
        float const limit = GetSpeedLimit();
        if (limit > bestLimit) {
            bestLimit = limit;
            best = k;
        }
    }
    if (best + 1 != std::size(INNER_POINTS)) {
        SetShape(p0, p1, p2, INNER_POINTS[best]);
    }
}

void PathElementSpline6::SetShape(RobotState const& p0, RobotState const& p1, RobotState const& p2,
                                  InnerPoints const& inner)
{
    for (int i = 0; i < 9; ++i) {
        double const start = p0.jointSetPoints[i];
        double const corner = p1.jointSetPoints[i];
        double const end = p2.jointSetPoints[i];
        m_Control[0][i] = start;
        m_Control[1][i] = start + inner.nearShare * (corner - start);
        m_Control[2][i] = start + inner.farShare * (corner - start);
        m_Control[3][i] = end + inner.farShare * (corner - end);
        m_Control[4][i] = end + inner.nearShare * (corner - end);
        m_Control[5][i] = end;
    }
    Differences(m_Control, m_First);
    Differences(m_First, m_Second);
    Differences(m_Second, m_Third);

    // Arc length at the nodes: three-point Gauss quadrature of |B'| per
    // interval.
    m_Length = Motion::TabulateArcLength([this](double u) { return ParameterSpeed(u); }, m_NodeLength, m_NodeSpeed);
    AnalyseBend();
}

void PathElementSpline6::Derivatives(double u, double* first, double* second, double* third) const
{
    Bezier(m_First, u, first);
    Bezier(m_Second, u, second);
    Bezier(m_Third, u, third);
}

double PathElementSpline6::ParameterSpeed(double u) const
{
    double first[9];
    Bezier(m_First, u, first);
    return std::sqrt(Dot(first, first));
}

void PathElementSpline6::AnalyseBend()
{
    m_Cusp = false;
    for (int k = 0; k <= BEND_SAMPLES; ++k) {
        std::fill_n(m_Tangent[k], 9, 0.0);
        std::fill_n(m_Normal[k], 9, 0.0);
        std::fill_n(m_Twist[k], 9, 0.0);
    }
    if (m_Length <= kNoLength) {
        return;
    }
    double d1[9];
    double d2[9];
    double d3[9];
    for (int k = 0; k <= BEND_SAMPLES; ++k) {
        double const u = static_cast<double>(k) / BEND_SAMPLES;
        Derivatives(u, d1, d2, d3);
        double const speed2 = Dot(d1, d1);
        if (!(speed2 > 1e-18)) {
            // A standstill of the parameter inside a curve with length: a
            // cusp, which no speed can turn.
            m_Cusp = true;
            return;
        }
        // With w = du/ds: x' = B' w, x'' = B'' w^2 + B' w', x''' = B''' w^3
        // + 3 B'' w w' + B' w'' (primes on x and w along the arc length).
        double const speed = std::sqrt(speed2);
        double const w = 1.0 / speed;
        double const along = Dot(d1, d2);
        double const w1 = -along / (speed2 * speed2);
        double const w2 =
            -((Dot(d2, d2) + Dot(d1, d3)) / (speed2 * speed2) - 4.0 * along * along / (speed2 * speed2 * speed2)) * w;
        for (int i = 0; i < 9; ++i) {
            m_Tangent[k][i] = std::fabs(d1[i] * w);
            m_Normal[k][i] = std::fabs(d2[i] * w * w + d1[i] * w1);
            m_Twist[k][i] = std::fabs(d3[i] * w * w * w + 3.0 * d2[i] * w * w1 + d1[i] * w2);
        }
    }
}

std::string PathElementSpline6::GetType() const { return "Spline"; }

float PathElementSpline6::GetSpeedLimit() const
{
    if (m_Cusp) {
        return 0.0f;
    }
    double limit = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= BEND_SAMPLES; ++k) {
        for (int i = 0; i < 9; ++i) {
            if (m_Tangent[k][i] > 0.0) {
                limit = std::min(limit, static_cast<double>(m_JointVel[i]) * m_VelocityShare / m_Tangent[k][i]);
            }
            if (m_Normal[k][i] > 0.0) {
                double const acc = static_cast<double>(m_JointAcc[i]) * m_AccFactor * TURN_SHARE;
                limit = std::min(limit, std::sqrt(acc / m_Normal[k][i]));
            }
            if (m_Twist[k][i] > 0.0) {
                limit = std::min(limit, std::cbrt(static_cast<double>(m_JointAccInc[i]) / m_Twist[k][i]));
            }
        }
    }
    return static_cast<float>(limit);
}

float PathElementSpline6::GetSpeedChangeLimit() const
{
    double limit = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= BEND_SAMPLES; ++k) {
        for (int i = 0; i < 9; ++i) {
            if (m_Tangent[k][i] > 0.0) {
                double const acc = static_cast<double>(m_JointAcc[i]) * m_AccFactor * (1.0 - TURN_SHARE);
                limit = std::min(limit, acc / m_Tangent[k][i]);
            }
        }
    }
    return static_cast<float>(limit);
}

bool PathElementSpline6::KeepsLimits(double vFrom, double vTo) const
{
    if (m_Cusp) {
        return false;
    }
    if (m_Length <= kNoLength) {
        // No way to change speed in.
        return std::fabs(vTo - vFrom) <= 1e-9 * std::max(vFrom, vTo);
    }
    // The smooth step's largest acceleration (1.5 dv / T, halfway) and
    // jerk (6 dv / T^2, at the ends); each term is taken at its largest.
    double const top = std::max(vFrom, vTo);
    double const change = std::fabs(vTo - vFrom);
    double const duration = 2.0 * m_Length / (vFrom + vTo);
    double const acc = 1.5 * change / duration;
    double const jerk = 6.0 * change / (duration * duration);
    for (int k = 0; k <= BEND_SAMPLES; ++k) {
        for (int i = 0; i < 9; ++i) {
            double const t = m_Tangent[k][i];
            double const n = m_Normal[k][i];
            double const r = m_Twist[k][i];
            if (t * top > static_cast<double>(m_JointVel[i]) * m_VelocityShare ||
                n * top * top + t * acc > static_cast<double>(m_JointAcc[i]) * m_AccFactor ||
                r * top * top * top + 3.0 * n * top * acc + t * jerk > m_JointAccInc[i]) {
                return false;
            }
        }
    }
    return true;
}

double PathElementSpline6::ReachableSpeed(double from) const
{
    if (!(from > 0.0) || !KeepsLimits(from, from)) {
        return std::max(from, 0.0);
    }
    double low = from;
    double high = 2.0 * from;
    while (KeepsLimits(from, high)) {
        low = high;
        high *= 2.0;
        if (!std::isfinite(high)) {
            return low;
        }
    }
    for (int step = 0; step < kReachSteps; ++step) {
        double const middle = (low + high) / 2.0;
        (KeepsLimits(from, middle) ? low : high) = middle;
    }
    return low;
}

double PathElementSpline6::ArcLengthAtParameter(double u) const
{
    return Motion::HermiteLengthAtParameter(m_NodeLength, m_NodeSpeed, m_Length, u);
}

double PathElementSpline6::ParameterAtArcLength(double s) const
{
    return Motion::HermiteParameterAtLength(m_NodeLength, m_NodeSpeed, m_Length, s, 3);
}

void PathElementSpline6::CurvePoint(double u, double* joints) const { Bezier(m_Control, u, joints); }

void PathElementSpline6::PrepareAcceleration()
{
    m_VelocityIn = m_VelStart;
    m_VelocityOut = m_VelEnd;
    if (!std::isfinite(m_VelocityIn) || !std::isfinite(m_VelocityOut) || m_VelocityIn < 0.0 || m_VelocityOut < 0.0) {
        throw std::invalid_argument("PathElementSpline: invalid blend velocity!");
    }
    double direction[9];
    Bezier(m_First, 0.0, direction);
    double const startNorm = std::sqrt(Dot(direction, direction));
    for (int i = 0; i < 9; ++i) {
        m_VelocitiesIn[i] = startNorm > 0.0 ? static_cast<float>(m_VelocityIn * direction[i] / startNorm) : 0.0f;
    }
    Bezier(m_First, 1.0, direction);
    double const endNorm = std::sqrt(Dot(direction, direction));
    for (int i = 0; i < 9; ++i) {
        m_VelocitiesOut[i] = endNorm > 0.0 ? static_cast<float>(m_VelocityOut * direction[i] / endNorm) : 0.0f;
    }

    CreateLookUpTable(100, &m_Duration, &m_Length);

    if (m_Debug) {
        Log::addInfo("");
        Log::instance().addInternal(Logging::INFO, "Spline Start %s  --  Mid %s  --  End %s",
                                    m_ControlJoints[0].ToString(2), m_ControlJoints[1].ToString(2),
                                    m_ControlJoints[2].ToString(2));
        Log::instance().addInternal(Logging::INFO, "Spline veloc %.2f  --  Mid %.2f  --  End %.2f",
                                    static_cast<double>(m_Vel), static_cast<double>(m_VelStart),
                                    static_cast<double>(m_VelEnd));
        Log::instance().addInternal(Logging::INFO, "Spline velIn %.2f  --  velOut %.2f", m_VelocityIn, m_VelocityOut);
        Log::instance().addInternal(Logging::INFO, "Spline length %.2f  --  Duration %.2f", m_Length, m_Duration);
        Log::addInfo("");
    }
}

void PathElementSpline6::CreateLookUpTable(int, double* duration, double* length)
{
    m_LookUpTable.clear();
    m_StartSpeed = m_VelocityIn;
    m_EndSpeed = m_VelocityOut;
    if (m_Length <= kNoLength) {
        m_Duration = 0.0;
    } else {
        if (!(m_StartSpeed + m_EndSpeed > 0.0)) {
            throw std::invalid_argument("PathElementSpline: a blend needs a speed at one of its ends!");
        }
        // Kept at float precision, so that the duration the generator adds
        // up (float) lies exactly at the end of the range.
        m_Duration = static_cast<float>(2.0 * m_Length / (m_StartSpeed + m_EndSpeed) * 1000.0);
    }
    m_LookUpTable.reserve(static_cast<std::size_t>(m_Duration / kTableStepMs) + 2);
    for (double t = 0.0; t < m_Duration; t += kTableStepMs) {
        double const s = std::min(ArcLengthAtTime(t), m_Length);
        m_LookUpTable.push_back(
            {static_cast<float>(ParameterAtArcLength(s)), static_cast<float>(s), static_cast<float>(t)});
    }
    m_LookUpTable.push_back({1.0f, static_cast<float>(m_Length), static_cast<float>(m_Duration)});
    *duration = m_Duration;
    *length = m_Length;
}

double PathElementSpline6::ArcLengthAtTime(double t) const
{
    // The smooth step of the speed over the share x of the duration T:
    // s = v0 T x + (v1 - v0) T (x^3 - x^4 / 2).
    double const duration = m_Duration / 1000.0;
    double const x = t / m_Duration;
    return duration * (m_StartSpeed * x + (m_EndSpeed - m_StartSpeed) * (x * x * x - x * x * x * x / 2.0));
}

float PathElementSpline6::GetVelOnSpline(float u) const
{
    if (u >= 1.0f || m_Length <= kNoLength || !(m_Duration > 0.0)) {
        return static_cast<float>(m_EndSpeed);
    }
    // The share of the duration at which the arc length reaches u's (the
    // arc length grows with time).
    double const s = ArcLengthAtParameter(std::max(0.0, static_cast<double>(u)));
    double low = 0.0;
    double high = 1.0;
    for (int step = 0; step < kReachSteps; ++step) {
        double const middle = (low + high) / 2.0;
        (ArcLengthAtTime(middle * m_Duration) < s ? low : high) = middle;
    }
    double const x = (low + high) / 2.0;
    return static_cast<float>(m_StartSpeed + (m_EndSpeed - m_StartSpeed) * (3.0 * x * x - 2.0 * x * x * x));
}

bool PathElementSpline6::GetPosition(float t, RobotState& state) const
{
    double u = 1.0;
    if (IsTimeInRange(t)) {
        u = ParameterAtArcLength(std::min(ArcLengthAtTime(static_cast<double>(t)), m_Length));
    }
    double joints[9];
    if (u >= 1.0) {
        std::copy_n(m_Control[5], 9, joints);
    } else {
        CurvePoint(u, joints);
    }
    for (int i = 0; i < 9; ++i) {
        state.jointSetPoints[i] = static_cast<float>(joints[i]);
    }
    return !IsTimeInRange(t);
}

float PathElementSpline6::GetVel() const { return static_cast<float>(std::max(m_VelocityIn, m_VelocityOut)); }

std::string PathElementSpline6::ToString() const
{
    return "PathElementSpline6 from " + m_ControlJoints[0].ToString(2) + " to " + m_ControlJoints[2].ToString(2);
}

} // namespace Corvane::Programs
