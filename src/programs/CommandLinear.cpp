#include "programs/CommandLinear.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/UserFrame.h"
#include "programs/BooleanLogicParserFrontend.h"
#include "programs/MemoryPosition.h"
#include "robotmaster/UserFramesSingleton.h"

namespace Corvane::Programs {

namespace {

// The first of the attributes whose value reads as a number that is not
// finite ("nan", "inf"); null when there is none.
char const* FindNonFinite(tinyxml2::XMLElement const* element, std::initializer_list<char const*> names)
{
    for (char const* name : names) {
        float value = 0.0f;
        if (element->QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS && !std::isfinite(value)) {
            return name;
        }
    }
    return nullptr;
}

void EliminateJointsOf(Command const& command, float (&joints)[9])
{
    std::array<float, 9> values;
    std::copy(std::begin(joints), std::end(joints), values.begin());
    command.EliminateNonexistentJoints(values);
    std::copy(values.begin(), values.end(), std::begin(joints));
}

DataTypes::Vector3 ExternalAxes(DataTypes::RobotState const& state)
{
    return {state.jointSetPoints[6], state.jointSetPoints[7], state.jointSetPoints[8]};
}

void SetExternalAxes(DataTypes::RobotState& state, DataTypes::Vector3 const& values)
{
    state.jointSetPoints[6] = values.x;
    state.jointSetPoints[7] = values.y;
    state.jointSetPoints[8] = values.z;
}

// The rotation part of a pose.
DataTypes::Matrix44 Rotation(DataTypes::Matrix44 pose)
{
    pose.SetTranslation(0.0f, 0.0f, 0.0f);
    return pose;
}

// a / n for a step count n; no count (nothing to move) gives no step.
float PerStep(float amount, float n) { return n > 0.0f ? amount / n : 0.0f; }

// Time for a distance at a speed; without speed a distance takes forever.
float TimeFor(float distance, float speed)
{
    if (speed > 0.0f) {
        return distance / speed;
    }
    return distance > 0.0f ? INFINITY : 0.0f;
}

} // namespace

CommandLinear::CommandLinear(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                             std::string const& userFrame)
    : Command(CARTESIAN), m_JointOffset(jointOffset), m_CartOffset(cartOffset), m_UserFrame(userFrame)
{
    m_Name = "CommandLinear";
}

CommandLinear::CommandLinear(std::array<float, 9>*, std::array<float, 6>*, DataTypes::Vector3 const& position,
                             DataTypes::Vector3 const& abc, std::array<float, 3> external,
                             std::string const& userFrame)
    : CommandLinear(nullptr, nullptr, userFrame)
{
    m_Target.tcp.SetTranslation(position);
    m_Target.A = abc.x;
    m_Target.B = abc.y;
    m_Target.C = abc.z;
    m_Target.UpdateMatrixFromABC();
    m_Target.tcp(3, 3) = 1.0f;
    SetExternalAxes(m_Target, {external[0], external[1], external[2]});
}

void CommandLinear::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        m_UserFrame = QueryString(element, "UserFrame", "#base");
        if (m_UserFrame.empty()) {
            m_UserFrame = "#base";
        }
        m_Source = "numerical";
        if (char const* source = element->Attribute("Source")) {
            m_Source = StringUtils::ToLower(source);
        }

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
        if (element->Attribute("AbortCondition") == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandLinear, incomplete arguments");
            return;
        }
        std::string const abortCondition = ReadString(element, "AbortCondition");
        // The variable source needs its name before anything is stored.
        std::string const variableName = numerical ? m_VariableName : ReadString(element, "VariableName");

        // A velocity of 0 would make an endless motion and a path of
        // non-numbers; the element is refused instead.
        if (char const* name = FindNonFinite(element, {"vel", "acc", "smooth", "x", "y", "z", "a", "b", "c", "e1",
                                                       "e2", "e3"})) {
            m_Valid = false;
            Log::instance().addInternal(Logging::ERROR, "Could not read CommandLinear, attribute '%s' is not a number",
                                        name);
            return;
        }
        if (!(vel > 0.0f)) {
            m_Valid = false;
            Log::addError("Could not read CommandLinear, attribute 'vel' must be greater than 0");
            return;
        }

