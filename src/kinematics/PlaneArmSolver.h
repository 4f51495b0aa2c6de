#pragma once

#include <array>
#include <cmath>
#include <optional>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicState.h"

namespace Corvane::Kinematic {

// The arithmetic the plane arms (three-, four- and five-axis) share: two links
// folding in a vertical plane, the plane the arm turns into, and the tilt of
// the approach direction within that plane. Pure functions in double
// precision; the arm types wrap them with their logging and throwing.
//
// Joint angles follow the plane arms' convention: 0 points straight up, a
// positive angle turns the following links from +Z towards the arm's front
// (its own +X axis).
class PlaneArmSolver {
public:
    // The two links between the shoulder axis and the wrist axis, in mm.
    struct Links {
        double upper;       // shoulder axis to elbow axis
        double fore;        // elbow axis to wrist axis
        double reachMargin; // the wrist stays this much short of full extension
    };

    // A direction in double precision.
    struct Direction {
        double x;
        double y;
        double z;
    };

    // The vertical plane an arm works in: the azimuth of its front (its X
    // axis, radians) and how far a point lies along that front.
    struct ArmPlane {
        double azimuth;
        double along;
    };

    // The links of an arm whose first joint turns it about the base Z axis,
    // in mm: the shoulder axis lz0 + lz1 above the base, then lz2 to the
    // elbow axis and lz3 to the wrist point.
    struct TurningArm {
        float lz0;
        float lz1;
        float lz2;
        float lz3;
    };

    // Which of the arm's solutions a pose is solved with.
    struct Configuration {
        bool elbowUp;    // the elbow lies above the line from the shoulder to the wrist
        bool wristFront; // the wrist lies in front of the base axis along the arm's front
    };

    // Shoulder and elbow angles (degrees) that put the wrist `along` in front
    // of the shoulder axis (negative: behind it) and `height` above it.
    // bendPositive picks the solution whose elbow angle is positive.
    // KIN_OUT_OF_REACH when the wrist is farther from the shoulder axis than
    // upper + fore - reachMargin (that distance itself is reached) or closer
    // than |upper - fore|, where the links cannot fold to.
    static KinematicState SolveTwoLink(Links const& links, double along, double height, bool bendPositive,
                                       std::array<double, 2>& out);

    // The solution of SolveTwoLink that a configuration names: the elbow
    // angle is positive for an upper elbow in front and a lower one behind.
    static bool BendPositive(Configuration const& configuration)
    {
        return configuration.elbowUp == configuration.wristFront;
    }

    // The configuration of an arm whose wrist lies `along` in front of the
    // base axis (along its own front) with this elbow angle (taken within
    // one turn). Any comparison with NaN counts as false.
    static Configuration ConfigurationOf(double along, float elbowAngle);

    // Frame at the wrist point of a turning arm with J1 (about the base Z
    // axis), J2 (shoulder) and J3 (elbow) in degrees:
    //   Trans(0, 0, lz0 + lz1) RotZ(J1) RotY(J2) Trans(0, 0, lz2) RotY(J3) Trans(0, 0, lz3).
    static DataTypes::Matrix44 TurningArmFrame(TurningArm const& arm, float j1, float j2, float j3);
    // The configuration whose solution holds J1..J3 of a turning arm, judged
    // in the arm's own plane.
    static Configuration TurningArmConfiguration(TurningArm const& arm, float j1, float j2, float j3);

    // The point length (mm) behind the flange along its approach direction
    // (its Z axis): the wrist point, or the point on the wrist pitch axis.
    static DataTypes::Vector3 BehindFlange(DataTypes::Matrix44 const& flange, double length);

    // Within this distance (mm) of the base Z axis the vertical plane through
    // a point is ill-conditioned: the rounding of the point's coordinates
    // turns it by a noticeable angle, and on the axis it is not defined.
    static constexpr double NEAR_AXIS = 0.2;
    static bool NearAxis(double x, double y) { return std::hypot(x, y) < NEAR_AXIS; }

    // The azimuth (radians) of the vertical plane through the base axis that
    // an arm without a sideways offset turns into for this flange: through
    // the flange position; with the flange near the axis through the point
    // `length` behind it along its approach (the wrist, which lies in the
    // same plane), and with that near the axis as well the plane of the base
    // angle baseAngle (degrees) the arm stands at.
    static double PlaneAzimuth(DataTypes::Matrix44 const& flange, double length, double baseAngle);

    // A point strictly inside the square of half width halfWidth around the
    // base Z axis.
    static bool InCenterSquare(double x, double y, double halfWidth);

    // The plane of an arm that faces towards (front) or away from the point
    // (x, y) and holds it at `sideways` along its own Y axis (a sideways
    // offset in the arm's chain). Nothing when the point is nearer the base
    // axis than |sideways|. A point on the axis with no offset gives the
    // azimuth 0 (or pi behind).
    static std::optional<ArmPlane> PlaneThrough(double x, double y, double sideways, bool front);

    // The approach direction (Z axis) of pose with its component along the
    // normal of the vertical plane of azimuth planeAzimuth removed, unit
    // length; used as it is when not longer than 1e-4.
    static Direction ApproachInPlane(DataTypes::Matrix44 const& pose, double planeAzimuth);

    // pose with its orientation replaced: Z axis approach, Y axis the normal
    // RotZ(facing) (0, 1, 0) of the plane the arm faces into, X = Y x Z. The
    // position is kept.
    static DataTypes::Matrix44 FacingOrientation(DataTypes::Matrix44 const& pose, Direction const& approach,
                                                 double facing);

    // Rotation RotZ(turn) RotY(pitch) RotZ(roll), angles in radians, with the
    // translation t.
    static DataTypes::Matrix44 Frame(double turn, double pitch, double roll, Direction const& t);

    // Pitch (degrees) about the arm's Y axis and roll (degrees) about the
    // approach direction that the flange's rotation holds relative to the
    // frame at the end of the arm links: R = arm^-1 flange = RotY(pitch)
    // RotZ(roll).
    static std::array<double, 2> PitchAndRoll(DataTypes::Matrix44 const& arm, DataTypes::Matrix44 const& flange);

    // The angle (degrees) plus a multiple of 360 that lies within 180 of
    // reference; the angle itself when reference is not finite.
    static float NearestTurn(double angle, float reference);

    // The policy of the plane arms for a refused solution: the first error
    // after a success is logged ("InvKin: OutofReach" or the centre message
    // with the wrist point and the square's half width) and sets
    // errorLogged; then the exception of the state is thrown.
    [[noreturn]] static void Refuse(KinematicState state, DataTypes::Vector3 const& wrist, float center,
                                    bool& errorLogged);
};

} // namespace Corvane::Kinematic
