#pragma once

#include <array>
#include <string>

#include "foundation/RobotState.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElementMainBase.h"

namespace Corvane::Programs {

// A joint-space move of the nine joint set-points (robot joints and external
// axes). Every axis has a profile; the axis with the longest one governs and
// all axes arrive together with it. m_Vel, m_VelStart and m_VelEnd are
// fractions of the joint velocity limits; GetVel is the joint-space speed
// (units per s) at the element's junctions.
class PathElementJointSet : public PathElementMainBase {
public:
    PathElementJointSet(int commandIndex, int nextIndex) noexcept;

    std::string GetType() const override;
    void PrepareAcceleration() override;
    bool GetPosition(float t, DataTypes::RobotState& state) const override;
    float GetVel() const override;
    float GetDuration() const override;
    bool IsTimeInRange(float t) const override;
    std::string ToString() const override;

    void Init(DataTypes::RobotState const& target, float vel, float velStart, float velEnd, float accFactor, float,
              float) override;
    void PrepareGeometry(DataTypes::RobotState& start, float cutStart, float cutEnd,
                         DataTypes::RobotState& end) override;

    double GetLength() const { return m_Length; }
    // The velocity of each joint (units per s) where the element meets a
    // neighbour: its share of the junction speed.
    void GetEndVelocity(float* velocities) const;
    PathBasicCurve const& GetProfile(int i) const { return m_Profiles[i]; }

private:
    int m_AxisCount = 9;
    PathBasicCurve m_Profiles[9];
    float m_Duration = 0.0f;
    double m_Length = 0.0;
    // Plain arrays, so that building an element allocates nothing (the
    // planner rebuilds kept elements in place, see PathElementPool).
    std::array<float, 9> m_StartJoints{};
    std::array<float, 9> m_TargetJoints{};
    std::array<float, 9> m_JointDeltas{};
};

} // namespace Corvane::Programs
