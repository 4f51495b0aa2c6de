/*
 * Moves the robot by a stored offset from wherever it stands when the motion begins. A constructor
 * or ReadXML fills m_Relative. The first step of either interpolation turns that offset into the
 * absolute m_InterpolationTarget, and later steps only close the distance from the caller's state
 * to that target. m_FirstCall marks this boundary and is set again on completion, so the next run
 * starts from its own new position. GetTargetPosition works out a target from the same offset
 * without running the motion, sharing TargetTranslation with the linear steps.
 */
#include "programs/CommandRelative.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/UserFrame.h"
#include "programs/LinearMotionMath.h"

namespace Corvane::Programs {

namespace {

// Moves the external axes of the state by those of the relative motion.
void AddExternalDeltas(DataTypes::RobotState& state, DataTypes::RobotState const& relative)
{
    LinearMotionMath::SetExternalAxes(state,
                                    LinearMotionMath::ExternalAxes(state) + LinearMotionMath::ExternalAxes(relative));
}

} // namespace

// The other two constructors delegate here and then overwrite what differs, so this one leaves
// m_MoType at its CARTBASE default to match the CARTESIAN command type.
CommandRelative::CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                                 std::string const& userFrame)
    : Command(CARTESIAN), m_JointOffset(jointOffset), m_CartOffset(cartOffset), m_UserFrame(userFrame)
{
    m_Name = "CommandRelative";
}

// The frame name passed on has no effect on a joint motion, because m_UserFrame is looked up for
// CARTBASE alone.
CommandRelative::CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                                 std::array<float, 9> const& joints)
    : CommandRelative(jointOffset, cartOffset, "#base")
{
    // Two enumerations have a JOINT: the qualified one is the command type of the base class, the
    // plain one on the next line is this class's RelMoType. Both must be set together, as
    // Interpolate goes by m_MoType and not by m_Type.
    m_Type = Command::JOINT;
    m_MoType = JOINT;
    std::copy(joints.begin(), joints.end(), std::begin(m_Relative.jointSetPoints));
}

CommandRelative::CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                                 DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                                 std::array<float, 3> external, RelMoType kind, std::string userFrame)
    : CommandRelative(jointOffset, cartOffset, userFrame)
{
    // m_Type stays CARTESIAN from the delegated constructor, so accepting JOINT here would leave
    // the command type and the kind of motion contradicting each other.
    if (kind == JOINT) {
        throw std::logic_error("called constructor for relative cart motion command but given RelMoType joint");
    }
    m_MoType = kind;
    LinearMotionMath::SetPose(m_Relative, position, abc, external);
}

