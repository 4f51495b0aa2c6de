#pragma once

#include <array>
#include <string>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Linear": a straight-line motion of the tool centre point
// to a pose given in a user frame, as numbers or from a position variable,
// with three external-axis targets.
//
// The path generator asks for the target in the base frame
// (GetTargetPosition; the user frame and the variable are looked up then),
// the interpreter every cycle for the abort condition (InterpolateLogic). The
// logic interpreter runs the command through Interpolate: translation,
// rotation and external axes at constant speed, arriving together; only there
// do the interpreter's user offsets act.
class CommandLinear : public Command {
public:
    // The loader's constructor; the offsets belong to the loading interpreter.
    CommandLinear(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset, std::string const& userFrame);
    // A command with its target pose (direct moves); it keeps no offsets.
    CommandLinear(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                  DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc, std::array<float, 3> external,
                  std::string const& userFrame);

    // An element whose velocity is missing, zero or negative, or any of
    // whose numbers is not finite, is invalid.
    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    // The first successor when the abort condition holds, otherwise -1.
    int InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    bool HasAbortCondition() const override { return true; }
    // The target pose in the base frame, the external-axis targets and the
    // four motion parameters. Throws UserFrameNotFoundException for an
    // unknown frame and the variable errors of Command. `start` is not read.
    void GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target, float& velocity,
                           float& velPercent, float& acceleration, float& smooth) override;
    TargetSources TargetResolvedFrom() const override;
    std::string ToString() const override;

    std::array<float, 9>* m_JointOffset;
    std::array<float, 6>* m_CartOffset;
    std::string m_AbortCondition = "false";
    std::string m_Source = "numerical";
    std::string m_VariableName; // lower case
    std::string m_UserFrame;
    // Target of the motion Interpolate runs, fixed at its first step.
    DataTypes::RobotState m_InterpolationTarget;
    // Target in the user frame: translation x, y, z; A, B, C with the
    // rotation built from them; joint set-points 6..8 the external axes.
    DataTypes::RobotState m_Target;
    float m_LastOverride = 0.0f;
    float m_LinearStep = 0.0f;   // mm per cycle
    float m_RotationStep = 0.0f; // degrees per cycle
    float m_ExternalStep = 0.0f; // change of (E1, E2, E3) per cycle
    DataTypes::Vector3 m_RotationAxis;
    float m_RemainingAngle = 0.0f; // degrees

private:
    // Steps of Interpolate from the current state: the motion that needs the
    // longest time goes at its full speed, the others arrive with it.
    void ComputeSteps(int cycleMs, float overridePercent, DataTypes::RobotState const& state);
};

} // namespace Corvane::Programs
