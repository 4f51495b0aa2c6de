/*
 * Reads a circular move from XML, resolves its points from numbers or position variables, and
 * produces either a target for the path generator or a running arc, one cycle at a time.
 * GetTargetPosition and StartArc both go through ReadTargets and CalculateCircleParameters, and
 * each replaces the shared m_Circle. Interpolate starts an arc through StartArc while m_FirstCycle
 * is set, then advances m_CurrentAngle along m_Circle until the full sweep is reached. Completion
 * sets m_FirstCycle again, so the same command can run repeatedly, for instance inside a loop.
 */
#include "programs/CommandCircular.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/UserFrame.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

namespace {

// Cycles needed for a distance at a per-cycle amount; none for no distance,
// endless without an amount.
double CyclesFor(double distance, double perCycle)
{
    // The negated comparison also catches NaN and negative distances. It has to come first: no
    // distance at zero speed then costs 0 cycles instead of endless ones.
    if (!(distance > 0.0)) {
        return 0.0;
    }
    // The result is not rounded: 10 units at 4 per cycle give 2.5 cycles.
    return perCycle > 0.0 ? distance / perCycle : INFINITY;
}

} // namespace

CommandCircular::CommandCircular() : Command(CARTESIAN) { m_Name = "CommandCircular"; }

// Fields are stored as they are read and checked afterwards, so a rejected element keeps the
// values it read. m_Valid becomes true only after the last check.
void CommandCircular::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        m_AbortCondition = ReadString(element, "AbortCondition");
        PrepareCondition(m_AbortCondition);
        int const nr = ReadInt(element, "Nr");
        m_Velocity = ReadFloat(element, "vel");
        m_Acceleration = ReadFloat(element, "acc");
        m_Smooth = ReadFloat(element, "smooth");
        m_UserFrame = QueryUserFrame(element);
        m_UseAngle = ReadBool(element, "useAngle");
        m_TargetAngle = ReadFloat(element, "angle");
        // The comparison ignores case, and any text other than "variable" selects the numeric
        // attributes.
        m_UseVariables = StringUtils::ToLower(ReadString(element, "Source")) == "variable";
        if (m_UseVariables) {
            m_HelperVariable = ReadString(element, "VariableHelperName");
            m_EndVariable = ReadString(element, "VariableEndName");
        } else {
            m_HelperPoint = {ReadFloat(element, "p1x"), ReadFloat(element, "p1y"), ReadFloat(element, "p1z")};
            m_EndPoint = {ReadFloat(element, "p2x"), ReadFloat(element, "p2y"), ReadFloat(element, "p2z")};
            m_TargetABC[0] = ReadFloat(element, "a");
            m_TargetABC[1] = ReadFloat(element, "b");
            m_TargetABC[2] = ReadFloat(element, "c");
            m_TargetExternal[0] = ReadFloat(element, "e1");
            m_TargetExternal[1] = ReadFloat(element, "e2");
            m_TargetExternal[2] = ReadFloat(element, "e3");
        }

        // The list of names is the same for both sources, although the point, orientation and
        // external-axis attributes are read only in the numeric branch.
        if (!AttributesFinite(element,
                              {"vel", "acc", "smooth", "angle", "p1x", "p1y", "p1z", "p2x", "p2y", "p2z", "a", "b", "c",
                               "e1", "e2", "e3"},
                              "Error: Could not read CommandCircular: attribute '%s' is not a number")) {
            return;
        }
        if (!VelocityPositive(m_Velocity,
                              "Error: Could not read CommandCircular: attribute 'vel' must be greater than 0")) {
            return;
        }
        if (!PercentInRange(m_Acceleration, "acc", "CommandCircular") ||
            !SmoothingNotNegative(m_Smooth, "CommandCircular")) {
            return;
        }
        // Set before the quiet test, because quiet suppresses only the log line and not the result
        // of the load.
        m_Valid = true;
        if (quiet) {
            return;
        }
        if (m_UseVariables && m_UseAngle) {
            Log::instance().addInternal(Logging::INFO,
                                        "   Nr. %d: Circular var helper=\"%s\", var target=\"%s\", angle %.1lf   with "
                                        "%.1lf mm/s acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                                        nr, m_HelperVariable, m_EndVariable, m_TargetAngle, m_Velocity,
                                        m_Acceleration, m_Smooth, m_AbortCondition);
        } else if (m_UseVariables) {
            Log::instance().addInternal(Logging::INFO,
                                        "   Nr. %d: Circular var helper=\"%s\", var target=\"%s\"   with %.1lf mm/s "
                                        "acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                                        nr, m_HelperVariable, m_EndVariable, m_Velocity, m_Acceleration, m_Smooth,
                                        m_AbortCondition);
        } else if (m_UseAngle) {
            Log::instance().addInternal(
                Logging::INFO,
                "   Nr. %d: Circular %.1lf %.1lf %.1lf, %.1lf %.1lf %.1lf, Ori %.1lf %.1lf %.1lf Ext %.1lf %.1lf "
                "%.1lf, angle %.1lf   with %.1lf mm/s acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                nr, m_HelperPoint.x, m_HelperPoint.y, m_HelperPoint.z, m_EndPoint.x, m_EndPoint.y, m_EndPoint.z,
                m_TargetABC[0], m_TargetABC[1], m_TargetABC[2], m_TargetExternal[0], m_TargetExternal[1],
                m_TargetExternal[2], m_TargetAngle, m_Velocity, m_Acceleration, m_Smooth, m_AbortCondition);
        } else {
            Log::instance().addInternal(
                Logging::INFO,
                "   Nr. %d: Circular %.1lf %.1lf %.1lf, %.1lf %.1lf %.1lf, Ori %.1lf %.1lf %.1lf Ext %.1lf %.1lf "
                "%.1lf   with %.1lf mm/s acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                nr, m_HelperPoint.x, m_HelperPoint.y, m_HelperPoint.z, m_EndPoint.x, m_EndPoint.y, m_EndPoint.z,
                m_TargetABC[0], m_TargetABC[1], m_TargetABC[2], m_TargetExternal[0], m_TargetExternal[1],
                m_TargetExternal[2], m_Velocity, m_Acceleration, m_Smooth, m_AbortCondition);
        }
    } catch (XMLException const& e) {
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Error: Could not read CommandCircular: %s", std::string(e.what()));
    }
}

