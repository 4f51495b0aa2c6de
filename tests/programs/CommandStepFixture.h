#pragma once

#include <gtest/gtest.h>

#include "foundation/RobotState.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Test {

// A logic command of type C stepped as the logic interpreter does, at full
// override, on a robot state and a memory that holds the number variable x.
template <typename C> class CommandStepFixture : public ::testing::Test {
protected:
    explicit CommandStepFixture(double x)
    {
        m_Memory.SetVariableSingle("x", x, true);
        m_Command.m_Memory = &m_Memory;
    }

    int Step(int cycleMs = 4) { return m_Command.Interpolate(cycleMs, 100.0f, &m_State); }

    Programs::ProgramMemory m_Memory;
    DataTypes::RobotState m_State;
    C m_Command;
};

} // namespace Corvane::Test
