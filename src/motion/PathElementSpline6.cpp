#include "motion/PathElementSpline6.h"

#include <cmath>

#include "foundation/Log.h"

namespace Corvane::Programs {

using DataTypes::BezierCasteljau;
using DataTypes::RobotState;
using DataTypes::VectorN;

float Magnitude(float const* v)
{
    float sum = 0.0f;
    for (int i = 0; i < 9; ++i) {
        sum += v[i] * v[i];
    }
    return std::sqrt(sum);
}

PathElementSpline6::PathElementSpline6(int commandIndex, int nextIndex)
    : PathElementSplineBase(commandIndex, nextIndex),
      m_JointCurve(9),
      m_ControlJoints{VectorN(9), VectorN(9), VectorN(9)}
{
}

void PathElementSpline6::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel,
                                    float velStart, float velEnd, float, float, float)
{
    // A new set of control states replaces the curve as a whole.
    m_JointCurve = BezierCasteljau(9);
    RobotState const* const states[] = {&p0, &p1, &p2};
    for (int k = 0; k < 3; ++k) {
        m_ControlJoints[k] = VectorN(states[k]->jointSetPoints, 9);
        m_JointCurve.AddStartPoint(m_ControlJoints[k]);
    }
    SetVelocities(vel, velStart, velEnd);
}

std::string PathElementSpline6::GetType() const { return "Spline"; }

float PathElementSpline6::GetVelOnSpline(float u) const { return VelocityOnSpline(m_VelocityIn, m_VelocityOut, u); }

void PathElementSpline6::CreateLookUpTable(int, double* duration, double* length)
{
    BuildLookUpTable(m_JointCurve, m_VelocityIn, m_VelocityOut, duration, length);
}

void PathElementSpline6::PrepareAcceleration()
{
    float deltaIn[9];
    float deltaOut[9];
    int largestIn = 0;
    int largestOut = 0;
    float largestInValue = 0.0f;
    float largestOutValue = 0.0f;
    for (int i = 0; i < 9; ++i) {
        auto const j = static_cast<std::size_t>(i);
        deltaIn[i] = m_ControlJoints[1].At(j) - m_ControlJoints[0].At(j);
        deltaOut[i] = m_ControlJoints[2].At(j) - m_ControlJoints[1].At(j);
        m_VelocitiesIn[i] = m_VelStart * m_JointVel[i] * signumLocal(deltaIn[i]);
        m_VelocitiesOut[i] = m_VelEnd * m_JointVel[i] * signumLocal(deltaOut[i]);
        if (std::fabs(deltaIn[i]) > largestInValue) {
            largestInValue = std::fabs(deltaIn[i]);
            largestIn = i;
        }
        if (std::fabs(deltaOut[i]) > largestOutValue) {
            largestOutValue = std::fabs(deltaOut[i]);
            largestOut = i;
        }
    }
    // The joint travelling farthest keeps its full share; every other joint
    // is scaled by its travel relative to it.
    float const L = deltaIn[largestIn];
    float const M = deltaOut[largestOut];
    for (int i = 0; i < 9; ++i) {
        if (std::fabs(L) > 0.0f) {
            m_VelocitiesIn[i] *= std::fabs(deltaIn[i] / L);
        }
        if (std::fabs(M) > 0.0f) {
            m_VelocitiesOut[i] *= std::fabs(deltaOut[i] / M);
        }
    }
    m_VelocityIn = Magnitude(m_VelocitiesIn);
    m_VelocityOut = Magnitude(m_VelocitiesOut);

    CreateLookUpTable(100, &m_Duration, &m_Length);

    if (m_Debug) {
        Log::addInfo("");
        Log::instance().addInternal(Logging::INFO, "Spline Start %s  --  Mid %s  --  End %s",
                                    m_ControlJoints[0].ToString(2), m_ControlJoints[1].ToString(2),
                                    m_ControlJoints[2].ToString(2));
        Log::instance().addInternal(Logging::INFO, "Spline veloc %.2f  --  Mid %.2f  --  End %.2f",
                                    static_cast<double>(m_Vel), static_cast<double>(m_VelStart),
                                    static_cast<double>(m_VelEnd));
        Log::instance().addInternal(Logging::INFO, "Spline velIn %.2f  --  velOut %.2f", m_VelocityIn,
                                    m_VelocityOut);
        Log::instance().addInternal(Logging::INFO, "Spline length %.2f  --  Duration %.2f", m_Length, m_Duration);
        Log::addInfo("");
    }
}

bool PathElementSpline6::GetPosition(float t, RobotState& state) const
{
    m_JointCurve.Interpolate(CurveParameterAt(t, m_Duration), state.jointSetPoints);
    return !IsTimeInRange(t);
}

float PathElementSpline6::GetVel() const { return m_Vel; }

std::string PathElementSpline6::ToString() const
{
    return "PathElementSpline6 from " + m_ControlJoints[0].ToString(2) + " to " + m_ControlJoints[2].ToString(2);
}

} // namespace Corvane::Programs
