/*
 * Plans and samples the motion that the path elements share, with all moving quantities tied to
 * one progress from 0 to 1. The geometry helpers turn start, target and cuts into distances;
 * PlanProgress divides the limits by these distances and plans one profile, or a chain of profiles
 * where zones of the path have lower caps. Sampling turns a time into progress through ProgressAt
 * and scales every distance with it. Caps and junction speeds only act on the next plan, and
 * counters of cap changes tell whether a plan still fits them.
 */
#include "motion/PathElementMainBase.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Programs {

// Fills the five profiles in the order used throughout: 0 is translation, 1 orientation, 2 to 4
// the external axes, which are joints 6 to 8. The junction velocities are translation speeds, so
// the other quantities do not take their size but scale their own limit by signumLocal.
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
    // Written as a negation so that a NaN cut becomes 0 as well.
    if (!(cut > 0.0f)) {
        return 0.0f;
    }
    // A negative bound counts as 0, so the result is never below 0: a cut of 40 with a bound of 30
    // gives 30, with a bound of -1 it gives 0.
    return std::min(cut, std::max(0.0f, third));
}

int PathElementMainBase::ChooseGoverning(float const* estimates, int count)
{
    int index = 0;
    // Starting from 0 keeps a NaN in the first estimate from winning every comparison. The lower
    // index wins a tie, and index 0 is returned when nothing takes time.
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
    // Works on a copy, so start and state may be the same object. The translation is set after the
    // turn, so the position is exactly the one passed in.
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

// The inverse of the start times the target is the turn as seen from the start pose, which is the
// frame WritePose needs for the axis. A turn of 90 degrees at 45 degrees per s is estimated at
// 2000 ms.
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
    // Distance and sign are kept apart because the planner needs distances that are not negative:
    // from 100 to 40 at 30 per s gives distance 60, a negative sign and 2000 ms.
    float const delta = motion.extTargets[k] - motion.extStarts[k];
    motion.distances[2 + k] = std::fabs(delta);
    motion.extSigns[k] = signumLocal(delta);
    return motion.distances[2 + k] * 1000.0f / motion.profiles[2 + k].m_MaxVel;
}

// Needs the targets and velocity limits from InitCartesian. The translation estimate,
// durations[0], is left to ChooseGoverningAndCut, because each kind of path measures its own
// length.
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

// Expects distances[0] and durations 1 to 4 to be set. The cuts are lengths along the path; the
// fractions derived from them let the turn and the external axes give up the same share as the
// translation.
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
    // A cut at one end only may take up to half of the length.
    float const most = cutStart > 0.0f && cutEnd > 0.0f ? length / 3.0f : length / 2.0f;
    if (most < cutStart) {
        if (m_Debug) {
            Log::instance().addInternal(Logging::INFO, "Limiting SplineCut distStart from %f to %f", cutStart, most);
        }
        cutStart = most;
    }
    if (most < cutEnd) {
        if (m_Debug) {
            Log::instance().addInternal(Logging::INFO, "Limiting SplineCut distEnd from %f to %f", cutEnd, most);
        }
        cutEnd = most;
    }
    // A path of almost no length would make the division meaningless. The fractions stay 0 and the
    // remainder 1, so a turn on the spot is carried out in full.
    bool const hasLength = length > 0.001f;
    float const fs = hasLength ? cutStart / length : 0.0f;
    float const fe = hasLength ? cutEnd / length : 0.0f;
    return CartesianCut{cutStart, cutEnd, hasLength, fs, fe, 1.0f - fs - fe};
}

