/*
 * Maps the configured type to a planner; the type affects only the logging, never which class is
 * built.
 */
#include "motion/PathGenType.h"

#include "foundation/Log.h"
#include "motion/PathGenerator_02Linear.h"

namespace Corvane::Programs {

std::unique_ptr<PathGenerator> CreatePathGenerator(PathGenType type, float smoothDistCart, float smoothDistJoint,
                                                   int lookAhead, Motion::PlanningPool* pool)
{
    // Does not return: type 0 continues to the construction below.
    if (type == PATHGEN_01JOINT) {
        Log::addWarn("Deprecated path generator 01Joint requested. This is no longer supported, using 02Linear "
                     "instead");
    }
    auto generator = std::make_unique<PathGenerator_02Linear>(smoothDistCart, smoothDistJoint, lookAhead);
    // Passed on even when null; the caller keeps ownership of the pool.
    generator->SetPlanningPool(pool);
    return generator;
}

} // namespace Corvane::Programs
