#include "programs/CommandRelative.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/UserFrame.h"
#include "programs/BooleanLogicParserFrontend.h"
#include "robotmaster/UserFramesSingleton.h"

namespace Corvane::Programs {

namespace {

constexpr char const* JOINT_ATTRIBUTES[] = {"a1", "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"};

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

// a / n for a step count n; no count (nothing to move) gives no step.
float PerStep(float amount, float n) { return n > 0.0f ? amount / n : 0.0f; }

} // namespace

CommandRelative::CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                                 std::string const& userFrame)
    : Command(CARTESIAN), m_JointOffset(jointOffset), m_CartOffset(cartOffset), m_UserFrame(userFrame)
{
    m_Name = "CommandRelative";
}

CommandRelative::CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                                 std::array<float, 9> const& joints)
    : CommandRelative(jointOffset, cartOffset, "#base")
{
    m_Type = Command::JOINT;
    m_MoType = JOINT;
    std::copy(joints.begin(), joints.end(), std::begin(m_Relative.jointSetPoints));
}

CommandRelative::CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                                 DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                                 std::array<float, 3> external, RelMoType kind, std::string userFrame)
    : CommandRelative(jointOffset, cartOffset, userFrame)
{
    if (kind == JOINT) {
        throw std::logic_error("called constructor for relative cart motion command but given RelMoType joint");
    }
    m_MoType = kind;
    m_Relative.tcp.SetTranslation(position);
    m_Relative.A = abc.x;
    m_Relative.B = abc.y;
    m_Relative.C = abc.z;
    m_Relative.UpdateMatrixFromABC();
    m_Relative.tcp(3, 3) = 1.0f;
    SetExternalAxes(m_Relative, {external[0], external[1], external[2]});
}

void CommandRelative::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        float const acc = QueryFloat(element, "acc", 50.0f);
        float const smooth = QueryFloat(element, "smooth", 20.0f);
        if (element->Attribute("AbortCondition") == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandRelative, incomplete arguments");
            return;
        }
        m_Acceleration = acc;
        m_Smooth = smooth;
        m_AbortCondition = ReadString(element, "AbortCondition");

        std::string moType;
        if (char const* text = element->Attribute("MoType")) {
            moType = StringUtils::ToLower(text);
        } else {
            Log::addError("Command Relative: Attribute \"MoType\" not found! Cannot read command!");
        }
        m_UserFrame = QueryString(element, "UserFrame", "#base");
        if (m_UserFrame.empty()) {
            m_UserFrame = "#base";
        }

        if (char const* name = FindNonFinite(element, {"acc", "smooth", "velPercent", "vel", "x", "y", "z", "a1",
                                                       "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"})) {
            m_Valid = false;
            Log::instance().addInternal(Logging::ERROR,
                                        "Could not read CommandRelative, attribute '%s' is not a number", name);
            return;
        }

        // A velocity of 0 would make an endless motion and a path of
        // non-numbers; the element is refused instead.
        if (moType == "joint") {
            m_Type = Command::JOINT;
            m_MoType = JOINT;
            for (int i = 0; i < 9; ++i) {
                m_Relative.jointSetPoints[i] = QueryFloat(element, JOINT_ATTRIBUTES[i], 0.0f);
            }
            m_VelPercent = QueryFloat(element, "velPercent", 0.0f);
            if (!(m_VelPercent > 0.0f)) {
                m_Valid = false;
                Log::addError("Could not read CommandRelative, attribute 'velPercent' must be greater than 0");
                return;
            }
            m_Valid = true;
            if (!quiet) {
                float const* j = m_Relative.jointSetPoints;
                Log::instance().addInternal(Logging::INFO,
                                            "   Nr. %d: Relative Joint %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf  ExtJoints "
                                            "%.1lf %.1lf %.1lf  with vel %.1lf%%, acc %.1lf%%, smooth %.1lf%%, "
                                            "abortcond %s",
                                            nr, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], m_VelPercent,
                                            m_Acceleration, m_Smooth, m_AbortCondition);
            }
            return;
        }

        m_Type = CARTESIAN;
        DataTypes::Vector3 const translation{QueryFloat(element, "x", 0.0f), QueryFloat(element, "y", 0.0f),
                                             QueryFloat(element, "z", 0.0f)};
        float const vel = QueryFloat(element, "vel", 0.0f);
        SetExternalAxes(m_Relative, {QueryFloat(element, "e1", 0.0f), QueryFloat(element, "e2", 0.0f),
                                     QueryFloat(element, "e3", 0.0f)});
        m_Relative.tcp.SetTranslation(translation);
        m_Relative.A = 0.0f;
        m_Relative.B = 0.0f;
        m_Relative.C = 0.0f;
        m_Velocity = vel;
        m_MoType = moType == "cartbase" ? CARTBASE : CARTTOOL;
        if (!(vel > 0.0f)) {
            m_Valid = false;
            Log::addError("Could not read CommandRelative, attribute 'vel' must be greater than 0");
            return;
        }
        m_Valid = true;
        if (!quiet) {
            char const* format = m_MoType == CARTBASE ? "   Nr. %d: Relative CartBase %.1lf %.1lf %.1lf with %.1lf "
                                                        "mm/s, acc %.1lf%%, smooth %.1lf%%, abortcond %s"
                                                      : "   Nr. %d: Relative CartTool %.1lf %.1lf %.1lf with %.1lf "
                                                        "mm/s, acc %.1lf%%, smooth %.1lf%%, abortcond %s";
            Log::instance().addInternal(Logging::INFO, format, nr, translation.x, translation.y, translation.z,
                                        m_Velocity, m_Acceleration, m_Smooth, m_AbortCondition);
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read Relative command: %s", std::string(e.what()));
    }
}

