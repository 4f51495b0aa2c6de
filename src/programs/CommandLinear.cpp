/*
 * Moves the tool centre point in a straight line to a pose given in a user frame, with orientation
 * and external axes arriving alongside. ReadXML stores the target or a variable name;
 * GetTargetPosition resolves frame and variable on each call and yields the pose in the base
 * frame. Interpolate takes that pose on its first call, adds the user offsets and has ComputeSteps
 * split the way into steps per cycle, which it applies to the caller's state until everything has
 * arrived. m_FirstCall separates one run from the next, and the step members, m_RotationAxis and
 * m_RemainingAngle carry a run from call to call.
 */
#include "programs/CommandLinear.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/UserFrame.h"
#include "programs/LinearMotionMath.h"
#include "programs/MemoryPosition.h"

namespace Corvane::Programs {

namespace {

// The rotation part of a pose.
DataTypes::Matrix44 Rotation(DataTypes::Matrix44 pose)
{
    // The pose is a copy, so the caller's matrix keeps its translation.
    pose.SetTranslation(0.0f, 0.0f, 0.0f);
    return pose;
}

} // namespace

CommandLinear::CommandLinear(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                             std::string const& userFrame)
    : Command(CARTESIAN), m_JointOffset(jointOffset), m_CartOffset(cartOffset), m_UserFrame(userFrame)
{
    m_Name = "CommandLinear";
}

// Passes nullptr for both offsets, so Interpolate skips its offset steps and heads for exactly the
// pose given. m_Source keeps its default "numerical", which makes the stored target the one used.
CommandLinear::CommandLinear(std::array<float, 9>*, std::array<float, 6>*, DataTypes::Vector3 const& position,
                             DataTypes::Vector3 const& abc, std::array<float, 3> external,
                             std::string const& userFrame)
    : CommandLinear(nullptr, nullptr, userFrame)
{
    LinearMotionMath::SetPose(m_Target, position, abc, external);
}

void CommandLinear::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        m_UserFrame = QueryUserFrame(element);
        m_Source = StringUtils::ToLower(QueryString(element, "Source", "numerical"));

        int const nr = QueryInt(element, "Nr", 0);
        float const vel = QueryFloat(element, "vel", 0.0f);
        float const acc = QueryFloat(element, "acc", 0.0f);
        float const smooth = QueryFloat(element, "smooth", 0.0f);
        bool const numerical = m_Source == "numerical";
        if (!numerical && m_Source != "variable") {
            m_Valid = false;
            Log::addError("ERROR: could not read CommandLinear, wrong source type!");
            return;
        }
        if (!AttributePresent(element, "AbortCondition", "Could not read CommandLinear, incomplete arguments")) {
            return;
        }
        // Condition and variable name stay in locals until the checks have passed, so a refused
        // element leaves the earlier velocity, condition and target as they were.
        std::string const abortCondition = ReadString(element, "AbortCondition");
        // The variable source needs its name before anything is stored.
        std::string const variableName = numerical ? m_VariableName : ReadString(element, "VariableName");

        if (!AttributesFinite(element, {"vel", "acc", "smooth", "x", "y", "z", "a", "b", "c", "e1", "e2", "e3"},
                              "Could not read CommandLinear, attribute '%s' is not a number")) {
            return;
        }
        if (!VelocityPositive(vel, "Could not read CommandLinear, attribute 'vel' must be greater than 0")) {
            return;
        }
        // A coordinate left out would be taken as 0: a target nobody wrote.
        if (numerical) {
            static constexpr std::array<char const*, 6> POSE{"x", "y", "z", "a", "b", "c"};
            if (!CoordinatesPresent(element, POSE, "CommandLinear") ||
                !CoordinatesPresent(element, RequiredExternalAttributes(), "CommandLinear")) {
                return;
            }
        }
        if (!PercentInRange(acc, "acc", "CommandLinear") || !SmoothingNotNegative(smooth, "CommandLinear")) {
            return;
        }

