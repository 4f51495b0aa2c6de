/*
 * Solves a four-joint arm by splitting it into a vertical plane and a chain inside that plane: J1
 * turns the plane to the wrist point, the two-link solution gives J2 and J3, and J4 takes up the
 * pitch left over. With no roll joint, a target's orientation is first changed into one the arm
 * can take, and SetPosition stores that changed pose. SetJoints runs the forward path and records
 * the configuration flags. SetPosition reads these flags and the stored joints, so the last joint
 * motion decides which posture Cartesian moves use.
 */
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"

#include <algorithm>
#include <cmath>

#include "foundation/Log.h"
#include "kinematics/Angles.h"

namespace Corvane::Kinematic {

RobotKinematicArticulatedArm4Axis::RobotKinematicArticulatedArm4Axis()
{
    kinematicType = "ArticulatedArm4Axis";
    jointCount = 4;
    zOffset = 0.0F;
    // Until joints are stored these are the reference for NearestTurn, and the first entry is the
    // base angle that LimitOrientation passes on for targets near the axis.
    joints = {10.0F, 10.0F, 10.0F, 10.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
}

std::unique_ptr<RobotKinematic> RobotKinematicArticulatedArm4Axis::clone() const
{
    return std::make_unique<RobotKinematicArticulatedArm4Axis>(*this);
}

RobotKinematicArticulatedArm4Axis::Geometry RobotKinematicArticulatedArm4Axis::GetGeometry() const
{
    return {lz0, lz1, lz2, lz3, lz4, center, ellbow};
}

// ---------------------------------------------------------------------------
// Pure formulas

DataTypes::Matrix44 RobotKinematicArticulatedArm4Axis::ArmTransform(Geometry const& geometry, float j1, float j2,
                                                                    float j3)
{
    return PlaneArmSolver::TurningArmFrame({geometry.lz0, geometry.lz1, geometry.lz2, geometry.lz3}, j1, j2, j3);
}

DataTypes::Matrix44 RobotKinematicArticulatedArm4Axis::FlangeTransform(Geometry const& geometry,
                                                                       JointArray const& model)
{
    DataTypes::Matrix44 const arm = ArmTransform(geometry, model[0], model[1], model[2]);
    double const q1 = model[0] * Angles::DEG_TO_RAD;
    double const pitch = (static_cast<double>(model[1]) + model[2] + model[3]) * Angles::DEG_TO_RAD;
    // Horizontal share of the last link, laid out along the direction of J1. With J1 = 90, a pitch
    // of 90 and lz4 = 100 it is 100, so the flange is 100 further along +Y than the wrist point
    // and at the same height.
    double const reach = geometry.lz4 * std::sin(pitch);
    return PlaneArmSolver::Frame(q1, pitch, 0.0,
                                 {arm(0, 3) + std::cos(q1) * reach, arm(1, 3) + std::sin(q1) * reach,
                                  arm(2, 3) + geometry.lz4 * std::cos(pitch)});
}

KinematicState RobotKinematicArticulatedArm4Axis::SolveArm(Geometry const& geometry, DataTypes::Vector3 const& wrist,
                                                           PlaneArmSolver::Configuration const& configuration,
                                                           std::array<double, 3>& out)
{
    if (PlaneArmSolver::InCenterSquare(wrist.x, wrist.y, geometry.center)) {
        return KIN_CENTER_SINGULARITY;
    }
    // Without a sideways offset every point off the axis has its plane.
    auto const plane = PlaneArmSolver::PlaneThrough(wrist.x, wrist.y, 0.0, configuration.wristFront);
    if (!plane) {
        return KIN_CENTER_SINGULARITY;
    }
    double const height = static_cast<double>(wrist.z) - (static_cast<double>(geometry.lz0) + geometry.lz1);
    std::array<double, 2> links{};
    KinematicState const state = PlaneArmSolver::SolveTwoLink({geometry.lz2, geometry.lz3, geometry.ellbow},
                                                              plane->along, height,
                                                              PlaneArmSolver::BendPositive(configuration), links);
    // Written for a failed state too, with link angles that need not be a solution, so a caller
    // must test the state before it uses out.
    out = {plane->azimuth * Angles::RAD_TO_DEG, links[0], links[1]};
    return state;
}

KinematicState RobotKinematicArticulatedArm4Axis::Solve(Geometry const& geometry, DataTypes::Matrix44 const& flange,
                                                        PlaneArmSolver::Configuration const& configuration,
                                                        std::array<double, 4>& out, DataTypes::Vector3& wrist)
{
    wrist = PlaneArmSolver::BehindFlange(flange, geometry.lz4);
    std::array<double, 3> arm{};
    KinematicState const state = SolveArm(geometry, wrist, configuration, arm);
    if (state != KIN_OK) {
        return state;
    }
    // J4 is measured against the arm frame of the angles rounded to float. The roll from
    // PitchAndRoll is dropped, which is correct only for a flange that went through
    // LimitedOrientation.
    DataTypes::Matrix44 const armFrame = ArmTransform(geometry, static_cast<float>(arm[0]), static_cast<float>(arm[1]),
                                                      static_cast<float>(arm[2]));
    out = {arm[0], arm[1], arm[2], PlaneArmSolver::PitchAndRoll(armFrame, flange)[0]};
    return KIN_OK;
}

DataTypes::Matrix44 RobotKinematicArticulatedArm4Axis::LimitedOrientation(Geometry const& geometry,
                                                                          DataTypes::Matrix44 const& flange,
                                                                          bool wristFront, float baseAngle)
{
    double const azimuth = PlaneArmSolver::PlaneAzimuth(flange, geometry.lz4, baseAngle);
    PlaneArmSolver::Direction const approach = PlaneArmSolver::ApproachInPlane(flange, azimuth);
    // The wrist point lies in the same plane, on either side of the base
    // axis; J1 turns the arm towards it (or away from it).
    double const lz4 = geometry.lz4;
    // A flange at x = 100, y = 0 with its approach along +X and lz4 = 150 has its wrist at x =
    // -50, across the base axis. With wristFront true J1 then faces 180 degrees, not the flange's
    // 0, and the Y axis has to follow that facing.
    double const wx = flange(0, 3) - lz4 * approach.x;
    double const wy = flange(1, 3) - lz4 * approach.y;
    auto const plane = PlaneArmSolver::PlaneThrough(wx, wy, 0.0, wristFront);
    // A wrist point on the axis defines no plane, so the azimuth found for the flange serves
    // instead.
    double const facing = plane ? plane->azimuth : azimuth;
    return PlaneArmSolver::FacingOrientation(flange, approach, facing);
}

PlaneArmSolver::Configuration RobotKinematicArticulatedArm4Axis::ConfigurationOf(Geometry const& geometry,
                                                                                  JointArray const& model)
{
    return PlaneArmSolver::TurningArmConfiguration({geometry.lz0, geometry.lz1, geometry.lz2, geometry.lz3}, model[0],
                                                   model[1], model[2]);
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicArticulatedArm4Axis::ForwardKinJ1toJ3(JointArray const& model, DataTypes::Matrix44& out)
{
    out = ArmTransform(GetGeometry(), model[0], model[1], model[2]);
    wristPoint = out.GetTranslation();
}

void RobotKinematicArticulatedArm4Axis::ForwardKinJ4toJ6(JointArray const& model, DataTypes::Matrix44& out) const
{
    double const pitch = model[3] * Angles::DEG_TO_RAD;
    double const length = lz4;
    out = PlaneArmSolver::Frame(0.0, pitch, 0.0, {length * std::sin(pitch), 0.0, length * std::cos(pitch)});
}

void RobotKinematicArticulatedArm4Axis::ForwardKin(JointArray const& model, DataTypes::Matrix44& out)
{
    Geometry const geometry = GetGeometry();
    wristPoint = ArmTransform(geometry, model[0], model[1], model[2]).GetTranslation();
    // The tool acts in the flange's frame.
    out = tool.tcp * FlangeTransform(geometry, model);
}

void RobotKinematicArticulatedArm4Axis::ComputeA1toA3(DataTypes::Matrix44 const& flange, JointArray& model)
{
    DataTypes::Vector3 const wrist = PlaneArmSolver::BehindFlange(flange, lz4);
    std::array<double, 3> arm{};
    KinematicState const state = SolveArm(GetGeometry(), wrist, GetConfiguration(), arm);
    if (state != KIN_OK) {
        PlaneArmSolver::Refuse(state, wrist, center, errorLogged);
    }
    for (std::size_t j = 0; j < 3; ++j) {
        model[j] = static_cast<float>(arm[j]);
    }
}

void RobotKinematicArticulatedArm4Axis::InverseKin(DataTypes::Matrix44 const& pose, JointArray& model)
{
    DataTypes::Matrix44 const flange = tool.tcpInverse * pose;
    std::array<double, 4> solved{};
    // A local point: InverseKin and ComputeA1toA3 leave wristPoint as it was, while the forward
    // functions set it.
    DataTypes::Vector3 wrist;
    KinematicState const state = Solve(GetGeometry(), flange, GetConfiguration(), solved, wrist);
    if (state != KIN_OK) {
        PlaneArmSolver::Refuse(state, wrist, center, errorLogged);
    }
    // The joints turn no more than half a turn from where they stand.
    for (std::size_t j = 0; j < 4; ++j) {
        // With the last J1 at 170 a solved -175 becomes 185, which is 15 degrees on instead of 345
        // back.
        model[j] = PlaneArmSolver::NearestTurn(solved[j], joints[j]);
    }
}

void RobotKinematicArticulatedArm4Axis::LimitOrientation(DataTypes::Matrix44* flange) const
{
    *flange = LimitedOrientation(GetGeometry(), *flange, wristFront, joints[0]);
}

void RobotKinematicArticulatedArm4Axis::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    DataTypes::Matrix44 pose;
    ForwardKin(model, pose);
    AddLinearAxisPositionOffset(model, pose);
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    joints = model;
    position = pose;
    // The flags are judged from the joints and not from the pose, because different joints can
    // give the same pose. They steer the InverseKin and LimitOrientation calls that follow.
    SetConfiguration(ConfigurationOf(GetGeometry(), model));
}

void RobotKinematicArticulatedArm4Axis::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    DataTypes::Matrix44 pose = target;
    // The arm's formulas know nothing of the linear axes, so their share comes off here. It is
    // kept because the adapted pose needs it back before it is stored.
    DataTypes::Vector3 const offset = SubtractLinearAxisPositionOffset(userJoints, pose);
    DataTypes::Matrix44 flange = tool.tcpInverse * pose;
    LimitOrientation(&flange);
    pose = tool.tcp * flange;

    JointArray model{};
    InverseKin(pose, model);
    // Entries 4 and 5 stay 0. Entries 6 to 8 are the linear axes, which the pose does not
    // determine; they are copied before CheckJoints so that it sees the complete set.
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    // InverseKin needed the pose relative to the arm, while position holds it with the linear axes
    // included.
    pose.SetTranslation(pose.GetTranslation() + offset);
    CheckJoints(model);

    // The adapted pose, which the arm reaches.
    position = pose;
    joints = model;
    errorLogged = false;
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematicArticulatedArm4Axis::Init(std::string const& name, std::string const& type,
                                             std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    LogKinematicHeader("ArticulatedArm4Axis");

    SetArmPresets();
    // These lines come after SetArmPresets, so its values cannot overwrite them, and before the
    // file is read, so limits configured there take precedence.
    joints[3] = 0.0F;
    softwareMinMax[3] = {-150.0F, 150.0F};
    for (std::size_t e = 6; e < 9; ++e) {
        softwareMinMax[e] = {-150.0F, 150.0F};
    }

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    // Has to follow the reading, since the limits are user values until then. The cap of 6 keeps
    // the linear axes, which start at entry 6, out of the count.
    LogJointsAndTakeLimits(std::min(jointCount, 6), JointLineFormat::Plain);
    LogLinks();
    LogSingularities();
    Log::addInfo(" ");
    errorLogged = false;
}

void RobotKinematicArticulatedArm4Axis::ReadIniFile(std::string const& robotIniPath)
{
    ReadPlaneArmFile(robotIniPath, {"ArticulatedArm4Axis", "52 Robot Ini not valid"});
}

} // namespace Corvane::Kinematic
