/*
 * Converts between the joints of an arm that moves in the base X/Z plane and the pose of its tool.
 * Forward, joint sums give the wrist point and the flange, and the tool comes last. Backward, the
 * tool is taken off, two joints are solved for the wrist point behind the flange, and the third
 * takes up the remaining pitch. SetJoints fixes the elbow side that SetPosition later keeps, and
 * the stored joints decide which full turn a solution gets.
 */
#include "kinematics/RobotKinematic3AxisPlane.h"

#include <algorithm>
#include <cmath>

#include "foundation/Log.h"
#include "kinematics/Angles.h"

namespace Corvane::Kinematic {

RobotKinematic3AxisPlane::RobotKinematic3AxisPlane()
{
    kinematicType = "RobotKinematic3AxisPlane";
    jointCount = 3;
    elbowUp = false;
    wristFront = false;
    zOffset = 0.0F;
    // InverseKin measures turns from these values until joints are first stored: with 10 standing,
    // a solved -175 comes out as 185, which is 175 away instead of 185.
    joints = {10.0F, 10.0F, 10.0F, 10.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
}

std::unique_ptr<RobotKinematic> RobotKinematic3AxisPlane::clone() const
{
    return std::make_unique<RobotKinematic3AxisPlane>(*this);
}

RobotKinematic3AxisPlane::Geometry RobotKinematic3AxisPlane::GetGeometry() const
{
    return {lz0, lz1, lz2, lz3, lz4, center, ellbow, wristToleranceY};
}

// ---------------------------------------------------------------------------
// Pure formulas

DataTypes::Matrix44 RobotKinematic3AxisPlane::ArmTransform(Geometry const& geometry, float j1, float j2)
{
    double const q1 = j1 * Angles::DEG_TO_RAD;
    // J2 is measured from the first link, so the second link's tilt from vertical is the sum. With
    // J1 = 90 and J2 = -90 the sum is 0: the first link lies along +X, the second stands upright,
    // and the wrist is at x = lz2, z = lz0 + lz1 + lz3.
    double const q12 = q1 + j2 * Angles::DEG_TO_RAD;
    double const lz2 = geometry.lz2;
    double const lz3 = geometry.lz3;
    PlaneArmSolver::Direction const wrist{lz2 * std::sin(q1) + lz3 * std::sin(q12), 0.0,
                                          static_cast<double>(geometry.lz0) + geometry.lz1 + lz2 * std::cos(q1) +
                                              lz3 * std::cos(q12)};
    return PlaneArmSolver::Frame(0.0, q12, 0.0, wrist);
}

DataTypes::Matrix44 RobotKinematic3AxisPlane::FlangeTransform(Geometry const& geometry, JointArray const& model)
{
    DataTypes::Matrix44 const arm = ArmTransform(geometry, model[0], model[1]);
    double const pitch = (static_cast<double>(model[0]) + model[1] + model[2]) * Angles::DEG_TO_RAD;
    double const lz4 = geometry.lz4;
    PlaneArmSolver::Direction const flange{arm(0, 3) + lz4 * std::sin(pitch), 0.0, arm(2, 3) + lz4 * std::cos(pitch)};
    return PlaneArmSolver::Frame(0.0, pitch, 0.0, flange);
}

KinematicState RobotKinematic3AxisPlane::SolveArm(Geometry const& geometry, DataTypes::Vector3 const& wrist,
                                                  bool elbowUp, std::array<double, 2>& out)
{
    // Tested before the centre square, so a wrist off the plane counts as out of reach even near
    // the base axis. A small y left by float arithmetic passes and does not enter the two-link
    // solution.
    if (std::fabs(wrist.y) > geometry.wristToleranceY) {
        return KIN_OUT_OF_REACH;
    }
    if (PlaneArmSolver::InCenterSquare(wrist.x, wrist.y, geometry.center)) {
        return KIN_CENTER_SINGULARITY;
    }
    // The side of the base axis the wrist lies on decides whether the arm
    // reaches it straight or mirrored; the elbow stays on its side of the
    // line to the wrist.
    double const along = wrist.x;
    double const height = static_cast<double>(wrist.z) - (static_cast<double>(geometry.lz0) + geometry.lz1);
    PlaneArmSolver::Links const links{geometry.lz2, geometry.lz3, geometry.ellbow};
    return PlaneArmSolver::SolveTwoLink(links, along, height, PlaneArmSolver::BendPositive({elbowUp, along >= 0.0}),
                                        out);
}

KinematicState RobotKinematic3AxisPlane::Solve(Geometry const& geometry, DataTypes::Matrix44 const& flange,
                                               bool elbowUp, std::array<double, 3>& out, DataTypes::Vector3& wrist)
{
    wrist = PlaneArmSolver::BehindFlange(flange, geometry.lz4);
    std::array<double, 2> arm{};
    KinematicState const state = SolveArm(geometry, wrist, elbowUp, arm);
    if (state != KIN_OK) {
        return state;
    }
    // J3 is the pitch still missing between the arm's frame and the flange. The roll that
    // PitchAndRoll also returns is dropped without an error, since no joint can make it, so
    // SetPosition has to limit the orientation first.
    DataTypes::Matrix44 const armFrame = ArmTransform(geometry, static_cast<float>(arm[0]), static_cast<float>(arm[1]));
    out = {arm[0], arm[1], PlaneArmSolver::PitchAndRoll(armFrame, flange)[0]};
    return KIN_OK;
}

DataTypes::Matrix44 RobotKinematic3AxisPlane::LimitedOrientation(DataTypes::Matrix44 const& flange)
{
    // The arm's plane is the X/Z plane and its Y axis always +Y, on either
    // side of the base axis.
    return PlaneArmSolver::FacingOrientation(flange, PlaneArmSolver::ApproachInPlane(flange, 0.0), 0.0);
}

PlaneArmSolver::Configuration RobotKinematic3AxisPlane::ConfigurationOf(Geometry const& geometry,
                                                                         JointArray const& model)
{
    DataTypes::Matrix44 const arm = ArmTransform(geometry, model[0], model[1]);
    return PlaneArmSolver::ConfigurationOf(arm(0, 3), model[1]);
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematic3AxisPlane::ForwardKinJ1toJ3(JointArray const& model, DataTypes::Matrix44& out)
{
    out = ArmTransform(GetGeometry(), model[0], model[1]);
    wristPoint = out.GetTranslation();
}

void RobotKinematic3AxisPlane::ForwardKinJ4toJ6(JointArray const& model, DataTypes::Matrix44& out) const
{
    // The wrist part of this arm is J3 alone, at index 2. The frame is relative to the arm's
    // frame: J3 = 90 puts the flange lz4 along that frame's X axis.
    double const pitch = model[2] * Angles::DEG_TO_RAD;
    double const length = lz4;
    out = PlaneArmSolver::Frame(0.0, pitch, 0.0, {length * std::sin(pitch), 0.0, length * std::cos(pitch)});
}

void RobotKinematic3AxisPlane::ForwardKin(JointArray const& model, DataTypes::Matrix44& out)
{
    Geometry const geometry = GetGeometry();
    wristPoint = ArmTransform(geometry, model[0], model[1]).GetTranslation();
    // The tool acts in the flange's frame.
    out = tool.tcp * FlangeTransform(geometry, model);
}

void RobotKinematic3AxisPlane::ComputeA1toA3(DataTypes::Matrix44 const& flange, JointArray& model)
{
    Geometry const geometry = GetGeometry();
    DataTypes::Vector3 const zAxis{flange(0, 2), flange(1, 2), flange(2, 2)};
    DataTypes::Vector3 const wrist = flange.GetTranslation() - zAxis * lz4;
    wristPoint = wrist;
    std::array<double, 2> arm{};
    KinematicState const state = SolveArm(geometry, wrist, elbowUp, arm);
    if (state != KIN_OK) {
        PlaneArmSolver::Refuse(state, wrist, center, errorLogged);
    }
    model[0] = static_cast<float>(arm[0]);
    model[1] = static_cast<float>(arm[1]);
}

void RobotKinematic3AxisPlane::InverseKin(DataTypes::Matrix44 const& pose, JointArray& model)
{
    DataTypes::Matrix44 const flange = tool.tcpInverse * pose;
    std::array<double, 3> solved{};
    KinematicState const state = Solve(GetGeometry(), flange, elbowUp, solved, wristPoint);
    if (state != KIN_OK) {
        PlaneArmSolver::Refuse(state, wristPoint, center, errorLogged);
    }
    // The joints turn no more than half a turn from where they stand.
    for (std::size_t j = 0; j < 3; ++j) {
        // For example a solved -170 with a last joint of 175 becomes 190, a move of 15 degrees
        // instead of 345.
        model[j] = PlaneArmSolver::NearestTurn(solved[j], joints[j]);
    }
}

void RobotKinematic3AxisPlane::LimitOrientation(DataTypes::Matrix44* flange) const
{
    *flange = LimitedOrientation(*flange);
}

void RobotKinematic3AxisPlane::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    DataTypes::Matrix44 pose;
    ForwardKin(model, pose);
    AddLinearAxisPositionOffset(model, pose);
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    // Joints, position and configuration are written after the checks, so a refused motion leaves
    // them as they were.
    StoreJoints(model);
    position = pose;
    SetConfiguration(PlaneArmSolver::ConfigurationOf(wristPoint.x, model[1]));
}

void RobotKinematic3AxisPlane::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    DataTypes::Matrix44 pose = target;
    SubtractLinearAxisPositionOffset(userJoints, pose);
    DataTypes::Matrix44 flange = tool.tcpInverse * pose;
    LimitOrientation(&flange);
    // InverseKin takes the tool off again, so the limited flange has to be turned back into a tool
    // pose here.
    pose = tool.tcp * flange;

    JointArray model{};
    InverseKin(pose, model);
    // InverseKin fills entries 0 to 2 only. The linear axes at 6 to 8 come from the caller, as the
    // pose alone does not tell them, and must be in place before CheckJoints and StoreJoints.
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    CheckJoints(model);

    position = target;
    StoreJoints(model);
    // Ends a run of refusals, so that the next one is logged again.
    errorLogged = false;
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematic3AxisPlane::Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
                                    int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    LogKinematicHeader("RK3AxisPlane");

    // The presets come before the file so that whatever the file sets stays. The limits are
    // converted after it, because they are read as user values.
    SetArmPresets();
    maxJointAccelerationIncs.fill(100.0F);

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    LogJointsAndTakeLimits(std::min(jointCount, 6), JointLineFormat::Plain);
    LogLinks();
    Log::addInfo(" ");
    errorLogged = false;
}

void RobotKinematic3AxisPlane::ReadIniFile(std::string const& robotIniPath)
{
    ReadPlaneArmFile(robotIniPath, {"RobotKinematic3AxisPlane", "52 Robot Ini not valid"});
}

} // namespace Corvane::Kinematic
