/*
 * Runs a joint motion whose nine target values are numbers from the program or come from a
 * position variable. ReadXML keeps only the variable's name; its value is looked up when a target
 * is needed, so it counts as it stands then. Interpolate moves the caller's state one cycle per
 * call: m_FirstCall makes it fix the target with the joint offsets, and arrival arms that step
 * again. GetTargetPosition hands out the target without those offsets.
 */
#include "programs/CommandJoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "programs/MemoryPosition.h"

namespace Corvane::Programs {

CommandJoint::CommandJoint(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset)
    : Command(JOINT), m_JointOffset(jointOffset), m_CartOffset(cartOffset)
{
    m_Name = "CommandJoint";
}

// Delegates so that name and offsets are set in one place. m_Source stays empty, which Interpolate
// and GetTargetPosition treat as stored numbers because they test only for "variable".
CommandJoint::CommandJoint(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                           std::array<float, 9> const& joints)
    : CommandJoint(jointOffset, cartOffset)
{
    std::copy(joints.begin(), joints.end(), std::begin(m_Target.jointSetPoints));
}

void CommandJoint::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        m_Source = StringUtils::ToLower(QueryString(element, "Source", "numerical"));
        int const nr = QueryInt(element, "Nr", 0);
        // A missing velPercent becomes 0 and so fails the check for a positive velocity below,
        // while acc and smooth may be left out and then take 50 and 20.
        float const velPercent = QueryFloat(element, "velPercent", 0.0f);
        float const acc = QueryFloat(element, "acc", 50.0f);
        float const smooth = QueryFloat(element, "smooth", 20.0f);
        if (!AttributePresent(element, "AbortCondition", "Could not read CommandJoint, incomplete arguments")) {
            return;
        }
        std::string const abortCondition = ReadString(element, "AbortCondition");
        m_VelPercent = velPercent;
        m_Acceleration = acc;
        m_Smooth = smooth;
        m_AbortCondition = abortCondition;
        PrepareCondition(m_AbortCondition);

        if (m_Source == "numerical") {
            QueryJoints(element, m_Target.jointSetPoints);
            m_Valid = true;
        } else if (m_Source == "variable") {
            if (element->Attribute("VariableName") == nullptr) {
                m_Valid = false;
                return;
            }
            m_VariableName = StringUtils::ToLower(ReadString(element, "VariableName"));
            m_Valid = true;
        } else {
            m_Valid = false;
            Log::addError("ERROR: could not read Joint cmd, wrong source type!");
            return;
        }

        // These checks follow the source handling and so cover both sources: a joint attribute
        // that is not a finite number is refused even in a variable motion that would not use it.
        if (!AttributesFinite(element,
                              {"velPercent", "acc", "smooth", "a1", "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"},
                              "Could not read CommandJoint, attribute '%s' is not a number")) {
            return;
        }
        if (!VelocityPositive(velPercent, "Could not read CommandJoint, attribute 'velPercent' must be greater than 0")) {
            return;
        }
        // A joint left out would be driven to 0; a percentage beyond 100
        // would drive the joints beyond their limits.
        if ((m_Source == "numerical" && !CoordinatesPresent(element, RequiredJointAttributes(), "CommandJoint")) ||
            !PercentInRange(velPercent, "velPercent", "CommandJoint") || !PercentInRange(acc, "acc", "CommandJoint") ||
            !SmoothingNotNegative(smooth, "CommandJoint")) {
            return;
        }

        if (!quiet && m_Source == "numerical") {
            float const* j = m_Target.jointSetPoints;
            Log::instance().addInternal(Logging::INFO,
                                        "   Nr. %d: Joint %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf  ExtJoints %.1lf %.1lf "
                                        "%.1lf  with vel %.1lf%%, acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                                        nr, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], m_VelPercent,
                                        m_Acceleration, m_Smooth, m_AbortCondition);
        } else if (!quiet) {
            Log::instance().addInternal(Logging::INFO,
                                        "   Nr. %d: JointbyVar %s with vel %.1lf%%, acc %.1lf%%, smooth %.1lf%%, "
                                        "abortcond %s",
                                        nr, m_VariableName, m_VelPercent, m_Acceleration, m_Smooth, m_AbortCondition);
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Could not read Joint command: %s", std::string(e.what()));
    }
}

// Returns false for a variable source, whose joints are not known before the lookup, and then
// leaves the caller's array untouched.
bool CommandJoint::LiteralJointTarget(std::array<float, 9>& joints) const
{
    if (m_Source != "numerical") {
        return false;
    }
    std::copy(std::begin(m_Target.jointSetPoints), std::end(m_Target.jointSetPoints), joints.begin());
    return true;
}

