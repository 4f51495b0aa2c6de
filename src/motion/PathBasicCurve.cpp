#include "motion/PathBasicCurve.h"

#include <algorithm>
#include <cmath>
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

    Plan plan;
    if (m_StartVel == 0.0f && m_EndVel == 0.0f) {
        plan = Plan::AccConstDec;
    } else if (m_StartVel == 0.0f && m_EndVel == v) {
        plan = Plan::AccConst;
    } else if (m_StartVel == v && m_EndVel == 0.0f) {
        plan = Plan::ConstDec;
    } else if (m_StartVel == v && m_EndVel == v) {
        plan = Plan::Const;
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
        return m_AccPhase.m_DistanceCovered + m_ConstPhase.m_Distance + m_DecPhase.GetValue(ts - da - dc);
    }
    if (ts >= da) {
        return m_AccPhase.m_DistanceCovered + m_ConstPhase.GetValue(ts - da);
    }
    if (ts >= 0.0f) {
        return m_AccPhase.GetValue(ts);
    }
    return 0.0f;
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
