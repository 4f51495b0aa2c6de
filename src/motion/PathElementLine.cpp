#include "motion/PathElementLine.h"

#include <cmath>
#include <optional>

#include "foundation/Log.h"

namespace Corvane::Programs {

using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;

PathElementLine::PathElementLine(int commandIndex, int nextIndex) : PathElementMainBase(commandIndex, nextIndex) {}

std::string PathElementLine::GetType() const { return "Line"; }

void PathElementLine::Init(RobotState const& target, float vel, float velStart, float velEnd, float accFactor,
                           float, float)
{
    m_Target = target;
    for (int k = 0; k < 3; ++k) {
        m_ExtTargets[k] = target.jointSetPoints[6 + k];
    }
    SetUpCartesianProfiles(m_Profiles, vel, velStart, velEnd, accFactor);
}

float PathElementLine::GetDurationTranslation()
{
    Vector3 const d = m_Target.tcp.GetTranslation() - m_Start.tcp.GetTranslation();
    m_Distances[0] = d.Length();
    m_Direction = d.Normalized().value_or(Vector3{});
    return m_Distances[0] * 1000.0f / m_Profiles[0].m_MaxVel;
}

float PathElementLine::GetDurationOri()
{
    Matrix44 const relative = m_Start.tcp.Inverse() * m_Target.tcp;
    relative.GetAxisAngle(&m_RotationAxis, &m_RotationAngle);
    if (m_RotationAngle < 1e-4f) {
        // Rounding of the inverse; a turn this small is never carried out.
        m_RotationAngle = 0.0f;
    }
    m_Distances[1] = m_RotationAngle;
    return m_RotationAngle * 1000.0f / m_Profiles[1].m_MaxVel;
}

float PathElementLine::GetDurationExt(int k)
{
    float const delta = m_ExtTargets[k] - m_ExtStarts[k];
    m_Distances[2 + k] = std::fabs(delta);
    m_ExtSigns[k] = signumLocal(delta);
    return m_Distances[2 + k] * 1000.0f / m_Profiles[2 + k].m_MaxVel;
}

void PathElementLine::PrepareGeometry(RobotState& start, float cutStart, float cutEnd, RobotState& end)
{
    m_Start = start;
    for (int k = 0; k < 3; ++k) {
        m_ExtStarts[k] = start.jointSetPoints[6 + k];
    }

    m_Durations[0] = GetDurationTranslation();
    m_Durations[1] = GetDurationOri();
    for (int k = 0; k < 3; ++k) {
        m_Durations[2 + k] = GetDurationExt(k);
    }
    m_GoverningIndex = ChooseGoverning(m_Durations, 5);
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "Line: longest is %d with %lf ms", m_GoverningIndex,
                                    static_cast<double>(m_Durations[m_GoverningIndex]));
    }

    float length = m_Distances[0];
    if (length / 3.0f < cutStart) {
        if (m_Debug) {
            Log::instance().addInternal(Logging::INFO, "Limiting SplineCut distStart from %f to %f", cutStart,
                                        length / 3.0f);
        }
        cutStart = length / 3.0f;
    }
    if (length / 3.0f < cutEnd) {
        if (m_Debug) {
            Log::instance().addInternal(Logging::INFO, "Limiting SplineCut distEnd from %f to %f", cutEnd,
                                        length / 3.0f);
        }
        cutEnd = length / 3.0f;
    }
    float const fs = length > 0.001f ? cutStart / length : 0.0f;
    float const fe = length > 0.001f ? cutEnd / length : 0.0f;
    float const remaining = 1.0f - fs - fe;

    Vector3 const newStart = m_Start.tcp.GetTranslation() + m_Direction * cutStart;
    Vector3 const newEnd = m_Target.tcp.GetTranslation() - m_Direction * cutEnd;
    length = length - cutStart - cutEnd;
    std::optional<Vector3> const direction = (newEnd - newStart).Normalized();
    if (direction) {
        m_DirStart = *direction;
        m_DirEnd = *direction;
    } else {
        m_DirStart = Vector3{};
        m_DirEnd = Vector3{};
        length = 0.0f;
    }

    float const angle = m_RotationAngle;
    WritePose(m_Start, m_RotationAxis, fs * angle, newStart, start);
    WritePose(start, m_RotationAxis, remaining * angle, newEnd, end);
    m_RotationAngle = remaining * angle;

    for (int k = 0; k < 3; ++k) {
        float const delta = std::fabs(m_ExtTargets[k] - m_ExtStarts[k]);
        float const from = m_ExtStarts[k] + m_ExtSigns[k] * delta * fs;
        float const to = m_ExtTargets[k] - m_ExtSigns[k] * delta * fe;
        m_Distances[2 + k] = delta * remaining;
        start.jointSetPoints[6 + k] = from;
        end.jointSetPoints[6 + k] = to;
        m_ExtStarts[k] = from;
        m_ExtTargets[k] = to;
    }

    m_Start = start;
    m_Target = end;

    m_Distances[0] = length;
    m_Distances[1] = m_RotationAngle;
    for (int j = 0; j < 5; ++j) {
        m_Profiles[j].m_Distance = m_Distances[j];
    }
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "PathElementLine Smoothing: before %lf A=%lf, after %lf A=%lf",
                                    static_cast<double>(cutStart), static_cast<double>(start.A),
                                    static_cast<double>(cutEnd), static_cast<double>(end.A));
    }
}

void PathElementLine::PrepareAcceleration()
{
    for (int j = 0; j < 5; ++j) {
        m_Profiles[j].PrepareAcceleration();
        m_Durations[j] = m_Profiles[j].GetDurationInMs();
    }
    if (m_Debug) {
        Log::addInfo("");
        Log::instance().addInternal(Logging::INFO, "PathElementLine from %s to %s",
                                    m_Start.tcp.GetTranslation().ToString(), m_Target.tcp.GetTranslation().ToString());
        Log::addInfo(m_Profiles[0].ToString());
        Log::addInfo("");
    }
}

bool PathElementLine::GetPosition(float t, RobotState& state) const
{
    if (!IsTimeInRange(t)) {
        state.tcp = m_Target.tcp;
        state.UpdateABC();
        for (int k = 0; k < 3; ++k) {
            state.jointSetPoints[6 + k] = m_ExtTargets[k];
        }
        return true;
    }
    float const s = m_Profiles[m_GoverningIndex].GetValue(t) / m_Distances[m_GoverningIndex];
    Vector3 const position = m_Start.tcp.GetTranslation() + m_Direction * (m_Distances[0] * s);
    WritePose(m_Start, m_RotationAxis, s * m_RotationAngle, position, state);
    for (int k = 0; k < 3; ++k) {
        state.jointSetPoints[6 + k] = m_ExtStarts[k] + m_ExtSigns[k] * m_Distances[2 + k] * s;
    }
    return false;
}

float PathElementLine::GetVel() const
{
    float const T = m_Profiles[m_GoverningIndex].GetDurationInMs();
    if (T <= 1e-4f) {
        return 0.0f;
    }
    return m_Profiles[0].GetDurationInMs() / T * m_Profiles[0].m_ReachedVel;
}

float PathElementLine::GetDuration() const { return m_Profiles[m_GoverningIndex].GetDurationInMs(); }

bool PathElementLine::IsTimeInRange(float t) const { return t >= 0.0f && t < m_Durations[m_GoverningIndex]; }

std::string PathElementLine::ToString() const
{
    return "PathElementLine from " + m_Start.tcp.GetTranslation().ToString() + " to " +
           m_Target.tcp.GetTranslation().ToString();
}

} // namespace Corvane::Programs
