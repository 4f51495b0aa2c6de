#pragma once

#include <string>

#include "foundation/RobotState.h"
#include "foundation/VectorN.h"
#include "motion/PathElementSplineBase.h"

namespace Corvane::Programs {

// The square root of the sum of the squares of v[0] to v[8].
float Magnitude(float const* v);

// The joint-space blend between two joint elements: one quadratic Bezier
// curve in the nine joint set-points, whose speeds are measured along its
// joint-space length. Before it is planned, m_VelStart and m_VelEnd hold the
// joint-space speeds (units per s) the neighbouring joint elements have
// where they meet it (their GetVel); each joint then starts and ends the
// blend with exactly the velocity it has in the neighbouring element.
class PathElementSpline6 : public PathElementSplineBase {
public:
    PathElementSpline6(int commandIndex, int nextIndex);

    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                    DataTypes::RobotState const& p2, float vel, float velStart, float velEnd, float accFactor, float,
                    float) override;

    std::string GetType() const override;
    void PrepareAcceleration() override;
    bool GetPosition(float t, DataTypes::RobotState& state) const override;
    float GetVel() const override;
    std::string ToString() const override;

    // Every joint keeps its velocity limit, and the turn and the change of
    // speed share each joint's acceleration limit.
    float GetSpeedLimit() const override;
    float GetSpeedChangeLimit() const override;

    // The int is not used.
    void CreateLookUpTable(int, double* duration, double* length);
    float GetVelOnSpline(float u) const;

    double GetVelocityIn() const { return m_VelocityIn; }
    double GetVelocityOut() const { return m_VelocityOut; }
    // Per joint, units per s, at the blend's start and end.
    float const* GetVelocitiesIn() const { return m_VelocitiesIn; }
    float const* GetVelocitiesOut() const { return m_VelocitiesOut; }

private:
    float m_VelocitiesIn[9] = {};
    float m_VelocitiesOut[9] = {};
    double m_VelocityIn = 0.0;
    double m_VelocityOut = 0.0;
    DataTypes::VectorN m_ControlJoints[3];
};

} // namespace Corvane::Programs
