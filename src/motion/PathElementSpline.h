#pragma once

#include <string>

#include "foundation/BezierCasteljau.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "motion/PathElementSplineBase.h"

namespace Corvane::Programs {

// The Cartesian blend between two Cartesian elements: Bezier curves for the
// tool position, the tool's x and z axes and the external axes E1..E3.
// Velocities in mm/s, run linearly in the curve parameter from m_VelStart to
// m_VelEnd.
class PathElementSpline : public PathElementSplineBase {
public:
    PathElementSpline(int commandIndex, int nextIndex);

    // The quadratic blend through three control states (control slots 0, 1
    // and 3).
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                    DataTypes::RobotState const& p2, float vel, float velStart, float velEnd, float, float,
                    float) override;
    // The cubic blend through four control states.
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                    DataTypes::RobotState const& p2, DataTypes::RobotState const& p3, float vel, float velStart,
                    float velEnd, float, float, float);

    std::string GetType() const override;
    void PrepareAcceleration() override;
    bool GetPosition(float t, DataTypes::RobotState& state) const override;
    float GetVel() const override;
    std::string ToString() const override;

    // The int is not used.
    void CreateLookUpTable(int, double* duration, double* length);
    float GetVelOnSpline(float u) const;

private:
    // Starts new curves through the given control slots.
    void SetControlStates(DataTypes::RobotState const* const* states, int const* slots, int count);

    DataTypes::BezierCasteljau m_PositionCurve;
    DataTypes::BezierCasteljau m_XAxisCurve;
    DataTypes::BezierCasteljau m_ZAxisCurve;
    DataTypes::BezierCasteljau m_ExternalCurve;
    // The tool positions of the control states, for the log and ToString.
    DataTypes::Vector3 m_ControlPositions[4];
};

} // namespace Corvane::Programs
