#include "motion/PathElementSpline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/Log.h"
#include "foundation/Matrix44.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElementCircular.h"

namespace Corvane::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;
using Motion::BlendRotation;
using Motion::BlendVector;

namespace {

constexpr double kDegPerRad = 57.29577951308232;
// Below this a blend or a side of it has no length (mm).
constexpr double kNoLength = 1e-9;
// Points of the time law checked by KeepsLimits.
constexpr int kLawSamples = 48;
// Halvings of the search for the reachable speed.
constexpr int kSearchSteps = 14;
// Shares of the reach for the inner control points: the curve is tried
// with each pair and the one that allows the highest speed is kept (the
// first suits corners of about 90 degrees, the second flat and the third
// sharp ones).
constexpr double kControlShares[3][2] = {{0.4, 0.7}, {0.4, 0.85}, {0.3, 0.5}};
// The shares for a curve whose speed dips (PlanDips): nearly straight next
// to the lines, so that the blend meets them fast, and bending in the
// middle, where it is passed slowly.
constexpr double kDipShares[2] = {0.5, 0.8};
// The middle speeds of the dips tried, as shares of the end speed, from the
// shallowest.
constexpr double kDipRatios[PathElementSpline::DIP_RATIOS] = {0.9, 0.8, 0.725, 0.65};

float ValidFactor(float accFactor) { return accFactor > 0.0f && std::isfinite(accFactor) ? accFactor : 1.0f; }

BlendVector Of(Vector3 const& v) { return {v.x, v.y, v.z}; }

Vector3 ToVector3(BlendVector const& v)
{
    return Vector3{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The speed at which `demand` per path unit to the given power reaches
// `limit`; infinite without demand.
double SpeedFor(double limit, double demand, int power)
{
    if (!(demand > 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    double const ratio = limit / demand;
    return power == 1 ? ratio : (power == 2 ? std::sqrt(ratio) : std::cbrt(ratio));
}

} // namespace

PathElementSpline::PathElementSpline(int commandIndex, int nextIndex) noexcept : PathElementSplineBase(commandIndex, nextIndex)
{
    m_Length = 0.0;
    m_Duration = 0.0;
}

PathElementSpline::Limits PathElementSpline::SharedLimits() const
{
    double const f = m_AccFactor;
    double const share = LIMIT_SHARE;
    Limits l{};
    l.acc = m_CartAcc * f * share;
    l.jerk = m_CartAccInc * f * share;
    l.oriVel = m_OriVel / kDegPerRad * share;
    l.oriAcc = m_OriAcc * f / kDegPerRad * share;
    l.oriJerk = m_OriAccInc * f / kDegPerRad * share;
    for (int k = 0; k < 3; ++k) {
        l.extVel[k] = m_JointVel[6 + k] * share;
        l.extAcc[k] = m_JointAcc[6 + k] * f * share;
        l.extJerk[k] = m_JointAccInc[6 + k] * f * share;
    }
    return l;
}

void PathElementSpline::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel,
                                   float velStart, float velEnd, float accFactor, float, float)
{
    // Each line runs straight into the corner and out of it, turning and
    // moving its external axes evenly along its length.
    auto const side = [](RobotState const& from, RobotState const& to) {
        EndShape end;
        BlendVector const chord = Of(to.tcp.GetTranslation()) - Of(from.tcp.GetTranslation());
        end.reach = chord.Norm();
        end.direction = chord.Unit();
        if (end.reach > kNoLength) {
            BlendRotation const turn = BlendRotation::Of(to.tcp) * BlendRotation::Of(from.tcp).Transposed();
            end.turnRate = turn.Log() * (1.0 / end.reach);
            for (int k = 0; k < 3; ++k) {
                end.externalRate[static_cast<std::size_t>(k)] =
                    (static_cast<double>(to.jointSetPoints[6 + k]) - from.jointSetPoints[6 + k]) / end.reach;
            }
        }
        return end;
    };
    EndShape start = side(p0, p1);
    EndShape end = side(p1, p2);
    // A side without length takes the other side's direction.
    if (start.reach <= kNoLength) {
        start.direction = end.direction;
    }
    if (end.reach <= kNoLength) {
        end.direction = start.direction;
    }
    InitEnds(p0, start, p2, end, vel, velStart, velEnd, accFactor);
}

void PathElementSpline::InitBlend(BlendEnd const& start, BlendEnd const& end, float vel, float velStart, float velEnd,
                                  float accFactor)
{
    InitEnds(start.state, start, end.state, end, vel, velStart, velEnd, accFactor);
}

void PathElementSpline::InitEnds(RobotState const& startState, EndShape const& start, RobotState const& endState,
                                 EndShape const& end, float vel, float velStart, float velEnd, float accFactor)
{
    SetVelocities(vel, velStart, velEnd);
    m_AccFactor = ValidFactor(accFactor);
    m_LookUpTable.clear();
    m_StartPosition = startState.tcp.GetTranslation();
    m_EndPosition = endState.tcp.GetTranslation();

    int best = 0;
    double bestSpeed = -1.0;
    std::array<BlendVector, 6> points[3];
    TryFrames frames[3];
    for (int c = 0; c < 3; ++c) {
        double const speed = TryCurve(startState, start, endState, end, kControlShares[c][0], kControlShares[c][1],
                                      points[c], frames[c]);
        if (speed > bestSpeed) {
            best = c;
            bestSpeed = speed;
        }
    }
    m_HasCurve = true;
    m_Dips = false;

    Motion::BlendOrientation::Side from;
    Motion::BlendOrientation::Side to;
    from.rotation = BlendRotation::Of(startState.tcp);
    from.rate = start.turnRate;
    from.externalRate = start.externalRate;
    to.rotation = BlendRotation::Of(endState.tcp);
    to.rate = end.turnRate;
    to.externalRate = end.externalRate;
    for (int k = 0; k < 3; ++k) {
        from.external[static_cast<std::size_t>(k)] = startState.jointSetPoints[6 + k];
        to.external[static_cast<std::size_t>(k)] = endState.jointSetPoints[6 + k];
    }
    if (best != 2) {
        m_Curve.SetPoints(points[best]);
    }
    m_Curve.Tabulate();
    // A corner of two lines that the blend makes the slowest stretch of the
    // path may be passed faster on a curve that bends little next to the
    // lines and whose speed dips in the middle (PlanDips).
    if (start.curvature.Dot(start.curvature) == 0.0 && end.curvature.Dot(end.curvature) == 0.0 &&
        bestSpeed > 0.0 && bestSpeed < std::min(Cruise(m_VelStart), Cruise(m_VelEnd)) && RoomToCruise(bestSpeed)) {
        Motion::QuinticBlendCurve const plain = m_Curve;
        m_PlainCap = bestSpeed;
        double const plainTime = CornerTime(plain.Length(), bestSpeed);
        std::array<BlendVector, 6> dipPoints;
        TryFrames dipFrames;
        TryCurve(startState, start, endState, end, kDipShares[0], kDipShares[1], dipPoints, dipFrames);
        m_Curve.Tabulate();
        m_Length = m_Curve.Length();
        m_Orientation.Set(from, to, m_Length);
        Analyse(dipFrames);
        if (PlanDips() < plainTime) {
            return;
        }
        m_Dips = false;
        m_Curve = plain;
    }
    m_Length = m_Curve.Length();
    m_Orientation.Set(from, to, m_Length);
    Analyse(frames[best]);
}

double PathElementSpline::Cruise(double programmed) const
{
    double const limit = m_CartVel;
    return limit > 0.0 ? std::min(programmed, limit) : programmed;
}

bool PathElementSpline::RoomToCruise(double speed) const
{
    double const acc = static_cast<double>(m_CartAcc) * m_AccFactor;
    double const jerk = static_cast<double>(m_CartAccInc) * m_AccFactor;
    if (!(acc > 0.0) || !(jerk > 0.0)) {
        return false;
    }
    auto const room = [&](double length, double cruise) {
        return length >= PathBasicCurve::ChangeDistance(0.0, cruise, acc, jerk) +
            PathBasicCurve::ChangeDistance(std::min(speed, cruise), cruise, acc, jerk);
    };
    return room(m_LengthBefore, Cruise(m_VelStart)) && room(m_LengthAfter, Cruise(m_VelEnd));
}

double PathElementSpline::CornerTime(double lengthAtUnitSpeed, double speed) const
{
    double const before = Cruise(m_VelStart);
    double const after = Cruise(m_VelEnd);
    double const v = std::min({speed, before, after});
    if (!(v > 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    double const acc = static_cast<double>(m_CartAcc) * m_AccFactor;
    double const jerk = static_cast<double>(m_CartAccInc) * m_AccFactor;
    // What slowing from the cruise to v costs against cruising on (a
    // jerk-limited change by d = cruise - v): d^1.5 / (cruise sqrt(jerk))
    // where the change does not reach the acceleration limit, else its
    // duration times d / (2 cruise).
    auto const loss = [&](double cruise) {
        double const d = cruise - v;
        if (!(d > 0.0) || !(acc > 0.0) || !(jerk > 0.0)) {
            return 0.0;
        }
        if (d <= acc * acc / jerk) {
            return d * std::sqrt(d / jerk) / cruise;
        }
        return (d / acc + acc / jerk) * d / (2.0 * cruise);
    };
    return lengthAtUnitSpeed / v + loss(before) + loss(after);
}

double PathElementSpline::PlanDips()
{
    m_ConstantCap = m_SpeedCap;
    if (!(m_Length > kNoLength)) {
        return std::numeric_limits<double>::infinity();
    }
    double bestTime = std::numeric_limits<double>::infinity();
    int chosen = -1;
    Motion::BlendTimeLaw law;
    for (int r = 0; r < DIP_RATIOS; ++r) {
        // Every speed, acceleration and jerk of a dip scales with its end
        // speed to the first, second and third power: the highest end speed
        // follows from the dip at unit speed.
        law.PlanDip(1.0, kDipRatios[r], 1.0, m_Length);
        double const cap = ScaledCap(law) * (1.0 - 1e-9);
        m_DipCaps[static_cast<std::size_t>(r)] = cap;
        double const time = CornerTime(law.Duration(), cap);
        if (time < bestTime && RoomToCruise(cap)) {
            bestTime = time;
            chosen = r;
        }
    }
    if (chosen < 0) {
        return bestTime;
    }
    m_Dips = true;
    m_DipCount = chosen + 1;
    m_SpeedCap = m_DipCaps[static_cast<std::size_t>(chosen)];
    return bestTime;
}

void PathElementSpline::PlanLaw(Motion::BlendTimeLaw& law, double v0, double v1) const
{
    double const high = std::max(v0, v1);
    if (!m_Dips || high <= m_ConstantCap || !(m_Length > kNoLength)) {
        law.Plan(v0, v1, m_Length);
        return;
    }
    // The shallowest dip whose end speed reaches the higher end's.
    int r = m_DipCount - 1;
    for (int k = 0; k + 1 < m_DipCount; ++k) {
        if (m_DipCaps[static_cast<std::size_t>(k)] >= high) {
            r = k;
            break;
        }
    }
    double const mid = std::min({kDipRatios[r] * high, v0, v1});
    if (!(mid > 0.0)) {
        law.Plan(v0, v1, m_Length);
        return;
    }
    law.PlanDip(v0, mid, v1, m_Length);
}

double PathElementSpline::TryCurve(RobotState const& startState, EndShape const& start, RobotState const& endState,
                                   EndShape const& end, double near, double far, std::array<BlendVector, 6>& points,
                                   TryFrames& frames)
{
    BlendVector const p0 = Of(startState.tcp.GetTranslation());
    BlendVector const p5 = Of(endState.tcp.GetTranslation());
    // With B'(0) = 5 (P1 - P0) = 5 a r d, the curvature at the start is the
    // part of B''(0) = 20 (P2 - 2 P1 + P0) across d over |B'(0)|^2: an offset
    // k * 1.25 (a r)^2 of P2 gives the curvature vector k.
    double const a0 = near * start.reach;
    double const a1 = near * end.reach;
    points = {
        p0,
        p0 + start.direction * a0,
        p0 + start.direction * (far * start.reach) + start.curvature * (1.25 * a0 * a0),
        p5 - end.direction * (far * end.reach) + end.curvature * (1.25 * a1 * a1),
        p5 - end.direction * a1,
        p5,
    };
    m_Curve.SetPoints(points);
    static constexpr auto parameters = [] {
        std::array<double, TRY_SAMPLES + 1> u{};
        for (int k = 0; k <= TRY_SAMPLES; ++k) {
            u[static_cast<std::size_t>(k)] = static_cast<double>(k) / TRY_SAMPLES;
        }
        return u;
    }();
    m_Curve.FramesAt(parameters.data(), frames.data(), TRY_SAMPLES + 1);
    if (!((p5 - p0).Norm() + start.reach + end.reach > kNoLength)) {
        return std::numeric_limits<double>::infinity();
    }
    Limits const l = SharedLimits();
    // The largest norms as the root of the largest squares: the same value,
    // one root each.
    double bend = 0.0;
    double bendRate = 0.0;
    for (auto const& frame : frames) {
        bend = std::max(bend, frame.curvature.Dot(frame.curvature));
        bendRate = std::max(bendRate, frame.curvatureRate.Dot(frame.curvatureRate));
    }
    return std::min(SpeedFor(l.acc, std::sqrt(bend), 2), SpeedFor(l.jerk, std::sqrt(bendRate), 3));
}

void PathElementSpline::Analyse(TryFrames const& frames)
{
    m_SpeedCap = std::numeric_limits<double>::infinity();
    if (!(m_Length > kNoLength)) {
        return;
    }
    // The analysis points lie at even steps of the curve parameter, on nodes
    // of the curve's length table.
    static_assert(Motion::QuinticBlendCurve::NODES % SAMPLES == 0);
    constexpr int nodesPerSample = Motion::QuinticBlendCurve::NODES / SAMPLES;
    // Every few analysis points lie where the curve was tried.
    static_assert(SAMPLES % TRY_SAMPLES == 0);
    constexpr int samplesPerTry = SAMPLES / TRY_SAMPLES;
    bool const moves = m_Orientation.Turns() || m_Orientation.MovesExternal(0) || m_Orientation.MovesExternal(1) ||
        m_Orientation.MovesExternal(2);
    if (!moves) {
        m_Turns.reset();
    } else if (!m_Turns) {
        m_Turns = std::make_unique<std::array<Turn, SAMPLES + 1>>();
    }
    // The frames between those, all at once.
    constexpr int between = SAMPLES - TRY_SAMPLES;
    static constexpr auto parameters = [] {
        std::array<double, between> u{};
        std::size_t i = 0;
        for (int k = 0; k <= SAMPLES; ++k) {
            if (k % samplesPerTry != 0) {
                u[i++] = static_cast<double>(k) / SAMPLES;
            }
        }
        return u;
    }();
    std::array<Motion::QuinticBlendCurve::Frame, between> betweenFrames;
    m_Curve.FramesAt(parameters.data(), betweenFrames.data(), between);
    std::size_t next = 0;
    for (int k = 0; k <= SAMPLES; ++k) {
        Point& point = m_Points[static_cast<std::size_t>(k)];
        point.s = m_Curve.NodeLength(k * nodesPerSample);
        auto const& frame =
            k % samplesPerTry == 0 ? frames[static_cast<std::size_t>(k / samplesPerTry)] : betweenFrames[next++];
        point.tangent = frame.tangent;
        point.curvature = frame.curvature;
        point.curvatureRate = frame.curvatureRate;
        if (moves) {
            Turn& turn = (*m_Turns)[static_cast<std::size_t>(k)];
            turn.turn = BlendVector{};
            turn.turn1 = BlendVector{};
            turn.turn2 = BlendVector{};
            double value = 0.0;
            for (int e = 0; e < 3; ++e) {
                m_Orientation.ExternalAt(point.s, e, &value, &turn.ext[e][0], &turn.ext[e][1], &turn.ext[e][2]);
            }
        }
    }
    if (m_Orientation.Turns()) {
        AnalyseTurn();
    }
    // At a constant speed v the tool accelerates by |K| v^2 with a jerk of
    // |dK/ds| v^3; the orientation turns at |g| v with |g'| v^2 and |g''| v^3.
    // Each limit caps the speed at its largest demand along the blend.
    double demand[5] = {};
    double external[3][3] = {};
    // The largest norms as the root of the largest squares (see TryCurve).
    for (Point const& p : m_Points) {
        demand[0] = std::max(demand[0], p.curvature.Dot(p.curvature));
        demand[1] = std::max(demand[1], p.curvatureRate.Dot(p.curvatureRate));
    }
    demand[0] = std::sqrt(demand[0]);
    demand[1] = std::sqrt(demand[1]);
    if (m_Turns) {
        for (Turn const& p : *m_Turns) {
            double const values[3] = {p.turn.Norm(), p.turn1.Norm(), p.turn2.Norm()};
            for (int i = 0; i < 3; ++i) {
                demand[2 + i] = std::max(demand[2 + i], values[i]);
            }
            for (int e = 0; e < 3; ++e) {
                for (int d = 0; d < 3; ++d) {
                    external[e][d] = std::max(external[e][d], std::fabs(p.ext[e][d]));
                }
            }
        }
    }
    Limits const l = SharedLimits();
    m_SpeedCap =
        std::min({SpeedFor(l.acc, demand[0], 2), SpeedFor(l.jerk, demand[1], 3), SpeedFor(l.oriVel, demand[2], 1),
                  SpeedFor(l.oriAcc, demand[3], 2), SpeedFor(l.oriJerk, demand[4], 3)});
    for (int e = 0; e < 3; ++e) {
        m_SpeedCap = std::min({m_SpeedCap, SpeedFor(l.extVel[e], external[e][0], 1),
                               SpeedFor(l.extAcc[e], external[e][1], 2), SpeedFor(l.extJerk[e], external[e][2], 3)});
    }
}

void PathElementSpline::AnalyseTurn()
{
    // The rotation per mm by a central difference (one-sided at the ends),
    // its derivatives by differences between the analysis points.
    auto& turns = *m_Turns;
    double const h = m_Length / SAMPLES * 1e-2;
    for (int k = 0; k <= SAMPLES; ++k) {
        double const s = m_Points[static_cast<std::size_t>(k)].s;
        double const lo = std::max(0.0, s - h);
        double const hi = std::min(m_Length, s + h);
        BlendRotation const turn = m_Orientation.RotationAt(hi) * m_Orientation.RotationAt(lo).Transposed();
        turns[static_cast<std::size_t>(k)].turn = turn.Log() * (1.0 / (hi - lo));
    }
    for (int k = 1; k < SAMPLES; ++k) {
        Turn& p = turns[static_cast<std::size_t>(k)];
        Turn const& before = turns[static_cast<std::size_t>(k) - 1];
        Turn const& after = turns[static_cast<std::size_t>(k) + 1];
        double const h1 = m_Points[static_cast<std::size_t>(k)].s - m_Points[static_cast<std::size_t>(k) - 1].s;
        double const h2 = m_Points[static_cast<std::size_t>(k) + 1].s - m_Points[static_cast<std::size_t>(k)].s;
        BlendVector const up = after.turn - p.turn;
        BlendVector const down = p.turn - before.turn;
        double const scale = 1.0 / (h1 * h2 * (h1 + h2));
        p.turn1 = (up * (h1 * h1) + down * (h2 * h2)) * scale;
        p.turn2 = (up * h1 - down * h2) * (2.0 * scale);
    }
    // The ends continue the neighbouring points' slope.
    for (auto const [end, next, far] :
         {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{SAMPLES, SAMPLES - 1, SAMPLES - 2}}) {
        Turn& p = turns[static_cast<std::size_t>(end)];
        Turn const& q = turns[static_cast<std::size_t>(next)];
        Turn const& r = turns[static_cast<std::size_t>(far)];
        double const ps = m_Points[static_cast<std::size_t>(end)].s;
        double const qs = m_Points[static_cast<std::size_t>(next)].s;
        double const rs = m_Points[static_cast<std::size_t>(far)].s;
        double const f = (ps - qs) / (qs - rs);
        p.turn1 = q.turn1 + (q.turn1 - r.turn1) * f;
        p.turn2 = q.turn2 + (q.turn2 - r.turn2) * f;
    }
}

bool PathElementSpline::KeepsLimits(double v0, double v1) const
{
    if (!(m_Length > kNoLength)) {
        return true;
    }
    if (!(v0 >= 0.0) || !(v1 >= 0.0) || !(v0 + v1 > 0.0) || !std::isfinite(v0 + v1)) {
        return false;
    }
    Motion::BlendTimeLaw law;
    PlanLaw(law, v0, v1);
    Limits const l = SharedLimits();
    LawChecks const checks = ChecksOf(l);
    int k = 0;
    for (int i = 0; i <= kLawSamples; ++i) {
        LawSample const q = SampleLaw(law.AtShare(static_cast<double>(i) / kLawSamples), checks, k);
        if (q.acc > l.acc || q.jerk > l.jerk) {
            return false;
        }
        if (checks.turns && (q.ori[0] > l.oriVel || q.ori[1] > l.oriAcc || q.ori[2] > l.oriJerk)) {
            return false;
        }
        for (int e = 0; e < 3; ++e) {
            if (checks.moves[static_cast<std::size_t>(e)] &&
                (q.ext[e][0] > l.extVel[e] || q.ext[e][1] > l.extAcc[e] || q.ext[e][2] > l.extJerk[e])) {
                return false;
            }
        }
    }
    return true;
}

double PathElementSpline::ScaledCap(Motion::BlendTimeLaw const& law) const
{
    Limits const l = SharedLimits();
    LawChecks const checks = ChecksOf(l);
    // The largest of each quantity along the law, then the factor each
    // limit leaves it (to the power the quantity scales with).
    LawSample peak{};
    int k = 0;
    for (int i = 0; i <= kLawSamples; ++i) {
        LawSample const q = SampleLaw(law.AtShare(static_cast<double>(i) / kLawSamples), checks, k);
        peak.acc = std::max(peak.acc, q.acc);
        peak.jerk = std::max(peak.jerk, q.jerk);
        for (int d = 0; d < 3; ++d) {
            peak.ori[d] = std::max(peak.ori[d], q.ori[d]);
            for (int e = 0; e < 3; ++e) {
                peak.ext[e][d] = std::max(peak.ext[e][d], q.ext[e][d]);
            }
        }
    }
    double cap = std::min(SpeedFor(l.acc, peak.acc, 2), SpeedFor(l.jerk, peak.jerk, 3));
    if (checks.turns) {
        cap = std::min({cap, SpeedFor(l.oriVel, peak.ori[0], 1), SpeedFor(l.oriAcc, peak.ori[1], 2),
                        SpeedFor(l.oriJerk, peak.ori[2], 3)});
    }
    for (int e = 0; e < 3; ++e) {
        if (checks.moves[static_cast<std::size_t>(e)]) {
            cap = std::min({cap, SpeedFor(l.extVel[e], peak.ext[e][0], 1), SpeedFor(l.extAcc[e], peak.ext[e][1], 2),
                            SpeedFor(l.extJerk[e], peak.ext[e][2], 3)});
        }
    }
    return cap;
}

PathElementSpline::LawChecks PathElementSpline::ChecksOf(Limits const& l) const
{
    // A quantity that stays put along the blend keeps any limit that is a
    // number not below 0: its checks are left out.
    LawChecks checks;
    checks.turns = m_Orientation.Turns() || !(l.oriVel >= 0.0 && l.oriAcc >= 0.0 && l.oriJerk >= 0.0);
    for (int e = 0; e < 3; ++e) {
        checks.moves[static_cast<std::size_t>(e)] = m_Orientation.MovesExternal(e) ||
            !(l.extVel[e] >= 0.0 && l.extAcc[e] >= 0.0 && l.extJerk[e] >= 0.0);
    }
    return checks;
}

PathElementSpline::LawSample PathElementSpline::SampleLaw(Motion::BlendTimeLaw::State const& st,
                                                          LawChecks const& checks, int& k) const
{
    // A blend that neither turns nor moves an external axis keeps no rates:
    // they are all 0.
    static constexpr Turn still{};
    // The geometry between the two nearest analysis points (the law only
    // moves forward).
    while (k + 1 < SAMPLES && m_Points[static_cast<std::size_t>(k) + 1].s < st.s) {
        ++k;
    }
    double const s0 = m_Points[static_cast<std::size_t>(k)].s;
    double const s1 = m_Points[static_cast<std::size_t>(k) + 1].s;
    double const f = s1 > s0 ? std::clamp((st.s - s0) / (s1 - s0), 0.0, 1.0) : 0.0;
    Point const& p = m_Points[static_cast<std::size_t>(k)];
    Point const& q = m_Points[static_cast<std::size_t>(k) + 1];
    auto const mix = [f](BlendVector const& a, BlendVector const& b) { return a * (1.0 - f) + b * f; };
    double const v = st.v;
    double const v2 = v * v;
    double const v3 = v2 * v;
    BlendVector const t = mix(p.tangent, q.tangent);
    BlendVector const kv = mix(p.curvature, q.curvature);
    BlendVector const kr = mix(p.curvatureRate, q.curvatureRate);
    LawSample out{};
    // d2p/dt2 = T a + K v^2; d3p/dt3 = T j + 3 K v a + dK/ds v^3.
    out.acc = (t * st.a + kv * v2).Norm();
    out.jerk = (t * st.j + kv * (3.0 * v * st.a) + kr * v3).Norm();
    Turn const& pt = m_Turns ? (*m_Turns)[static_cast<std::size_t>(k)] : still;
    Turn const& qt = m_Turns ? (*m_Turns)[static_cast<std::size_t>(k) + 1] : still;
    if (checks.turns) {
        BlendVector const g = mix(pt.turn, qt.turn);
        BlendVector const g1 = mix(pt.turn1, qt.turn1);
        BlendVector const g2 = mix(pt.turn2, qt.turn2);
        out.ori[0] = (g * v).Norm();
        out.ori[1] = (g1 * v2 + g * st.a).Norm();
        out.ori[2] = (g2 * v3 + g1 * (3.0 * v * st.a) + g * st.j).Norm();
    }
    for (int e = 0; e < 3; ++e) {
        if (!checks.moves[static_cast<std::size_t>(e)]) {
            continue;
        }
        double const d1 = pt.ext[e][0] * (1.0 - f) + qt.ext[e][0] * f;
        double const d2 = pt.ext[e][1] * (1.0 - f) + qt.ext[e][1] * f;
        double const d3 = pt.ext[e][2] * (1.0 - f) + qt.ext[e][2] * f;
        out.ext[e][0] = std::fabs(d1 * v);
        out.ext[e][1] = std::fabs(d2 * v2 + d1 * st.a);
        out.ext[e][2] = std::fabs(d3 * v3 + 3.0 * d2 * v * st.a + d1 * st.j);
    }
    return out;
}

double PathElementSpline::ReachableSpeed(double from, double to, bool fromAtStart) const
{
    double const cap = m_SpeedCap;
    from = std::min(from, cap);
    to = std::min(to, cap);
    if (to <= from) {
        return to;
    }
    auto const keeps = [&](double v) { return fromAtStart ? KeepsLimits(from, v) : KeepsLimits(v, from); };
    if (keeps(to)) {
        return to;
    }
    double lo = from;
    double hi = to;
    for (int step = 0; step < kSearchSteps; ++step) {
        double const mid = (lo + hi) / 2.0;
        (keeps(mid) ? lo : hi) = mid;
    }
    return lo;
}

PathElementSpline::BlendEnd PathElementSpline::EndBeside(PathElementMainBase const& neighbour,
                                                         CircleParameters const* circle, RobotState const& state,
                                                         bool atBlendStart, double reach)
{
    BlendEnd end;
    end.state = state;
    end.reach = reach;
    end.direction = Of(atBlendStart ? neighbour.m_DirEnd : neighbour.m_DirStart).Unit();
    BlendVector const position = Of(state.tcp.GetTranslation());
    auto const* arc = dynamic_cast<PathElementCircular const*>(&neighbour);
    if (circle != nullptr && circle->GetRadius() > 0.0) {
        // Towards the centre, across the direction of travel.
        BlendVector toCentre = Of(circle->GetCenter()) - position;
        toCentre = toCentre - end.direction * toCentre.Dot(end.direction);
        end.curvature = toCentre.Unit() * (1.0 / circle->GetRadius());
    }
    // The neighbour turns and moves its external axes evenly along its
    // length: the rates from a quarter of it next to the blend.
    constexpr double share = 0.25;
    RobotState earlier;
    RobotState later;
    neighbour.PoseAtFraction(atBlendStart ? 1.0 - share : 0.0, earlier);
    neighbour.PoseAtFraction(atBlendStart ? 1.0 : share, later);
    double length = (Of(later.tcp.GetTranslation()) - Of(earlier.tcp.GetTranslation())).Norm();
    if (arc != nullptr && circle != nullptr) {
        length = std::fabs(arc->GetEndAngle() - arc->GetStartAngle()) * circle->GetRadius() * share;
    }
    if (length > kNoLength) {
        BlendRotation const turn = BlendRotation::Of(later.tcp) * BlendRotation::Of(earlier.tcp).Transposed();
        end.turnRate = turn.Log() * (1.0 / length);
        for (int k = 0; k < 3; ++k) {
            end.externalRate[static_cast<std::size_t>(k)] =
                (static_cast<double>(later.jointSetPoints[6 + k]) - earlier.jointSetPoints[6 + k]) / length;
        }
    }
    return end;
}

double PathElementSpline::SpeedChangeReach(double from) const
{
    if (!(m_Length > kNoLength)) {
        return std::numeric_limits<double>::infinity();
    }
    Limits const l = SharedLimits();
    auto const keeps = [&](double v) {
        return Motion::BlendTimeLaw::PeakAcceleration(from, v, m_Length) <= l.acc &&
            Motion::BlendTimeLaw::PeakJerk(from, v, m_Length) <= l.jerk;
    };
    double lo = from;
    double hi = std::max(2.0 * from, 1.0);
    while (keeps(hi) && hi < 1e7) {
        lo = hi;
        hi *= 2.0;
    }
    for (int step = 0; step < kSearchSteps + 10; ++step) {
        double const mid = (lo + hi) / 2.0;
        (keeps(mid) ? lo : hi) = mid;
    }
    return lo;
}

std::string PathElementSpline::GetType() const { return "Spline"; }

double PathElementSpline::DipJerk() const { return m_Law.Dips() ? m_Law.PeakJerk() : 0.0; }

double PathElementSpline::LowestSpeed() const
{
    return m_Law.Dips() ? m_Law.LowestSpeed() : PathElementSplineBase::LowestSpeed();
}

float PathElementSpline::GetSpeedLimit() const
{
    return std::isfinite(m_SpeedCap) ? static_cast<float>(m_SpeedCap) : std::numeric_limits<float>::infinity();
}

float PathElementSpline::GetSpeedChangeLimit() const
{
    return static_cast<float>(static_cast<double>(m_CartAcc) * m_AccFactor * LIMIT_SHARE);
}

double PathElementSpline::GetSpeedChange() const
{
    if (!(m_Length > kNoLength)) {
        return 0.0;
    }
    if (m_Law.Dips()) {
        return m_Law.PeakAcceleration();
    }
    double const peak = Motion::BlendTimeLaw::PeakAcceleration(m_VelStart, m_VelEnd, m_Length);
    return m_VelEnd >= m_VelStart ? peak : -peak;
}

void PathElementSpline::PrepareAcceleration()
{
    if (m_Debug) {
        Log::addInfo("");
        Log::instance().addInternal(Logging::INFO, "Spline Start %s  --  End %s", m_StartPosition.ToString(),
                                    m_EndPosition.ToString());
        Log::instance().addInternal(Logging::INFO, "Spline veloc %.2f  --  Start %.2f  --  End %.2f",
                                    static_cast<double>(m_Vel), static_cast<double>(m_VelStart),
                                    static_cast<double>(m_VelEnd));
        Log::addInfo("");
    }
    PlanLaw(m_Law, m_VelStart, m_VelEnd);
    // Kept at float precision, so that the duration the generator adds up
    // (float) lies exactly at the end of the range.
    m_Duration = static_cast<float>(m_Law.Duration() * 1000.0);
}

bool PathElementSpline::GetPosition(float t, RobotState& state) const
{
    bool const outside = !IsTimeInRange(t);
    double const s = outside ? m_Length : m_Law.At(static_cast<double>(t) / 1000.0).s;
    WritePose(s, state, true);
    return outside;
}

bool PathElementSpline::PoseAtFraction(double x, RobotState& state) const
{
    WritePose(std::clamp(x, 0.0, 1.0) * m_Length, state, false);
    return true;
}

void PathElementSpline::WritePose(double s, RobotState& state, bool withABC) const
{
    if (!m_HasCurve) {
        throw std::invalid_argument("PathElementSpline: sampled before its ends were set");
    }
    BlendVector const position = m_Curve.Point(m_Curve.ParameterAtLength(s));
    BlendRotation const r = m_Orientation.RotationAt(s);
    state.tcp = DataTypes::Matrix44(ToVector3(r.Column(0)), ToVector3(r.Column(1)), ToVector3(r.Column(2)),
                                    ToVector3(position));
    if (withABC) {
        state.UpdateABC();
    }
    double d[3];
    for (int k = 0; k < 3; ++k) {
        double value = 0.0;
        m_Orientation.ExternalAt(s, k, &value, &d[0], &d[1], &d[2]);
        state.jointSetPoints[6 + k] = static_cast<float>(value);
    }
}

float PathElementSpline::GetVel() const { return std::max(m_VelStart, m_VelEnd); }

std::string PathElementSpline::ToString() const
{
    return "PathElementSpline from " + m_StartPosition.ToString() + " to " + m_EndPosition.ToString();
}

} // namespace Corvane::Programs
