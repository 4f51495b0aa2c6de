#pragma once

#include <memory>
#include <string>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "programs/CircleParameters.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElementMainBase.h"

namespace Corvane::Programs {

// A circular arc of the tool along a circle computed by the circular
// command (and shared with it); orientation and external axes move as on a
// line. Angles on the circle are in radians.
class PathElementCircular : public PathElementMainBase {
public:
    // Throws std::invalid_argument for an empty circle.
    PathElementCircular(int commandIndex, int nextIndex, std::shared_ptr<CircleParameters const> circle);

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

    // Geometry steps per quantity: each stores the distance (and axis or
    // sign) and returns the estimated duration in ms.
    float GetDurationTranslation();
    float GetDurationOri();
    float GetDurationExt(int k);

    double GetStartAngle() const { return m_StartAngle; }
    double GetEndAngle() const { return m_EndAngle; }
    PathBasicCurve const& GetProfile(int i) const { return m_Motion.profiles[i]; }

private:
    std::shared_ptr<CircleParameters const> m_Circle;
    double m_StartAngle = 0.0;
    double m_EndAngle = 0.0;
    CartesianMotion m_Motion;
};

} // namespace Corvane::Programs
