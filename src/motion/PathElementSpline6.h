#pragma once

#include <string>

#include "foundation/BezierCasteljau.h"
#include "foundation/RobotState.h"
#include "foundation/VectorN.h"
#include "motion/PathElementSplineBase.h"

namespace Corvane::Programs {

// The square root of the sum of the squares of v[0] to v[8].
float Magnitude(float const* v);

// The joint-space blend between two joint elements: one quadratic Bezier
// curve in the nine joint set-points. m_VelStart and m_VelEnd are the
// neighbours' velocity fractions; the blend turns them into joint-space
// speeds (units per s) at its two ends.
class PathElementSpline6 : public PathElementSplineBase {
public:
    PathElementSpline6(int commandIndex, int nextIndex);

    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                    DataTypes::RobotState const& p2, float vel, float velStart, float velEnd, float, float,
                    float) override;

    std::string GetType() const override;
    void PrepareAcceleration() override;
    bool GetPosition(float t, DataTypes::RobotState& state) const override;
    float GetVel() const override;
    std::string ToString() const override;

    // The int is not used.
    void CreateLookUpTable(int, double* duration, double* length);
    float GetVelOnSpline(float u) const;

    double GetVelocityIn() const { return m_VelocityIn; }
    double GetVelocityOut() const { return m_VelocityOut; }

private:
    DataTypes::BezierCasteljau m_JointCurve;
    float m_VelocitiesIn[9] = {};
    float m_VelocitiesOut[9] = {};
    double m_VelocityIn = 0.0;
    double m_VelocityOut = 0.0;
    DataTypes::VectorN m_ControlJoints[3];
};

} // namespace Corvane::Programs
