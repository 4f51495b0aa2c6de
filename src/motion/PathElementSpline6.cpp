#include "motion/PathElementSpline6.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "foundation/Log.h"
#include "foundation/VectorN.h"
#include "motion/HermiteArcLength.h"

namespace Corvane::Programs {

using DataTypes::RobotState;

namespace {

// The joints as VectorN prints them (for the log only).
std::string Spline6JointText(std::array<float, 9> const& joints)
{
    return DataTypes::VectorN(joints.data(), joints.size()).ToString(2);
}

// Below this a blend has no length to travel.
constexpr double kSpline6NoLength = 1e-9;
constexpr double kTableStepMs = 5.0;
// Bisection steps of the reachable speed and of the time at a curve
// parameter (a relative precision of 2^-40).
constexpr int kReachSteps = 40;
// Every how many bend samples a shape is first looked at.
constexpr std::size_t kCoarseStride = 8;

constexpr double kBinomial[6][6] = {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 2, 1, 0, 0, 0},
                                    {1, 3, 3, 1, 0, 0}, {1, 4, 6, 4, 1, 0}, {1, 5, 10, 10, 5, 1}};

// The Bernstein weights of degree Rows - 1 at u, with the powers of u and
// 1 - u built up by products (std::pow dominated the planning of joint
// blends).
template <std::size_t Rows> void BernsteinWeights(double u, double (&weights)[Rows])
{
    int const degree = static_cast<int>(Rows) - 1;
    double powersU[Rows];
    double powersV[Rows];
    powersU[0] = 1.0;
    powersV[0] = 1.0;
    for (int k = 1; k <= degree; ++k) {
        powersU[k] = powersU[k - 1] * u;
        powersV[k] = powersV[k - 1] * (1.0 - u);
    }
    for (int k = 0; k <= degree; ++k) {
        weights[k] = kBinomial[degree][k] * powersU[k] * powersV[degree - k];
    }
}

// The Bezier curve of `Rows` control points (rows of nine) at u.
template <std::size_t Rows> void Bezier(double const (&points)[Rows][9], double u, double* out)
{
    double weights[Rows];
    BernsteinWeights(u, weights);
    for (int i = 0; i < 9; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < Rows; ++k) {
            sum += weights[k] * points[k][i];
        }
        out[i] = sum;
    }
}

// The value at u of the Bezier polynomial with the given coefficients.
template <std::size_t Rows> double Bezier(double const (&coefficients)[Rows], double u)
{
    double weights[Rows];
    BernsteinWeights(u, weights);
    double sum = 0.0;
    for (std::size_t k = 0; k < Rows; ++k) {
        sum += weights[k] * coefficients[k];
    }
    return sum;
}

template <std::size_t Rows> void Differences(double const (&points)[Rows], double (&out)[Rows - 1])
{
    for (std::size_t k = 0; k + 1 < Rows; ++k) {
        out[k] = static_cast<double>(Rows - 1) * (points[k + 1] - points[k]);
    }
}

// With a and b the shape's inner shares, S, C and E the blend's start,
// corner and end, and A = C - S, B = C - E, the control points are S,
// S + aA, S + bA, E + bB, E + aB and E; their differences, and so every
// derivative of the curve, are combinations xA + yB. Per shape and bend
// sample: x and y of the first, second and third derivative.
struct SampleBasis {
    double x1, y1, x2, y2, x3, y3;
};
constexpr int kSamples = PathElementSpline6::BEND_SAMPLES + 1;
constexpr std::size_t kArcSamples = Motion::ARC_SAMPLES<PathElementSplineBase::NODES + 1>;
struct ShapeBasis {
    std::array<SampleBasis, kSamples> samples;
    // x and y of the first derivative's control points.
    double firstA[5];
    double firstB[5];
    // x and y of the first derivative where the arc-length table takes the
    // curve's speed.
    std::array<double, kArcSamples> arcX;
    std::array<double, kArcSamples> arcY;
};

