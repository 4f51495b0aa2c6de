#pragma once

#include <memory>

#include "motion/PathGenerator.h"
#include "motion/PlanningPool.h"

namespace Corvane::Programs {

// Path generator types of the robot configuration's "GeneratorType":
// "02Linear" selects 1, anything else 0.
enum PathGenType : int {
    PATHGEN_01JOINT = 0, // former joint-only generator; replaced by 02Linear
    PATHGEN_02LINEAR = 1,
};

// The path generator an interpolator plans with for the configured type.
// Every type gets the linear planner; type 0 logs that it is no longer
// supported. A negative look-ahead throws std::invalid_argument. The
// planner shares its work out over `pool` (which must outlive it), or plans
// alone on its own thread without one.
std::unique_ptr<PathGenerator> CreatePathGenerator(PathGenType type, float smoothDistCart, float smoothDistJoint,
                                                   int lookAhead, Motion::PlanningPool* pool = nullptr);

} // namespace Corvane::Programs
