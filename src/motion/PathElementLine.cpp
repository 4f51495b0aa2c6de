/*
 * Moves the tool along a straight line while its orientation and the external axes follow the same
 * progress. What is special to a line is the direction and length of the translation and the
 * position at a given progress; the rest is done by the Cartesian helpers of the base class on the
 * shared m_Motion. Init comes first, then PrepareGeometry, then PrepareAcceleration, and only then
 * can the element be sampled by time.
 */
#include "motion/PathElementLine.h"

#include <algorithm>
#include <optional>

namespace Corvane::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;

PathElementLine::PathElementLine(int commandIndex, int nextIndex) noexcept : PathElementMainBase(commandIndex, nextIndex) {}

std::string PathElementLine::GetType() const { return "Line"; }

void PathElementLine::Init(RobotState const& target, float vel, float velStart, float velEnd, float accFactor,
                           float, float)
{
    InitCartesian(m_Motion, target, vel, velStart, velEnd, accFactor);
}

float PathElementLine::GetDurationTranslation()
{
    Vector3 const d = m_Motion.target.tcp.GetTranslation() - m_Motion.start.tcp.GetTranslation();
    m_Motion.distances[0] = d.Length();
    // Without a length there is no direction; the zero vector then keeps the tool in place in the
    // position formulas below.
    m_Direction = d.Normalized().value_or(Vector3{});
    return m_Motion.distances[0] * 1000.0f / m_Motion.profiles[0].m_MaxVel;
}

float PathElementLine::GetDurationOri() { return EstimateOrientation(m_Motion); }

float PathElementLine::GetDurationExt(int k) { return EstimateExternal(m_Motion, k); }

void PathElementLine::PrepareGeometry(RobotState& start, float cutStart, float cutEnd, RobotState& end)
{
    StartCartesianGeometry(m_Motion, start);
    // The start state has to be stored before this line, as GetDurationTranslation reads it from
    // m_Motion.
    CartesianCut const cut = ChooseGoverningAndCut(m_Motion, GetDurationTranslation(), "Line", cutStart, cutEnd);

    Vector3 const newStart = m_Motion.start.tcp.GetTranslation() + m_Direction * cut.start;
    Vector3 const newEnd = m_Motion.target.tcp.GetTranslation() - m_Direction * cut.end;
    // A line of 100 with cuts of 20 and 50 has the second limited to 33.3, so 46.7 remain.
    float length = m_Motion.distances[0] - cut.start - cut.end;
    std::optional<Vector3> const direction = (newEnd - newStart).Normalized();
    if (direction) {
        m_DirStart = *direction;
        m_DirEnd = *direction;
    } else {
        m_DirStart = Vector3{};
        m_DirEnd = Vector3{};
        length = 0.0f;
    }
    FinishCartesianGeometry(m_Motion, cut, newStart, newEnd, length, "PathElementLine", start, end);
}

void PathElementLine::PrepareAcceleration() { PrepareCartesianAcceleration(m_Motion, "PathElementLine"); }

bool PathElementLine::GetPosition(float t, RobotState& state) const
{
    std::optional<float> const s = CartesianProgress(m_Motion, t, state);
    if (s) {
        // m_Direction comes from the uncut line but still fits, since the cuts only move the ends
        // along it.
        Vector3 const position = m_Motion.start.tcp.GetTranslation() + m_Direction * (m_Motion.distances[0] * *s);
        WriteCartesianSample(m_Motion, *s, position, state);
    }
    return !s;
}

bool PathElementLine::PoseAtFraction(double x, RobotState& state) const
{
    float const s = static_cast<float>(std::clamp(x, 0.0, 1.0));
    Vector3 const position = m_Motion.start.tcp.GetTranslation() + m_Direction * (m_Motion.distances[0] * s);
    // Works from the geometry alone, without a time plan, and leaves the ABC angles of the state
    // as they were.
    WriteCartesianSample(m_Motion, s, position, state, false);
    return true;
}

float PathElementLine::GetVel() const { return CartesianVel(m_Motion); }

float PathElementLine::GetDuration() const { return CartesianDuration(m_Motion); }

bool PathElementLine::IsTimeInRange(float t) const { return CartesianTimeInRange(m_Motion, t); }

std::string PathElementLine::ToString() const { return CartesianText(m_Motion, "PathElementLine"); }

} // namespace Corvane::Programs
