#pragma once

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"

namespace Corvane::Programs {

// A circle through three points (mm, base frame) with its sweep angle. The
// point at angle theta is m_Frame applied to (r sin theta, r cos theta, 0):
// theta = 0 is P1, a positive angle moves from P1 towards P2. Computed once
// by the constructor and never changed afterwards, so one instance can be
// shared between threads.
//
// The geometry is computed in double precision: nearly straight arcs have
// radii of many metres. Points that lie nearly on one line (the middle one
// less than 0.01 mm off the longest chord, or a radius above 1000 chords)
// are refused like points on a line. The three-point arc ends exactly on P3.
class CircleParameters {
public:
    // The circle through the three points, swept from P1 through P2 to P3.
    CircleParameters(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2, DataTypes::Vector3 const& p3);
    // The circle through the three points, swept by `angleDeg` degrees from
    // P1 (negative: away from P2). The last argument is not used.
    CircleParameters(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2, DataTypes::Vector3 const& p3,
                     double angleDeg, double);

    // Centre, radius, normal and frame of the circle through the three
    // points; throws std::runtime_error for degenerate points.
    void CalculateCircle(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2, DataTypes::Vector3 const& p3);

    // The point of the circle at `angle` (radians); exactly P1 at 0 and, for
    // the arc through P3, exactly P3 at the sweep angle.
    DataTypes::Vector3 CalculatePosition(double angle) const;
    // The unit tangent at `angle` (radians) in the direction of travel.
    DataTypes::Vector3 CalculateDirection(double angle) const;

    DataTypes::Vector3 const& GetP1() const { return m_P1; }
    DataTypes::Vector3 const& GetP2() const { return m_P2; }
    DataTypes::Vector3 const& GetP3() const { return m_P3; }
    DataTypes::Vector3 const& GetCenter() const { return m_Center; }
    double GetRadius() const { return m_Radius; }
    DataTypes::Vector3 const& GetNormal() const { return m_Normal; }
    DataTypes::Matrix44 const& GetFrame() const { return m_Frame; }
    // Sweep angle in radians, measured from P1.
    double GetAngle() const { return m_Angle; }

private:
    DataTypes::Vector3 m_P1;
    DataTypes::Vector3 m_P2;
    DataTypes::Vector3 m_P3;
    DataTypes::Vector3 m_Center;
    double m_Radius = 0.0;
    DataTypes::Vector3 m_Normal;
    DataTypes::Matrix44 m_Frame;
    double m_Angle = 0.0;
    // The frame in double precision: centre, x axis (e x normal), y axis (e).
    double m_CenterD[3] = {};
    double m_XAxisD[3] = {};
    double m_YAxisD[3] = {};
    bool m_EndsAtP3 = false;
};

} // namespace Corvane::Programs
