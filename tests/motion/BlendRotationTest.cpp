#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "motion/BlendRotation.h"
#include "motion/BlendVector.h"

using namespace Corvane;
using Motion::BlendRotation;
using Motion::BlendVector;

namespace {

constexpr double PI = 3.141592653589793;

// Exp and Log undo each other over the whole range of angles, the small
// turns (series) and the near half turns (axis from the diagonal) included;
// the rotation is the pose's own turn about the same axis.
TEST(BlendRotation, ExpAndLogUndoEachOther)
{
    BlendVector const axes[] = {{0, 0, 1}, {1, 0, 0}, BlendVector{1, -2, 0.5}.Unit()};
    double const angles[] = {0.0, 1e-9, 1e-5, 0.3, 2.0, PI - 2e-3, PI - 1e-6};
    for (BlendVector const& axis : axes) {
        for (double const angle : angles) {
            BlendVector const w = axis * angle;
            BlendVector const back = BlendRotation::Exp(w).Log();
            EXPECT_LT((back - w).Norm(), 1e-9 + 1e-6 * angle) << angle;

            DataTypes::Matrix44 pose;
            pose.RotateAxisAngle(
                DataTypes::Vector3{static_cast<float>(axis.x), static_cast<float>(axis.y), static_cast<float>(axis.z)},
                static_cast<float>(angle * 180.0 / PI));
            BlendRotation const r = BlendRotation::Exp(w);
            BlendRotation const p = BlendRotation::Of(pose);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    EXPECT_NEAR(r.m[i][j], p.m[i][j], 1e-6) << angle;
                }
            }
        }
    }
    // Composition: a turn and its transpose give the identity.
    BlendRotation const r = BlendRotation::Exp({0.3, -0.2, 0.9});
    EXPECT_LT((r * r.Transposed()).Log().Norm(), 1e-12);
}

} // namespace