ShapeBasis MakeBasis(PathElementSpline6::InnerPoints const& inner)
{
    double const a = inner.nearShare;
    double const b = inner.farShare;
    ShapeBasis basis{{},
                     {5.0 * a, 5.0 * (b - a), 5.0 * (1.0 - b), 0.0, 0.0},
                     {0.0, 0.0, -5.0 * (1.0 - b), 5.0 * (a - b), -5.0 * a},
                     {},
                     {}};
    auto const& firstA = basis.firstA;
    auto const& firstB = basis.firstB;
    double secondA[4];
    double secondB[4];
    double thirdA[3];
    double thirdB[3];
    Differences(firstA, secondA);
    Differences(firstB, secondB);
    Differences(secondA, thirdA);
    Differences(secondB, thirdB);
    for (int k = 0; k < kSamples; ++k) {
        double const u = static_cast<double>(k) / PathElementSpline6::BEND_SAMPLES;
        basis.samples[static_cast<std::size_t>(k)] = {Bezier(firstA, u),  Bezier(firstB, u), Bezier(secondA, u),
                                                      Bezier(secondB, u), Bezier(thirdA, u), Bezier(thirdB, u)};
    }
    auto const parameters = Motion::ArcSampleParameters<PathElementSplineBase::NODES + 1>();
    for (std::size_t k = 0; k < kArcSamples; ++k) {
        basis.arcX[k] = Bezier(firstA, parameters[k]);
        basis.arcY[k] = Bezier(firstB, parameters[k]);
    }
    return basis;
}

ShapeBasis const& Basis(std::size_t shape)
{
    static auto const bases = [] {
        std::array<ShapeBasis, std::size(PathElementSpline6::INNER_POINTS)> all{};
        for (std::size_t s = 0; s < all.size(); ++s) {
            all[s] = MakeBasis(PathElementSpline6::INNER_POINTS[s]);
        }
        return all;
    }();
    return bases[shape];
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

PathElementSpline6::PathElementSpline6(int commandIndex, int nextIndex) noexcept
    : PathElementSplineBase(commandIndex, nextIndex)
{
}

void PathElementSpline6::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel,
                                    float velStart, float velEnd, float accFactor, float, float)
{
    RobotState const* const states[] = {&p0, &p1, &p2};
    for (int k = 0; k < 3; ++k) {
        std::copy_n(states[k]->jointSetPoints, 9, m_ControlJoints[static_cast<std::size_t>(k)].begin());
    }
    SetVelocities(vel, velStart, velEnd);
    m_AccFactor = accFactor > 0.0f && std::isfinite(accFactor) ? accFactor : 1.0f;
    float const share = std::max(velStart, velEnd);
    m_VelocityShare = share > 0.0f && share <= 1.0f ? share : 1.0f;
    m_ReachKnown = false;

    double chord2 = 0.0;
    for (int i = 0; i < 9; ++i) {
        double const start = p0.jointSetPoints[i];
        double const corner = p1.jointSetPoints[i];
        double const end = p2.jointSetPoints[i];
        m_ToCorner[0][i] = corner - start;
        m_ToCorner[1][i] = corner - end;
        chord2 += (end - start) * (end - start);
    }
    m_Gram[0] = Dot(m_ToCorner[0], m_ToCorner[0]);
    m_Gram[1] = Dot(m_ToCorner[0], m_ToCorner[1]);
    m_Gram[2] = Dot(m_ToCorner[1], m_ToCorner[1]);
    m_Chord = std::sqrt(chord2);

    // The shape that turns fastest within the limits (the first of equals).
    // Its speed limit needs the bend alone; the arc-length table is built
    // for the shape taken (and for a shape whose length the bounds leave
    // open). The limit from the peaks at every eighth sample, which are no
    // higher than those at all samples, bounds each shape's limit from
    // above: the shapes are tabulated in the order of their bounds, while
    // one may still beat the best so far.
    std::array<float, SHAPES> bounds{};
    std::array<bool, SHAPES> hasLength{};
    for (std::size_t k = 0; k < SHAPES; ++k) {
        bounds[k] = std::numeric_limits<float>::infinity();
        hasLength[k] = HasLength(k);
        if (hasLength[k]) {
            Motion::JointBendLimits::Peaks peaks;
            bounds[k] = SpeedLimit(peaks, AnalyseBend(k, kCoarseStride, peaks, nullptr));
        }
    }
    std::size_t best = 0;
    float bestLimit = -1.0f;
    auto const beats = [&](float limit, std::size_t k) {
        return limit > bestLimit || (limit == bestLimit && k < best);
    };
    bool bestCusp = false;
    Motion::JointBendLimits::Peaks bestPeaks;
    std::size_t tabulated = SHAPES;
    std::array<bool, SHAPES> done{};
    for (;;) {
        // The highest bound left, the first of equals.
        std::size_t next = SHAPES;
        for (std::size_t k = 0; k < SHAPES; ++k) {
            if (!done[k] && (next == SHAPES || bounds[k] > bounds[next])) {
                next = k;
            }
        }
        if (next == SHAPES || !beats(bounds[next], next)) {
            break;
        }
        done[next] = true;
        Motion::JointBendLimits::Peaks peaks;
        bool cusp = false;
        float limit = std::numeric_limits<float>::infinity();
        if (hasLength[next]) {
            cusp = AnalyseBend(next, 1, peaks, &m_Bend);
            tabulated = next;
            limit = SpeedLimit(peaks, cusp);
        }
        if (beats(limit, next)) {
            bestLimit = limit;
            best = next;
            bestPeaks = peaks;
            bestCusp = cusp;
        }
    }
    SetShape(best);
    if (m_Length <= kSpline6NoLength) {
        // Nothing to turn.
        m_Cusp = false;
        m_Bend.count = 0;
        m_Bend.peaks = {};
        m_Bend.still = {};
    } else {
        if (tabulated != best) {
            bestCusp = AnalyseBend(best, 1, bestPeaks, &m_Bend);
        }
        m_Cusp = bestCusp;
        m_Bend.peaks = bestPeaks;
    }
}