// Reads the attributes common to both kinds first, then branches on the kind. m_Valid becomes true
// only at the end of a branch, after its velocity check, while the members are filled along the
// way; their contents mean nothing unless m_Valid is set.
void CommandRelative::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        float const acc = QueryFloat(element, "acc", 50.0f);
        float const smooth = QueryFloat(element, "smooth", 20.0f);
        if (!AttributePresent(element, "AbortCondition", "Could not read CommandRelative, incomplete arguments")) {
            return;
        }
        m_Acceleration = acc;
        m_Smooth = smooth;
        m_AbortCondition = ReadString(element, "AbortCondition");
        PrepareCondition(m_AbortCondition);

        std::string moType;
        if (char const* text = element->Attribute("MoType")) {
            moType = StringUtils::ToLower(text);
        } else {
            Log::addError("Command Relative: Attribute \"MoType\" not found! Cannot read command!");
        }
        m_UserFrame = QueryUserFrame(element);

        // The list spans the attributes of both kinds, so a joint element is also turned down for
        // a non-finite "x" that its own branch would never read.
        if (!AttributesFinite(element,
                              {"acc", "smooth", "velPercent", "vel", "x", "y", "z", "a1", "a2", "a3", "a4", "a5", "a6",
                               "e1", "e2", "e3"},
                              "Could not read CommandRelative, attribute '%s' is not a number")) {
            return;
        }
        if (!PercentInRange(acc, "acc", "CommandRelative") || !SmoothingNotNegative(smooth, "CommandRelative")) {
            return;
        }

        // The text was lowered above, so "Joint" and "JOINT" select this branch as well.
        if (moType == "joint") {
            m_Type = Command::JOINT;
            m_MoType = JOINT;
            QueryJoints(element, m_Relative.jointSetPoints);
            // The default of 0 makes a missing attribute fail the positive check that follows, so
            // no separate test for its presence is needed.
            m_VelPercent = QueryFloat(element, "velPercent", 0.0f);
            if (!VelocityPositive(m_VelPercent,
                                  "Could not read CommandRelative, attribute 'velPercent' must be greater than 0")) {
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

        // Set explicitly because an object that was a joint motion before may be read again as a
        // Cartesian one.
        m_Type = CARTESIAN;
        DataTypes::Vector3 const translation{QueryFloat(element, "x", 0.0f), QueryFloat(element, "y", 0.0f),
                                             QueryFloat(element, "z", 0.0f)};
        float const vel = QueryFloat(element, "vel", 0.0f);
        LinearMotionMath::SetExternalAxes(m_Relative, {QueryFloat(element, "e1", 0.0f), QueryFloat(element, "e2", 0.0f),
                                                     QueryFloat(element, "e3", 0.0f)});
        m_Relative.tcp.SetTranslation(translation);
        m_Relative.A = 0.0f;
        m_Relative.B = 0.0f;
        m_Relative.C = 0.0f;
        m_Velocity = vel;
        m_MoType = moType == "cartbase" ? CARTBASE : CARTTOOL;
        if (!VelocityPositive(vel, "Could not read CommandRelative, attribute 'vel' must be greater than 0")) {
            return;
        }
        m_Valid = true;
        if (!quiet) {
            // Both formats are fed by the same argument list below, so a placeholder added to one
            // must be added to the other at the same place.
            char const* format = m_MoType == CARTBASE ? "   Nr. %d: Relative CartBase %.1lf %.1lf %.1lf with %.1lf "
                                                        "mm/s, acc %.1lf%%, smooth %.1lf%%, abortcond %s"
                                                      : "   Nr. %d: Relative CartTool %.1lf %.1lf %.1lf with %.1lf "
                                                        "mm/s, acc %.1lf%%, smooth %.1lf%%, abortcond %s";
            Log::instance().addInternal(Logging::INFO, format, nr, translation.x, translation.y, translation.z,
                                        m_Velocity, m_Acceleration, m_Smooth, m_AbortCondition);
        }
    } catch (std::exception const& e) {
        // An exception from any of the reads above ends here, so a faulty element costs this one
        // command and does not stop the caller.
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read Relative command: %s", std::string(e.what()));
    }
}

// For CARTBASE the start is expressed in the user frame, shifted there and transformed back to
// base. With a frame turned 90 degrees about the base Z axis, an offset of (10, 0, 0) moves the
// tool by (0, 10, 0) in base coordinates. For CARTTOOL the offset is turned by the start
// orientation: a tool at (100, 0, 200) turned 180 degrees about X goes with (0, 0, 5) to (100, 0,
// 195).
DataTypes::Vector3 CommandRelative::TargetTranslation(DataTypes::RobotState const& start) const
{
    DataTypes::Vector3 const relative = m_Relative.tcp.GetTranslation();
    if (m_MoType == CARTBASE) {
        DataTypes::UserFrame const frame = FindUserFrame(m_UserFrame);
        DataTypes::Vector3 position;
        // Filled only because GetPose delivers the angles along with the position; a translation
        // does not need them.
        DataTypes::Vector3 abc;
        frame.GetPose(start.tcp, position, abc);
        return frame.TransformPointUserToBase(position + relative);
    }
    DataTypes::Matrix44 rotation = start.tcp;
    // Clearing the translation leaves the pure rotation, so the product is just the turned offset
    // and the start position enters the sum once.
    rotation.SetTranslation(0.0f, 0.0f, 0.0f);
    return start.tcp.GetTranslation() + rotation * relative;
}

