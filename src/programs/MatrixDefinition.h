#pragma once

#include "foundation/RobotState.h"

namespace Corvane::Programs {

// A palletising grid spanned by three corners: A the first cell, B the last
// cell of the first row (cntX columns), C the last cell of the first column
// (cntY rows). Stored by value in the program memory.
struct MatrixDefinition {
    DataTypes::RobotState origin; // the whole state of corner A
    float vectorB[3] = {};        // P_B - P_A (mm)
    float vectorC[3] = {};        // P_C - P_A (mm)
    float abcB[3] = {};           // A, B, C of corner B minus those of corner A (degrees)
    float abcC[3] = {};           // A, B, C of corner C minus those of corner A (degrees)
    int cntX = 0;
    int cntY = 0;
    double factorX = 0.0; // GridFactor(cntX)
    double factorY = 0.0; // GridFactor(cntY)
};

// Step factor of one grid direction: 1 / (count - 1). A single row or column
// has no step: 0, so its cells all take the corner's value.
double GridFactor(int count);

// Translation component of cell (i, j), single precision:
// origin + (i * towardsB) * factorX + (j * towardsC) * factorY.
float GridTranslation(float origin, float towardsB, float towardsC, int i, int j, double factorX, double factorY);

// Angle or joint value of cell (i, j), double precision, interpolated as a
// plain number (no wrap at +-180 degrees):
// origin + (i * factorX) * towardsB + (j * factorY) * towardsC.
double GridValue(double origin, double towardsB, double towardsC, int i, int j, double factorX, double factorY);

// The grid of three corner states: vectors and angle differences from their
// translations and A, B, C; origin is corner A's whole state.
MatrixDefinition MakeMatrixDefinition(DataTypes::RobotState const& a, DataTypes::RobotState const& b,
                                      DataTypes::RobotState const& c, int cntX, int cntY);

} // namespace Corvane::Programs
