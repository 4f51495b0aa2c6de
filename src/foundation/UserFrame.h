#pragma once

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"

namespace Corvane::DataTypes {

// A coordinate frame taught by three points in base coordinates: origin A,
// a point B on the positive x axis and a point C in the xy plane on the side
// of positive y. Right-handed; immutable once built.
class UserFrame {
public:
    // Throws std::runtime_error "Matrix inversion: determinant is zero" when
    // the points do not span a plane.
    UserFrame(Vector3 const& a, Vector3 const& b, Vector3 const& c);

    Vector3 const& PointA() const { return pointA; }
    Vector3 const& PointB() const { return pointB; }
    Vector3 const& PointC() const { return pointC; }
    // Maps base coordinates into the frame.
    Matrix44 const& GetMatrixBaseToUser() const { return matrixBaseToUser; }
    // The frame's axes and origin in base coordinates.
    Matrix44 const& GetMatrixUserToBase() const { return matrixUserToBase; }

    // A base pose expressed in the frame: position and A, B, C in degrees.
    void GetPose(Matrix44 const& basePose, Vector3& position, Vector3& abc) const;
    // A pose given in the frame expressed in base coordinates.
    void GetInversePose(Matrix44 const& framePose, Vector3& position, Vector3& abc) const;

    Vector3 TransformPointBaseToUser(Vector3 const& point) const;
    Vector3 TransformPointUserToBase(Vector3 const& point) const;

private:
    Vector3 pointA;
    Vector3 pointB;
    Vector3 pointC;
    Matrix44 matrixBaseToUser;
    Matrix44 matrixUserToBase;
};

} // namespace Corvane::DataTypes
