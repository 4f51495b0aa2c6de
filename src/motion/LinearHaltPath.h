#pragma once

#include <cstdint>

#include "motion/PathGenerator_02Linear.h"
#include "motion/PathHalt.h"

namespace Corvane::Motion {

// The available path of the linear planner as a halt samples it: the
// elements' own points, without the kinematic model (joints on a joint
// path, the tool pose on a Cartesian path). Valid while the planner's path
// is available.
class LinearHaltPath final : public HaltPath {
public:
    explicit LinearHaltPath(Programs::PathGenerator_02Linear const& planner) : m_Planner(planner) {}

    bool Sample(std::int64_t tUs, HaltPoint& point) const override;
    bool IsCartesian() const override;

private:
    Programs::PathGenerator_02Linear const& m_Planner;
};

} // namespace Corvane::Motion
