/*
 * Converts the orientation between tcp's rotation part and A, B, C, only when called.
 */
#include "foundation/RobotState.h"

namespace Corvane::DataTypes {

void RobotState::UpdateABC() { tcp.GetABCDeg(&A, &B, &C); }

void RobotState::UpdateMatrixFromABC() { tcp.SetRotationABCDeg(A, B, C); }

} // namespace Corvane::DataTypes
