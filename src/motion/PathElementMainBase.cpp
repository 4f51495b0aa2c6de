#include "motion/PathElementMainBase.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Programs {

void PathElementMainBase::SetUpCartesianProfiles(PathBasicCurve* profiles, float vel, float velStart, float velEnd,
                                                 float accFactor) const
{
    PathBasicCurve& translation = profiles[0];
    translation.m_MaxVel = vel;
    translation.m_StartVel = velStart;
    translation.m_EndVel = velEnd;
    translation.m_Acc = m_CartAcc * accFactor;
    translation.m_AccInc = m_CartAccInc * accFactor;

    PathBasicCurve& orientation = profiles[1];
    orientation.m_MaxVel = m_OriVel;
    orientation.m_StartVel = m_OriVel * signumLocal(velStart);
    orientation.m_EndVel = m_OriVel * signumLocal(velEnd);
    orientation.m_Acc = m_OriAcc * accFactor;
    orientation.m_AccInc = m_OriAccInc * accFactor;

    for (int k = 0; k < 3; ++k) {
        PathBasicCurve& external = profiles[2 + k];
        float const v = m_JointVel[6 + k];
        external.m_MaxVel = v;
        external.m_StartVel = v * signumLocal(velStart);
        external.m_EndVel = v * signumLocal(velEnd);
        external.m_Acc = m_JointAcc[6 + k] * accFactor;
        external.m_AccInc = m_JointAccInc[6 + k] * accFactor;
    }
}

float PathElementMainBase::ClampCut(float cut, float third)
{
    if (!(cut > 0.0f)) {
        return 0.0f;
    }
    return std::min(cut, std::max(0.0f, third));
}

int PathElementMainBase::ChooseGoverning(float const* estimates, int count)
{
    int index = 0;
    float longest = estimates[0] > 0.0f ? estimates[0] : 0.0f;
    for (int i = 1; i < count; ++i) {
        if (estimates[i] > longest) {
            index = i;
            longest = estimates[i];
        }
    }
    return index;
}

void PathElementMainBase::WritePose(DataTypes::RobotState const& start, DataTypes::Vector3 const& axis,
                                    float angleDeg, DataTypes::Vector3 const& position, DataTypes::RobotState& state,
                                    bool withABC)
{
    DataTypes::Matrix44 pose = start.tcp;
    pose.RotateAxisAngle(axis, angleDeg);
    pose.SetTranslation(position);
    state.tcp = pose;
    if (withABC) {
        state.UpdateABC();
    }
}

void PathElementMainBase::InitCartesian(CartesianMotion& motion, DataTypes::RobotState const& target, float vel,
                                        float velStart, float velEnd, float accFactor) const
{
    motion.target = target;
    for (int k = 0; k < 3; ++k) {
        motion.extTargets[k] = target.jointSetPoints[6 + k];
    }
    SetUpCartesianProfiles(motion.profiles, vel, velStart, velEnd, accFactor);
}

float PathElementMainBase::EstimateOrientation(CartesianMotion& motion)
{
    DataTypes::Matrix44 const relative = motion.start.tcp.Inverse() * motion.target.tcp;
    relative.GetAxisAngle(&motion.rotationAxis, &motion.rotationAngle);
    if (motion.rotationAngle < 1e-4f) {
        // Rounding of the inverse; a turn this small is never carried out.
        motion.rotationAngle = 0.0f;
    }
    motion.distances[1] = motion.rotationAngle;
    return motion.rotationAngle * 1000.0f / motion.profiles[1].m_MaxVel;
}

float PathElementMainBase::EstimateExternal(CartesianMotion& motion, int k)
{
    float const delta = motion.extTargets[k] - motion.extStarts[k];
    motion.distances[2 + k] = std::fabs(delta);
    motion.extSigns[k] = signumLocal(delta);
    return motion.distances[2 + k] * 1000.0f / motion.profiles[2 + k].m_MaxVel;
}

void PathElementMainBase::StartCartesianGeometry(CartesianMotion& motion, DataTypes::RobotState const& start)
{
    motion.start = start;
    for (int k = 0; k < 3; ++k) {
        motion.extStarts[k] = start.jointSetPoints[6 + k];
    }
    motion.durations[1] = EstimateOrientation(motion);
    for (int k = 0; k < 3; ++k) {
        motion.durations[2 + k] = EstimateExternal(motion, k);
    }
}

