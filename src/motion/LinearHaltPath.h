#pragma once

#include <array>
#include <cstdint>

#include "motion/PathGenerator_02Linear.h"
#include "motion/HaltPath.h"

namespace Corvane::Motion {

// The available path of the linear planner as a halt samples it: the
// elements' own points (joints on a joint path, the tool pose on a Cartesian
// path), and on a Cartesian path the joints of a pose through the planner's
// kinematic model, which the control cycle solves its set-points with: a
// halt leaves it standing at the latest set-points (StandAt). Valid while
// the planner's path is available.
class LinearHaltPath final : public HaltPath {
public:
    explicit LinearHaltPath(Programs::PathGenerator_02Linear const& planner) : m_Planner(planner) {}

    bool Sample(std::int64_t tUs, HaltPoint& point) const override;
    bool SampleBetween(double tUs, HaltPoint& point) const override;
    bool IsCartesian() const override;
    std::int64_t EndTime() const override;
    bool SolvesJoints() const override;
    bool SolveJoints(HaltPoint& point, HaltPoint const& near) const override;
    void StandAt(float const* joints) const override;

private:
    Programs::PathGenerator_02Linear const& m_Planner;
    // The joints the kinematic model stands at after the latest solution
    // here (unknown before the first).
    mutable std::array<float, 9> m_Standing{};
    mutable bool m_Known = false;
};

} // namespace Corvane::Motion
