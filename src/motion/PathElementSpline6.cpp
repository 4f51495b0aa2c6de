#include "motion/PathElementSpline6.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <limits>

#include "foundation/Log.h"

namespace Corvane::Programs {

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
    : PathElementSplineBase(commandIndex, nextIndex), m_ControlJoints{VectorN(9), VectorN(9), VectorN(9)}
{
}

void PathElementSpline6::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel,
                                    float velStart, float velEnd, float accFactor, float, float)
{
    RobotState const* const states[] = {&p0, &p1, &p2};
    double points[3 * 9];
    for (int k = 0; k < 3; ++k) {
        m_ControlJoints[k] = VectorN(states[k]->jointSetPoints, 9);
        for (int i = 0; i < 9; ++i) {
            points[9 * k + i] = states[k]->jointSetPoints[i];
        }
    }
    SetCurve(points, 3, 9);
    SetVelocities(vel, velStart, velEnd);
    m_AccFactor = accFactor > 0.0f && std::isfinite(accFactor) ? accFactor : 1.0f;
}

std::string PathElementSpline6::GetType() const { return "Spline"; }

float PathElementSpline6::GetSpeedLimit() const
{
    double limit = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 9; ++i) {
        if (m_MaxTangent[i] > 0.0) {
            limit = std::min(limit, static_cast<double>(m_JointVel[i]) / m_MaxTangent[i]);
        }
        if (m_MaxNormal[i] > 0.0) {
            double const acc = static_cast<double>(m_JointAcc[i]) * m_AccFactor * TURN_SHARE;
            limit = std::min(limit, std::sqrt(acc / m_MaxNormal[i]));
        }
    }
    return static_cast<float>(limit);
}

float PathElementSpline6::GetSpeedChangeLimit() const
{
    // A joint's part of the change of speed is the change times its share of
    // the tangent; it adds to its part of the turn.
    double limit = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 9; ++i) {
        if (m_MaxTangent[i] > 0.0) {
            double const acc = static_cast<double>(m_JointAcc[i]) * m_AccFactor * (1.0 - TURN_SHARE);
            limit = std::min(limit, acc / m_MaxTangent[i]);
        }
    }
    return static_cast<float>(limit);
}

float PathElementSpline6::GetVelOnSpline(float u) const { return SpeedAtParameter(u); }

void PathElementSpline6::CreateLookUpTable(int, double* duration, double* length)
{
    PlanTimeLaw(m_VelocityIn, m_VelocityOut);
    *duration = m_Duration;
    *length = m_Length;
}

void PathElementSpline6::PrepareAcceleration()
{
    m_VelocityIn = m_VelStart;
    m_VelocityOut = m_VelEnd;
    double direction[9];
    Derivative(0.0, direction);
    double const startNorm = std::sqrt(std::inner_product(direction, direction + 9, direction, 0.0));
    for (int i = 0; i < 9; ++i) {
        m_VelocitiesIn[i] = startNorm > 0.0 ? static_cast<float>(m_VelocityIn * direction[i] / startNorm) : 0.0f;
    }
    Derivative(1.0, direction);
    double const endNorm = std::sqrt(std::inner_product(direction, direction + 9, direction, 0.0));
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
        Log::instance().addInternal(Logging::INFO, "Spline velIn %.2f  --  velOut %.2f", m_VelocityIn,
                                    m_VelocityOut);
        Log::instance().addInternal(Logging::INFO, "Spline length %.2f  --  Duration %.2f", m_Length, m_Duration);
        Log::addInfo("");
    }
}

bool PathElementSpline6::GetPosition(float t, RobotState& state) const
{
    double joints[9];
    Point(CurveParameterAt(t), joints);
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