DataTypes::Vector3 CommandRelative::TargetTranslation(DataTypes::RobotState const& start) const
{
    DataTypes::Vector3 const relative = m_Relative.tcp.GetTranslation();
    if (m_MoType == CARTBASE) {
        DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame(m_UserFrame);
        DataTypes::Vector3 position;
        DataTypes::Vector3 abc;
        frame.GetPose(start.tcp, position, abc);
        return frame.TransformPointUserToBase(position + relative);
    }
    DataTypes::Matrix44 rotation = start.tcp;
    rotation.SetTranslation(0.0f, 0.0f, 0.0f);
    return start.tcp.GetTranslation() + rotation * relative;
}

void CommandRelative::GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target,
                                        float& velocity, float& velPercent, float& acceleration, float& smooth)
{
    EliminateJointsOf(*this, m_Relative.jointSetPoints);
    DataTypes::RobotState result = *start;
    switch (m_MoType) {
    case JOINT:
        for (int i = 0; i < 9; ++i) {
            result.jointSetPoints[i] += m_Relative.jointSetPoints[i];
        }
        break;
    case CARTBASE:
        result.tcp.SetTranslation(TargetTranslation(*start));
        result.UpdateABC();
        SetExternalAxes(result, ExternalAxes(result) + ExternalAxes(m_Relative));
        break;
    case CARTTOOL: {
        DataTypes::Vector3 const translation = TargetTranslation(*start);
        result.UpdateMatrixFromABC();
        result.tcp.SetTranslation(translation);
        SetExternalAxes(result, ExternalAxes(result) + ExternalAxes(m_Relative));
        break;
    }
    }
    *target = std::move(result);
    velocity = m_Velocity;
    velPercent = m_VelPercent;
    acceleration = m_Acceleration;
    smooth = m_Smooth;
}

int CommandRelative::Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    return m_MoType == JOINT ? InterpolateJoint(cycleMs, overridePercent, state)
                             : InterpolateLinear(cycleMs, overridePercent, state);
}

int CommandRelative::InterpolateJoint(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        EliminateJointsOf(*this, m_Relative.jointSetPoints);
        m_InterpolationTarget = *state;
        for (int i = 0; i < 9; ++i) {
            m_InterpolationTarget.jointSetPoints[i] += m_Relative.jointSetPoints[i];
        }
        m_FirstCall = false;
    }

    m_LastOverride = overridePercent;
    m_Step = static_cast<float>(static_cast<double>(m_VelPercent) / 100.0 * cycleMs / 1000.0 * overridePercent /
                                100.0);
    // The leading joint is the one with the longest time left; it is done
    // when less than 0.1 degree or mm is left to it.
    m_MaxRatio = -1.0f;
    float threshold = 0.001f;
    for (int i = 0; i < 9; ++i) {
        float const maximum = m_JointMaxVelocity[i];
        if (!(std::fabs(maximum) > 0.0f)) {
            m_Ratio[i] = 0.0f;
            continue;
        }
        m_Ratio[i] = (m_InterpolationTarget.jointSetPoints[i] - state->jointSetPoints[i]) / maximum;
        if (std::fabs(m_Ratio[i]) > m_MaxRatio) {
            m_MaxRatio = std::fabs(m_Ratio[i]);
            threshold = 0.1f / std::fabs(maximum);
        }
    }
    if (m_MaxRatio < threshold) {
        std::copy(std::begin(m_InterpolationTarget.jointSetPoints), std::end(m_InterpolationTarget.jointSetPoints),
                  std::begin(state->jointSetPoints));
        m_FirstCall = true;
        return m_Successor[0];
    }
    m_Step = std::min(m_Step, m_MaxRatio);
    for (int i = 0; i < 9; ++i) {
        m_Ratio[i] = m_Ratio[i] / m_MaxRatio * m_Step * m_JointMaxVelocity[i];
        state->jointSetPoints[i] += m_Ratio[i];
    }
    return RESULT_BUSY;
}

