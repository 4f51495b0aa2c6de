#include "motion/PathElementJointSet.h"

#include <cmath>

#include "foundation/Log.h"

namespace Corvane::Programs {

using DataTypes::RobotState;
using DataTypes::VectorN;

PathElementJointSet::PathElementJointSet(int commandIndex, int nextIndex)
    : PathElementMainBase(commandIndex, nextIndex), m_StartJoints(9), m_TargetJoints(9), m_JointDeltas(9)
{
}

std::string PathElementJointSet::GetType() const { return "Joint"; }

void PathElementJointSet::Init(RobotState const& target, float vel, float velStart, float velEnd, float accFactor,
                               float, float)
{
    m_TargetJoints = VectorN(target.jointSetPoints, 9);
    SetVelocities(vel, velStart, velEnd);
    for (int i = 0; i < 9; ++i) {
        PathBasicCurve& profile = m_Profiles[i];
        profile.SetDebugFlag(false);
        profile.m_MaxVel = m_JointVel[i] * vel;
        profile.m_StartVel = m_JointVel[i] * velStart;
        profile.m_EndVel = m_JointVel[i] * velEnd;
        profile.m_Acc = m_JointAcc[i] * accFactor;
        profile.m_AccInc = m_JointAccInc[i];
    }
}

void PathElementJointSet::PrepareGeometry(RobotState& start, float cutStart, float cutEnd, RobotState& end)
{
    m_StartJoints = VectorN(start.jointSetPoints, 9);
    m_JointDeltas = m_TargetJoints - m_StartJoints;
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "PathElementJointSet from %s  to %s", m_StartJoints.ToString(2),
                                    m_TargetJoints.ToString(2));
    }

    double const length = m_JointDeltas.Magnitude();
    m_JointDeltas.Normalize();
    float const third = static_cast<float>(length / 3.0);
    if (cutStart > third) {
        if (m_Debug) {
            Log::instance().addInternal(Logging::INFO, "Limiting JointSplineCut distStart from %.2f to %.2f",
                                        static_cast<double>(cutStart), static_cast<double>(third));
        }
        cutStart = third;
    }
    if (cutEnd > third) {
        if (m_Debug) {
            Log::instance().addInternal(Logging::INFO, "Limiting JointSplineCut distEnd from %.2f to %.2f",
                                        static_cast<double>(cutEnd), static_cast<double>(third));
        }
        cutEnd = third;
    }

    m_StartJoints += m_JointDeltas * cutStart;
    m_TargetJoints -= m_JointDeltas * cutEnd;
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "PathElementJointSet from %s  to %s", m_StartJoints.ToString(2),
                                    m_TargetJoints.ToString(2));
        Log::instance().addInternal(Logging::INFO, "PathElementJointSet Smoothing: before %.2f, after %.2f",
                                    static_cast<double>(cutStart), static_cast<double>(cutEnd));
    }
    for (std::size_t i = 0; i < 9; ++i) {
        start.jointSetPoints[i] = m_StartJoints.At(i);
        end.jointSetPoints[i] = m_TargetJoints.At(i);
    }

    m_JointDeltas = m_TargetJoints - m_StartJoints;
    m_Length = m_JointDeltas.Magnitude();
    for (int i = 0; i < m_AxisCount; ++i) {
        auto const j = static_cast<std::size_t>(i);
        float const delta = m_JointDeltas.At(j);
        m_Profiles[i].m_Distance = std::fabs(delta);
        m_JointDeltas[j] = delta >= 0.0f ? 1.0f : -1.0f;
    }
}

void PathElementJointSet::PrepareAcceleration()
{
    m_GoverningIndex = 0;
    m_Duration = 0.0f;
    for (int i = 0; i < m_AxisCount; ++i) {
        m_Profiles[i].PrepareAcceleration();
        float const d = std::fabs(m_Profiles[i].GetDurationInMs());
        if (d > m_Duration) {
            m_Duration = d;
            m_GoverningIndex = i;
        }
    }
    if (m_Debug) {
        Log::addInfo("");
        Log::instance().addInternal(Logging::INFO, "Joint IPO values, duration %.1f ms",
                                    static_cast<double>(m_Duration));
        for (PathBasicCurve const& profile : m_Profiles) {
            Log::addInfo(profile.ToString());
        }
        Log::addInfo("");
    }
}

bool PathElementJointSet::GetPosition(float t, RobotState& state) const
{
    bool const inRange = IsTimeInRange(t);
    float s = 1.0f;
    if (inRange) {
        s = m_Profiles[m_GoverningIndex].GetValue(t) / m_Profiles[m_GoverningIndex].m_Distance;
    }
    for (int i = 0; i < m_AxisCount; ++i) {
        auto const j = static_cast<std::size_t>(i);
        state.jointSetPoints[i] =
            inRange ? m_StartJoints.At(j) + s * m_JointDeltas.At(j) * m_Profiles[i].m_Distance : m_TargetJoints.At(j);
    }
    return !inRange;
}

float PathElementJointSet::GetVel() const { return m_Vel; }

float PathElementJointSet::GetDuration() const { return m_Duration; }

bool PathElementJointSet::IsTimeInRange(float t) const { return t >= 0.0f && t < m_Duration; }

std::string PathElementJointSet::ToString() const { return "PathElementJointSet"; }

} // namespace Corvane::Programs
