#include "motion/PathBasicCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Programs {

namespace {

enum class Plan { AccConstDec, AccConst, ConstDec, Const };

} // namespace

float PathBasicCurve::PrepareAcceleration()
{
    if (std::fabs(m_Distance) < 0.01f) {
        return 0.0f;
    }
    float const v = m_MaxVel;
    if (!std::isfinite(m_Distance) || !std::isfinite(v) || !std::isfinite(m_Acc) || !std::isfinite(m_AccInc) ||
        m_Distance < 0.0f || v <= 0.0f || m_Acc <= 0.0f || m_AccInc < 0.0f) {
        throw std::invalid_argument("PathBasicCurve: invalid motion parameters!");
    }

    m_AccBase = 0.0f;
    m_DecBase = 0.0f;
    Plan plan;
    if (m_StartVel == 0.0f && m_EndVel == 0.0f) {
        plan = Plan::AccConstDec;
    } else if (m_StartVel == 0.0f && m_EndVel == v) {
        plan = Plan::AccConst;
    } else if (m_StartVel == v && m_EndVel == 0.0f) {
        plan = Plan::ConstDec;
    } else if (m_StartVel == v && m_EndVel == v) {
        plan = Plan::Const;
    } else if (m_StartVel >= 0.0f && m_StartVel <= v && m_EndVel >= 0.0f && m_EndVel <= v) {
        PlanBetween(v);
        if (m_Debug) {
            Log::instance().addInfo(ToString());
        }
        return 0.0f;
    } else {
        Log::instance().addInternal(Logging::INFO, "PathBasicCurve::PrepareAcceleration: Not planned element sequence!");
        throw std::runtime_error("PathBasicCurve: not planned motion type!");
    }

    switch (plan) {
    case Plan::AccConstDec:
        PlanAcceleration(v, m_Distance / 2.0f);
        // The deceleration is the acceleration mirrored in time: the same
        // limits over the same distance give the same phase.
        m_DecPhase = m_AccPhase;
        m_DecPhase.m_Deceleration = true;
        m_ReachedVel = m_AccPhase.m_ReachedVel;
        PlanConstant(m_ReachedVel,
                     m_Distance - m_AccPhase.m_DistanceCovered - m_DecPhase.m_DistanceCovered);
        break;
    case Plan::AccConst:
        PlanAcceleration(v, m_Distance);
        m_ReachedVel = m_AccPhase.m_ReachedVel;
        PlanConstant(m_ReachedVel, m_Distance - m_AccPhase.m_DistanceCovered);
        break;
    case Plan::ConstDec:
        PlanDeceleration(v, m_Distance);
        m_ReachedVel = m_DecPhase.m_ReachedVel;
        PlanConstant(m_ReachedVel, m_Distance - m_DecPhase.m_DistanceCovered);
        break;
    case Plan::Const:
        m_ReachedVel = v;
        PlanConstant(v, m_Distance);
        break;
    }
    if (m_Debug) {
        Log::instance().addInfo(ToString());
    }
    return 0.0f;
}

void PathBasicCurve::PlanAcceleration(float maxVel, float available)
{
    m_AccPhase.m_Deceleration = false;
    m_AccPhase.m_MaxVel = maxVel;
    m_AccPhase.m_Acc = m_Acc;
    m_AccPhase.m_AccInc = m_AccInc;
    m_AccPhase.m_AvailableDistance = available;
    m_AccPhase.PrepareAcceleration();
}

void PathBasicCurve::PlanDeceleration(float maxVel, float available)
{
    m_DecPhase.m_Deceleration = true;
    m_DecPhase.m_MaxVel = maxVel;
    m_DecPhase.m_Acc = m_Acc;
    m_DecPhase.m_AccInc = m_AccInc;
    m_DecPhase.m_AvailableDistance = available;
    m_DecPhase.PrepareAcceleration();
}

void PathBasicCurve::PlanConstant(float velocity, float distance)
{
    // The phases never cover more than their share; what rounding leaves
    // below zero is no distance at all.
    m_ConstPhase.m_Velocity = velocity;
    m_ConstPhase.m_Distance = std::max(0.0f, distance);
    m_ConstPhase.PrepareAcceleration();
}

float PathBasicCurve::GetDurationInMs() const
{
    return m_AccPhase.GetDurationInMs() + m_ConstPhase.GetDurationInMs() + m_DecPhase.GetDurationInMs();
}