        m_Velocity = vel;
        m_Acceleration = acc;
        m_Smooth = smooth;
        m_AbortCondition = abortCondition;
        if (numerical) {
            float const x = QueryFloat(element, "x", 0.0f);
            float const y = QueryFloat(element, "y", 0.0f);
            float const z = QueryFloat(element, "z", 0.0f);
            m_Target.tcp.SetTranslation(x, y, z);
            m_Target.A = QueryFloat(element, "a", 0.0f);
            m_Target.B = QueryFloat(element, "b", 0.0f);
            m_Target.C = QueryFloat(element, "c", 0.0f);
            m_Target.tcp.SetRotationABCDeg(m_Target.A, m_Target.B, m_Target.C);
            m_Target.tcp(3, 3) = 1.0f;
            SetExternalAxes(m_Target, {QueryFloat(element, "e1", 0.0f), QueryFloat(element, "e2", 0.0f),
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
    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame(m_UserFrame);
    DataTypes::Vector3 position;
    DataTypes::Vector3 abc;
    if (m_Source == "variable") {
        MemoryPosition variable;
        GetVariableFromProgramMemory(m_VariableName, &variable);
        variable.state.UpdateMatrixFromABC();
        frame.GetInversePose(variable.state.tcp, position, abc);
        *target = variable.state;
    } else {
        frame.GetInversePose(m_Target.tcp, position, abc);
        SetExternalAxes(*target, ExternalAxes(m_Target));
    }
    target->tcp.SetRotationABCDeg(abc.x, abc.y, abc.z);
    target->tcp.SetTranslation(position);
    target->A = abc.x;
    target->B = abc.y;
    target->C = abc.z;
    target->UpdateABC();
    EliminateJointsOf(*this, target->jointSetPoints);
    velocity = m_Velocity;
    velPercent = m_VelPercent;
    acceleration = m_Acceleration;
    smooth = m_Smooth;
}

int CommandLinear::Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        float velocity = 0.0f;
        float velPercent = 0.0f;
        float acceleration = 0.0f;
        float smooth = 0.0f;
        GetTargetPosition(state, &m_InterpolationTarget, velocity, velPercent, acceleration, smooth);
        EliminateJointsOf(*this, m_InterpolationTarget.jointSetPoints);
        // The offsets are read once per motion; a change acts on the next one.
        if (m_CartOffset != nullptr) {
            std::array<float, 6> const offset = *m_CartOffset;
            m_InterpolationTarget.tcp.SetTranslation(m_InterpolationTarget.tcp.GetTranslation() +
                                                     DataTypes::Vector3{offset[0], offset[1], offset[2]});
            m_InterpolationTarget.A += offset[3];
            m_InterpolationTarget.B += offset[4];
            m_InterpolationTarget.C += offset[5];
            m_InterpolationTarget.UpdateMatrixFromABC();
        }
        if (m_JointOffset != nullptr) {
            std::array<float, 9> const offset = *m_JointOffset;
            for (int i = 6; i < 9; ++i) {
                m_InterpolationTarget.jointSetPoints[i] += offset[i];
            }
        }
        ComputeSteps(cycleMs, overridePercent, *state);
        m_FirstCall = false;
    } else if (overridePercent != m_LastOverride) {
        ComputeSteps(cycleMs, overridePercent, *state);
    }

    DataTypes::Vector3 const translation = m_InterpolationTarget.tcp.GetTranslation() - state->tcp.GetTranslation();
    float d = translation.Length();
    DataTypes::Vector3 const u = d > 0.1f ? translation / d : DataTypes::Vector3{};
    d = d > 0.1f ? d : 0.0f;
    DataTypes::Vector3 const external = ExternalAxes(m_InterpolationTarget) - ExternalAxes(*state);
    float e = external.Length();
    DataTypes::Vector3 const v = e > 0.1f ? external / e : DataTypes::Vector3{};
    e = e > 0.1f ? e : 0.0f;

    if (d > 0.1f || m_RemainingAngle > 0.05f || e > 0.1f) {
        state->tcp.SetTranslation(state->tcp.GetTranslation() + u * std::min(d, m_LinearStep));
        float const angle = std::min(m_RemainingAngle, m_RotationStep);
        state->tcp.RotateAxisAngle(m_RotationAxis, angle);
        m_RemainingAngle -= angle;
        SetExternalAxes(*state, ExternalAxes(*state) + v * std::min(e, m_ExternalStep));
        return RESULT_BUSY;
    }
    state->tcp = m_InterpolationTarget.tcp;
    SetExternalAxes(*state, ExternalAxes(m_InterpolationTarget));
    m_FirstCall = true;
    return m_Successor[0];
}

void CommandLinear::ComputeSteps(int cycleMs, float overridePercent, DataTypes::RobotState const& state)
{
    DataTypes::Matrix44 const turn = Rotation(state.tcp).Inverse() * Rotation(m_InterpolationTarget.tcp);
    turn.GetAxisAngle(&m_RotationAxis, &m_RemainingAngle);
    float const angle = m_RemainingAngle;
    float const d = (m_InterpolationTarget.tcp.GetTranslation() - state.tcp.GetTranslation()).Length();

    // The external axis that needs the longest time at its maximum leads them.
    float externalTime = 0.0f;
    float externalDistance = 0.0f;
    float leaderMaximum = 0.0f;
    for (int i = 6; i < 9; ++i) {
        float const maximum = std::fabs(m_JointMaxVelocity[i]);
        if (maximum == 0.0f) {
            continue;
        }
        float const distance = std::fabs(m_InterpolationTarget.jointSetPoints[i] - state.jointSetPoints[i]);
        if (distance / maximum > externalTime) {
            externalTime = distance / maximum;
            externalDistance = distance;
            leaderMaximum = maximum;
        }
    }
    float const linearTime = TimeFor(d, m_Velocity);
    float const rotationTime = TimeFor(angle, m_OriVelocity);
    float const seconds = static_cast<float>(cycleMs) / 1000.0f;

    float linearStep = 0.0f;
    float rotationStep = 0.0f;
    float externalStep = 0.0f;
    if (linearTime >= rotationTime && linearTime >= externalTime) {
        linearStep = std::max(m_Velocity, 0.0f) * seconds;
        float const n = PerStep(d, linearStep);
        rotationStep = PerStep(angle, n);
        externalStep = PerStep(externalDistance, n);
    } else if (rotationTime >= externalTime) {
        rotationStep = std::max(m_OriVelocity, 0.0f) * seconds;
        float const n = PerStep(angle, rotationStep);
        linearStep = PerStep(d, n);
        externalStep = PerStep(externalDistance, n);
    } else {
        externalStep = leaderMaximum * seconds;
        float const n = PerStep(externalDistance, externalStep);
        rotationStep = PerStep(angle, n);
        linearStep = PerStep(d, n);
    }
    m_LinearStep = linearStep * overridePercent / 100.0f;
    m_RotationStep = rotationStep * overridePercent / 100.0f;
    m_ExternalStep = externalStep * overridePercent / 100.0f;
    m_LastOverride = overridePercent;
}

int CommandLinear::InterpolateLogic(int, float, DataTypes::RobotState* state)
{
    BooleanLogicParser::BooleanLogicParserFrontend parser;
    parser.SetExpression(m_AbortCondition);
    return parser.GetCurrentResult(m_Memory, state) ? m_Successor[0] : RESULT_BUSY;
}

std::string CommandLinear::ToString() const
{
    DataTypes::Vector3 const p = m_Target.tcp.GetTranslation();
    float const* e = m_Target.jointSetPoints + 6;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Command Linear Pos %1.1f %1.1f %1.1f Ori %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f - Pre: %d - Succ: "
                  "%d %d %d",
                  p.x, p.y, p.z, m_Target.A, m_Target.B, m_Target.C, e[0], e[1], e[2], m_Pre, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Corvane::Programs