// The result is built in a local copy and assigned at the end. `start` and `target` may therefore
// be the same object, and an unknown user frame, which throws, leaves the target as it was.
void CommandRelative::GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target,
                                        float& velocity, float& velPercent, float& acceleration, float& smooth)
{
    EliminateNonexistentJoints(m_Relative.jointSetPoints);
    DataTypes::RobotState result = *start;
    switch (m_MoType) {
    case JOINT:
        // Only the set-points move in this case; the pose in the result is still the one copied
        // from the start.
        for (int i = 0; i < 9; ++i) {
            result.jointSetPoints[i] += m_Relative.jointSetPoints[i];
        }
        break;
    case CARTBASE:
        result.tcp.SetTranslation(TargetTranslation(*start));
        // Here the angles are refreshed from the matrix; the tool case below goes the other way
        // and rebuilds the matrix from the angles.
        result.UpdateABC();
        AddExternalDeltas(result, m_Relative);
        break;
    case CARTTOOL: {
        // Taken from the untouched start, so the offset is turned by the start's own matrix and
        // not by the one rebuilt on the next line.
        DataTypes::Vector3 const translation = TargetTranslation(*start);
        result.UpdateMatrixFromABC();
        result.tcp.SetTranslation(translation);
        AddExternalDeltas(result, m_Relative);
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

// Works in seconds of travel at full speed. m_Ratio holds each joint's remaining time, the longest
// is the lead, and the others are scaled to it so that all finish together. With 50 % velocity, 20
// ms cycles and full override, m_Step is 0.01 s. A joint with 30 degrees left at 60 per second
// needs 0.5 s, one with 10 left at 100 needs 0.1 s. They move 0.6 and 0.2 degrees in this cycle,
// so both take 50 cycles.
int CommandRelative::InterpolateJoint(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        EliminateNonexistentJoints(m_Relative.jointSetPoints);
        // Fixed once, since the state passed to later calls has already moved and adding the
        // deltas to it again would push the target ahead endlessly.
        m_InterpolationTarget = *state;
        for (int i = 0; i < 9; ++i) {
            m_InterpolationTarget.jointSetPoints[i] += m_Relative.jointSetPoints[i];
        }
        m_FirstCall = false;
    }

    m_LastOverride = overridePercent;
    // Recomputed on each call, so a new override acts in the same cycle. The first operand is a
    // double, which keeps the division of the integer cycle time from truncating.
    m_Step = static_cast<float>(static_cast<double>(m_VelPercent) / 100.0 * cycleMs / 1000.0 * overridePercent /
                                100.0);
    // The leading joint is the one with the longest time left; it is done
    // when less than 0.1 degree or mm is left to it.
    m_MaxRatio = -1.0f;
    float threshold = 0.001f;
    for (int i = 0; i < 9; ++i) {
        float const maximum = m_JointMaxVelocity[i];
        // A joint without a maximum velocity would cause a division by zero. The negated
        // comparison also catches NaN, which a test for equality with zero would let through.
        if (!(std::fabs(maximum) > 0.0f)) {
            m_Ratio[i] = 0.0f;
            continue;
        }
        m_Ratio[i] = (m_InterpolationTarget.jointSetPoints[i] - state->jointSetPoints[i]) / maximum;
        if (std::fabs(m_Ratio[i]) > m_MaxRatio) {
            m_MaxRatio = std::fabs(m_Ratio[i]);
            // Converts the 0.1 into the unit of the ratios: for a joint with a maximum of 50 per
            // second the threshold is 0.002 s.
            threshold = 0.1f / std::fabs(maximum);
        }
    }
    // If no joint has a maximum velocity, m_MaxRatio is still -1 and the motion ends at once.
    // Otherwise the copy closes the last small gap, so rounding from the many steps does not
    // remain in the end position.
    if (m_MaxRatio < threshold) {
        std::copy(std::begin(m_InterpolationTarget.jointSetPoints), std::end(m_InterpolationTarget.jointSetPoints),
                  std::begin(state->jointSetPoints));
        m_FirstCall = true;
        return m_Successor[0];
    }
    // Keeps the last step from overshooting: with 0.004 s left and a step of 0.01 s, the step
    // shrinks to 0.004 s and the joints land on the target.
    m_Step = std::min(m_Step, m_MaxRatio);
    for (int i = 0; i < 9; ++i) {
        // From here m_Ratio holds the position change of this cycle instead of a time. The sign
        // survives from the signed difference, and m_MaxRatio is positive because the threshold
        // test has passed.
        m_Ratio[i] = m_Ratio[i] / m_MaxRatio * m_Step * m_JointMaxVelocity[i];
        state->jointSetPoints[i] += m_Ratio[i];
    }
    return RESULT_BUSY;
}

// The step sizes are computed on the first call and again only when the override changes, so
// cycleMs is taken to stay the same during a motion. The target keeps the orientation of the state
// it is copied from.
int CommandRelative::InterpolateLinear(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        EliminateNonexistentJoints(m_Relative.jointSetPoints);
        DataTypes::Vector3 const translation = TargetTranslation(*state);
        m_InterpolationTarget = *state;
        m_InterpolationTarget.tcp.SetTranslation(translation);
        AddExternalDeltas(m_InterpolationTarget, m_Relative);
        ComputeLinearSteps(cycleMs, overridePercent, *state);
        m_FirstCall = false;
    } else if (overridePercent != m_LastOverride) {
        ComputeLinearSteps(cycleMs, overridePercent, *state);
    }

    if (LinearMotionMath::Step(*state, m_InterpolationTarget, m_LinearStep, m_ExternalStep)) {
        return RESULT_BUSY;
    }
    // Reached when Step reports that nothing is left to travel; the state is then brought to the
    // target before the successor is returned.
    LinearMotionMath::Arrive(*state, m_InterpolationTarget);
    m_FirstCall = true;
    return m_Successor[0];
}

// Lets the slower of the tool and the leading external axis set the pace and fits the other to it.
// With 100 mm at 50 mm/s the tool needs 2 s; an axis with 30 to go at 10 per second needs 3 s and
// leads. At 20 ms per cycle it moves 0.2, which makes 150 cycles, and the tool gets 100 / 150,
// about 0.67 mm.
void CommandRelative::ComputeLinearSteps(int cycleMs, float overridePercent, DataTypes::RobotState const& state)
{
    // Measured from the current state, so a recomputation in mid-motion spreads only the remaining
    // distance.
    float const d = (m_InterpolationTarget.tcp.GetTranslation() - state.tcp.GetTranslation()).Length();
    LinearMotionMath::Leader const leader =
        LinearMotionMath::LeadingExternalAxis(state, m_InterpolationTarget, m_JointMaxVelocity);
    float const seconds = static_cast<float>(cycleMs) / 1000.0f;
    float linearStep = 0.0f;
    float externalStep = 0.0f;
    if (leader.time <= LinearMotionMath::TimeFor(d, m_Velocity)) {
        linearStep = std::max(m_Velocity, 0.0f) * seconds;
        externalStep = LinearMotionMath::PerStep(leader.distance, LinearMotionMath::PerStep(d, linearStep));
    } else {
        externalStep = leader.maximum * seconds;
        linearStep = LinearMotionMath::PerStep(d, LinearMotionMath::PerStep(leader.distance, externalStep));
    }
    // Scaling both steps by the same factor changes the speed but keeps tool and external axes
    // arriving together.
    m_LinearStep = linearStep * overridePercent / 100.0f;
    m_ExternalStep = externalStep * overridePercent / 100.0f;
    m_LastOverride = overridePercent;
}

int CommandRelative::InterpolateLogic(int, float, DataTypes::RobotState* state)
{
    return AbortConditionResult(m_AbortCondition, state);
}

Command::TargetSources CommandRelative::TargetResolvedFrom() const
{
    // Joint and tool moves are relative to their start alone.
    return m_MoType == CARTBASE ? FrameSources(m_UserFrame) : TargetSources{};
}

// Prints the absolute target, not the offset, so the numbers describe the motion only after its
// first step has fixed that target.
std::string CommandRelative::ToString() const
{
    DataTypes::RobotState const& t = m_InterpolationTarget;
    float const* j = t.jointSetPoints;
    // snprintf cuts longer text to 255 characters and still terminates it.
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
