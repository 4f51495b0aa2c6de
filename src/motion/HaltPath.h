#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "foundation/Matrix44.h"

namespace Corvane::Motion {

// A point of a path: the joints of a joint path, the tool pose of a
// Cartesian path.
struct HaltPoint {
    std::array<float, 9> joints{};
    DataTypes::Matrix44 pose;
};

// What a halt needs of the path it runs on.
class HaltPath {
public:
    virtual ~HaltPath() = default;
    // The point at path time tUs (past the end: the end); false when the
    // path cannot be sampled there. Never throws.
    virtual bool Sample(std::int64_t tUs, HaltPoint& point) const = 0;
    // The point at a path time between whole microseconds (a time law's
    // exact advance); by default at the nearest whole one.
    virtual bool SampleBetween(double tUs, HaltPoint& point) const
    {
        return Sample(static_cast<std::int64_t>(std::llround(tUs)), point);
    }
    virtual bool IsCartesian() const = 0;
    // The path time of the path's end (where Sample stays from on), or a
    // negative one where the path has none it comes to rest at.
    virtual std::int64_t EndTime() const { return -1; }
    // Whether SolveJoints gives the robot joints of a Cartesian path's
    // points (then a halt bounds them as well as the tool).
    virtual bool SolvesJoints() const { return false; }
    // The joints of point.pose, solved from those of `near` (a point next to
    // it whose joints are known); false where the robot cannot take that
    // pose. Never throws.
    virtual bool SolveJoints(HaltPoint& /*point*/, HaltPoint const& /*near*/) const { return false; }
    // Leaves the solver standing at these joints (the latest set-points)
    // once a halt has solved what it needed.
    virtual void StandAt(float const* /*joints*/) const {}
};

} // namespace Corvane::Motion