PathElementMainBase::CartesianCut PathElementMainBase::ChooseGoverningAndCut(CartesianMotion& motion,
                                                                             float translationDuration,
                                                                             char const* label, float cutStart,
                                                                             float cutEnd)
{
    motion.durations[0] = translationDuration;
    m_GoverningIndex = ChooseGoverning(motion.durations, 5);
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "%s: longest is %d with %lf ms", label, m_GoverningIndex,
                                    static_cast<double>(motion.durations[m_GoverningIndex]));
    }

    float const length = motion.distances[0];
    cutStart = ClampCut(cutStart, std::numeric_limits<float>::infinity());
    cutEnd = ClampCut(cutEnd, std::numeric_limits<float>::infinity());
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
    bool const hasLength = length > 0.001f;
    float const fs = hasLength ? cutStart / length : 0.0f;
    float const fe = hasLength ? cutEnd / length : 0.0f;
    return CartesianCut{cutStart, cutEnd, hasLength, fs, fe, 1.0f - fs - fe};
}

void PathElementMainBase::FinishCartesianGeometry(CartesianMotion& motion, CartesianCut const& cut,
                                                  DataTypes::Vector3 const& newStart,
                                                  DataTypes::Vector3 const& newEnd, float length, char const* name,
                                                  DataTypes::RobotState& start, DataTypes::RobotState& end) const
{
    float const angle = motion.rotationAngle;
    WritePose(motion.start, motion.rotationAxis, cut.startFraction * angle, newStart, start);
    WritePose(start, motion.rotationAxis, cut.remaining * angle, newEnd, end);
    motion.rotationAngle = cut.remaining * angle;

    for (int k = 0; k < 3; ++k) {
        float const delta = std::fabs(motion.extTargets[k] - motion.extStarts[k]);
        float const from = motion.extStarts[k] + motion.extSigns[k] * delta * cut.startFraction;
        float const to = motion.extTargets[k] - motion.extSigns[k] * delta * cut.endFraction;
        motion.distances[2 + k] = delta * cut.remaining;
        start.jointSetPoints[6 + k] = from;
        end.jointSetPoints[6 + k] = to;
        motion.extStarts[k] = from;
        motion.extTargets[k] = to;
    }

    motion.start = start;
    motion.target = end;

    motion.distances[0] = length;
    motion.distances[1] = motion.rotationAngle;
    for (int j = 0; j < 5; ++j) {
        motion.profiles[j].m_Distance = motion.distances[j];
    }
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "%s Smoothing: before %lf A=%lf, after %lf A=%lf", name,
                                    static_cast<double>(cut.start), static_cast<double>(start.A),
                                    static_cast<double>(cut.end), static_cast<double>(end.A));
    }
}

void PathElementMainBase::PrepareCartesianAcceleration(CartesianMotion& motion, char const* name)
{
    float maxVel[5];
    float acc[5];
    float jerk[5];
    for (int j = 0; j < 5; ++j) {
        maxVel[j] = motion.profiles[j].m_MaxVel;
        acc[j] = motion.profiles[j].m_Acc;
        jerk[j] = motion.profiles[j].m_AccInc;
    }
    m_PathLength = motion.distances[0] >= MIN_DISTANCE ? motion.distances[0] : 0.0;
    PlanProgress(motion.distances, maxVel, acc, jerk, 5, motion.profiles[0].m_StartVel > 0.0f,
                 motion.profiles[0].m_EndVel > 0.0f);
    float const duration = m_Progress.GetDurationInMs();
    for (float& d : motion.durations) {
        d = duration;
    }
    if (m_Debug) {
        Log::addInfo("");
        Log::instance().addInternal(Logging::INFO, "%s from %s to %s", name,
                                    motion.start.tcp.GetTranslation().ToString(),
                                    motion.target.tcp.GetTranslation().ToString());
        Log::addInfo(m_Progress.ToString());
        Log::addInfo("");
    }
}

std::optional<float> PathElementMainBase::CartesianProgress(CartesianMotion const& motion, float t,
                                                            DataTypes::RobotState& state) const
{
    if (!CartesianTimeInRange(motion, t)) {
        state.tcp = motion.target.tcp;
        state.UpdateABC();
        for (int k = 0; k < 3; ++k) {
            state.jointSetPoints[6 + k] = motion.extTargets[k];
        }
        return std::nullopt;
    }
    return ProgressAt(t);
}

void PathElementMainBase::WriteCartesianSample(CartesianMotion const& motion, float s,
                                               DataTypes::Vector3 const& position, DataTypes::RobotState& state,
                                               bool withABC)
{
    WritePose(motion.start, motion.rotationAxis, s * motion.rotationAngle, position, state, withABC);
    for (int k = 0; k < 3; ++k) {
        state.jointSetPoints[6 + k] = motion.extStarts[k] + motion.extSigns[k] * motion.distances[2 + k] * s;
    }
}

float PathElementMainBase::CartesianVel(CartesianMotion const&) const { return JunctionSpeed(); }

float PathElementMainBase::CartesianDuration(CartesianMotion const&) const { return ProgressDuration(); }

bool PathElementMainBase::CartesianTimeInRange(CartesianMotion const&, float t) const
{
    return t >= 0.0f && t < ProgressDuration();
}