bool PathElementSpline6::HasLength(std::size_t shape)
{
    // The arc-length table's length lies between the chord and the length
    // of the control polygon: its Gauss quadrature is exact for the
    // polynomials |B'| is bounded by from below (B' along the chord) and
    // from above (the Bernstein sum of the control points' differences).
    constexpr double margin = 1e-9;
    double const far = INNER_POINTS[shape].farShare;
    double const polygon = far * (std::sqrt(m_Gram[0]) + std::sqrt(m_Gram[2])) + (1.0 - far) * m_Chord;
    if (m_Chord > kSpline6NoLength * (1.0 + margin)) {
        return true;
    }
    if (polygon <= kSpline6NoLength * (1.0 - margin)) {
        return false;
    }
    SetShape(shape);
    return m_Length > kSpline6NoLength;
}

void PathElementSpline6::SetShape(std::size_t shape)
{
    InnerPoints const& inner = INNER_POINTS[shape];
    for (int i = 0; i < 9; ++i) {
        double const start = m_ControlJoints[0][i];
        double const corner = m_ControlJoints[1][i];
        double const end = m_ControlJoints[2][i];
        m_Control[0][i] = start;
        m_Control[1][i] = start + inner.nearShare * (corner - start);
        m_Control[2][i] = start + inner.farShare * (corner - start);
        m_Control[3][i] = end + inner.farShare * (corner - end);
        m_Control[4][i] = end + inner.nearShare * (corner - end);
        m_Control[5][i] = end;
    }
    Differences(m_Control, m_First);

    // Arc length at the nodes: three-point Gauss quadrature of |B'| per
    // interval, B' = xA + yB with x and y tabulated per shape.
    ShapeBasis const& basis = Basis(shape);
    std::array<double, kArcSamples> speeds;
    for (std::size_t k = 0; k < kArcSamples; ++k) {
        double const x = basis.arcX[k];
        double const y = basis.arcY[k];
        speeds[k] = std::sqrt(std::max(0.0, x * x * m_Gram[0] + 2.0 * x * y * m_Gram[1] + y * y * m_Gram[2]));
    }
    m_Length = Motion::TabulateArcLengthFromSpeeds(speeds, m_NodeLength, m_NodeSpeed);
}

