#include "motion/PathElementCircular.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace Corvane::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;

PathElementCircular::PathElementCircular(int commandIndex, int nextIndex,
                                         std::shared_ptr<CircleParameters const> circle)
    : PathElementMainBase(commandIndex, nextIndex), m_Circle(std::move(circle))
{
    if (!m_Circle) {
        throw std::invalid_argument("PathElementCircular: no circle given!");
    }
}

std::string PathElementCircular::GetType() const { return "Circular"; }

void PathElementCircular::Init(RobotState const& target, float vel, float velStart, float velEnd, float accFactor,
                               float, float)
{
    InitCartesian(m_Motion, target, vel, velStart, velEnd, accFactor);
}

float PathElementCircular::GetDurationTranslation()
{
    m_Motion.distances[0] = static_cast<float>(std::fabs(m_Circle->GetAngle()) * m_Circle->GetRadius());
    return m_Motion.distances[0] * 1000.0f / m_Motion.profiles[0].m_MaxVel;
}

float PathElementCircular::GetDurationOri() { return EstimateOrientation(m_Motion); }

float PathElementCircular::GetDurationExt(int k) { return EstimateExternal(m_Motion, k); }

void PathElementCircular::PrepareGeometry(RobotState& start, float cutStart, float cutEnd, RobotState& end)
{
    // Along the arc the tool also accelerates towards the centre, v^2 / r:
    // the speed keeps that within 60 % of the Cartesian acceleration and
    // the profile's own acceleration within 80 %, so that both together stay
    // within the limit.
    PathBasicCurve& translation = m_Motion.profiles[0];
    float const acc = translation.m_Acc;
    float const centripetal = static_cast<float>(std::sqrt(0.6 * acc * m_Circle->GetRadius()));
    translation.m_Acc = 0.8f * acc;
    translation.m_AccInc = 0.8f * translation.m_AccInc;
    if (centripetal < translation.m_MaxVel) {
        translation.m_MaxVel = centripetal;
    }

    StartCartesianGeometry(m_Motion, start);
    CartesianCut const cut = ChooseGoverningAndCut(m_Motion, GetDurationTranslation(), "Circlie", cutStart, cutEnd);

    double const sweep = m_Circle->GetAngle();
    m_StartAngle = cut.hasLength ? sweep * cut.startFraction : 0.0;
    m_EndAngle = cut.hasLength ? sweep * (1.0 - cut.endFraction) : sweep;
    Vector3 const newStart = m_Circle->CalculatePosition(m_StartAngle);
    Vector3 const newEnd = m_Circle->CalculatePosition(m_EndAngle);
    m_DirStart = m_Circle->CalculateDirection(m_StartAngle);
    m_DirEnd = m_Circle->CalculateDirection(m_EndAngle);
    float const length = m_Motion.distances[0] - cut.start - cut.end;
    FinishCartesianGeometry(m_Motion, cut, newStart, newEnd, length, "PathElementCircular", start, end);
}

void PathElementCircular::PrepareAcceleration() { PrepareCartesianAcceleration(m_Motion, "PathElementCircular"); }

bool PathElementCircular::GetPosition(float t, RobotState& state) const
{
    std::optional<float> const s = CartesianProgress(m_Motion, t, state);
    if (s) {
        double angle = m_StartAngle + (m_EndAngle - m_StartAngle) * *s;
        angle = m_Circle->GetAngle() > 0.0 ? std::min(angle, m_EndAngle) : std::max(angle, m_EndAngle);
        WriteCartesianSample(m_Motion, *s, m_Circle->CalculatePosition(angle), state);
    }
    return !s;
}

bool PathElementCircular::PoseAtFraction(double x, RobotState& state) const
{
    double const s = std::clamp(x, 0.0, 1.0);
    WriteCartesianSample(m_Motion, static_cast<float>(s),
                         m_Circle->CalculatePosition(m_StartAngle + (m_EndAngle - m_StartAngle) * s), state);
    return true;
}

float PathElementCircular::GetVel() const { return CartesianVel(m_Motion); }

float PathElementCircular::GetDuration() const { return CartesianDuration(m_Motion); }

bool PathElementCircular::IsTimeInRange(float t) const { return CartesianTimeInRange(m_Motion, t); }

std::string PathElementCircular::ToString() const { return CartesianText(m_Motion, "PathElementCircular"); }

} // namespace Corvane::Programs