        m_Velocity = vel;
        m_Acceleration = acc;
        m_Smooth = smooth;
        m_AbortCondition = abortCondition;
        PrepareCondition(m_AbortCondition);
        if (numerical) {
            float const x = QueryFloat(element, "x", 0.0f);
            float const y = QueryFloat(element, "y", 0.0f);
            float const z = QueryFloat(element, "z", 0.0f);
            m_Target.tcp.SetTranslation(x, y, z);
            m_Target.A = QueryFloat(element, "a", 0.0f);
            m_Target.B = QueryFloat(element, "b", 0.0f);
            m_Target.C = QueryFloat(element, "c", 0.0f);
            m_Target.tcp.SetRotationABCDeg(m_Target.A, m_Target.B, m_Target.C);
            // A homogeneous pose needs 1 in its last corner, or multiplying and inverting it would
            // give wrong results.
            m_Target.tcp(3, 3) = 1.0f;
            LinearMotionMath::SetExternalAxes(m_Target, {QueryFloat(element, "e1", 0.0f), QueryFloat(element, "e2", 0.0f),
                                                       QueryFloat(element, "e3", 0.0f)});
            m_Valid = true;
            if (!quiet) {
                float const* e = m_Target.jointSetPoints + 6;
                Log::instance().addInternal(Logging::INFO,
                                            "   Nr. %d: Linear %.1lf %.1lf %.1lf -- %.1lf %.1lf %.1lf  Ext %.1lf %.1lf "
                                            "%.1lf   with %.1lf mm/s acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                                            nr, x, y, z, m_Target.A, m_Target.B, m_Target.C, e[0], e[1], e[2],
                                            m_Velocity, m_Acceleration, m_Smooth, m_AbortCondition);
            }
        } else {
            m_VariableName = StringUtils::ToLower(variableName);
            m_Valid = true;
            if (!quiet) {
                Log::instance().addInternal(Logging::INFO,
                                            "   Nr. %d: Linear by Variable %s  with %.1lf mm/s acc %.1lf%%, smooth "
                                            "%.1lf%%, abortcond %s",
                                            nr, m_VariableName, m_Velocity, m_Acceleration, m_Smooth,
                                            m_AbortCondition);
            }
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Could not read Linear command: %s", std::string(e.what()));
    }
}

void CommandLinear::GetTargetPosition(DataTypes::RobotState*, DataTypes::RobotState* target, float& velocity,
                                      float& velPercent, float& acceleration, float& smooth)
{
    // The frame is looked up first, so an unknown name throws before *target is changed.
    DataTypes::UserFrame const frame = FindUserFrame(m_UserFrame);
    DataTypes::Vector3 position;
    DataTypes::Vector3 abc;
    if (m_Source == "variable") {
        MemoryPosition variable;
        GetVariableFromProgramMemory(m_VariableName, &variable);
        // The matrix is rebuilt from the variable's A, B and C before the frame is applied, so
        // these angles decide the orientation, not the rotation the stored matrix happens to hold.
        variable.state.UpdateMatrixFromABC();
        frame.GetInversePose(variable.state.tcp, position, abc);
        *target = variable.state;
    } else {
        frame.GetInversePose(m_Target.tcp, position, abc);
        // Only the external axes and, below, the pose are filled in here; the variable branch
        // replaces the caller's whole state.
        LinearMotionMath::SetExternalAxes(*target, LinearMotionMath::ExternalAxes(m_Target));
    }
    target->tcp.SetRotationABCDeg(abc.x, abc.y, abc.z);
    target->tcp.SetTranslation(position);
    target->A = abc.x;
    target->B = abc.y;
    target->C = abc.z;
    target->UpdateABC();
    EliminateNonexistentJoints(target->jointSetPoints);
    velocity = m_Velocity;
    velPercent = m_VelPercent;
    acceleration = m_Acceleration;
    smooth = m_Smooth;
}

// Advances the caller's state by one cycle and returns RESULT_BUSY until translation, external
// axes and rotation are done. The step sizes are kept between calls and worked out again only for
// a new override, so cycleMs must stay the same during a motion.
int CommandLinear::Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        float velocity = 0.0f;
        float velPercent = 0.0f;
        float acceleration = 0.0f;
        float smooth = 0.0f;
        GetTargetPosition(state, &m_InterpolationTarget, velocity, velPercent, acceleration, smooth);
        EliminateNonexistentJoints(m_InterpolationTarget.jointSetPoints);
        // The offsets are read once per motion; a change acts on the next one.
        if (m_CartOffset != nullptr) {
            std::array<float, 6> const offset = *m_CartOffset;
            // The offset is added after GetTargetPosition has converted the pose, so it acts along
            // the axes of the base frame, not those of the user frame.
            m_InterpolationTarget.tcp.SetTranslation(m_InterpolationTarget.tcp.GetTranslation() +
                                                     DataTypes::Vector3{offset[0], offset[1], offset[2]});
            m_InterpolationTarget.A += offset[3];
            m_InterpolationTarget.B += offset[4];
            m_InterpolationTarget.C += offset[5];
            // ComputeSteps takes the turn from the matrix, so without this the angle offsets would
            // have no effect on the rotation.
            m_InterpolationTarget.UpdateMatrixFromABC();
        }
        if (m_JointOffset != nullptr) {
            std::array<float, 9> const offset = *m_JointOffset;
            // Indices 0 to 5 are left out because the pose governs the robot joints in this
            // motion; only the external axes have joint targets of their own.
            for (int i = 6; i < 9; ++i) {
                m_InterpolationTarget.jointSetPoints[i] += offset[i];
            }
        }
        ComputeSteps(cycleMs, overridePercent, *state);
        m_FirstCall = false;
    } else if (overridePercent != m_LastOverride) {
        // The distance and the remaining angle are measured again from where the motion is now, so
        // a changed override neither repeats nor loses part of the way.
        ComputeSteps(cycleMs, overridePercent, *state);
    }

    // The turn follows the translation, which it leaves where it is.
    if (LinearMotionMath::Step(*state, m_InterpolationTarget, m_LinearStep, m_ExternalStep) ||
        m_RemainingAngle > 0.05f) {
        // Step stands first in the condition and so runs on every call, even when only rotation is
        // left. The minimum keeps the last turn from going past the target. An angle of 0.05
        // degrees or less no longer holds up the end of the motion.
        float const angle = std::min(m_RemainingAngle, m_RotationStep);
        state->tcp.RotateAxisAngle(m_RotationAxis, angle);
        m_RemainingAngle -= angle;
        return RESULT_BUSY;
    }
    LinearMotionMath::Arrive(*state, m_InterpolationTarget);
    m_FirstCall = true;
    return m_Successor[0];
}

