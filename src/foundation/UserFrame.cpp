/*
 * Builds a user frame from three points and converts points and poses between it and the base
 * frame. The constructor derives both matrices, the second by inverting the first, and the
 * conversions only multiply by one of them.
 */
#include "foundation/UserFrame.h"

namespace Corvane::DataTypes {

namespace {

void PositionAndAngles(Matrix44 const& pose, Vector3& position, Vector3& abc)
{
    position = pose.GetTranslation();
    pose.GetABCDeg(&abc.x, &abc.y, &abc.z);
}

} // namespace

UserFrame::UserFrame(Vector3 const& a, Vector3 const& b, Vector3 const& c) : pointA(a), pointB(b), pointC(c)
{
    // Where Normalized yields no value, the default vector takes the place of the direction.
    Vector3 x = (b - a).Normalized().value_or(Vector3{});
    Vector3 v = (c - a).Normalized().value_or(Vector3{});
    // With a at the origin, b (2,0,0) and c (1,1,0), x is (1,0,0) and z points along (0,0,1), so y
    // becomes (0,1,0): c need not lie on the y axis.
    Vector3 z = Vector3::Cross(x, v);
    // x stays the x axis, z becomes the unit z axis, v the unit y axis.
    Vector3::GramSchmidt(x, z, v);
    matrixUserToBase = Matrix44(x, v, z, a);
    matrixBaseToUser = matrixUserToBase.Inverse();
}

void UserFrame::GetPose(Matrix44 const& basePose, Vector3& position, Vector3& abc) const
{
    PositionAndAngles(basePose * matrixBaseToUser, position, abc);
}

// Undoes GetPose: the two matrices are inverses and cancel, leaving the base pose.
void UserFrame::GetInversePose(Matrix44 const& framePose, Vector3& position, Vector3& abc) const
{
    PositionAndAngles(framePose * matrixUserToBase, position, abc);
}

Vector3 UserFrame::TransformPointBaseToUser(Vector3 const& point) const { return matrixBaseToUser * point; }

Vector3 UserFrame::TransformPointUserToBase(Vector3 const& point) const { return matrixUserToBase * point; }

} // namespace Corvane::DataTypes