void PathElementMainBase::FinishCartesianGeometry(CartesianMotion& motion, CartesianCut const& cut,
                                                  DataTypes::Vector3 const& newStart, DataTypes::Vector3 const& newEnd,
                                                  float length, char const* name, DataTypes::RobotState& start,
                                                  DataTypes::RobotState& end)
{
    float const angle = motion.rotationAngle;
    // Both poses come from the same axis: after part of a turn the rest of it is still about that
    // axis. With a turn of 90 degrees and fractions of 0.333 and 0.111, the start is turned by 30,
    // the rest is 50, and the end lies at 80.
    WritePose(motion.start, motion.rotationAxis, cut.startFraction * angle, newStart, start);
    WritePose(start, motion.rotationAxis, cut.remaining * angle, newEnd, end);
    motion.rotationAngle = cut.remaining * angle;

    for (int k = 0; k < 3; ++k) {
        // The full distance is taken again from the uncut ends, so this has to happen before
        // extStarts and extTargets are replaced below. From 0 to 90 with the same fractions, the
        // axis runs from 30 to 80 over a distance of 50.
        float const delta = std::fabs(motion.extTargets[k] - motion.extStarts[k]);
        float const from = motion.extStarts[k] + motion.extSigns[k] * delta * cut.startFraction;
        float const to = motion.extTargets[k] - motion.extSigns[k] * delta * cut.endFraction;
        motion.distances[2 + k] = delta * cut.remaining;
        start.jointSetPoints[6 + k] = from;
        end.jointSetPoints[6 + k] = to;
        motion.extStarts[k] = from;
        motion.extTargets[k] = to;
    }

    // From here on the motion describes only the part between the cuts. The caller's states hold
    // the same ends, so that its neighbouring motion can join there.
    motion.start = start;
    motion.target = end;

    motion.distances[0] = length;
    motion.distances[1] = motion.rotationAngle;
    // Has to follow the assignment of distances[0], from which the path length is read.
    m_PathLength = PathLengthOf(motion);
    for (int j = 0; j < 5; ++j) {
        motion.profiles[j].m_Distance = motion.distances[j];
    }
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "%s Smoothing: before %lf A=%lf, after %lf A=%lf", name,
                                    static_cast<double>(cut.start), static_cast<double>(start.A),
                                    static_cast<double>(cut.end), static_cast<double>(end.A));
    }
}

double PathElementMainBase::PathLengthOf(CartesianMotion const& motion)
{
    // Uses the threshold at which PlanProgress ignores a quantity. A turn on the spot therefore
    // has path length 0, and speeds along the path do not apply to it.
    return motion.distances[0] >= MIN_DISTANCE ? motion.distances[0] : 0.0;
}

// Can be called again after a change of caps or junction speeds, as it changes nothing in the
// geometry. The maxima come from the profiles and the distances from FinishCartesianGeometry.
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
    // Written only where it changed: a walk along the path may read it
    // meanwhile.
    if (double const length = PathLengthOf(motion); length != m_PathLength) {
        m_PathLength = length;
    }
    PlanProgress(motion.distances, maxVel, acc, jerk, 5, motion.profiles[0].m_StartVel > 0.0f,
                 motion.profiles[0].m_EndVel > 0.0f);
    // The estimates per quantity are replaced by one common duration, because all five now follow
    // the same progress.
    float const duration = ProgressDuration();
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

// Returns no progress once the time is out of range, and has then already written the target pose
// and external axes, so the caller has nothing left to sample.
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
    // Each quantity is its start plus its share of the distance: an external axis from 30 over a
    // distance of 50 stands at 55 for s = 0.5.
    WritePose(motion.start, motion.rotationAxis, s * motion.rotationAngle, position, state, withABC);
    for (int k = 0; k < 3; ++k) {
        state.jointSetPoints[6 + k] = motion.extStarts[k] + motion.extSigns[k] * motion.distances[2 + k] * s;
    }
}

float PathElementMainBase::CartesianVel(CartesianMotion const&) const { return JunctionSpeed(); }

float PathElementMainBase::CartesianDuration(CartesianMotion const&) const { return ProgressDuration(); }

bool PathElementMainBase::CartesianTimeInRange(CartesianMotion const&, float t) const
{
    // The duration itself is out of range, so a sample at exactly that time gets the stored target
    // and not a rounded progress.
    return t >= 0.0f && t < ProgressDuration();
}

std::string PathElementMainBase::CartesianText(CartesianMotion const& motion, char const* name)
{
    return std::string(name) + " from " + motion.start.tcp.GetTranslation().ToString() + " to " +
           motion.target.tcp.GetTranslation().ToString();
}

