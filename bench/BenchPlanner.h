#pragma once

// The linear planner of the planning benchmarks: the six-axis arm (no limit
// checks), every joint at 90 deg/s, 360 deg/s^2 and 2000 deg/s^3, and the
// window's computation callable on the benchmark's thread.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "foundation/RobotState.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/PathGenerator_02Linear.h"
#include "motion/PlanningPool.h"
#include "programs/Command.h"

namespace Corvane::Bench {

class BenchPlanner : public Programs::PathGenerator_02Linear {
public:
    // With a pool the window's joint walk is shared out over its lanes.
    explicit BenchPlanner(int lookAhead, Motion::PlanningPool* pool = nullptr)
        : PathGenerator_02Linear(100.0f, 10.0f, lookAhead)
    {
        SetPlanningPool(pool);
        auto arm = std::make_unique<Kinematic::RobotKinematicArticulatedArm6Axis>();
        arm->skipLimitChecks = true;
        m_Kinematic = std::move(arm);
        float jointVel[9];
        float jointAcc[9];
        float jointJerk[9];
        std::fill_n(jointVel, 9, 90.0f);
        std::fill_n(jointAcc, 9, 360.0f);
        std::fill_n(jointJerk, 9, 2000.0f);
        Init(true, 50, true);
        InitVelAcc(jointVel, jointAcc, jointJerk, 500.0, 2000.0, 10000.0, 180.0, 720.0, 3600.0);
    }
    ~BenchPlanner() override { WaitForComputationEnd(); }

    void Define(DataTypes::RobotState start, std::vector<std::shared_ptr<Programs::Command>> const& commands)
    {
        SetFirstCmd(commands[0], &start, 0, 1);
        for (std::size_t i = 1; i < commands.size(); ++i) {
            SetNextCmd(commands[i], static_cast<int>(i), static_cast<int>(i) + 1);
        }
    }
    // Computes and publishes the window on this thread.
    void Compute() { m_PathAvailable = ComputePath(); }
};

} // namespace Corvane::Bench
