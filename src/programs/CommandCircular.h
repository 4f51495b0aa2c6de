#pragma once

#include <memory>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "programs/CircleParameters.h"
#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Circular": the tool centre point moves on the circle
// through the start position, a helper point and an end point, either to the
// end point or by a given angle. Points, target orientation and external-axis
// targets come from numbers in a user frame or from two position variables.
//
// The path generator asks for the target (GetTargetPosition, which also
// computes the circle into m_Circle) and builds its arc element from that
// circle; the interpreter asks every cycle for the abort condition. The logic
// interpreter runs the arc through Interpolate at constant speed.
class CommandCircular : public Command {
public:
    CommandCircular();

    // Every attribute but "UserFrame" is mandatory; a missing or malformed
    // one, a velocity that is not above zero or a number that is not finite
    // leave the command invalid.
    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    // One cycle of the arc; the first successor when it is complete.
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    // The first successor when the abort condition holds, otherwise -1.
    int InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    bool HasAbortCondition() const override { return true; }
    // Computes the circle from the start position and writes the target pose
    // in the base frame, the external-axis targets and the four motion
    // parameters. Throws std::runtime_error for an undefined variable or a
    // circle that cannot be computed, UserFrameNotFoundException for an
    // unknown frame; m_Circle then stays as it was.
    void GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target, float& velocity,
                           float& velPercent, float& acceleration, float& smooth) override;
    TargetSources TargetResolvedFrom() const override;
    std::string ToString() const override;

    // Replaces m_Circle by the circle through the three points, swept by
    // m_TargetAngle in the by-angle mode, else through to the end point.
    void CalculateCircleParameters(DataTypes::Vector3 const& start, DataTypes::Vector3 const& helper,
                                   DataTypes::Vector3 const& end);

    // Replaced as a whole by every computation, never changed in place: an
    // arc element holding an earlier circle keeps a consistent one.
    std::shared_ptr<CircleParameters const> m_Circle;
    bool m_FirstCycle = true;
    DataTypes::Vector3 m_EndPoint;
    DataTypes::Vector3 m_HelperPoint;
    float m_TargetABC[3] = {};
    float m_TargetExternal[3] = {};
    bool m_UseVariables = false;
    std::string m_HelperVariable = "Position1";
    std::string m_EndVariable = "Position2";
    std::string m_UserFrame = "#base";
    bool m_UseAngle = false;
    double m_TargetAngle = 0.0; // degrees
    std::string m_AbortCondition = "false";
    double m_AngleStep = 0.0;    // radians per cycle
    double m_CurrentAngle = 0.0; // radians
    double m_RotationStep = 0.0; // degrees per cycle
    float m_ExternalSteps[3] = {};
    float m_StartExternal[3] = {};
    DataTypes::Vector3 m_RotationAxis;
    DataTypes::Matrix44 m_StartOrientation;

private:
    // Helper point, end point, orientation A, B, C and external-axis targets
    // as given (numbers or variables), without user-frame conversion.
    struct Targets {
        DataTypes::Vector3 helper;
        DataTypes::Vector3 end;
        DataTypes::Vector3 abc;
        float external[3];
    };
    Targets ReadTargets();
    // Computes the circle and the steps of an arc that starts at `state`.
    void StartArc(int cycleMs, float overridePercent, DataTypes::RobotState const& state);

    // Of the arc that Interpolate runs: the target orientation, the turn to
    // it from the start (degrees) and the change of E1..E3.
    DataTypes::Matrix44 m_TargetOrientation;
    double m_RotationAngle = 0.0;
    float m_ExternalDelta[3] = {};
};

} // namespace Corvane::Programs