bool PathElementSpline6::AnalyseBend(std::size_t shape, std::size_t stride, Motion::JointBendLimits::Peaks& peaks,
                                     Motion::JointBendLimits* table) const
{
    static_assert(kSamples <= Motion::JointBendLimits::CAPACITY);
    bool cusp = false;
    // Per sample, the joints' shares are xA + yB: first x and y of each
    // share at every sample, then per joint all samples at once.
    struct Shares {
        std::array<double, kSamples> x;
        std::array<double, kSamples> y;
    };
    Shares tangent;
    Shares normal;
    Shares twist;
    // The dot product of xA + yB and x'A + y'B.
    auto const dot = [this](double x, double y, double x2, double y2) {
        return x * x2 * m_Gram[0] + (x * y2 + y * x2) * m_Gram[1] + y * y2 * m_Gram[2];
    };
    auto const& basis = Basis(shape).samples;
    std::size_t samples = 0;
    double finite = 0.0;
    for (std::size_t sample = 0; sample < basis.size(); sample += stride, ++samples) {
        SampleBasis const& c = basis[sample];
        double const speed2 = dot(c.x1, c.y1, c.x1, c.y1);
        if (!(speed2 > 1e-18)) {
            // A standstill of the parameter inside a curve with length: a
            // cusp, which no speed can turn.
            cusp = true;
            break;
        }
        // With w = du/ds: x' = B' w, x'' = B'' w^2 + B' w', x''' = B''' w^3
        // + 3 B'' w w' + B' w'' (primes on x and w along the arc length).
        double const w = 1.0 / std::sqrt(speed2);
        double const ww = w * w;
        double const www = ww * w;
        double const along = dot(c.x1, c.y1, c.x2, c.y2);
        double const w1 = -along * ww * ww;
        double const w2 = -((dot(c.x2, c.y2, c.x2, c.y2) + dot(c.x1, c.y1, c.x3, c.y3)) * ww * ww -
                            4.0 * along * along * ww * ww * ww) *
            w;
        tangent.x[samples] = c.x1 * w;
        tangent.y[samples] = c.y1 * w;
        normal.x[samples] = c.x2 * ww + c.x1 * w1;
        normal.y[samples] = c.y2 * ww + c.y1 * w1;
        twist.x[samples] = c.x3 * www + 3.0 * c.x2 * w * w1 + c.x1 * w2;
        twist.y[samples] = c.y3 * www + 3.0 * c.y2 * w * w1 + c.y1 * w2;
        // NaN where any share is not finite (0 times it is then no 0).
        finite += (tangent.x[samples] + tangent.y[samples] + normal.x[samples] + normal.y[samples] +
                   twist.x[samples] + twist.y[samples]) *
            0.0;
    }
    auto const tabulate = [samples](Shares const& shares, double a, double b, std::array<double, kSamples>& out) {
        for (std::size_t k = 0; k < samples; ++k) {
            out[k] = std::fabs(shares.x[k] * a + shares.y[k] * b);
        }
        // Four running peaks, so that no chain of comparisons waits on the
        // one before; written so that a NaN never becomes a peak.
        double p0 = 0.0;
        double p1 = 0.0;
        double p2 = 0.0;
        double p3 = 0.0;
        std::size_t k = 0;
        for (; k + 4 <= samples; k += 4) {
            p0 = out[k] > p0 ? out[k] : p0;
            p1 = out[k + 1] > p1 ? out[k + 1] : p1;
            p2 = out[k + 2] > p2 ? out[k + 2] : p2;
            p3 = out[k + 3] > p3 ? out[k + 3] : p3;
        }
        for (; k < samples; ++k) {
            p0 = out[k] > p0 ? out[k] : p0;
        }
        return std::max({p0, p1, p2, p3});
    };
    std::array<double, kSamples> scratch;
    // A joint that stays where it is in the blend (an absent external axis)
    // has every share |0 x + 0 y| = 0 wherever they are finite.
    bool const sharesFinite = finite == 0.0;
    for (std::size_t i = 0; i < 9; ++i) {
        double const a = m_ToCorner[0][i];
        double const b = m_ToCorner[1][i];
        bool const still = a == 0.0 && b == 0.0 && sharesFinite;
        if (table != nullptr) {
            table->still[i] = still;
        }
        if (still) {
            // Its peaks (0) stand for its samples: its rows are not filled.
            peaks.tangent[i] = 0.0;
            peaks.normal[i] = 0.0;
            peaks.twist[i] = 0.0;
            continue;
        }
        peaks.tangent[i] = tabulate(tangent, a, b, table != nullptr ? table->tangent[i] : scratch);
        peaks.normal[i] = tabulate(normal, a, b, table != nullptr ? table->normal[i] : scratch);
        peaks.twist[i] = tabulate(twist, a, b, table != nullptr ? table->twist[i] : scratch);
    }
    if (table != nullptr) {
        table->count = static_cast<int>(samples);
        table->peaks = peaks;
    }
    return cusp;
}

std::string PathElementSpline6::GetType() const { return "Spline"; }

float PathElementSpline6::GetSpeedLimit() const { return SpeedLimit(m_Bend.peaks, m_Cusp); }

float PathElementSpline6::SpeedLimit(Motion::JointBendLimits::Peaks const& peaks, bool cusp) const
{
    if (cusp) {
        return 0.0f;
    }
    // Each bound falls as its share grows: the peak share of each joint
    // sets it. The roots grow with their arguments, so the lowest of each
    // kind is the root of the lowest ratio: one root per kind.
    double limit = std::numeric_limits<double>::infinity();
    double accRatio = std::numeric_limits<double>::infinity();
    double jerkRatio = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 9; ++i) {
        if (peaks.tangent[i] > 0.0) {
            limit = std::min(limit, static_cast<double>(m_JointVel[i]) * m_VelocityShare / peaks.tangent[i]);
        }
        if (peaks.normal[i] > 0.0) {
            double const acc = static_cast<double>(m_JointAcc[i]) * m_AccFactor * TURN_SHARE;
            accRatio = std::min(accRatio, acc / peaks.normal[i]);
        }
        if (peaks.twist[i] > 0.0) {
            jerkRatio = std::min(jerkRatio, static_cast<double>(m_JointAccInc[i]) / peaks.twist[i]);
        }
    }
    limit = std::min({limit, std::sqrt(accRatio), std::cbrt(jerkRatio)});
    return static_cast<float>(limit);
}

