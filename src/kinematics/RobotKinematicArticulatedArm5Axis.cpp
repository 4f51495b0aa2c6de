/*
 * Solves a five-joint arm whose pitch axis may lie ly0 beside the arm's plane: a point behind the
 * flange fixes J1 to J3, then J4 and J5 take up the remaining pitch and roll. Not every
 * orientation is possible, so InverseKin first brings the target's approach into the arm's plane.
 * The standard way bends the approach and keeps the flange's position; type2 turns the tool about
 * a vertical line through its tip and keeps a state that separates upright from tilted targets.
 * SetJoints frees that state and records the configuration that later Cartesian moves keep.
 */
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/Angles.h"
#include "kinematics/ArmIniReader.h"

namespace Corvane::Kinematic {

namespace {

// Squared horizontal part of the flange's approach direction below which a
// type2 target counts as upright (about 0.57 degrees from vertical).
constexpr double UPRIGHT_LIMIT = 0.0001;
constexpr double SEARCH_FIRST_STEP = 0.17453292519943295; // 10 degrees
constexpr int SEARCH_MAX_EVALUATIONS = 101;
constexpr double SEARCH_GOOD_ENOUGH_DEG = 0.005;

using Event = RobotKinematicArticulatedArm5Axis::Type2Event;
using Arm5 = RobotKinematicArticulatedArm5Axis;

// First matching row wins.
constexpr std::array<Arm5::Type2Transition, 5> TYPE2_TRANSITIONS{{
    {Arm5::ANY_TYPE2_STATE, Event::JOINT_MOTION, Arm5::TYPE2_FREE, false},
    {Arm5::ANY_TYPE2_STATE, Event::UPRIGHT_TARGET, Arm5::TYPE2_UPRIGHT, false},
    {Arm5::TYPE2_NOT_KNOWN, Event::TILTED_TARGET, Arm5::TYPE2_FREE, false},
    {Arm5::TYPE2_FREE, Event::TILTED_TARGET, Arm5::TYPE2_FREE, false},
    {Arm5::TYPE2_UPRIGHT, Event::TILTED_TARGET, Arm5::TYPE2_UPRIGHT, true},
}};

double FlangeLength(Arm5::Geometry const& geometry)
{
    return static_cast<double>(geometry.lz4) + geometry.lz5;
}

} // namespace

RobotKinematicArticulatedArm5Axis::RobotKinematicArticulatedArm5Axis()
{
    kinematicType = "ArticulatedArm5Axis";
    jointCount = 5;
    lz0 = 122.15F;
    lz1 = 76.3F;
    lz2 = 350.0F;
    lz3 = 45.0F;
    lz4 = 0.0F;
    center = 100.0F;
    ellbow = 20.0F;
    zOffset = 0.0F;
    brandTrafoJointOffsets = {0.0F, 0.0F, 90.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    brandTrafoJointDirections.fill(1.0F);
    tcpXDirToFront = false;
    joints = {0.0F, 30.0F, 40.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
}

std::unique_ptr<RobotKinematic> RobotKinematicArticulatedArm5Axis::clone() const
{
    return std::make_unique<RobotKinematicArticulatedArm5Axis>(*this);
}

RobotKinematicArticulatedArm5Axis::Geometry RobotKinematicArticulatedArm5Axis::GetGeometry() const
{
    // Filled by position from members that are nearly all floats, so two swapped entries would
    // compile and give a wrong arm without a message. Keep the order of the struct's fields, with
    // ly0 after the lengths along the links.
    return {lz0, lz1, lz2, lz3, lz4, lz5, ly0, center, ellbow, tcpXDirToFront};
}

// ---------------------------------------------------------------------------
// Pure formulas

DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::ArmTransform(Geometry const& geometry, float j1, float j2,
                                                                    float j3)
{
    return PlaneArmSolver::TurningArmFrame({geometry.lz0, geometry.lz1, geometry.lz2, geometry.lz3}, j1, j2, j3);
}

DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::FlangeTransform(Geometry const& geometry,
                                                                       JointArray const& model)
{
    DataTypes::Matrix44 const arm = ArmTransform(geometry, model[0], model[1], model[2]);
    double const q1 = model[0] * Angles::DEG_TO_RAD;
    double const c1 = std::cos(q1);
    double const s1 = std::sin(q1);
    double const pitch = (static_cast<double>(model[1]) + model[2] + model[3]) * Angles::DEG_TO_RAD;
    // With xDirToFront the roll is J5 less 180 degrees, so J5 = 30 gives a roll of -150. Solve
    // undoes this and ForwardKinJ4toJ6 repeats it, so the three must be changed together.
    double const roll = (geometry.xDirToFront ? model[4] - 180.0 : static_cast<double>(model[4])) * Angles::DEG_TO_RAD;
    double const length = FlangeLength(geometry);
    double const ly0 = geometry.ly0;
    // The pitch axis lies ly0 towards the arm's -Y; the flange lies along the
    // approach direction from there.
    double const reach = length * std::sin(pitch);
    // The offset turns with J1 but not with the pitch. For a positive ly0, J1 = 0 moves the flange
    // towards smaller y, and J1 = 90 moves it towards larger x.
    return PlaneArmSolver::Frame(q1, pitch, roll,
                                 {arm(0, 3) + ly0 * s1 + c1 * reach, arm(1, 3) - ly0 * c1 + s1 * reach,
                                  arm(2, 3) + length * std::cos(pitch)});
}

KinematicState RobotKinematicArticulatedArm5Axis::SolveArm(Geometry const& geometry,
                                                           DataTypes::Vector3 const& pitchPoint,
                                                           PlaneArmSolver::Configuration const& configuration,
                                                           std::array<double, 3>& out)
{
    if (PlaneArmSolver::InCenterSquare(pitchPoint.x, pitchPoint.y, geometry.center)) {
        return KIN_CENTER_SINGULARITY;
    }
    // The pitch point lies -ly0 along the arm's Y axis; the end of the arm
    // links lies in the arm's plane at the same distance along it.
    auto const plane =
        PlaneArmSolver::PlaneThrough(pitchPoint.x, pitchPoint.y, -static_cast<double>(geometry.ly0),
                                     configuration.wristFront);
    // No J1 can meet a pitch point that is nearer the base axis than the offset. Otherwise the
    // distance splits at right angles: a point 500 from the axis with ly0 = 300 leaves 400 along
    // the plane, in front or behind, for the two links.
    if (!plane) {
        return KIN_CENTER_SINGULARITY;
    }
    double const height = static_cast<double>(pitchPoint.z) - (static_cast<double>(geometry.lz0) + geometry.lz1);
    std::array<double, 2> links{};
    KinematicState const state = PlaneArmSolver::SolveTwoLink({geometry.lz2, geometry.lz3, geometry.ellbow},
                                                              plane->along, height,
                                                              PlaneArmSolver::BendPositive(configuration), links);
    out = {plane->azimuth * Angles::RAD_TO_DEG, links[0], links[1]};
    return state;
}

KinematicState RobotKinematicArticulatedArm5Axis::Solve(Geometry const& geometry, DataTypes::Matrix44 const& flange,
                                                        PlaneArmSolver::Configuration const& configuration,
                                                        std::array<double, 5>& out, DataTypes::Vector3& pitchPoint)
{
    pitchPoint = PlaneArmSolver::BehindFlange(flange, FlangeLength(geometry));
    std::array<double, 3> arm{};
    KinematicState const state = SolveArm(geometry, pitchPoint, configuration, arm);
    if (state != KIN_OK) {
        return state;
    }
    DataTypes::Matrix44 const armFrame = ArmTransform(geometry, static_cast<float>(arm[0]), static_cast<float>(arm[1]),
                                                      static_cast<float>(arm[2]));
    std::array<double, 2> const wrist = PlaneArmSolver::PitchAndRoll(armFrame, flange);
    double roll = wrist[1];
    // Inverse of the half turn in FlangeTransform: a roll of -150 becomes 30, and a roll of 0
    // becomes -180, not 180.
    if (geometry.xDirToFront) {
        // Into [-180, 180).
        roll = roll >= 0.0 ? roll - 180.0 : roll + 180.0;
    }
    out = {arm[0], arm[1], arm[2], wrist[0], roll};
    return KIN_OK;
}

// Chooses which way J1 should face for a flange pose. Two opposite facings are tried, and each is
// judged by whether the pitch point falls on the side that wristFront asks for and by how far the
// approach leans out of the plane. The right side counts first, the smaller lean decides between
// equals, and a tie keeps the first facing. The result's along is that of the flange, not of the
// pitch point.
std::optional<PlaneArmSolver::ArmPlane>
RobotKinematicArticulatedArm5Axis::FlangePlane(Geometry const& geometry, DataTypes::Matrix44 const& flange,
                                               bool wristFront, float baseAngle)
{
    // Once the approach lies in the arm's plane the flange lies -ly0 along
    // the arm's Y axis, as the pitch point does.
    double const sideways = -static_cast<double>(geometry.ly0);
    double const length = FlangeLength(geometry);
    double const fx = flange(0, 3);
    double const fy = flange(1, 3);
    // The point the planes are laid through: the flange, or near the axis the
    // pitch point behind it (the approach lies in the same plane), or with
    // that near the axis too no point: the plane the arm stands in.
    double px = fx;
    double py = fy;
    bool const nearAxis = PlaneArmSolver::NearAxis(fx, fy);
    if (nearAxis) {
        px = fx - length * flange(0, 2);
        py = fy - length * flange(1, 2);
    }
    bool const standing = nearAxis && PlaneArmSolver::NearAxis(px, py);
    std::optional<PlaneArmSolver::ArmPlane> chosen;
    bool chosenOnSide = false;
    double chosenAcross = 0.0;
    for (bool const facingFlange : {true, false}) {
        std::optional<PlaneArmSolver::ArmPlane> plane;
        if (standing) {
            // Nothing in the pose gives a direction here, so J1 as it stands is one candidate and
            // the opposite facing the other. The atan2 brings the angle back between -PI and PI.
            double const front = baseAngle * Angles::DEG_TO_RAD + (facingFlange ? 0.0 : Angles::PI);
            plane = PlaneArmSolver::ArmPlane{std::atan2(std::sin(front), std::cos(front)), 0.0};
        } else {
            plane = PlaneArmSolver::PlaneThrough(px, py, sideways, facingFlange);
        }
        if (!plane) {
            return std::nullopt;
        }
        double const c = std::cos(plane->azimuth);
        double const s = std::sin(plane->azimuth);
        if (nearAxis) {
            plane->along = c * fx + s * fy; // of the flange
        }
        // Part of the approach at right angles to the plane. It is 0 for an approach in the plane,
        // so a smaller value means a smaller change to the target's orientation.
        double const across = std::fabs(-s * flange(0, 2) + c * flange(1, 2));
        PlaneArmSolver::Direction const z = PlaneArmSolver::ApproachInPlane(flange, plane->azimuth);
        // Take a flange at x = 200, y = 0 with ly0 = 0, an approach along +X and a length of 300.
        // Facing the flange gives 200 - 300 = -100, behind the axis; facing away gives -200 + 300
        // = 100. With wristFront true the second facing wins, although the flange itself is then
        // behind the arm.
        double const pitchAlong = plane->along - length * (c * z.x + s * z.y);
        bool const onSide = (pitchAlong >= 0.0) == wristFront;
        if (!chosen || (onSide && !chosenOnSide) || (onSide == chosenOnSide && across < chosenAcross)) {
            chosen = plane;
            chosenOnSide = onSide;
            chosenAcross = across;
        }
    }
    return chosen;
}

DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::LimitedStandard(Geometry const& geometry,
                                                                       DataTypes::Matrix44 const& tcpInverse,
                                                                       DataTypes::Matrix44 const& pose, bool wristFront,
                                                                       float baseAngle)
{
    DataTypes::Matrix44 const flange = tcpInverse * pose;
    auto const plane = FlangePlane(geometry, flange, wristFront, baseAngle);
    if (!plane) {
        return flange;
    }
    PlaneArmSolver::Direction const z = PlaneArmSolver::ApproachInPlane(flange, plane->azimuth);
    DataTypes::Vector3 const approach{static_cast<float>(z.x), static_cast<float>(z.y), static_cast<float>(z.z)};
    // Keep the roll: X from the old Y axis (from the old X axis when the old Y
    // axis runs along the new approach), Y completes the frame.
    DataTypes::Vector3 const oldX{flange(0, 0), flange(1, 0), flange(2, 0)};
    DataTypes::Vector3 const oldY{flange(0, 1), flange(1, 1), flange(2, 1)};
    std::optional<DataTypes::Vector3> x = DataTypes::Vector3::Cross(oldY, approach).Normalized();
    if (!x) {
        x = (oldX - approach * static_cast<double>(DataTypes::Vector3::Dot(oldX, approach))).Normalized();
    }
    if (!x) {
        return flange;
    }
    DataTypes::Vector3 const y = DataTypes::Vector3::Cross(approach, *x);
    // The flange stays where it is and turns about its own origin, so the tip of a tool with a
    // length moves when the approach had to change.
    return DataTypes::Matrix44(*x, y, approach, flange.GetTranslation());
}

// Turns a pose about the vertical line through its own origin. The translation is cleared first
// and put back afterwards, since otherwise the turn would also swing the point around the base
// axis. The product applies its left factor first, so the turn acts about the base Z axis and not
// about the tool's.
DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::TurnedAboutBaseZ(DataTypes::Matrix44 const& pose, double angle)
{
    DataTypes::Matrix44 rotation = pose;
    rotation.SetTranslation(0.0F, 0.0F, 0.0F);
    rotation.Normalize();
    DataTypes::Matrix44 turn;
    turn.SetRotationRad(DataTypes::Matrix44::Z, angle);
    DataTypes::Matrix44 turned = rotation * turn; // RotZ(angle) R
    turned.SetTranslation(pose.GetTranslation());
    return turned;
}

// Tells in radians how far the approach, seen from above, misses the arm's plane once the pose is
// turned by angle. The flange is calculated anew for each angle, because turning the tool about
// its tip moves the flange and with it the plane.
double RobotKinematicArticulatedArm5Axis::TurnError(Geometry const& geometry, DataTypes::Matrix44 const& tcpInverse,
                                                    bool wristFront, double angle, DataTypes::Matrix44 const& pose,
                                                    float baseAngle)
{
    DataTypes::Matrix44 const flange = tcpInverse * TurnedAboutBaseZ(pose, angle);
    double const ux = flange(0, 2);
    double const uy = flange(1, 2);
    // The arm's front; without a plane (nearer the axis than ly0) the
    // direction to the flange.
    double fx = flange(0, 3);
    double fy = flange(1, 3);
    if (auto const plane = FlangePlane(geometry, flange, wristFront, baseAngle)) {
        fx = std::cos(plane->azimuth);
        fy = std::sin(plane->azimuth);
    }
    // Angle between the two horizontal directions, exact near 0 as well.
    double error = std::atan2(std::fabs(ux * fy - uy * fx), ux * fx + uy * fy);
    // The approach may point either way along the plane, so 170 degrees between the two directions
    // count as 10. The result lies between 0 and PI / 2.
    if (error > Angles::PI / 2.0) {
        error -= Angles::PI;
    }
    return std::fabs(error);
}

// Looks for the turn that brings the approach into the arm's plane. It walks in steps of 10
// degrees and, whenever the error stops falling, reverses and halves the step. If the error were
// the distance from 7 degrees, it would try 0, 10, 20, 15, 10, 5, 0, 2.5, 5, 7.5 and so on. The
// best angle is remembered apart from the walk, because the last one tried need not be the best,
// and it is returned even when the evaluations run out.
RobotKinematicArticulatedArm5Axis::TurnSearch
RobotKinematicArticulatedArm5Axis::SearchTurn(Geometry const& geometry, DataTypes::Matrix44 const& tcpInverse,
                                              bool wristFront, DataTypes::Matrix44 const& pose, float baseAngle)
{
    double angle = 0.0;
    double step = SEARCH_FIRST_STEP;
    double previous = 999999.9;
    double best = 9999999.9;
    TurnSearch result{0.0, 99999.9, 0};
    while (result.evaluations < SEARCH_MAX_EVALUATIONS && result.errorDeg > SEARCH_GOOD_ENOUGH_DEG) {
        double const error = TurnError(geometry, tcpInverse, wristFront, angle, pose, baseAngle);
        ++result.evaluations;
        // The negated comparison lets an equal or NaN error reverse the step as well, instead of
        // taking it as progress.
        if (!(error < previous)) {
            step = -step * 0.5;
        } else if (error < best) {
            best = error;
            result.angle = angle;
            result.errorDeg = error * Angles::RAD_TO_DEG;
        }
        previous = error;
        angle += step;
    }
    return result;
}

RobotKinematicArticulatedArm5Axis::Type2Transition RobotKinematicArticulatedArm5Axis::NextType2State(std::int32_t state,
                                                                                                     Type2Event event)
{
    // The result names the state that was asked about, not the wildcard of the row. In
    // TYPE2_UPRIGHT a tilted target is refused and the state stays; a joint motion is the one
    // event in the table that leads out of it.
    for (auto const& row : TYPE2_TRANSITIONS) {
        if ((row.from == ANY_TYPE2_STATE || row.from == state) && row.event == event) {
            return {state, event, row.to, row.refused};
        }
    }
    // A state outside the table moves nowhere.
    return {state, event, state, true};
}

PlaneArmSolver::Configuration RobotKinematicArticulatedArm5Axis::ConfigurationOf(Geometry const& geometry,
                                                                                  JointArray const& model)
{
    return PlaneArmSolver::TurningArmConfiguration({geometry.lz0, geometry.lz1, geometry.lz2, geometry.lz3}, model[0],
                                                   model[1], model[2]);
}

// ---------------------------------------------------------------------------
// Model operations

void RobotKinematicArticulatedArm5Axis::ForwardKinJ1toJ3(JointArray const& model, DataTypes::Matrix44& out)
{
    out = ArmTransform(GetGeometry(), model[0], model[1], model[2]);
    wristPoint = out.GetTranslation();
}

void RobotKinematicArticulatedArm5Axis::ForwardKinJ4toJ6(JointArray const& model, DataTypes::Matrix44& out) const
{
    double const pitch = model[3] * Angles::DEG_TO_RAD;
    double const roll = (tcpXDirToFront ? model[4] - 180.0 : static_cast<double>(model[4])) * Angles::DEG_TO_RAD;
    double const length = FlangeLength(GetGeometry());
    // The offset ly0 belongs to the wrist part, along -Y of the arm's frame, so ForwardKinJ1toJ3
    // and wristPoint do not contain it.
    out = PlaneArmSolver::Frame(0.0, pitch, roll,
                                {length * std::sin(pitch), -static_cast<double>(ly0), length * std::cos(pitch)});
}

void RobotKinematicArticulatedArm5Axis::ForwardKin(JointArray const& model, DataTypes::Matrix44& out)
{
    Geometry const geometry = GetGeometry();
    wristPoint = ArmTransform(geometry, model[0], model[1], model[2]).GetTranslation();
    // The tool acts in the flange's frame.
    out = tool.tcp * FlangeTransform(geometry, model);
}

void RobotKinematicArticulatedArm5Axis::ComputeA1toA3(DataTypes::Matrix44 const& flange, JointArray& model)
{
    DataTypes::Vector3 const pitchPoint = PlaneArmSolver::BehindFlange(flange, FlangeLength(GetGeometry()));
    std::array<double, 3> arm{};
    KinematicState const state = SolveArm(GetGeometry(), pitchPoint, GetConfiguration(), arm);
    if (state != KIN_OK) {
        PlaneArmSolver::Refuse(state, pitchPoint, center, errorLogged);
    }
    for (std::size_t j = 0; j < 3; ++j) {
        model[j] = static_cast<float>(arm[j]);
    }
}

void RobotKinematicArticulatedArm5Axis::InverseKin(DataTypes::Matrix44 const& pose, JointArray& model)
{
    // Both ways take the tool off themselves and return a flange. The type2 way can also change
    // type2State, so a caller that wants a refusal to leave no trace has to restore it, as
    // SetPosition does.
    DataTypes::Matrix44 const flange =
        wristRedundancyHandling == WRIST_TYPE2 ? LimitOrientationType2(pose) : LimitOrientationStandard(pose);
    std::array<double, 5> solved{};
    DataTypes::Vector3 pitchPoint;
    KinematicState const state = Solve(GetGeometry(), flange, GetConfiguration(), solved, pitchPoint);
    if (state != KIN_OK) {
        PlaneArmSolver::Refuse(state, pitchPoint, center, errorLogged);
    }
    // The joints turn no more than half a turn from where they stand.
    for (std::size_t j = 0; j < 5; ++j) {
        model[j] = PlaneArmSolver::NearestTurn(solved[j], joints[j]);
    }
}

DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::LimitOrientationStandard(DataTypes::Matrix44 const& pose) const
{
    return LimitedStandard(GetGeometry(), tool.tcpInverse, pose, wristFront, joints[0]);
}

DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::LimitOrientationType2(DataTypes::Matrix44 const& pose)
{
    DataTypes::Matrix44 const flange = tool.tcpInverse * pose;
    double const horizontal = static_cast<double>(flange(0, 2)) * flange(0, 2) +
                              static_cast<double>(flange(1, 2)) * flange(1, 2);
    bool const upright = horizontal < UPRIGHT_LIMIT;
    Type2Transition const step =
        NextType2State(type2State, upright ? Type2Event::UPRIGHT_TARGET : Type2Event::TILTED_TARGET);
    if (step.refused) {
        throw std::runtime_error("ToolComp type2: cannot change from upright motion to free motion. Please use joint "
                                 "motion inbetween!");
    }
    type2State = step.to;
    // An upright approach has next to no horizontal direction that could be turned into the plane,
    // so the search is left out and the flange is used as it is. This holds for approaches
    // pointing up as well as down.
    if (upright) {
        return flange;
    }
    TurnSearch const search = SearchTurn(GetGeometry(), tool.tcpInverse, wristFront, pose, joints[0]);
    // The turn is made at the tool tip and the tool is taken off afterwards, so the tip keeps its
    // position and the flange moves. In LimitedStandard it is the flange that stays.
    return tool.tcpInverse * TurnedAboutBaseZ(pose, search.angle);
}

DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::RotateFlangeZ(double angle,
                                                                     DataTypes::Matrix44 const& pose) const
{
    return TurnedAboutBaseZ(pose, angle);
}

double RobotKinematicArticulatedArm5Axis::GetErrorForAngle(double angle, DataTypes::Matrix44 const& pose) const
{
    return TurnError(GetGeometry(), tool.tcpInverse, wristFront, angle, pose, joints[0]);
}

void RobotKinematicArticulatedArm5Axis::SetJoints(JointArray const& userJoints, bool checkLimits)
{
    type2State = NextType2State(type2State, Type2Event::JOINT_MOTION).to;
    JointArray const model = CheckedModelJoints(userJoints, checkLimits);
    DataTypes::Matrix44 pose;
    ForwardKin(model, pose);
    AddLinearAxisPositionOffset(model, pose);
    if (checkLimits) {
        CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    }
    joints = model;
    position = pose;
    SetConfiguration(ConfigurationOf(GetGeometry(), model));
}

void RobotKinematicArticulatedArm5Axis::SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints)
{
    CheckVirtualBox(target.GetTranslation(), position.GetTranslation());
    DataTypes::Matrix44 pose = target;
    SubtractLinearAxisPositionOffset(userJoints, pose);

    // InverseKin may set a new type2State before the reach or the joint limits refuse the target.
    // An upright target out of reach, asked for in TYPE2_FREE, would otherwise leave TYPE2_UPRIGHT
    // behind, and the next tilted target would be refused although the arm never moved.
    std::int32_t const type2Before = type2State;
    JointArray model{};
    try {
        InverseKin(pose, model);
        for (std::size_t j = 6; j < 9; ++j) {
            model[j] = userJoints[j];
        }
        CheckJoints(model);
    } catch (...) {
        type2State = type2Before;
        throw;
    }

    position = target;
    joints = model;
    errorLogged = false;
}

// ---------------------------------------------------------------------------
// Configuration

void RobotKinematicArticulatedArm5Axis::Init(std::string const& name, std::string const& type,
                                             std::string const& robotIniPath, int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    LogKinematicHeader("ArticulatedArm5Axis");

    position = DataTypes::Matrix44();
    // SetJoints and SetPosition hand the stored position to the box check, so this start pose is
    // used there until a first motion replaces it.
    position.SetTranslation(0.0F, 0.0F, 300.0F);
    maxJointVelocities.fill(20.0F);
    maxJointAccelerations.fill(100.0F);
    softwareMinMax.fill({-150.0F, 150.0F});
    accLin = 1000.0;
    accLinInc = 2000.0;

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    LogJointsAndTakeLimits(std::min(jointCount, 6), JointLineFormat::Plain);
    Log::instance().addInternal(
        Logging::INFO, "   Joint length: lz0 %.1lf, lz1 %.1lf, lz2 %.1lf, lz3 %.1lf, lz4 %.1lf, lz5 %.1lf, ly0 %.1lf",
        static_cast<double>(lz0), static_cast<double>(lz1), static_cast<double>(lz2), static_cast<double>(lz3),
        static_cast<double>(lz4), static_cast<double>(lz5), static_cast<double>(ly0));
    LogSingularities();
    if (tcpXDirToFront) {
        Log::addInfo("TCP X-Direction points forwards (not compatible with old programs) - Change in robot ini file, "
                     "line \"Kinematic\", tag \"TCPXDirToFront\"");
    } else {
        Log::addInfo("TCP X-Direction points backwards (legacy setting) - Change in robot ini file, line "
                     "\"Kinematic\", tag \"TCPXDirToFront\"");
    }
    Log::addInfo(" ");
    errorLogged = false;
}

void RobotKinematicArticulatedArm5Axis::ReadIniFile(std::string const& robotIniPath)
{
    using Rule = ArmIniReader::Rule;
    auto const readKinematic = [this](tinyxml2::XMLElement const& line) {
        // lz5 must not be negative, while ly0 may have either sign, as the pitch axis can lie on
        // either side of the arm's plane. A problem does not end this function: the remaining
        // attributes are still read, and the text is handed back at the end.
        std::string problem = ArmIniReader::Read(line, {{"lz5", Rule::NonNegative, &lz5}, {"ly0", Rule::Finite, &ly0}});
        // tinyxml2 leaves the variable alone when the attribute is missing or not a boolean, so
        // tcpXDirToFront then keeps the value it had.
        line.QueryBoolAttribute("TCPXDirToFront", &tcpXDirToFront);
        // Set first, so that a line without the attribute, or with a word other than type2, gives
        // the standard handling. The case of the letters does not matter: Type2 works as well.
        wristRedundancyHandling = WRIST_STANDARD;
        if (char const* handling = line.Attribute("WristRedundancyHandling")) {
            if (StringUtils::ToLower(handling) == "type2") {
                wristRedundancyHandling = WRIST_TYPE2;
            }
        }
        Log::addInfo(wristRedundancyHandling == WRIST_TYPE2 ? "ArticulatedArm5Axis: Wrist redundancy handling: type2"
                                                            : "ArticulatedArm5Axis: Wrist redundancy handling: standard");
        return problem;
    };
    ReadPlaneArmFile(robotIniPath, {"ArticulatedArm5Axis", "52 Robot Ini not correct"}, readKinematic);
}

} // namespace Corvane::Kinematic