namespace {

// A junction speed as the element plans with it.
double JunctionValue(double speed) { return std::isfinite(speed) ? std::max(0.0, speed) : 0.0; }

} // namespace

// Speeds along the path, in path units per second. Once they are set, they take the place of the
// continue flags in PlanProgress for elements with a path length. A value that is negative or not
// finite means standing still.
void PathElementMainBase::SetJunctionSpeeds(double start, double end)
{
    m_JunctionStart = JunctionValue(start);
    m_JunctionEnd = JunctionValue(end);
}

bool PathElementMainBase::IsPlannedBetween(double start, double end) const
{
    // The cap counter shows whether a cap changed since the plan. A plan made while the junction
    // speeds were still NaN matches nothing, since NaN equals no value. With debugging on the
    // answer is always no.
    return m_PlanKnown && !m_Debug && m_PlannedCaps == m_CapChanges && m_PlannedStart == JunctionValue(start) &&
        m_PlannedEnd == JunctionValue(end);
}

bool PathElementMainBase::ShowsPlanFromRest() const
{
    // Also true while the current plan joins other speeds, as long as a plan from rest was made
    // with the present caps.
    return m_PlanKnown && m_RestKnown && !m_Debug && m_RestCaps == m_CapChanges;
}

void PathElementMainBase::LimitPathSpeed(float speed)
{
    CapsChanging();
    // Replaces the former limit and can therefore raise it again, unlike LimitProgress, which only
    // lowers. A limit of 0, or NaN, which becomes 0 here, makes the next plan of an element with a
    // path length throw if something moves.
    m_PathSpeedLimit = std::max(0.0f, speed);
}

void PathElementMainBase::LimitProgress(float rate, float acc, float jerk)
{
    CapsChanging();
    m_ProgressRateLimit = std::min(m_ProgressRateLimit, std::max(0.0f, rate));
    m_ProgressAccLimit = std::min(m_ProgressAccLimit, std::max(0.0f, acc));
    m_ProgressJerkLimit = std::min(m_ProgressJerkLimit, std::max(0.0f, jerk));
}

void PathElementMainBase::SlowDownProgress(double factor)
{
    if (!(factor > 1.0) || m_Progress.m_Distance <= 0.0f) {
        return;
    }
    // Stretching the time by a factor divides velocity by it, acceleration by its square and jerk
    // by its cube. A factor of 2 leaves a half, a quarter and an eighth. The values come from the
    // last plan, so without one there is nothing to slow down.
    LimitProgress(static_cast<float>(m_Progress.m_MaxVel / factor),
                  static_cast<float>(m_Progress.m_Acc / (factor * factor)),
                  static_cast<float>(m_Progress.m_AccInc / (factor * factor * factor)));
}

float PathElementMainBase::GetProgressAcc() const
{
    // A phase that was not planned keeps the zero of the fresh profile.
    return std::max(m_Progress.m_AccPhase.m_PeakAcc, m_Progress.m_DecPhase.m_PeakAcc);
}

