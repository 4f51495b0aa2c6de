/*
 * Moves nine joint set-points from a start to a target so that they run in step and arrive
 * together. Init stores the target and the limits of each axis, PrepareGeometry shortens the move
 * by the cuts at both ends and hands the new ends back through its two states, and
 * PrepareAcceleration plans one progress from 0 to 1 for the whole move. GetPosition scales the
 * distance of each axis by that progress. The calls have to come in this order, because each reads
 * what the one before it stored.
 */
#include "motion/PathElementJointSet.h"

#include <algorithm>
#include <cmath>

#include "foundation/Log.h"
#include "foundation/VectorN.h"

namespace Corvane::Programs {

using DataTypes::RobotState;

namespace {

using Joints = std::array<float, 9>;

// The joints as VectorN prints them (for the log only).
std::string JointText(Joints const& joints)
{
    return DataTypes::VectorN(joints.data(), joints.size()).ToString(2);
}

// The length of the joint vector, summed in double.
double Magnitude(Joints const& joints)
{
    double sum = 0.0;
    for (float const value : joints) {
        sum += static_cast<double>(value) * value;
    }
    return std::sqrt(sum);
}

} // namespace

PathElementJointSet::PathElementJointSet(int commandIndex, int nextIndex) noexcept
    : PathElementMainBase(commandIndex, nextIndex)
{
}

std::string PathElementJointSet::GetType() const { return "Joint"; }

void PathElementJointSet::Init(RobotState const& target, float vel, float velStart, float velEnd, float accFactor,
                               float, float)
{
    // PrepareGeometry moves m_TargetJoints back by the end cut, so the target has to be set again
    // here before the geometry is prepared anew.
    std::copy_n(target.jointSetPoints, 9, m_TargetJoints.begin());
    SetVelocities(vel, velStart, velEnd);
    for (int i = 0; i < 9; ++i) {
        PathBasicCurve& profile = m_Profiles[i];
        profile.SetDebugFlag(false);
        // The velocities are fractions of the joint's limit: with a limit of 120 and vel 0.5 the
        // axis may run at 60.
        profile.m_MaxVel = m_JointVel[i] * vel;
        profile.m_StartVel = m_JointVel[i] * velStart;
        profile.m_EndVel = m_JointVel[i] * velEnd;
        profile.m_Acc = m_JointAcc[i] * accFactor;
        profile.m_AccInc = m_JointAccInc[i];
    }
}

// m_JointDeltas changes its meaning on the way: the full difference, then the unit direction, then
// the shortened difference, and at the end the sign of each axis, which is what GetPosition and
// GetEndVelocity multiply with.
void PathElementJointSet::PrepareGeometry(RobotState& start, float cutStart, float cutEnd, RobotState& end)
{
    std::copy_n(start.jointSetPoints, 9, m_StartJoints.begin());
    for (std::size_t i = 0; i < 9; ++i) {
        m_JointDeltas[i] = m_TargetJoints[i] - m_StartJoints[i];
    }
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "PathElementJointSet from %s  to %s", JointText(m_StartJoints),
                                    JointText(m_TargetJoints));
    }

    double const length = Magnitude(m_JointDeltas);
    // A move of no length leaves the deltas at zero instead of dividing by it; the third is then 0
    // as well, so both cuts end up as 0.
    if (length != 0.0) {
        for (float& delta : m_JointDeltas) {
            delta = static_cast<float>(delta / length);
        }
    }
    float const third = static_cast<float>(length / 3.0);
    // With an infinite bound ClampCut only turns a negative or NaN cut into 0. The bound that
    // counts is a third of the length, which keeps at least a third of the move between the two
    // cuts.
    cutStart = ClampCut(cutStart, std::numeric_limits<float>::infinity());
    cutEnd = ClampCut(cutEnd, std::numeric_limits<float>::infinity());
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

    // A move of 30 and 40 on two axes has length 50 and direction 0.6 and 0.8. A start cut of 20
    // is limited to 16.67 and moves the start by 10 and 13.33; an end cut of 5 moves the target
    // back by 3 and 4.
    for (std::size_t i = 0; i < 9; ++i) {
        float const along = m_JointDeltas[i] * cutStart;
        float const back = m_JointDeltas[i] * cutEnd;
        m_StartJoints[i] += along;
        m_TargetJoints[i] -= back;
    }
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "PathElementJointSet from %s  to %s", JointText(m_StartJoints),
                                    JointText(m_TargetJoints));
        Log::instance().addInternal(Logging::INFO, "PathElementJointSet Smoothing: before %.2f, after %.2f",
                                    static_cast<double>(cutStart), static_cast<double>(cutEnd));
    }
    for (std::size_t i = 0; i < 9; ++i) {
        start.jointSetPoints[i] = m_StartJoints[i];
        end.jointSetPoints[i] = m_TargetJoints[i];
        m_JointDeltas[i] = m_TargetJoints[i] - m_StartJoints[i];
    }
    m_Length = Magnitude(m_JointDeltas);
    for (int i = 0; i < m_AxisCount; ++i) {
        auto const j = static_cast<std::size_t>(i);
        float const delta = m_JointDeltas[j];
        m_Profiles[i].m_Distance = std::fabs(delta);
        m_JointDeltas[j] = delta >= 0.0f ? 1.0f : -1.0f;
    }
}

