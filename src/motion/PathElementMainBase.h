#pragma once

#include "foundation/RobotState.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElement.h"

namespace Corvane::Programs {

// A main element of a path: the line, the arc or the joint move that one
// motion command becomes. Order of use: Init, PrepareGeometry,
// PrepareAcceleration, then sampling.
class PathElementMainBase : public PathElement {
public:
    using PathElement::PathElement;

    // Records the target and sets up the profiles. velStart and velEnd are
    // each 0 or vel; accFactor scales the accelerations. The last two
    // arguments are not used.
    virtual void Init(DataTypes::RobotState const& target, float vel, float velStart, float velEnd, float accFactor,
                      float, float) = 0;

    // Takes cutStart off the beginning and cutEnd off the end of the element
    // (each at most a third of its length). On return start holds the
    // element's first and end its last pose.
    virtual void PrepareGeometry(DataTypes::RobotState& start, float cutStart, float cutEnd,
                                 DataTypes::RobotState& end) = 0;

protected:
    // The five profiles of a Cartesian element: 0 translation (vel), 1
    // orientation, 2..4 external axes E1..E3. Orientation and external axes
    // start (end) at full speed whenever the translation does.
    void SetUpCartesianProfiles(PathBasicCurve* profiles, float vel, float velStart, float velEnd,
                                float accFactor) const;

    // Index of the longest estimate: the first one when it is positive, else
    // the first later one that is strictly longer than all before it.
    static int ChooseGoverning(float const* estimates, int count);

    // The orientation of `start` turned by `angleDeg` about `axis` with the
    // given translation; A, B, C refreshed.
    static void WritePose(DataTypes::RobotState const& start, DataTypes::Vector3 const& axis, float angleDeg,
                          DataTypes::Vector3 const& position, DataTypes::RobotState& state);
};

} // namespace Corvane::Programs
