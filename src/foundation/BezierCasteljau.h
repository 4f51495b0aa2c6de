#pragma once

#include <cstddef>
#include <vector>

#include "foundation/Vector3.h"
#include "foundation/VectorN.h"

namespace Corvane::DataTypes {

// A Bezier curve of any dimension, evaluated with de Casteljau's algorithm.
// The first control point added is the start, the last one the end.
class BezierCasteljau {
public:
    // A negative dimension throws std::invalid_argument "Bezier: wrong dimension!".
    explicit BezierCasteljau(int dimension);

    // A point of another length throws std::invalid_argument
    // "Bezier: wrong dimension!" and leaves the curve unchanged.
    void AddStartPoint(VectorN const& point);
    // Only for curves of dimension 3.
    void AddStartPoint(Vector3 const& point);
    // The first `dimension` floats at `values`.
    void AddStartPoint(float const* values);
    // (value, 0, ...); the dimension must be at least 1.
    void AddStartPoint(float value);

    int Dimension() const { return m_Dimension; }
    std::size_t PointCount() const { return m_Points.size(); }

    // The curve point at t (0 start, 1 end; outside extrapolates) into
    // out[0 .. dimension - 1]. Fewer than two control points throw
    // std::invalid_argument "BezierCasteljau: not enough points to interpolate".
    // Allocates nothing for up to STACK_POINTS control points (the control
    // cycle samples blends of three and four); more take a heap buffer.
    void Interpolate(float t, float* out) const;

    static constexpr std::size_t STACK_POINTS = 8;
    // ProceedCart walks curves of up to this dimension without allocating
    // per step.
    static constexpr std::size_t STACK_DIMENSION = 9;

    // Sum of n chords along the curve; 0 for n <= 0.
    float GetLength3D(int n) const;

    // Advances *t in steps of `step` until the chords cover `distance`, sets
    // *t to the middle of the last step (at most 1) and returns the point
    // there. With *t > 1 on entry returns the end point and leaves *t.
    // A step that is not positive throws std::invalid_argument.
    VectorN ProceedCart(double* t, double distance, double step) const;

    // Prints the control points and 50 curve points to standard output.
    void Test() const;

private:
    VectorN PointAt(double t) const;
    // De Casteljau per dimension in work[0 .. PointCount() - 1].
    void Casteljau(float t, float* out, float* work) const;

    int m_Dimension;
    std::vector<VectorN> m_Points;
};

} // namespace Corvane::DataTypes
