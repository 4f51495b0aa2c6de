#pragma once

#include <array>
#include <string>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Relative": a motion by a given amount from where the
// motion starts. JOINT changes the nine joint values by deltas; CARTBASE
// translates the tool centre point along the axes of a user frame; CARTTOOL
// along the tool's axes at the start. The Cartesian kinds also move the
// external axes by their deltas and never change the orientation.
class CommandRelative : public Command {
public:
    enum RelMoType { JOINT = 0, CARTBASE = 1, CARTTOOL = 2 };

    // The loader's constructor: a CARTBASE motion until ReadXML fixes the kind.
    CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset, std::string const& userFrame);
    // A joint motion by the nine deltas.
    CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                    std::array<float, 9> const& joints);
    // A Cartesian motion; `abc` is kept but does not turn the tool. Throws
    // std::logic_error for the kind JOINT.
    CommandRelative(std::array<float, 9>* jointOffset, std::array<float, 6>* cartOffset,
                    DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc, std::array<float, 3> external,
                    RelMoType kind, std::string userFrame);

    // An element whose velocity ("velPercent" for joint, "vel" otherwise) is
    // missing, zero or negative, or any of whose numbers is not finite, is
    // invalid.
    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    // InterpolateJoint for JOINT, InterpolateLinear otherwise.
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    // The first successor when the abort condition holds, otherwise -1.
    int InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    bool HasAbortCondition() const override { return true; }
    // `start` moved by the relative values; the orientation stays. Throws
    // UserFrameNotFoundException for CARTBASE with an unknown frame.
    void GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target, float& velocity,
                           float& velPercent, float& acceleration, float& smooth) override;
    TargetSources TargetResolvedFrom() const override;
    std::string ToString() const override;

    // Synchronous joint motion by the deltas at constant speed.
    int InterpolateJoint(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // Straight-line translation with the external axes at constant speed.
    int InterpolateLinear(int cycleMs, float overridePercent, DataTypes::RobotState* state);

    float m_LastOverride = 0.0f;
    float m_Step = 0.0f;
    float m_Ratio[9] = {};
    float m_MaxRatio = 0.0f;
    float m_LinearStep = 0.0f;   // mm per cycle
    float m_ExternalStep = 0.0f; // change of (E1, E2, E3) per cycle
    std::array<float, 9>* m_JointOffset; // kept, not used: no offset acts on a relative motion
    std::array<float, 6>* m_CartOffset;
    std::string m_AbortCondition = "false";
    RelMoType m_MoType = CARTBASE;
    // Translation (x, y, z) in the pose; joint set-points 0..5 the joint
    // deltas, 6..8 the external-axis deltas; A, B, C only from the Cartesian
    // constructor, without effect.
    DataTypes::RobotState m_Relative;
    // Absolute target of the motion Interpolate runs, fixed at its first step.
    DataTypes::RobotState m_InterpolationTarget;
    std::string m_UserFrame;

private:
    // The start position moved by the relative translation (Cartesian kinds).
    DataTypes::Vector3 TargetTranslation(DataTypes::RobotState const& start) const;
    void ComputeLinearSteps(int cycleMs, float overridePercent, DataTypes::RobotState const& state);
};

} // namespace Corvane::Programs