float PathBasicCurve::GetValue(float t) const
{
    float const ts = t * m_TimeScale;
    float const da = m_AccPhase.GetDurationInMs();
    float const dc = m_ConstPhase.GetDurationInMs();
    float const dd = m_DecPhase.GetDurationInMs();
    if (ts >= da + dc + dd) {
        return m_Distance;
    }
    if (ts >= da + dc) {
        float const td = ts - da - dc;
        return AccDistance() + m_ConstPhase.m_Distance + m_DecBase * td / 1000.0f + m_DecPhase.GetValue(td);
    }
    if (ts >= da) {
        return AccDistance() + m_ConstPhase.GetValue(ts - da);
    }
    if (ts >= 0.0f) {
        return m_AccBase * ts / 1000.0f + m_AccPhase.GetValue(ts);
    }
    return 0.0f;
}

float PathBasicCurve::AccDistance() const
{
    return m_AccBase * m_AccPhase.GetDurationInMs() / 1000.0f + m_AccPhase.m_DistanceCovered;
}

float PathBasicCurve::StartVelocity() const { return m_AccPhase.GetDurationInMs() > 0.0f ? m_AccBase : m_ReachedVel; }

float PathBasicCurve::EndVelocity() const { return m_DecPhase.GetDurationInMs() > 0.0f ? m_DecBase : m_ReachedVel; }

double PathBasicCurve::ChangeDuration(double v0, double v1, double acc, double jerk)
{
    double const change = std::fabs(v1 - v0);
    if (!(change > 0.0)) {
        return 0.0;
    }
    // With room for the full acceleration: two jerk ramps and a constant
    // part; else two ramps to the peak that the change allows.
    if (change >= acc * acc / jerk) {
        return change / acc + acc / jerk;
    }
    return 2.0 * std::sqrt(change / jerk);
}

double PathBasicCurve::ChangeDistance(double v0, double v1, double acc, double jerk)
{
    // The change is point-symmetric about its middle: it covers the mean
    // velocity times its duration.
    return (v0 + v1) / 2.0 * ChangeDuration(v0, v1, acc, jerk);
}

double PathBasicCurve::ReachableVelocity(double from, double distance, double acc, double jerk, double cap)
{
    if (!(cap > from)) {
        return from;
    }
    if (ChangeDistance(from, cap, acc, jerk) <= distance) {
        return cap;
    }
    if (!(distance > 0.0)) {
        return from;
    }
    // Without the full acceleration the change dv takes 2 sqrt(dv / j):
    // with x = sqrt(dv), x^3 + 2 from x = distance sqrt(j), one real root.
    double const p = 2.0 * from;
    double const q = distance * std::sqrt(jerk);
    double const root = std::sqrt(q * q / 4.0 + p * p * p / 27.0);
    double x = std::cbrt(q / 2.0 + root) + std::cbrt(q / 2.0 - root);
    // Newton steps mend the cancellation of the two roots for a high start.
    for (int i = 0; i < 2; ++i) {
        x -= (x * x * x + p * x - q) / (3.0 * x * x + p);
    }
    double change = x * x;
    if (change > acc * acc / jerk) {
        // With it the change takes dv / a + a / j:
        // dv^2 / a + dv (2 from / a + a / j) + 2 from a / j - 2 distance = 0.
        double const b = 2.0 * from / acc + acc / jerk;
        double const c = 2.0 * from * acc / jerk - 2.0 * distance;
        change = (-b + std::sqrt(std::max(0.0, b * b - 4.0 / acc * c))) * acc / 2.0;
    }
    double v = std::clamp(from + change, from, cap);
    // The roots' rounding must not carry the change beyond the distance.
    for (int i = 0; i < 8 && v > from && ChangeDistance(from, v, acc, jerk) > distance; ++i) {
        v = from + (v - from) * (1.0 - 1e-9 * static_cast<double>(1 << (2 * i)));
    }
    return v;
}

void PathBasicCurve::PlanChange(PathBasicCurveAcc& phase, float change, float acc, float jerk, bool deceleration)
{
    phase = PathBasicCurveAcc();
    if (!(change > 0.0f)) {
        return;
    }
    phase.m_Deceleration = deceleration;
    phase.m_MaxVel = change;
    phase.m_Acc = acc;
    phase.m_AccInc = jerk;
    // Room enough to reach the change in full.
    phase.m_AvailableDistance = std::numeric_limits<float>::max();
    phase.PrepareAcceleration();
}