std::string PathElementMainBase::CartesianText(CartesianMotion const& motion, char const* name)
{
    return std::string(name) + " from " + motion.start.tcp.GetTranslation().ToString() + " to " +
           motion.target.tcp.GetTranslation().ToString();
}

void PathElementMainBase::SetJunctionSpeeds(double start, double end)
{
    m_JunctionStart = std::isfinite(start) ? std::max(0.0, start) : 0.0;
    m_JunctionEnd = std::isfinite(end) ? std::max(0.0, end) : 0.0;
}

void PathElementMainBase::LimitPathSpeed(float speed) { m_PathSpeedLimit = std::max(0.0f, speed); }

void PathElementMainBase::LimitProgress(float rate, float acc, float jerk)
{
    m_ProgressRateLimit = std::min(m_ProgressRateLimit, std::max(0.0f, rate));
    m_ProgressAccLimit = std::min(m_ProgressAccLimit, std::max(0.0f, acc));
    m_ProgressJerkLimit = std::min(m_ProgressJerkLimit, std::max(0.0f, jerk));
}

void PathElementMainBase::SlowDownProgress(double factor)
{
    if (!(factor > 1.0) || m_Progress.m_Distance <= 0.0f) {
        return;
    }
    LimitProgress(static_cast<float>(m_Progress.m_MaxVel / factor),
                  static_cast<float>(m_Progress.m_Acc / (factor * factor)),
                  static_cast<float>(m_Progress.m_AccInc / (factor * factor * factor)));
}

float PathElementMainBase::GetProgressAcc() const
{
    // A phase that was not planned keeps the zero of the fresh profile.
    return std::max(m_Progress.m_AccPhase.m_PeakAcc, m_Progress.m_DecPhase.m_PeakAcc);
}

void PathElementMainBase::PlanProgress(float const* distances, float const* maxVel, float const* acc,
                                       float const* jerk, int count, bool continuesAtStart, bool continuesAtEnd)
{
    float vel = std::numeric_limits<float>::infinity();
    float accel = std::numeric_limits<float>::infinity();
    float accInc = std::numeric_limits<float>::infinity();
    bool moves = false;
    for (int q = 0; q < count; ++q) {
        float const d = distances[q];
        if (!(d >= MIN_DISTANCE)) {
            continue;
        }
        if (!(maxVel[q] > 0.0f) || !(acc[q] > 0.0f) || !(jerk[q] > 0.0f)) {
            throw std::invalid_argument("PathElement: a moving quantity has no velocity, acceleration or jerk limit");
        }
        moves = true;
        vel = std::min(vel, maxVel[q] / d);
        accel = std::min(accel, acc[q] / d);
        accInc = std::min(accInc, jerk[q] / d);
    }
    if (m_PathLength > 0.0 && std::isfinite(m_PathSpeedLimit)) {
        vel = std::min(vel, static_cast<float>(m_PathSpeedLimit / m_PathLength));
    }
    vel = std::min(vel, m_ProgressRateLimit);
    accel = std::min(accel, m_ProgressAccLimit);
    accInc = std::min(accInc, m_ProgressJerkLimit);
    m_Progress = PathBasicCurve();
    m_Progress.SetDebugFlag(m_Debug);
    if (!moves) {
        return;
    }
    if (!(vel > 0.0f) || !(accel > 0.0f) || !(accInc > 0.0f)) {
        throw std::invalid_argument("PathElement: the path speed is limited to 0");
    }
    m_Progress.m_MaxVel = vel;
    m_Progress.m_StartVel = continuesAtStart ? vel : 0.0f;
    m_Progress.m_EndVel = continuesAtEnd ? vel : 0.0f;
    if (!std::isnan(m_JunctionStart) && m_PathLength > 0.0) {
        // A rate a hair off the cruise rate by rounding is the cruise rate.
        auto const rate = [&](double speed) {
            float const r = static_cast<float>(speed / m_PathLength);
            return r >= vel * (1.0f - 1e-6f) ? vel : std::max(0.0f, r);
        };
        m_Progress.m_StartVel = rate(m_JunctionStart);
        m_Progress.m_EndVel = rate(m_JunctionEnd);
    }
    m_Progress.m_Acc = accel;
    m_Progress.m_AccInc = accInc;
    m_Progress.m_Distance = 1.0f;
    m_Progress.PrepareAcceleration();
}

float PathElementMainBase::ProgressAt(float t) const
{
    if (m_Progress.m_Distance <= 0.0f) {
        return 1.0f;
    }
    return std::clamp(m_Progress.GetValue(t), 0.0f, 1.0f);
}

float PathElementMainBase::JunctionSpeed() const
{
    return static_cast<float>(m_PathLength * static_cast<double>(m_Progress.m_ReachedVel));
}

} // namespace Corvane::Programs