// The part that takes longest sets the number of cycles n, and the ways of the others are divided
// by it. For example, 100 mm at 50 mm/s take 2 s and 30 degrees at 30 degrees per second take 1 s:
// with 10 ms cycles the linear step is 0.5 mm, n is 200 and the rotation step is 0.15 degrees. An
// override of 50 percent halves them to 0.25 mm and 0.075 degrees.
void CommandLinear::ComputeSteps(int cycleMs, float overridePercent, DataTypes::RobotState const& state)
{
    // The inverse of the present rotation times the target rotation is the turn as seen from the
    // tool. Its axis is therefore in tool coordinates and stays valid while the tool turns about
    // it, so Interpolate only has to count the angle down.
    DataTypes::Matrix44 const turn = Rotation(state.tcp).Inverse() * Rotation(m_InterpolationTarget.tcp);
    turn.GetAxisAngle(&m_RotationAxis, &m_RemainingAngle);
    float const angle = m_RemainingAngle;
    float const d = (m_InterpolationTarget.tcp.GetTranslation() - state.tcp.GetTranslation()).Length();

    // The external axis that needs the longest time at its maximum leads them.
    LinearMotionMath::Leader const leader =
        LinearMotionMath::LeadingExternalAxis(state, m_InterpolationTarget, m_JointMaxVelocity);
    float const linearTime = LinearMotionMath::TimeFor(d, m_Velocity);
    float const rotationTime = LinearMotionMath::TimeFor(angle, m_OriVelocity);
    float const seconds = static_cast<float>(cycleMs) / 1000.0f;

    float linearStep = 0.0f;
    float rotationStep = 0.0f;
    float externalStep = 0.0f;
    if (linearTime >= rotationTime && linearTime >= leader.time) {
        // The clamp turns a negative velocity into a step of 0 instead of a motion away from the
        // target.
        linearStep = std::max(m_Velocity, 0.0f) * seconds;
        float const n = LinearMotionMath::PerStep(d, linearStep);
        rotationStep = LinearMotionMath::PerStep(angle, n);
        externalStep = LinearMotionMath::PerStep(leader.distance, n);
    } else if (rotationTime >= leader.time) {
        rotationStep = std::max(m_OriVelocity, 0.0f) * seconds;
        float const n = LinearMotionMath::PerStep(angle, rotationStep);
        linearStep = LinearMotionMath::PerStep(d, n);
        externalStep = LinearMotionMath::PerStep(leader.distance, n);
    } else {
        externalStep = leader.maximum * seconds;
        float const n = LinearMotionMath::PerStep(leader.distance, externalStep);
        rotationStep = LinearMotionMath::PerStep(angle, n);
        linearStep = LinearMotionMath::PerStep(d, n);
    }
    // The override scales all three steps alike and comes last, so the parts still arrive together
    // at a reduced speed.
    m_LinearStep = linearStep * overridePercent / 100.0f;
    m_RotationStep = rotationStep * overridePercent / 100.0f;
    m_ExternalStep = externalStep * overridePercent / 100.0f;
    m_LastOverride = overridePercent;
}

int CommandLinear::InterpolateLogic(int, float, DataTypes::RobotState* state)
{
    return AbortConditionResult(m_AbortCondition, state);
}

Command::TargetSources CommandLinear::TargetResolvedFrom() const
{
    // The frame counts for a numerical target too, because its numbers are only meaningful in that
    // frame.
    TargetSources const frame = FrameSources(m_UserFrame);
    return m_Source == "variable" ? frame | VariableSources(m_VariableName) : frame;
}

std::string CommandLinear::ToString() const
{
    DataTypes::Vector3 const p = m_Target.tcp.GetTranslation();
    float const* e = m_Target.jointSetPoints + 6;
    char text[256];
    // Prints the stored pose as given in the user frame; a variable is not looked up for it.
    std::snprintf(text, sizeof text,
                  "Command Linear Pos %1.1f %1.1f %1.1f Ori %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f - Pre: %d - Succ: "
                  "%d %d %d",
                  p.x, p.y, p.z, m_Target.A, m_Target.B, m_Target.C, e[0], e[1], e[2], m_Pre, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Corvane::Programs
