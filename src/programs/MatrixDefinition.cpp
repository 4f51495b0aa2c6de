/*
 * Builds a grid from three corner states and interpolates the values of its cells.
 * MakeMatrixDefinition stores differences to corner A and one factor per direction;
 * GridTranslation and GridValue turn these and a zero-based cell index into a value.
 */
#include "programs/MatrixDefinition.h"

namespace Corvane::Programs {

double GridFactor(int count)
{
    if (count <= 1) {
        return 0.0;
    }
    return 1.0 / (count - 1);
}

float GridTranslation(float origin, float towardsB, float towardsC, int i, int j, double factorX, double factorY)
{
    float const fx = static_cast<float>(factorX);
    float const fy = static_cast<float>(factorY);
    // The index is multiplied before the factor, all in single precision; another order can round
    // differently. With origin 100, towardsB 300 and 4 columns, cell i = 2 lies at 100 + 600 / 3 =
    // 300.
    return origin + (static_cast<float>(i) * towardsB) * fx + (static_cast<float>(j) * towardsC) * fy;
}

double GridValue(double origin, double towardsB, double towardsC, int i, int j, double factorX, double factorY)
{
    // From 170 to -170 degrees over 3 columns towardsB is -340, so the middle cell gets 170 - 170
    // = 0 and not 180.
    return origin + (i * factorX) * towardsB + (j * factorY) * towardsC;
}

MatrixDefinition MakeMatrixDefinition(DataTypes::RobotState const& a, DataTypes::RobotState const& b,
                                      DataTypes::RobotState const& c, int cntX, int cntY)
{
    MatrixDefinition definition;
    definition.origin = a;
    for (int k = 0; k < 3; ++k) {
        // Column 3 of the matrix holds the translation.
        definition.vectorB[k] = b.tcp(k, 3) - a.tcp(k, 3);
        definition.vectorC[k] = c.tcp(k, 3) - a.tcp(k, 3);
    }
    float const abcA[3] = {a.A, a.B, a.C};
    float const abcB[3] = {b.A, b.B, b.C};
    float const abcC[3] = {c.A, c.B, c.C};
    for (int k = 0; k < 3; ++k) {
        definition.abcB[k] = abcB[k] - abcA[k];
        definition.abcC[k] = abcC[k] - abcA[k];
    }
    definition.cntX = cntX;
    definition.cntY = cntY;
    definition.factorX = GridFactor(cntX);
    definition.factorY = GridFactor(cntY);
    return definition;
}

} // namespace Corvane::Programs