// Runs for every computation and not at load time, so a variable contributes the value it has when
// the target is requested or the arc starts. An undefined variable throws before the caller has
// replaced m_Circle.
CommandCircular::Targets CommandCircular::ReadTargets()
{
    Targets targets{};
    if (!m_UseVariables) {
        targets.helper = m_HelperPoint;
        targets.end = m_EndPoint;
        targets.abc = {m_TargetABC[0], m_TargetABC[1], m_TargetABC[2]};
        std::copy(std::begin(m_TargetExternal), std::end(m_TargetExternal), std::begin(targets.external));
        return targets;
    }
    ProgramMemory const& memory = RequireMemory();
    if (!memory.HasVariable(m_HelperVariable) || !memory.HasVariable(m_EndVariable)) {
        throw std::runtime_error("CommandCircular: Variable is not defined");
    }
    // The helper variable supplies only a position. Orientation and external axes come from the
    // end variable alone.
    MemoryPosition const helper = memory.GetVariable(m_HelperVariable);
    MemoryPosition const end = memory.GetVariable(m_EndVariable);
    targets.helper = helper.state.tcp.GetTranslation();
    targets.end = end.state.tcp.GetTranslation();
    targets.abc = {end.state.A, end.state.B, end.state.C};
    // External axes E1..E3 sit at indices 6 to 8 of the joint array; 9 is the exclusive end of the
    // copy.
    std::copy(end.state.jointSetPoints + 6, end.state.jointSetPoints + 9, std::begin(targets.external));
    return targets;
}

void CommandCircular::CalculateCircleParameters(DataTypes::Vector3 const& start, DataTypes::Vector3 const& helper,
                                                DataTypes::Vector3 const& end)
{
    // The new circle is built completely before the pointer is assigned, so a constructor that
    // throws leaves the previous circle in place.
    m_Circle = m_UseAngle ? std::make_shared<CircleParameters const>(start, helper, end, m_TargetAngle, 0.0)
                          : std::make_shared<CircleParameters const>(start, helper, end);
}