void PathBasicCurve::PlanBetween(float maxVel)
{
    double const acc = m_Acc;
    double const jerk = m_AccInc;
    double const distance = m_Distance;
    double v0 = m_StartVel;
    double v1 = m_EndVel;
    // Ends that no profile within the distance joins: the higher one is
    // lowered to what the lower one reaches.
    if (ChangeDistance(v0, v1, acc, jerk) > distance) {
        double const reach = ReachableVelocity(std::min(v0, v1), distance, acc, jerk, std::max(v0, v1));
        (v0 > v1 ? v0 : v1) = reach;
        if (m_Debug) {
            Log::instance().addInternal(Logging::INFO, "PathBasicCurve: ends lowered to %f and %f", v0, v1);
        }
    }
    // The highest peak whose two changes fit the distance.
    double const floor = std::max(v0, v1);
    auto const needed = [&](double peak) {
        return ChangeDistance(v0, peak, acc, jerk) + ChangeDistance(peak, v1, acc, jerk);
    };
    double peak = maxVel;
    if (needed(peak) > distance) {
        // Both changes with the full acceleration (dv / a + a / j each):
        // peak^2 / a + peak a / j - (v0^2 + v1^2) / (2 a) + (v0 + v1) a / (2 j)
        // = distance.
        double const ramp = acc * acc / jerk;
        double const b = acc / jerk;
        double const c = -(v0 * v0 + v1 * v1) / (2.0 * acc) + (v0 + v1) * acc / (2.0 * jerk) - distance;
        double const quadratic = (-b + std::sqrt(std::max(0.0, b * b - 4.0 / acc * c))) * acc / 2.0;
        if (quadratic >= floor + ramp && quadratic <= maxVel && needed(quadratic) <= distance * (1.0 + 1e-9)) {
            peak = quadratic;
        } else {
            // needed() rises steadily with the peak: false position with
            // the Illinois step keeps the bracket and converges in a few
            // steps; the lower end always fits.
            double low = floor;
            double high = peak;
            double fLow = needed(low) - distance;
            double fHigh = needed(high) - distance;
            int side = 0;
            for (int i = 0; i < 60 && high - low > 1e-7 * high && fLow < 0.0; ++i) {
                double const x = std::clamp(low - fLow * (high - low) / (fHigh - fLow), low, high);
                double const fx = needed(x) - distance;
                if (fx <= 0.0) {
                    low = x;
                    fLow = fx;
                    if (side == -1) {
                        fHigh /= 2.0;
                    }
                    side = -1;
                } else {
                    high = x;
                    fHigh = fx;
                    if (side == 1) {
                        fLow /= 2.0;
                    }
                    side = 1;
                }
            }
            peak = low;
        }
    }
    m_StartVel = static_cast<float>(v0);
    m_EndVel = static_cast<float>(v1);
    m_AccBase = m_StartVel;
    m_DecBase = m_EndVel;
    float const reached = static_cast<float>(peak);
    PlanChange(m_AccPhase, reached - m_StartVel, m_Acc, m_AccInc, false);
    PlanChange(m_DecPhase, reached - m_EndVel, m_Acc, m_AccInc, true);
    m_ReachedVel = reached;
    float const decDistance = m_DecBase * m_DecPhase.GetDurationInMs() / 1000.0f + m_DecPhase.m_DistanceCovered;
    float const rest = m_Distance - AccDistance() - decDistance;
    // A profile that never cruises still needs a velocity for the empty
    // constant phase.
    PlanConstant(reached > 0.0f ? reached : maxVel, rest);
}

void PathBasicCurve::AdaptToDuration(float duration)
{
    float const current = GetDurationInMs();
    if (!std::isfinite(duration) || duration < current) {
        Log::instance().addInternal(
            Logging::INFO, "JointElementSingle: Duration to adapt to is smaller then current duration! Cannot accelerate motion!");
        throw std::invalid_argument("JointElementSingle: Illegal acceleration requested!");
    }
    m_TimeScale = current == 0.0f ? 1.0f : current / duration;
}

void PathBasicCurve::SetDebugFlag(bool debug)
{
    m_Debug = debug;
    m_AccPhase.m_Debug = debug;
    m_ConstPhase.m_Debug = debug;
    m_DecPhase.m_Debug = debug;
}

std::string PathBasicCurve::ToString() const
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(2);
    out << "PathBasicCurve from 0 to " << m_Distance << " with " << m_ReachedVel * m_TimeScale << " units/s in "
        << GetDurationInMs() << " ms";
    return out.str();
}

} // namespace Corvane::Programs
