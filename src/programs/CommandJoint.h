#pragma once

#include <array>
#include <string>

#include "foundation/RobotState.h"
#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Joint": a joint motion to nine absolute joint values
// (robot joints 0..5, external axes 6..8), given as numbers or taken from a
// position variable.
//
// In the main and move-to interpreters the path generator asks for the target
// (GetTargetPosition) and the interpreter asks every cycle for the abort
// condition (InterpolateLogic). The logic interpreter runs the command through
// Interpolate, a synchronous joint motion at constant speed in which every
// joint arrives together; only there do the interpreter's joint user offsets
// act.
class CommandJoint : public Command {
public:
    // The loader's constructor; the offsets belong to the loading interpreter.
    CommandJoint(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset);
    // A command with the nine joint values as its target (direct moves).
    CommandJoint(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                 std::array<float, 9> const& joints);

    // An element whose velocity is missing, zero or negative, or any of
    // whose numbers is not finite, is invalid.
    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    bool LiteralJointTarget(std::array<float, 9>& joints) const override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    // The first successor when the abort condition holds, otherwise -1.
    int InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    bool HasAbortCondition() const override { return true; }
    // The target joints (stored or from the variable, joints the robot does
    // not have set to 0) and velocity, velocity percent, acceleration and
    // smoothing. `start` is not read.
    void GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target, float& velocity,
                           float& velPercent, float& acceleration, float& smooth) override;
    TargetSources TargetResolvedFrom() const override;
    std::string ToString() const override;

    std::string m_AbortCondition = "false";
    // Only the nine joint set-points are used.
    DataTypes::RobotState m_Target;
    // The joints of the motion Interpolate runs, fixed at its first step (the
    // target with the joint offsets of then). Only the joints, not a whole
    // robot state: a loaded program holds many commands.
    std::array<float, 9> m_InterpolationJoints{};
    float m_LastOverride = 0.0f;
    // Time advanced per cycle, in seconds at full joint speed.
    float m_Step = 0.0f;
    // Remaining time of each joint at its maximum velocity, then its step.
    float m_Ratio[9] = {};
    // Remaining time of the leading joint.
    float m_MaxRatio = 0.0f;
    std::array<float, 9>* m_JointOffset;
    std::array<float, 6>* m_CartOffset; // not used by this command
    // "numerical" or "variable"; empty behaves like "numerical".
    std::string m_Source;
    std::string m_VariableName; // lower case
};

} // namespace Corvane::Programs