float PathElementSpline6::GetSpeedChangeLimit() const
{
    double limit = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 9; ++i) {
        if (m_Bend.peaks.tangent[i] > 0.0) {
            double const acc = static_cast<double>(m_JointAcc[i]) * m_AccFactor * (1.0 - TURN_SHARE);
            limit = std::min(limit, acc / m_Bend.peaks.tangent[i]);
        }
    }
    return static_cast<float>(limit);
}

Motion::JointBendLimits::Limits PathElementSpline6::JointLimits() const
{
    Motion::JointBendLimits::Limits limits;
    for (std::size_t i = 0; i < 9; ++i) {
        limits.vel[i] = static_cast<double>(m_JointVel[i]) * m_VelocityShare;
        limits.acc[i] = static_cast<double>(m_JointAcc[i]) * m_AccFactor;
        limits.jerk[i] = m_JointAccInc[i];
    }
    return limits;
}

bool PathElementSpline6::KeepsLimits(Motion::JointBendLimits::Limits const& limits, double vFrom, double vTo) const
{
    if (m_Cusp) {
        return false;
    }
    if (m_Length <= kSpline6NoLength) {
        // No way to change speed in.
        return std::fabs(vTo - vFrom) <= 1e-9 * std::max(vFrom, vTo);
    }
    return m_Bend.Keeps(limits, Change(vFrom, vTo));
}

Motion::JointBendLimits::Motion PathElementSpline6::Change(double vFrom, double vTo) const
{
    // The smooth step's largest acceleration (1.5 dv / T, halfway) and
    // jerk (6 dv / T^2, at the ends); each term is taken at its largest.
    double const top = std::max(vFrom, vTo);
    double const change = std::fabs(vTo - vFrom);
    double const duration = 2.0 * m_Length / (vFrom + vTo);
    double const acc = 1.5 * change / duration;
    double const jerk = 6.0 * change / (duration * duration);
    return {top, acc, jerk};
}

double PathElementSpline6::ReachableSpeed(double from) const
{
    Motion::JointBendLimits::Limits const limits = JointLimits();
    if (m_ReachKnown && from == m_ReachFrom && limits == m_ReachLimits) {
        return m_ReachSpeed;
    }
    double reached = std::max(from, 0.0);
    if (from > 0.0 && KeepsLimits(limits, from, from)) {
        double low = from;
        double high = 2.0 * from;
        bool bounded = true;
        while (bounded && KeepsLimits(limits, from, high)) {
            low = high;
            high *= 2.0;
            bounded = std::isfinite(high);
        }
        if (!bounded) {
            reached = low;
        } else if (m_Length <= kSpline6NoLength) {
            for (int step = 0; step < kReachSteps; ++step) {
                double const middle = (low + high) / 2.0;
                (KeepsLimits(limits, from, middle) ? low : high) = middle;
            }
            reached = low;
        } else {
            // The smooth step's speed, acceleration and jerk all grow with
            // the end speed.
            reached = m_Bend.Bisect(
                limits, [this, from](double to) { return Change(from, to); }, low, high, kReachSteps);
        }
    }
    m_ReachKnown = true;
    m_ReachFrom = from;
    m_ReachLimits = limits;
    m_ReachSpeed = reached;
    return reached;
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
                                    Spline6JointText(m_ControlJoints[0]), Spline6JointText(m_ControlJoints[1]),
                                    Spline6JointText(m_ControlJoints[2]));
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
    if (m_Length <= kSpline6NoLength) {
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
    // The lengths grow along the table: each search starts where the last
    // one ended.
    std::size_t node = 0;
    for (double t = 0.0; t < m_Duration; t += kTableStepMs) {
        double const s = std::min(ArcLengthAtTime(t), m_Length);
        double const u = Motion::HermiteParameterAtLengthFrom(m_NodeLength, m_NodeSpeed, m_Length, s, 3, node);
        m_LookUpTable.push_back({static_cast<float>(u), static_cast<float>(s), static_cast<float>(t)});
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
    if (u >= 1.0f || m_Length <= kSpline6NoLength || !(m_Duration > 0.0)) {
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
    return "PathElementSpline6 from " + Spline6JointText(m_ControlJoints[0]) + " to " +
        Spline6JointText(m_ControlJoints[2]);
}

} // namespace Corvane::Programs
