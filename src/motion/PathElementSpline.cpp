#include "motion/PathElementSpline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/Log.h"
#include "foundation/Matrix44.h"

namespace Corvane::Programs {

using DataTypes::BezierCasteljau;
using DataTypes::RobotState;
using DataTypes::Vector3;

namespace {

Vector3 UnitOr(Vector3 const& v) { return v.Normalized().value_or(v); }

Vector3 PointOn(BezierCasteljau const& curve, float u)
{
    float point[3];
    curve.Interpolate(u, point);
    return Vector3{point[0], point[1], point[2]};
}

float ValidFactor(float accFactor) { return accFactor > 0.0f && std::isfinite(accFactor) ? accFactor : 1.0f; }

} // namespace

PathElementSpline::PathElementSpline(int commandIndex, int nextIndex)
    : PathElementSplineBase(commandIndex, nextIndex), m_XAxisCurve(3), m_ZAxisCurve(3), m_ExternalCurve(3)
{
}

void PathElementSpline::SetControlStates(RobotState const* const* states, int const* slots, int count)
{
    // A new set of control states replaces the curves as a whole.
    m_XAxisCurve = BezierCasteljau(3);
    m_ZAxisCurve = BezierCasteljau(3);
    m_ExternalCurve = BezierCasteljau(3);
    double positions[4 * 3];
    for (int k = 0; k < count; ++k) {
        RobotState const& state = *states[k];
        Vector3 const position = state.tcp.GetTranslation();
        m_ControlPositions[slots[k]] = position;
        positions[3 * k] = position.x;
        positions[3 * k + 1] = position.y;
        positions[3 * k + 2] = position.z;
        m_XAxisCurve.AddStartPoint(Vector3{state.tcp(0, 0), state.tcp(1, 0), state.tcp(2, 0)});
        m_ZAxisCurve.AddStartPoint(Vector3{state.tcp(0, 2), state.tcp(1, 2), state.tcp(2, 2)});
        m_ExternalCurve.AddStartPoint(&state.jointSetPoints[6]);
    }
    SetCurve(positions, count, 3);
}

void PathElementSpline::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel,
                                   float velStart, float velEnd, float accFactor, float, float)
{
    RobotState const* const states[] = {&p0, &p1, &p2};
    int const slots[] = {0, 1, 3};
    SetControlStates(states, slots, 3);
    SetVelocities(vel, velStart, velEnd);
    m_AccFactor = ValidFactor(accFactor);
}

void PathElementSpline::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2,
                                   RobotState const& p3, float vel, float velStart, float velEnd, float accFactor,
                                   float, float)
{
    RobotState const* const states[] = {&p0, &p1, &p2, &p3};
    int const slots[] = {0, 1, 2, 3};
    SetControlStates(states, slots, 4);
    SetVelocities(vel, velStart, velEnd);
    m_AccFactor = ValidFactor(accFactor);
}

std::string PathElementSpline::GetType() const { return "Spline"; }

float PathElementSpline::GetSpeedLimit() const
{
    if (!(m_MaxCurvature > 0.0)) {
        return std::numeric_limits<float>::infinity();
    }
    double const acc = static_cast<double>(m_CartAcc) * m_AccFactor * TURN_SHARE;
    return static_cast<float>(std::sqrt(acc / m_MaxCurvature));
}

float PathElementSpline::GetSpeedChangeLimit() const
{
    return static_cast<float>(static_cast<double>(m_CartAcc) * m_AccFactor * SPEED_CHANGE_SHARE);
}

float PathElementSpline::GetVelOnSpline(float u) const { return SpeedAtParameter(u); }

void PathElementSpline::CreateLookUpTable(int, double* duration, double* length)
{
    PlanTimeLaw(m_VelStart, m_VelEnd);
    *duration = m_Duration;
    *length = m_Length;
}

void PathElementSpline::PrepareAcceleration()
{
    if (m_Debug) {
        Log::addInfo("");
        Log::instance().addInternal(Logging::INFO, "Spline Start %s  --  Mid %s  --  End %s",
                                    m_ControlPositions[0].ToString(), m_ControlPositions[1].ToString(),
                                    m_ControlPositions[3].ToString());
        Log::instance().addInternal(Logging::INFO, "Spline veloc %.2f  --  Mid %.2f  --  End %.2f",
                                    static_cast<double>(m_Vel), static_cast<double>(m_VelStart),
                                    static_cast<double>(m_VelEnd));
        Log::addInfo("");
    }
    PlanTimeLaw(m_VelStart, m_VelEnd);
}

bool PathElementSpline::GetPosition(float t, RobotState& state) const
{
    WritePose(CurveParameterAt(t), state);
    return !IsTimeInRange(t);
}

bool PathElementSpline::PoseAtFraction(double x, RobotState& state) const
{
    WritePose(ParameterAtLength(std::clamp(x, 0.0, 1.0) * m_Length), state, false);
    return true;
}

void PathElementSpline::WritePose(double u, RobotState& state, bool withABC) const
{
    double point[3];
    Point(u, point);
    Vector3 const position{static_cast<float>(point[0]), static_cast<float>(point[1]), static_cast<float>(point[2])};
    auto const uf = static_cast<float>(u);
    Vector3 x = UnitOr(PointOn(m_XAxisCurve, uf));
    Vector3 const z = UnitOr(PointOn(m_ZAxisCurve, uf));
    Vector3 const y = UnitOr(Vector3::Cross(z, x));
    x = UnitOr(Vector3::Cross(y, z));

    state.tcp = DataTypes::Matrix44(x, y, z, position);
    if (withABC) {
        state.UpdateABC();
    }
    m_ExternalCurve.Interpolate(uf, &state.jointSetPoints[6]);
}

float PathElementSpline::GetVel() const { return std::max(m_VelStart, m_VelEnd); }

std::string PathElementSpline::ToString() const
{
    return "PathElementSpline from " + m_ControlPositions[0].ToString() + " to " + m_ControlPositions[3].ToString();
}

} // namespace Corvane::Programs
