/*
 * Computes the geometry of an arm that folds two links in a vertical plane, in both directions.
 * From a pose, PlaneAzimuth or PlaneThrough gives the plane, ApproachInPlane tilts the approach
 * direction into it, BehindFlange steps back to the wrist, and SolveTwoLink turns that point into
 * two joint angles. From joint angles, TurningArmFrame builds the frame at the wrist, against
 * which PitchAndRoll measures what is left for the wrist. Nothing is kept between calls; results
 * and the logging flag live with the caller.
 */
#include "kinematics/PlaneArmSolver.h"

#include <algorithm>
#include <cmath>

#include "foundation/Log.h"
#include "kinematics/Angles.h"
#include "kinematics/KinematicException.h"

namespace Corvane::Kinematic {

namespace {

// Directions not longer than this are used as they are (not normalised).
constexpr double SHORT_DIRECTION = 1e-4;

// fmod keeps the sign of its first argument and leaves less than one turn, so a single correction
// reaches the range (-pi, pi]. 3.5 pi leaves 1.5 pi and becomes -0.5 pi; -pi becomes +pi, so the
// half turn has one value.
double WrapPi(double radians)
{
    double wrapped = std::fmod(radians, 2.0 * Angles::PI);
    if (wrapped > Angles::PI) {
        wrapped -= 2.0 * Angles::PI;
    } else if (wrapped <= -Angles::PI) {
        wrapped += 2.0 * Angles::PI;
    }
    return wrapped;
}

DataTypes::Vector3 ToVector(double x, double y, double z)
{
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

} // namespace

KinematicState PlaneArmSolver::SolveTwoLink(Links const& links, double along, double height, bool bendPositive,
                                            std::array<double, 2>& out)
{
    double const d = std::sqrt(along * along + height * height);
    double const upper = links.upper;
    double const fore = links.fore;
    // With links of 300 and 250 and a margin of 1, distances from 50 to 549 pass. The last test
    // matters for equal links, where the lower bound is 0 and a wrist on the shoulder axis would
    // divide by zero below.
    if (d > upper + fore - links.reachMargin || d < std::fabs(upper - fore) || d <= 0.0) {
        return KIN_OUT_OF_REACH;
    }
    // Direction of the wrist seen from the shoulder axis, from the vertical
    // towards the front; the angle between the upper link and that line; the
    // angle between the two links.
    double const psi = std::atan2(along, height);
    // Law of cosines. Rounding can push the quotient just past 1 when the links are stretched or
    // folded flat, and acos would then return NaN, hence the clamp.
    double const beta = std::acos(std::clamp((d * d + upper * upper - fore * fore) / (2.0 * d * upper), -1.0, 1.0));
    double const gamma =
        std::acos(std::clamp((upper * upper + fore * fore - d * d) / (2.0 * upper * fore), -1.0, 1.0));
    // Two links of 100 with along and height both 100 give psi 45, beta 45 and gamma 90 degrees:
    // the positive bend yields 0 and 90, the other 90 and -90. Both put the wrist at the same
    // point.
    if (bendPositive) {
        out[0] = (psi - beta) * Angles::RAD_TO_DEG;
        out[1] = (Angles::PI - gamma) * Angles::RAD_TO_DEG;
    } else {
        out[0] = (psi + beta) * Angles::RAD_TO_DEG;
        out[1] = (gamma - Angles::PI) * Angles::RAD_TO_DEG;
    }
    return KIN_OK;
}

PlaneArmSolver::Configuration PlaneArmSolver::ConfigurationOf(double along, float elbowAngle)
{
    bool const wristFront = along >= 0.0;
    // A model joint beyond +-180 degrees bends the elbow as its equivalent
    // within one turn does.
    bool const elbowPositive = Angles::Wrap180(elbowAngle) >= 0.0;
    // The counterpart of BendPositive: feeding this result back gives elbowPositive again, in
    // front and behind alike, so the two have to change together.
    return {wristFront ? elbowPositive : !elbowPositive, wristFront};
}

bool PlaneArmSolver::InCenterSquare(double x, double y, double halfWidth)
{
    return std::fabs(x) < halfWidth && std::fabs(y) < halfWidth;
}

std::optional<PlaneArmSolver::ArmPlane> PlaneArmSolver::PlaneThrough(double x, double y, double sideways, bool front)
{
    double const rho = std::sqrt(x * x + y * y);
    if (rho < std::fabs(sideways)) {
        return std::nullopt;
    }
    double const phi = std::atan2(y, x);
    // A point on the axis gets past the test above only when sideways is 0, and this case then
    // avoids 0 / 0. For the point (5, 0) held at sideways 3, offsetAngle is 36.87 degrees and
    // along is 4; the front azimuth is -36.87 degrees, the one behind -143.13 with along -4.
    double const offsetAngle = sideways == 0.0 ? 0.0 : std::asin(sideways / rho);
    double const along = std::sqrt(std::max(0.0, rho * rho - sideways * sideways));
    if (front) {
        return ArmPlane{WrapPi(phi - offsetAngle), along};
    }
    return ArmPlane{WrapPi(phi - Angles::PI + offsetAngle), -along};
}

double PlaneArmSolver::PlaneAzimuth(DataTypes::Matrix44 const& flange, double length, double baseAngle)
{
    double const fx = flange(0, 3);
    double const fy = flange(1, 3);
    if (!NearAxis(fx, fy)) {
        return std::atan2(fy, fx);
    }
    double const wx = fx - length * flange(0, 2);
    double const wy = fy - length * flange(1, 2);
    if (!NearAxis(wx, wy)) {
        return std::atan2(wy, wx);
    }
    return WrapPi(baseAngle * Angles::DEG_TO_RAD);
}

PlaneArmSolver::Direction PlaneArmSolver::ApproachInPlane(DataTypes::Matrix44 const& pose, double planeAzimuth)
{
    double const nx = -std::sin(planeAzimuth);
    double const ny = std::cos(planeAzimuth);
    double const zx = pose(0, 2);
    double const zy = pose(1, 2);
    double const zz = pose(2, 2);
    double const across = zx * nx + zy * ny;
    Direction z{zx - across * nx, zy - across * ny, zz};
    double const length = std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
    // An approach almost along the normal leaves little more than rounding noise, and scaling that
    // up would give an arbitrary direction.
    if (length > SHORT_DIRECTION) {
        z = {z.x / length, z.y / length, z.z / length};
    }
    return z;
}

DataTypes::Matrix44 PlaneArmSolver::FacingOrientation(DataTypes::Matrix44 const& pose, Direction const& approach,
                                                      double facing)
{
    // The axes are orthonormal only when approach is a unit vector lying in the plane of azimuth
    // facing, as ApproachInPlane delivers for that azimuth unless the rest is too short.
    double const c = std::cos(facing);
    double const s = std::sin(facing);
    // Y = (-s, c, 0); X = Y x Z.
    return DataTypes::Matrix44(ToVector(c * approach.z, s * approach.z, -s * approach.y - c * approach.x),
                               ToVector(-s, c, 0.0), ToVector(approach.x, approach.y, approach.z),
                               pose.GetTranslation());
}

DataTypes::Matrix44 PlaneArmSolver::TurningArmFrame(TurningArm const& arm, float j1, float j2, float j3)
{
    double const q1 = j1 * Angles::DEG_TO_RAD;
    double const q2 = j2 * Angles::DEG_TO_RAD;
    double const q23 = q2 + j3 * Angles::DEG_TO_RAD;
    double const lz2 = arm.lz2;
    double const lz3 = arm.lz3;
    double const along = lz2 * std::sin(q2) + lz3 * std::sin(q23);
    double const height = static_cast<double>(arm.lz0) + arm.lz1 + lz2 * std::cos(q2) + lz3 * std::cos(q23);
    return Frame(q1, q23, 0.0, {std::cos(q1) * along, std::sin(q1) * along, height});
}

PlaneArmSolver::Configuration PlaneArmSolver::TurningArmConfiguration(TurningArm const& arm, float j1, float j2,
                                                                      float j3)
{
    DataTypes::Matrix44 const wrist = TurningArmFrame(arm, j1, j2, j3);
    double const q1 = j1 * Angles::DEG_TO_RAD;
    double const along = std::cos(q1) * wrist(0, 3) + std::sin(q1) * wrist(1, 3);
    return ConfigurationOf(along, j3);
}

DataTypes::Vector3 PlaneArmSolver::BehindFlange(DataTypes::Matrix44 const& flange, double length)
{
    return {static_cast<float>(flange(0, 3) - length * flange(0, 2)),
            static_cast<float>(flange(1, 3) - length * flange(1, 2)),
            static_cast<float>(flange(2, 3) - length * flange(2, 2))};
}

DataTypes::Matrix44 PlaneArmSolver::Frame(double turn, double pitch, double roll, Direction const& t)
{
    double const c1 = std::cos(turn);
    double const s1 = std::sin(turn);
    double const c2 = std::cos(pitch);
    double const s2 = std::sin(pitch);
    double const c3 = std::cos(roll);
    double const s3 = std::sin(roll);
    return DataTypes::Matrix44(ToVector(c1 * c2 * c3 - s1 * s3, s1 * c2 * c3 + c1 * s3, -s2 * c3),
                               ToVector(-c1 * c2 * s3 - s1 * c3, -s1 * c2 * s3 + c1 * c3, s2 * s3),
                               ToVector(c1 * s2, s1 * s2, c2), ToVector(t.x, t.y, t.z));
}

std::array<double, 2> PlaneArmSolver::PitchAndRoll(DataTypes::Matrix44 const& arm, DataTypes::Matrix44 const& flange)
{
    // R = arm^-1 flange; the inverse of the rotation is its transpose.
    auto const r = [&](int i, int j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            sum += static_cast<double>(arm(k, i)) * static_cast<double>(flange(k, j));
        }
        return sum;
    };
    // The third column of R is (sin pitch, 0, cos pitch). Its middle element is not read, so a
    // flange tilted out of the arm's plane loses that tilt here without notice.
    double const pitch = std::atan2(r(0, 2), r(2, 2));
    // RotY(-pitch) R leaves RotZ(roll).
    double const roll = std::atan2(r(1, 0), std::cos(pitch) * r(0, 0) - std::sin(pitch) * r(2, 0));
    return {pitch * Angles::RAD_TO_DEG, roll * Angles::RAD_TO_DEG};
}

float PlaneArmSolver::NearestTurn(double angle, float reference)
{
    return static_cast<float>(Angles::NearestTurn(angle, reference));
}

void PlaneArmSolver::Refuse(KinematicState state, DataTypes::Vector3 const& wrist, float center, bool& errorLogged)
{
    // Any state other than the centre one ends as out of reach. The flag is set before the throw
    // and not cleared here, so the caller has to reset it after a success or later errors stay
    // unlogged.
    if (state == KIN_CENTER_SINGULARITY) {
        if (!errorLogged) {
            Log::instance().addInternal(Logging::INFO, "Kinematic Error: too close to center axis! %.1lf %1.lf %1.lf",
                                        static_cast<double>(wrist.x), static_cast<double>(wrist.y),
                                        static_cast<double>(center));
            errorLogged = true;
        }
        throw CenterSingularityException();
    }
    if (!errorLogged) {
        Log::addInfo("InvKin: OutofReach");
        errorLogged = true;
    }
    throw OutOfReachException();
}

} // namespace Corvane::Kinematic
