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
    // Along the arc the tool also accelerates towards the centre, v^2 / r,
    // and that acceleration turns with the tool at v / r, a jerk of
    // v^3 / r^2 along the path; a tangential acceleration a_t adds a jerk of
    // 3 v a_t / r towards the centre. Shares of the limits: the centripetal
    // acceleration at most 60 % and the tangential 80 % of the acceleration
    // limit; the turning jerk at most 40 % and the tangential jerk the rest
    // of 80 % of the jerk limit; the jerk towards the centre at most 60 %.
    // Together they stay within both limits.
    PathBasicCurve& translation = m_Motion.profiles[0];
    double const acc = translation.m_Acc;
    double const jerk = translation.m_AccInc;
    double const r = m_Circle->GetRadius();
    translation.m_Acc = static_cast<float>(0.8 * acc);
    translation.m_AccInc = static_cast<float>(0.8 * jerk);
    if (r > 0.0 && acc > 0.0 && jerk > 0.0) {
        double v = std::min({static_cast<double>(translation.m_MaxVel), std::sqrt(0.6 * acc * r),
                             std::cbrt(0.4 * jerk * r * r)});
        translation.m_MaxVel = static_cast<float>(v);
        double const turning = v * v * v / (r * r);
        translation.m_AccInc = static_cast<float>(0.8 * jerk - turning);
        translation.m_Acc = static_cast<float>(std::min(0.8 * acc, 0.6 * jerk * r / (3.0 * v)));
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
                         m_Circle->CalculatePosition(m_StartAngle + (m_EndAngle - m_StartAngle) * s), state, false);
    return true;
}

float PathElementCircular::GetVel() const { return CartesianVel(m_Motion); }

float PathElementCircular::GetDuration() const { return CartesianDuration(m_Motion); }

bool PathElementCircular::IsTimeInRange(float t) const { return CartesianTimeInRange(m_Motion, t); }

std::string PathElementCircular::ToString() const { return CartesianText(m_Motion, "PathElementCircular"); }

} // namespace Corvane::Programs
