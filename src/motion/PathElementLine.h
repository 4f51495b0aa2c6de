#pragma once

#include <string>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElementMainBase.h"

namespace Corvane::Programs {

// A straight line of the tool: translation along the line, orientation
// turned about one axis, external axes moved linearly. Every quantity has a
// profile; the one estimated to take longest governs and all are sampled
// with its normalised progress.
class PathElementLine : public PathElementMainBase {
public:
    PathElementLine(int commandIndex, int nextIndex) noexcept;

    std::string GetType() const override;
    void PrepareAcceleration() override;
    bool GetPosition(float t, DataTypes::RobotState& state) const override;
    bool PoseAtFraction(double x, DataTypes::RobotState& state) const override;
    float GetVel() const override;
    float GetDuration() const override;
    bool IsTimeInRange(float t) const override;
    std::string ToString() const override;

    void Init(DataTypes::RobotState const& target, float vel, float velStart, float velEnd, float accFactor, float,
              float) override;
    void PrepareGeometry(DataTypes::RobotState& start, float cutStart, float cutEnd,
                         DataTypes::RobotState& end) override;

    // Geometry steps per quantity from the start and target states: each
    // stores the distance (and direction, axis or sign) and returns the
    // estimated duration in ms.
    float GetDurationTranslation();
    float GetDurationOri();
    float GetDurationExt(int k);

    PathBasicCurve const& GetProfile(int i) const { return m_Motion.profiles[i]; }

private:
    CartesianMotion m_Motion;
    DataTypes::Vector3 m_Direction;
};

} // namespace Corvane::Programs