// Everything that can fail on a missing frame, a missing variable or an impossible circle happens
// before the first write to target. The position is taken from m_Circle, so the circle must be
// computed before the target is filled in.
void CommandCircular::GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target,
                                        float& velocity, float& velPercent, float& acceleration, float& smooth)
{
    DataTypes::UserFrame const frame = FindUserFrame(m_UserFrame);
    DataTypes::Vector3 const p0 = start->tcp.GetTranslation();
    Targets const targets = ReadTargets();

    // Points and orientation are given in the user frame; the start is not.
    DataTypes::Vector3 unusedAngles;
    DataTypes::Vector3 unusedPosition;
    // GetInversePose delivers a position and angles together. The helper and end poses carry just
    // a translation and only their positions are kept; the third pose carries just a rotation and
    // only its angles are kept.
    DataTypes::Matrix44 helperPose;
    helperPose.SetTranslation(targets.helper);
    DataTypes::Vector3 helper;
    frame.GetInversePose(helperPose, helper, unusedAngles);
    DataTypes::Matrix44 endPose;
    endPose.SetTranslation(targets.end);
    DataTypes::Vector3 end;
    frame.GetInversePose(endPose, end, unusedAngles);
    DataTypes::Matrix44 orientation;
    orientation.SetRotationABCDeg(targets.abc.x, targets.abc.y, targets.abc.z);
    DataTypes::Vector3 abc;
    frame.GetInversePose(orientation, unusedPosition, abc);

    CalculateCircleParameters(p0, helper, end);

    target->tcp.SetRotationABCDeg(abc.x, abc.y, abc.z);
    target->UpdateABC();
    // The target is the point at the full sweep, not the programmed end point. In the by-angle
    // mode the two can differ, because there the end point only helps to define the circle.
    target->tcp.SetTranslation(m_Circle->CalculatePosition(m_Circle->GetAngle()));
    // Corner element of the homogeneous 4x4 matrix, which must be 1 for a valid pose whatever the
    // caller's target held before.
    target->tcp(3, 3) = 1.0f;
    std::copy(std::begin(targets.external), std::end(targets.external), target->jointSetPoints + 6);
    velocity = m_Velocity;
    velPercent = m_VelPercent;
    acceleration = m_Acceleration;
    smooth = m_Smooth;
    // Has to follow the copy of the external targets, so that it works on the final values of
    // entries 6 to 8.
    EliminateNonexistentJoints(target->jointSetPoints);
}

// Results are gathered in locals and stored in the members at the end; m_Circle and
// m_StartExternal are the exceptions, written on the way.
void CommandCircular::StartArc(int cycleMs, float overridePercent, DataTypes::RobotState const& state)
{
    // m_FirstCycle is cleared only once everything is computed: after a
    // failure the next call starts the arc again.
    Targets const targets = ReadTargets();
    CalculateCircleParameters(state.tcp.GetTranslation(), targets.helper, targets.end);
    double const sweep = m_Circle->GetAngle();
    double const seconds = cycleMs / 1000.0;

    DataTypes::Matrix44 startOrientation = state.tcp;
    // Only the rotation matters here. Interpolate sets the translation from the circle in every
    // cycle.
    startOrientation.SetTranslation(0.0f, 0.0f, 0.0f);
    DataTypes::Matrix44 targetOrientation;
    targetOrientation.SetRotationABCDeg(targets.abc.x, targets.abc.y, targets.abc.z);
    // Inverse(start) * target is the turn that leads from the start orientation to the target,
    // expressed in the start's own axes. Interpolate applies this axis to a copy of the start
    // orientation.
    DataTypes::Vector3 axis;
    float turn = 0.0f;
    (startOrientation.Inverse() * targetOrientation).GetAxisAngle(&axis, &turn);

    // The arc, the turn and each external axis get the same number of
    // cycles: that of the slowest of them at its own speed.
    double angleStep = cycleMs * static_cast<double>(m_Velocity) * overridePercent / (m_Circle->GetRadius() * 200000.0);
    // The sweep may be negative, so its magnitude is what counts for the duration.
    double const arcCycles = CyclesFor(std::fabs(sweep), angleStep);
    // The turn is in degrees: 90 degrees at 45 degrees per second with a 10 ms cycle is 0.45
    // degrees per cycle, hence 200 cycles.
    double cycles = std::max(arcCycles, CyclesFor(turn, m_OriVelocity * seconds));
    float delta[3];
    for (int k = 0; k < 3; ++k) {
        m_StartExternal[k] = state.jointSetPoints[6 + k];
        delta[k] = targets.external[k] - m_StartExternal[k];
        float const maximum = std::fabs(m_JointMaxVelocity[6 + k]);
        // An axis with a maximum velocity of 0 does not influence the number of cycles, but it
        // still moves along with the arc.
        if (maximum > 0.0f) {
            cycles = std::max(cycles, CyclesFor(std::fabs(delta[k]), maximum * seconds));
        }
    }
    // Something slower than the arc sets the pace, so the arc step shrinks to match. A sweep of 1
    // rad that needs 100 cycles by itself but must last 200 gets a step of 0.005 rad. The step
    // stays positive; Interpolate applies the direction.
    if (cycles > arcCycles) {
        angleStep = std::fabs(sweep) / cycles;
    }
    // With nothing to move the count is 0, and the divisions below need at least one cycle.
    cycles = std::max(cycles, 1.0);

    m_FirstCycle = false;
    m_CurrentAngle = 0.0;
    m_AngleStep = angleStep;
    m_StartOrientation = startOrientation;
    m_TargetOrientation = targetOrientation;
    m_RotationAxis = axis;
    m_RotationAngle = turn;
    m_RotationStep = turn / cycles;
    for (int k = 0; k < 3; ++k) {
        m_ExternalDelta[k] = delta[k];
        m_ExternalSteps[k] = static_cast<float>(delta[k] / cycles);
    }
}

