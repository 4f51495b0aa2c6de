#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/RobotState.h"
#include "motion/PathGenerator.h"
#include "programs/Command.h"

namespace Corvane::Test {

// One slot of a planner's window.
struct Slot {
    Programs::Command const* command;
    int index;
    int successor;
    bool operator==(Slot const&) const = default;
};

// The base of the test planners: it samples no path (GetJointPosition gives
// -1), takes no motion parameters, and a first command only fills the first
// window slot. Derived planners add the computation; each stops it in its
// own destructor (WaitForComputationEnd), while its ComputePath still exists.
class StubPathGenerator : public Programs::PathGenerator {
public:
    explicit StubPathGenerator(int lookAhead) : PathGenerator(lookAhead) {}

    int GetJointPosition(std::int64_t, std::int64_t, long, DataTypes::RobotState const&, double, float*, int&,
                         std::int64_t&) override
    {
        return -1;
    }
    void InitVelAcc(float*, float*, float*, double, double, double, double, double, double) override {}
    void Init(bool, int, bool) override {}

    void SetFirstCmd(std::shared_ptr<Programs::Command> cmd, DataTypes::RobotState*, int index,
                     int successor) override
    {
        ClaimWindow();
        SetPathUnavailable();
        m_Commands[0] = std::move(cmd);
        m_CommandIndices[0] = index;
        m_SuccessorIndices[0] = successor;
        m_CommandCount = 1;
    }

protected:
    // The filled slots of the window; the caller holds the window or owns it.
    std::vector<Slot> WindowSlots() const
    {
        std::vector<Slot> slots;
        for (int i = 0; i < m_CommandCount; ++i) {
            slots.push_back({m_Commands[i].get(), m_CommandIndices[i], m_SuccessorIndices[i]});
        }
        return slots;
    }
};

} // namespace Corvane::Test
