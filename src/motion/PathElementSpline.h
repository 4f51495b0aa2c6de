#pragma once

#include <string>

#include "foundation/BezierCasteljau.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "motion/PathElementSplineBase.h"

namespace Corvane::Programs {

// The Cartesian blend between two Cartesian elements: a Bezier curve for the
// tool position (the path whose length the speeds are measured along) and
// curves for the tool's x and z axes and the external axes E1..E3, all at
// the same curve parameter. Velocities in mm/s.
class PathElementSpline : public PathElementSplineBase {
public:
    // Share of the Cartesian acceleration the change of speed may take; with
    // the turn's share the two stay within the limit together.
    static constexpr double SPEED_CHANGE_SHARE = 0.8;

    PathElementSpline(int commandIndex, int nextIndex);

    // The quadratic blend through three control states (control slots 0, 1
    // and 3).
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                    DataTypes::RobotState const& p2, float vel, float velStart, float velEnd, float accFactor, float,
                    float) override;
    // The cubic blend through four control states.
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                    DataTypes::RobotState const& p2, DataTypes::RobotState const& p3, float vel, float velStart,
                    float velEnd, float accFactor, float, float);

    std::string GetType() const override;
    void PrepareAcceleration() override;
    bool GetPosition(float t, DataTypes::RobotState& state) const override;
    bool PoseAtFraction(double x, DataTypes::RobotState& state) const override;
    float GetVel() const override;
    std::string ToString() const override;

    float GetSpeedLimit() const override;
    float GetSpeedChangeLimit() const override;

    // The int is not used.
    void CreateLookUpTable(int, double* duration, double* length);
    float GetVelOnSpline(float u) const;

private:
    // The pose (and E1..E3) at curve parameter u; A, B, C only withABC.
    void WritePose(double u, DataTypes::RobotState& state, bool withABC = true) const;
    // Starts new curves through the given control slots.
    void SetControlStates(DataTypes::RobotState const* const* states, int const* slots, int count);

    DataTypes::BezierCasteljau m_XAxisCurve;
    DataTypes::BezierCasteljau m_ZAxisCurve;
    DataTypes::BezierCasteljau m_ExternalCurve;
    // The tool positions of the control states, for the log and ToString.
    DataTypes::Vector3 m_ControlPositions[4];
};

} // namespace Corvane::Programs
