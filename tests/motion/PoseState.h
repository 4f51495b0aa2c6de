#pragma once

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

namespace Corvane::Test {

// A state at `position` with the rotation of A, B, C (degrees).
inline DataTypes::RobotState Pose(DataTypes::Vector3 position, float A = 0.0f, float B = 0.0f, float C = 0.0f)
{
    DataTypes::RobotState state;
    state.A = A;
    state.B = B;
    state.C = C;
    state.UpdateMatrixFromABC();
    state.tcp.SetTranslation(position);
    return state;
}

} // namespace Corvane::Test