// The call that starts the arc also makes its first step. Cycle time and override enter only
// through StartArc, so the step stays constant until the arc is complete.
int CommandCircular::Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    if (m_FirstCycle) {
        StartArc(cycleMs, overridePercent, *state);
    }
    double const sweep = m_Circle->GetAngle();
    // The step is added for a positive sweep and subtracted for a negative one, clamped at the
    // end: a sweep of -1 with a step of 0.4 runs -0.4, -0.8, -1.
    m_CurrentAngle = sweep > 0.0 ? std::min(m_CurrentAngle + m_AngleStep, sweep)
                                 : std::max(m_CurrentAngle - m_AngleStep, sweep);
    // Within 0.001 rad of the end counts as arrived. A sweep of 0 is complete at once, which keeps
    // the division by sweep below from ever seeing 0.
    bool const complete = sweep > 0.0 ? m_CurrentAngle > sweep - 0.001 : m_CurrentAngle < sweep + 0.001;
    // Orientation and external axes follow the arc in equal steps from where
    // the arc started, so all three arrive together and exactly.
    double const fraction = complete ? 1.0 : m_CurrentAngle / sweep;

    // Each cycle rotates a new copy of the start orientation by the share reached so far, so
    // rounding errors do not add up. A 90 degree turn at fraction 0.25 is rotated by 22.5 degrees.
    DataTypes::Matrix44 pose = m_StartOrientation;
    if (complete) {
        pose = m_TargetOrientation;
    } else {
        pose.RotateAxisAngle(m_RotationAxis, static_cast<float>(m_RotationAngle * fraction));
    }
    // On completion the exact sweep is used, since m_CurrentAngle may still be up to 0.001 rad
    // short of it.
    pose.SetTranslation(m_Circle->CalculatePosition(complete ? sweep : m_CurrentAngle));
    state->tcp = pose;
    for (int k = 0; k < 3; ++k) {
        state->jointSetPoints[6 + k] = static_cast<float>(m_StartExternal[k] + m_ExternalDelta[k] * fraction);
    }
    if (complete) {
        // Makes the next call compute a new circle and new steps from wherever the robot then is.
        m_FirstCycle = true;
        return m_Successor[0];
    }
    return RESULT_BUSY;
}

int CommandCircular::InterpolateLogic(int, float, DataTypes::RobotState* state)
{
    return AbortConditionResult(m_AbortCondition, state);
}

// The helper variable counts as a source as well as the end variable, because moving the helper
// point changes the circle. The user frame is included in both modes.
Command::TargetSources CommandCircular::TargetResolvedFrom() const
{
    TargetSources const frame = FrameSources(m_UserFrame);
    return m_UseVariables ? frame | VariableSources(m_HelperVariable) | VariableSources(m_EndVariable) : frame;
}

std::string CommandCircular::ToString() const { return "Command Circular" + FlowLinksToString(); }

} // namespace Corvane::Programs