// Dividing a limit by its distance gives the rate at which that quantity allows the whole move to
// progress. 200 mm at 100 mm/s allow 0.5 per s and 90 degrees at 30 degrees per s allow 0.333, so
// the move runs at 0.333. The lowest velocity, acceleration and jerk are picked separately and may
// come from different quantities.
void PathElementMainBase::PlanProgress(float const* distances, float const* maxVel, float const* acc,
                                       float const* jerk, int count, bool continuesAtStart, bool continuesAtEnd)
{
    // A plan that throws half-way is no plan: nothing is known of it. The
    // figures of the last plan from rest stay while the caps do, through
    // plans between other junction speeds.
    bool const restStays = m_RestKnown && m_RestCaps == m_CapChanges;
    m_PlanKnown = false;
    m_RestKnown = false;
    ++m_PlanCount;
    float vel = std::numeric_limits<float>::infinity();
    float accel = std::numeric_limits<float>::infinity();
    float accInc = std::numeric_limits<float>::infinity();
    bool moves = false;
    for (int q = 0; q < count; ++q) {
        float const d = distances[q];
        // Quantities too short to count, and NaN distances, neither limit the plan nor need limits
        // of their own.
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
    // The limit is a speed along the path: 50 mm/s on 200 mm allow a rate of 0.25 per s.
    if (m_PathLength > 0.0 && std::isfinite(m_PathSpeedLimit)) {
        vel = std::min(vel, static_cast<float>(m_PathSpeedLimit / m_PathLength));
    }
    vel = std::min(vel, m_ProgressRateLimit);
    accel = std::min(accel, m_ProgressAccLimit);
    accInc = std::min(accInc, m_ProgressJerkLimit);
    m_Progress = PathBasicCurve();
    m_Progress.SetDebugFlag(m_Debug);
    if (!moves) {
        // Nothing moves: every plan is the plan from rest.
        PlannedWith(true);
        return;
    }
    // A throw here leaves m_PlanKnown false, so no later question about the plan is answered from
    // the old one.
    if (!(vel > 0.0f) || !(accel > 0.0f) || !(accInc > 0.0f)) {
        throw std::invalid_argument("PathElement: the path speed is limited to 0");
    }
    m_Progress.m_MaxVel = vel;
    // Without junction speeds an end that continues is passed at the cruise rate, and any other
    // end at standstill.
    m_Progress.m_StartVel = continuesAtStart ? vel : 0.0f;
    m_Progress.m_EndVel = continuesAtEnd ? vel : 0.0f;
    if (!std::isnan(m_JunctionStart) && m_PathLength > 0.0) {
        // A rate a hair off the cruise rate by rounding is the cruise rate.
        auto const rate = [&](double speed) {
            float const r = static_cast<float>(speed / m_PathLength);
            // The same test brings a junction speed above the cruise rate down to it: with 200 mm
            // and a cruise rate of 0.25, 40 mm/s give 0.2 and 80 mm/s give 0.25.
            return r >= vel * (1.0f - 1e-6f) ? vel : std::max(0.0f, r);
        };
        m_Progress.m_StartVel = rate(m_JunctionStart);
        m_Progress.m_EndVel = rate(m_JunctionEnd);
    }
    m_Progress.m_Acc = accel;
    m_Progress.m_AccInc = accInc;
    // The profile runs over the whole progress, from 0 to 1, so its velocity, acceleration and
    // jerk are all per move.
    m_Progress.m_Distance = 1.0f;
    // Read before PrepareAcceleration, so that the chain and the test for rest below use the rates
    // that were asked for.
    float const startRate = m_Progress.m_StartVel;
    float const endRate = m_Progress.m_EndVel;
    m_Progress.PrepareAcceleration();
    // The limits before any zone cap, which SlowDownZone needs later to find what a zone was
    // planned with.
    m_PlannedVel = vel;
    m_PlannedAcc = accel;
    m_PlannedJerk = accInc;
    PlanSegments(vel, accel, accInc, startRate, endRate);
    // Restored only after the planning steps that can throw. PlannedWith then renews the record if
    // this plan itself runs from rest to rest.
    m_RestKnown = restStays;
    PlannedWith(startRate == 0.0f && endRate == 0.0f);
}

void PathElementMainBase::PlannedWith(bool fromRest)
{
    m_PlanKnown = true;
    m_PlannedCaps = m_CapChanges;
    // The speeds that were asked for are stored, not those the plan reached, because
    // IsPlannedBetween compares requests.
    m_PlannedStart = m_JunctionStart;
    m_PlannedEnd = m_JunctionEnd;
    if (fromRest) {
        m_RestKnown = true;
        m_RestCaps = m_CapChanges;
    }
}

// Drops all zone caps and the chain, so the caps have to be set again after each call. With a
// count of 1 there is no chain and the single profile is used.
void PathElementMainBase::SetZoneCount(int count)
{
    CapsChanging();
    m_ZoneCount = std::clamp(count, 1, MAX_ZONES);
    m_ZoneCaps.fill(ZoneCap{});
    m_SegmentCount = 0;
}

void PathElementMainBase::LimitZone(int zone, float rate, float acc, float jerk)
{
    // An unknown zone is ignored before CapsChanging, so it does not make the present plan count
    // as outdated.
    if (zone < 0 || zone >= m_ZoneCount) {
        return;
    }
    CapsChanging();
    ZoneCap& cap = m_ZoneCaps[static_cast<std::size_t>(zone)];
    // Caps only go down until SetZoneCount clears them. They are rates of the whole move and not
    // of the zone, so they compare directly with the limits of the element.
    cap.rate = std::min(cap.rate, std::max(0.0f, rate));
    cap.acc = std::min(cap.acc, std::max(0.0f, acc));
    cap.jerk = std::min(cap.jerk, std::max(0.0f, jerk));
}

void PathElementMainBase::SlowDownZone(int zone, double factor)
{
    if (!(factor > 1.0) || zone < 0 || zone >= m_ZoneCount || m_Progress.m_Distance <= 0.0f) {
        return;
    }
    ZoneCap const& cap = m_ZoneCaps[static_cast<std::size_t>(zone)];
    // The rate the zone reaches, where the chain keeps it below its cap.
    double rate = std::min(m_PlannedVel, cap.rate);
    double const reached = GetZoneRate(zone);
    if (reached > 0.0) {
        rate = std::min(rate, reached);
    }
    double const acc = std::min(m_PlannedAcc, cap.acc);
    double const jerk = std::min(m_PlannedJerk, cap.jerk);
    LimitZone(zone, static_cast<float>(rate / factor), static_cast<float>(acc / (factor * factor)),
              static_cast<float>(jerk / (factor * factor * factor)));
}

// Needs at least one segment, which the callers make sure of through IsZoned. The segments follow
// each other without gaps, so the first one that ends behind the zone holds it. The reference
// refers to the present chain and is overwritten by the next plan.
PathElementMainBase::Segment const& PathElementMainBase::SegmentOf(int zone) const
{
    for (int i = 0; i + 1 < m_SegmentCount; ++i) {
        if (zone < m_Segments[static_cast<std::size_t>(i)].endZone) {
            return m_Segments[static_cast<std::size_t>(i)];
        }
    }
    return m_Segments[static_cast<std::size_t>(m_SegmentCount - 1)];
}

float PathElementMainBase::GetZoneRate(int zone) const
{
    if (!IsZoned()) {
        return m_Progress.m_ReachedVel;
    }
    Segment const& segment = SegmentOf(zone);
    // The curve of a segment runs from 0 to 1 over that segment alone. Multiplying by its length
    // turns this into the rate of the whole move: 2 per s over a length of 0.25 is 0.5 per s. All
    // zones of a segment share this value.
    return segment.curve.m_ReachedVel * segment.length;
}

float PathElementMainBase::GetZoneAcc(int zone) const
{
    if (!IsZoned()) {
        return GetProgressAcc();
    }
    Segment const& segment = SegmentOf(zone);
    // The higher peak of speeding up and slowing down, converted to the whole move like the rate.
    return std::max(segment.curve.m_AccPhase.m_PeakAcc, segment.curve.m_DecPhase.m_PeakAcc) * segment.length;
}

float PathElementMainBase::GetZoneJerk(int zone) const
{
    if (!IsZoned()) {
        return m_Progress.m_AccInc;
    }
    Segment const& segment = SegmentOf(zone);
    return segment.curve.m_AccInc * segment.length;
}

void PathElementMainBase::PlanSegments(float vel, float acc, float jerk, float startRate, float endRate)
{
    m_SegmentCount = 0;
    if (m_ZoneCount <= 1 || m_Progress.m_Distance <= 0.0f) {
        return;
    }
    bool capped = false;
    for (int z = 0; z < m_ZoneCount; ++z) {
        ZoneCap const& cap = m_ZoneCaps[static_cast<std::size_t>(z)];
        // Caps that are not below the limits of the element change nothing, and the single profile
        // already planned is kept.
        capped = capped || cap.rate < vel || cap.acc < acc || cap.jerk < jerk;
    }
    if (!capped) {
        return;
    }
    // Each profile of the chain starts and ends without acceleration: a
    // change of speed that spans several of them pauses between them, and
    // a chain of many small steps of the caps can take longer than one
    // profile with the lowest caps of all zones. Which of the two is
    // faster is decided on the element's plan from rest to rest (the one
    // the speed plan of the window starts from) and kept for its plans
    // between other speeds, so that the speeds the window planned with its
    // reach are the speeds the element can join.
    if (startRate == 0.0f && endRate == 0.0f) {
        // PlanChain writes into the same segments each time, so the chain has to be planned a
        // third time when it wins. If it takes 1200 ms and the single run 1500 ms, the chain is
        // rebuilt; on a tie the single run stays.
        PlanChain(vel, acc, jerk, startRate, endRate, false);
        // Also resets an earlier choice when the zones merge into one segment and there is nothing
        // to compare.
        m_SingleRun = false;
        if (m_SegmentCount > 1) {
            float const chain = ProgressDuration();
            PlanChain(vel, acc, jerk, startRate, endRate, true);
            if (chain < ProgressDuration()) {
                PlanChain(vel, acc, jerk, startRate, endRate, false);
            } else {
                m_SingleRun = true;
            }
        }
        return;
    }
    PlanChain(vel, acc, jerk, startRate, endRate, m_SingleRun);
}

// Works in three steps: group the zones into segments, find speeds at their borders that every
// segment can manage, then plan a profile for each. Rates are those of the whole move until the
// last step.
void PathElementMainBase::PlanChain(float vel, float acc, float jerk, float startRate, float endRate, bool single)
{
    // Neighbouring zones whose rate caps differ by less than
    // SEGMENT_RATE_STEP (all of them when `single`) run as one profile,
    // with the lowest caps of its zones.
    m_SegmentCount = 0;
    // The storage only grows, and it does so before references into it are taken, since resizing
    // would invalidate them.
    if (m_Segments.size() < static_cast<std::size_t>(m_ZoneCount)) {
        m_Segments.resize(static_cast<std::size_t>(m_ZoneCount));
    }
    float const zoneLength = 1.0f / static_cast<float>(m_ZoneCount);
    int count = 0;
    for (int z = 0; z < m_ZoneCount; ++z) {
        ZoneCap const& cap = m_ZoneCaps[static_cast<std::size_t>(z)];
        float const r = std::min(vel, cap.rate);
        float const a = std::min(acc, cap.acc);
        float const j = std::min(jerk, cap.jerk);
        if (!(r > 0.0f) || !(a > 0.0f) || !(j > 0.0f)) {
            throw std::invalid_argument("PathElement: the path speed is limited to 0");
        }
        if (count > 0) {
            Segment& last = m_Segments[static_cast<std::size_t>(count - 1)];
            // Compared with the lowest rate so far, not with the previous zone. If the step were
            // 1.2, zones of 0.5 and 0.55 would merge at 0.5, while a following 0.65 would open a
            // new segment. Differences in acceleration or jerk alone never split a segment.
            if (single || std::max(last.rate, r) <= std::min(last.rate, r) * SEGMENT_RATE_STEP) {
                last.endZone = z + 1;
                last.rate = std::min(last.rate, r);
                last.acc = std::min(last.acc, a);
                last.jerk = std::min(last.jerk, j);
                continue;
            }
        }
        Segment& segment = m_Segments[static_cast<std::size_t>(count++)];
        segment = Segment{};
        segment.firstZone = z;
        segment.endZone = z + 1;
        segment.rate = r;
        segment.acc = a;
        segment.jerk = j;
    }
    // The speeds where the segments meet: at most the lower of both cruise
    // rates, then lowered backward from the end and forward from the start
    // to what each segment reaches within its length.
    std::array<double, MAX_ZONES + 1> joint{};
    for (int i = 0; i < count; ++i) {
        Segment& segment = m_Segments[static_cast<std::size_t>(i)];
        segment.from = static_cast<float>(segment.firstZone) * zoneLength;
        // The last segment takes all that is left up to 1, so rounding in zoneLength cannot leave
        // a gap at the end of the path.
        segment.length = segment.endZone == m_ZoneCount ? 1.0f - segment.from
                                                          : static_cast<float>(segment.endZone) * zoneLength -
                                                                segment.from;
        if (i > 0) {
            joint[static_cast<std::size_t>(i)] =
                std::min(segment.rate, m_Segments[static_cast<std::size_t>(i - 1)].rate);
        }
    }
    // Segments with rates 0.5, 0.2 and 0.5 and rest at both ends start with border speeds of 0,
    // 0.2, 0.2 and 0.
    joint[0] = std::min(startRate, m_Segments[0].rate);
    joint[static_cast<std::size_t>(count)] = std::min(endRate, m_Segments[static_cast<std::size_t>(count - 1)].rate);
    auto const reach = [](Segment const& s, double from) {
        // Calculated on slightly less than the length, which leaves the profile some room for
        // rounding to float.
        return PathBasicCurve::ReachableVelocity(from, s.length * (1.0 - SEGMENT_DISTANCE_MARGIN), s.acc, s.jerk,
                                                 s.rate);
    };
    // Slowing down to a speed is the same as speeding up from it in reverse, so one function
    // serves both passes. This pass can also lower the start speed if the segments ahead are too
    // short to brake in.
    for (int i = count; i-- > 0;) {
        auto const k = static_cast<std::size_t>(i);
        joint[k] = std::min(joint[k], reach(m_Segments[k], joint[k + 1]));
    }
    // Uses the borders already lowered above. It can lower the end speed too, which is why
    // GetEndSpeed may be less than what was asked for.
    for (int i = 0; i < count; ++i) {
        auto const k = static_cast<std::size_t>(i);
        joint[k + 1] = std::min(joint[k + 1], reach(m_Segments[k], joint[k]));
    }
    float time = 0.0f;
    for (int i = 0; i < count; ++i) {
        auto const k = static_cast<std::size_t>(i);
        Segment& segment = m_Segments[k];
        PathBasicCurve& curve = segment.curve;
        curve = PathBasicCurve();
        curve.SetDebugFlag(m_Debug);
        double const length = segment.length;
        // Dividing by the length gives limits for a curve from 0 to 1: a rate of 0.2 over a length
        // of 0.25 becomes 0.8 per s, so crossing it at cruise takes 1.25 s.
        float const maxVel = static_cast<float>(segment.rate / length);
        // A rate a hair off the cruise rate by rounding is the cruise rate.
        auto const rate = [&](double r) {
            float const v = static_cast<float>(r / length);
            return v >= maxVel * (1.0f - 1e-6f) ? maxVel : std::max(0.0f, v);
        };
        curve.m_MaxVel = maxVel;
        curve.m_StartVel = rate(joint[k]);
        curve.m_EndVel = rate(joint[k + 1]);
        curve.m_Acc = static_cast<float>(segment.acc / length);
        curve.m_AccInc = static_cast<float>(segment.jerk / length);
        curve.m_Distance = 1.0f;
        curve.PrepareAcceleration();
        time += curve.GetDurationInMs();
        // Counted from the start of the element and not of the segment, so ProgressAt can search
        // by time directly.
        segment.endTime = time;
    }
    // Set last, so a throw above leaves the count at 0 and no half-built chain in use.
    m_SegmentCount = count;
}

double PathElementMainBase::StartSpeedCap() const
{
    // A chain run as one profile cruises at the lowest cap of all zones.
    double const rate = IsZoned() ? m_Segments[0].rate : m_Progress.m_MaxVel;
    return m_PathLength * rate;
}

double PathElementMainBase::EndSpeedCap() const
{
    double const rate = IsZoned() ? m_Segments[static_cast<std::size_t>(m_SegmentCount - 1)].rate : m_Progress.m_MaxVel;
    return m_PathLength * rate;
}

// The highest speed at the far end when the element speeds up all the way from the given speed at
// the near end, or the reverse with forward false. The share is the part of each length that may
// be used for it.
double PathElementMainBase::ReachableSpeed(double from, bool forward, double share) const
{
    if (!(m_PathLength > 0.0)) {
        return 0.0;
    }
    PathBasicCurve const& p = m_Progress;
    if (!IsZoned()) {
        // The profile has length 1, so the share is itself the distance. From 50 mm/s on a path of
        // 200 mm the calculation starts at a rate of 0.25.
        return m_PathLength * PathBasicCurve::ReachableVelocity(from / m_PathLength, share, p.m_Acc, p.m_AccInc,
                                                                p.m_MaxVel);
    }
    double rate = from / m_PathLength;
    for (int i = 0; i < m_SegmentCount; ++i) {
        Segment const& s = m_Segments[static_cast<std::size_t>(forward ? i : m_SegmentCount - 1 - i)];
        // The result of one segment is the entry speed of the next, whose own cap may be lower.
        rate = std::min(rate, static_cast<double>(s.rate));
        rate = PathBasicCurve::ReachableVelocity(rate, s.length * share, s.acc, s.jerk, s.rate);
    }
    return m_PathLength * rate;
}

double PathElementMainBase::GetStartSpeed() const
{
    if (!IsZoned()) {
        // What the plan really starts with, which can be less than the junction speed that was
        // set.
        return m_PathLength * static_cast<double>(m_Progress.StartVelocity());
    }
    Segment const& s = m_Segments[0];
    return m_PathLength * static_cast<double>(s.curve.StartVelocity()) * s.length;
}

double PathElementMainBase::GetEndSpeed() const
{
    if (!IsZoned()) {
        return m_PathLength * static_cast<double>(m_Progress.EndVelocity());
    }
    Segment const& s = m_Segments[static_cast<std::size_t>(m_SegmentCount - 1)];
    return m_PathLength * static_cast<double>(s.curve.EndVelocity()) * s.length;
}

float PathElementMainBase::GetProgressRate() const
{
    if (!IsZoned()) {
        return m_Progress.m_ReachedVel;
    }
    float rate = 0.0f;
    for (int i = 0; i < m_SegmentCount; ++i) {
        Segment const& s = m_Segments[static_cast<std::size_t>(i)];
        // Curves of different lengths only compare after conversion to the rate of the whole move.
        rate = std::max(rate, s.curve.m_ReachedVel * s.length);
    }
    return rate;
}

float PathElementMainBase::ProgressDuration() const
{
    if (!IsZoned()) {
        return m_Progress.GetDurationInMs();
    }
    return m_Segments[static_cast<std::size_t>(m_SegmentCount - 1)].endTime;
}

float PathElementMainBase::ProgressAt(float t) const
{
    if (m_Progress.m_Distance <= 0.0f) {
        // With nothing to move the element counts as complete at every time.
        return 1.0f;
    }
    if (IsZoned()) {
        float start = 0.0f;
        for (int i = 0; i < m_SegmentCount; ++i) {
            Segment const& s = m_Segments[static_cast<std::size_t>(i)];
            // A time on a border belongs to the next segment, and the last one takes all later
            // times. With segments ending at 400 and 1000 ms, t = 650 is 250 ms into the second.
            if (t < s.endTime || i + 1 == m_SegmentCount) {
                float const u = std::clamp(s.curve.GetValue(t - start), 0.0f, 1.0f);
                // If that segment starts at 0.25, is 0.75 long and its own curve stands at 0.5,
                // the progress is 0.625. The clamps keep rounding in the curve from leaving the
                // path.
                return std::clamp(s.from + s.length * u, 0.0f, 1.0f);
            }
            start = s.endTime;
        }
    }
    return std::clamp(m_Progress.GetValue(t), 0.0f, 1.0f);
}

// Converts the highest planned rate into a speed along the path: 0.25 per s on 200 mm is 50 mm/s.
float PathElementMainBase::JunctionSpeed() const
{
    if (IsZoned()) {
        return static_cast<float>(m_PathLength * static_cast<double>(GetProgressRate()));
    }
    return static_cast<float>(m_PathLength * static_cast<double>(m_Progress.m_ReachedVel));
}

} // namespace Corvane::Programs