// Each call measures the remaining way from the state passed in, not from a stored start, so a new
// override takes effect at once. RESULT_BUSY asks for another call; arrival returns the first
// successor.
int CommandJoint::Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        if (m_Source == "variable") {
            MemoryPosition variable;
            GetVariableFromProgramMemory(m_VariableName, &variable);
            m_Target = *state;
            std::copy(std::begin(variable.state.jointSetPoints), std::end(variable.state.jointSetPoints),
                      std::begin(m_Target.jointSetPoints));
        }
        EliminateNonexistentJoints(m_Target.jointSetPoints);
        // The offsets are read once per motion; a change acts on the next one.
        std::array<float, 9> const offsets = m_JointOffset != nullptr ? *m_JointOffset : std::array<float, 9>{};
        // The sum goes into its own array so that m_Target stays free of offsets; added in place,
        // they would pile up each time a numerical command runs again.
        for (int i = 0; i < 9; ++i) {
            m_InterpolationJoints[static_cast<std::size_t>(i)] = m_Target.jointSetPoints[i] + offsets[i];
        }
        m_FirstCall = false;
    }

    m_LastOverride = overridePercent;
    // The step is a time, not a distance: 50 percent velocity, a 10 ms cycle and 100 percent
    // override give 0.5 * 10 / 1000 = 0.005 s.
    m_Step = static_cast<float>(static_cast<double>(m_VelPercent) / 100.0 * cycleMs / 1000.0 * overridePercent /
                                100.0);
    m_MaxRatio = 0.0f;
    for (int i = 0; i < 9; ++i) {
        float const maximum = m_JointMaxVelocity[i];
        // A maximum of 0 cannot be divided by; such a joint takes no part in the timing and is set
        // to its target by the final copy.
        m_Ratio[i] = maximum == 0.0f
                         ? 0.0f
                         : (m_InterpolationJoints[static_cast<std::size_t>(i)] - state->jointSetPoints[i]) / maximum;
        m_MaxRatio = std::max(m_MaxRatio, std::fabs(m_Ratio[i]));
    }
    // Nothing left to move also ends a motion whose step is 0 (velocity or
    // override 0), which would otherwise divide by zero.
    if (m_Step > m_MaxRatio || m_MaxRatio <= 0.0f) {
        // Less than one step is left, so the exact target is set; a full step would overshoot it.
        std::copy(m_InterpolationJoints.begin(), m_InterpolationJoints.end(), std::begin(state->jointSetPoints));
        m_FirstCall = true;
        return m_Successor[0];
    }
    for (int i = 0; i < 9; ++i) {
        // Every joint covers the same share of its remaining way, m_Step / m_MaxRatio, which makes
        // them arrive together. With 10 and 5 degrees left at a maximum of 100 degrees per second,
        // the times are 0.1 and 0.05 s; a step of 0.005 s moves them 0.5 and 0.25 degrees, so both
        // need 20 cycles.
        m_Ratio[i] = m_Ratio[i] / m_MaxRatio * m_Step * m_JointMaxVelocity[i];
        state->jointSetPoints[i] += m_Ratio[i];
    }
    return RESULT_BUSY;
}

int CommandJoint::InterpolateLogic(int, float, DataTypes::RobotState* state)
{
    return AbortConditionResult(m_AbortCondition, state);
}

void CommandJoint::GetTargetPosition(DataTypes::RobotState*, DataTypes::RobotState* target, float& velocity,
                                     float& velPercent, float& acceleration, float& smooth)
{
    if (m_Source == "variable") {
        MemoryPosition variable;
        GetVariableFromProgramMemory(m_VariableName, &variable);
        *target = variable.state;
    } else {
        *target = m_Target;
    }
    EliminateNonexistentJoints(target->jointSetPoints);
    velocity = m_Velocity;
    velPercent = m_VelPercent;
    acceleration = m_Acceleration;
    smooth = m_Smooth;
}

Command::TargetSources CommandJoint::TargetResolvedFrom() const
{
    return m_Source == "variable" ? VariableSources(m_VariableName) : TargetSources{};
}

std::string CommandJoint::ToString() const
{
    float const* j = m_Target.jointSetPoints;
    char text[256];
    // snprintf cuts text that does not fit the buffer and still terminates it.
    std::snprintf(text, sizeof text,
                  "Command Joint %1.1f %1.1f %1.1f %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f - Pre: %d - Succ: %d %d %d",
                  j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], m_Pre, m_Successor[0], m_Successor[1],
                  m_Successor[2]);
    return text;
}

} // namespace Corvane::Programs