int CommandRelative::InterpolateLinear(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        EliminateJointsOf(*this, m_Relative.jointSetPoints);
        DataTypes::Vector3 const translation = TargetTranslation(*state);
        m_InterpolationTarget = *state;
        m_InterpolationTarget.tcp.SetTranslation(translation);
        SetExternalAxes(m_InterpolationTarget, ExternalAxes(*state) + ExternalAxes(m_Relative));
        ComputeLinearSteps(cycleMs, overridePercent, *state);
        m_FirstCall = false;
    } else if (overridePercent != m_LastOverride) {
        ComputeLinearSteps(cycleMs, overridePercent, *state);
    }

    DataTypes::Vector3 const translation = m_InterpolationTarget.tcp.GetTranslation() - state->tcp.GetTranslation();
    float d = translation.Length();
    DataTypes::Vector3 const u = d > 0.1f ? translation / d : DataTypes::Vector3{};
    d = d > 0.1f ? d : 0.0f;
    DataTypes::Vector3 const external = ExternalAxes(m_InterpolationTarget) - ExternalAxes(*state);
    float e = external.Length();
    DataTypes::Vector3 const v = e > 0.1f ? external / e : DataTypes::Vector3{};
    e = e > 0.1f ? e : 0.0f;

    if (d > 0.1f || e > 0.1f) {
        state->tcp.SetTranslation(state->tcp.GetTranslation() + u * std::min(d, m_LinearStep));
        SetExternalAxes(*state, ExternalAxes(*state) + v * std::min(e, m_ExternalStep));
        return RESULT_BUSY;
    }
    state->tcp = m_InterpolationTarget.tcp;
    SetExternalAxes(*state, ExternalAxes(m_InterpolationTarget));
    m_FirstCall = true;
    return m_Successor[0];
}

void CommandRelative::ComputeLinearSteps(int cycleMs, float overridePercent, DataTypes::RobotState const& state)
{
    float const d = (m_InterpolationTarget.tcp.GetTranslation() - state.tcp.GetTranslation()).Length();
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
    float const seconds = static_cast<float>(cycleMs) / 1000.0f;
    float const velocity = std::max(m_Velocity, 0.0f);
    float const linearTime = velocity > 0.0f ? d / velocity : (d > 0.0f ? INFINITY : 0.0f);
    float linearStep = 0.0f;
    float externalStep = 0.0f;
    if (externalTime <= linearTime) {
        linearStep = velocity * seconds;
        externalStep = PerStep(externalDistance, PerStep(d, linearStep));
    } else {
        externalStep = leaderMaximum * seconds;
        linearStep = PerStep(d, PerStep(externalDistance, externalStep));
    }
    m_LinearStep = linearStep * overridePercent / 100.0f;
    m_ExternalStep = externalStep * overridePercent / 100.0f;
    m_LastOverride = overridePercent;
}

int CommandRelative::InterpolateLogic(int, float, DataTypes::RobotState* state)
{
    BooleanLogicParser::BooleanLogicParserFrontend parser;
    parser.SetExpression(m_AbortCondition);
    return parser.GetCurrentResult(m_Memory, state) ? m_Successor[0] : RESULT_BUSY;
}

std::string CommandRelative::ToString() const
{
    DataTypes::RobotState const& t = m_InterpolationTarget;
    float const* j = t.jointSetPoints;
    char text[256];
    if (m_MoType == JOINT) {
        std::snprintf(text, sizeof text,
                      "Command Joint %1.1f %1.1f %1.1f %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f - Pre: %d - Succ: %d "
                      "%d %d",
                      j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], m_Pre, m_Successor[0], m_Successor[1],
                      m_Successor[2]);
    } else {
        DataTypes::Vector3 const p = t.tcp.GetTranslation();
        std::snprintf(text, sizeof text,
                      "Command Relative Pos %1.1f %1.1f %1.1f Ori %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f- Pre: %d - "
                      "Succ: %d %d %d",
                      p.x, p.y, p.z, t.A, t.B, t.C, j[6], j[7], j[8], m_Pre, m_Successor[0], m_Successor[1],
                      m_Successor[2]);
    }
    return text;
}

} // namespace Corvane::Programs