void PathElementJointSet::PrepareAcceleration()
{
    float distances[9];
    float maxVel[9];
    float acc[9];
    float jerk[9];
    m_GoverningIndex = 0;
    float longest = 0.0f;
    for (int i = 0; i < m_AxisCount; ++i) {
        PathBasicCurve const& profile = m_Profiles[i];
        distances[i] = profile.m_Distance;
        maxVel[i] = profile.m_MaxVel;
        acc[i] = profile.m_Acc;
        jerk[i] = profile.m_AccInc;
        // The axis that needs longest at its own velocity governs.
        float const estimate = profile.m_Distance >= MIN_DISTANCE ? profile.m_Distance / profile.m_MaxVel : 0.0f;
        // Strictly greater, so the first of several equally slow axes governs, and index 0 stays
        // when no axis moves.
        if (estimate > longest) {
            longest = estimate;
            m_GoverningIndex = i;
        }
    }
    // Set before planning, because PlanProgress divides the path speed limit and the junction
    // speeds by it.
    m_PathLength = m_Length;
    PlanProgress(distances, maxVel, acc, jerk, m_AxisCount, m_VelStart > 0.0f, m_VelEnd > 0.0f);
    m_Duration = ProgressDuration();
    if (m_Debug) {
        Log::addInfo("");
        Log::instance().addInternal(Logging::INFO, "Joint IPO values, duration %.1f ms",
                                    static_cast<double>(m_Duration));
        Log::addInfo(m_Progress.ToString());
        Log::addInfo("");
    }
}

bool PathElementJointSet::GetPosition(float t, RobotState& state) const
{
    bool const inRange = IsTimeInRange(t);
    float const s = inRange ? ProgressAt(t) : 1.0f;
    for (int i = 0; i < m_AxisCount; ++i) {
        auto const j = static_cast<std::size_t>(i);
        // Out of range the stored target is written rather than start plus distance, so the last
        // sample carries no rounding error.
        state.jointSetPoints[i] =
            inRange ? m_StartJoints[j] + s * m_JointDeltas[j] * m_Profiles[i].m_Distance : m_TargetJoints[j];
    }
    return !inRange;
}

float PathElementJointSet::GetVel() const { return JunctionSpeed(); }

float PathElementJointSet::GetDuration() const { return m_Duration; }

bool PathElementJointSet::IsTimeInRange(float t) const { return t >= 0.0f && t < m_Duration; }

void PathElementJointSet::GetEndVelocity(float* velocities) const
{
    float const rate = m_Progress.m_ReachedVel;
    for (int i = 0; i < 9; ++i) {
        auto const j = static_cast<std::size_t>(i);
        // The rate counts whole moves per second: an axis that goes down by 20 at a rate of 0.5
        // gets -10 units per s.
        velocities[i] = i < m_AxisCount ? m_JointDeltas[j] * m_Profiles[i].m_Distance * rate : 0.0f;
    }
}

std::string PathElementJointSet::ToString() const { return "PathElementJointSet"; }

} // namespace Corvane::Programs
