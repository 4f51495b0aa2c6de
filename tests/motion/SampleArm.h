#pragma once

// The sample arm as the controller sets it up from examples/sim: the
// project names the robot file, the tool and the home position; the robot
// file gives the kinematic and its limits (read by the kinematic type
// itself) and the path generation's smoothing distances and look-ahead.
// Shared by the path checker test and the path limits benchmark.

#include <tinyxml2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PathSampling.h"
#include "TargetCommand.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicFactory.h"
#include "kinematics/KinematicServices.h"
#include "kinematics/Tool.h"

namespace Corvane::Test::PathSampling {

struct SampleArm {
    Robot robot;
    Limits limits;
};

// Reads the arm from the example tree at `root`; std::nullopt with the
// reason in `why` when a file or a line is missing.
inline std::optional<SampleArm> LoadSampleArm(std::filesystem::path const& root, std::string& why)
{
    auto const fail = [&why](std::string const& reason) {
        why = reason;
        return std::nullopt;
    };
    tinyxml2::XMLDocument project;
    if (project.LoadFile((root / "Data/Projects/EmbeddedCtrl.prj").c_str()) != tinyxml2::XML_SUCCESS) {
        return fail("no project file");
    }
    tinyxml2::XMLElement const* robotLine = project.RootElement()->FirstChildElement("Robot");
    if (robotLine == nullptr || robotLine->Attribute("Type") == nullptr) {
        return fail("no Robot line in the project");
    }
    std::string const type = robotLine->Attribute("Type");
    std::filesystem::path const robotFile = root / "Data/Robots" / type / (type + ".xml");
    tinyxml2::XMLDocument robotDocument;
    if (robotDocument.LoadFile(robotFile.c_str()) != tinyxml2::XML_SUCCESS) {
        return fail("no robot file " + robotFile.string());
    }
    tinyxml2::XMLElement const* robotElement = robotDocument.FirstChildElement("Robot");
    tinyxml2::XMLElement const* kinematicLine =
        robotElement != nullptr ? robotElement->FirstChildElement("Kinematic") : nullptr;
    tinyxml2::XMLElement const* path =
        robotElement != nullptr ? robotElement->FirstChildElement("PathGeneration") : nullptr;
    if (kinematicLine == nullptr || path == nullptr || kinematicLine->Attribute("Type") == nullptr) {
        return fail("no Kinematic or PathGeneration line");
    }

    Kinematics::KinematicServices services;
    services.directories = {root};
    std::unique_ptr<Kinematic::RobotKinematic> arm =
        Kinematic::KinematicFactory::Create(kinematicLine->Attribute("Type"), services);
    if (!arm) {
        return fail("unknown kinematic type");
    }
    arm->Init(robotLine->Attribute("Name") != nullptr ? robotLine->Attribute("Name") : "", type, robotFile.string(), 0);
    if (char const* toolName = robotLine->Attribute("Tool")) {
        Tool tool;
        tool.services = arm->Services();
        tool.Init(toolName);
        arm->tool = tool;
    }

    SampleArm sample;
    Kinematic::JointArray home{};
    std::istringstream homeText(robotLine->Attribute("Homepos") != nullptr ? robotLine->Attribute("Homepos") : "");
    for (float& j : home) {
        homeText >> j;
    }
    arm->SetJoints(home, false);
    sample.robot.home.tcp = arm->position;
    std::copy(home.begin(), home.end(), sample.robot.home.jointSetPoints);
    sample.robot.home.UpdateABC();
    sample.robot.smoothCart = path->FloatAttribute("SmoothDistCart", SMOOTH_CART);
    sample.robot.smoothJoint = path->FloatAttribute("SmoothDistJoint", SMOOTH_JOINT);
    sample.robot.lookAhead = path->IntAttribute("LookAhead", 10);

    Limits& l = sample.limits;
    std::copy(arm->maxJointVelocities.begin(), arm->maxJointVelocities.end(), l.jointVel.begin());
    std::copy(arm->maxJointAccelerations.begin(), arm->maxJointAccelerations.end(), l.jointAcc.begin());
    std::copy(arm->maxJointAccelerationIncs.begin(), arm->maxJointAccelerationIncs.end(), l.jointJerk.begin());
    l.cartVel = static_cast<float>(arm->velTrans);
    l.cartAcc = static_cast<float>(arm->accLin);
    l.cartJerk = static_cast<float>(arm->accLinInc);
    l.oriVel = static_cast<float>(arm->velOri);
    l.oriAcc = static_cast<float>(arm->accOri);
    l.oriJerk = static_cast<float>(arm->accOriInc);
    sample.robot.arm = std::move(arm);
    return sample;
}

// A line from the robot's home by `offset`, at `velocity` mm/s, blended by
// `smoothMm` at its end.
inline std::shared_ptr<TargetCommand> LineFromHome(Robot const& robot, DataTypes::Vector3 const& offset, float velocity,
                                                   float smoothMm)
{
    DataTypes::RobotState to = robot.home;
    to.tcp.SetTranslation(robot.home.tcp.GetTranslation() + offset);
    to.UpdateABC();
    return std::make_shared<TargetCommand>(Programs::Command::CARTESIAN, to, velocity, 0.0f,
                                           smoothMm / robot.smoothCart * 100.0f);
}

// Pick-and-place at 250 mm/s: down to A, an arch over to B and down, back
// and down at A, up and over again; exact stops where the path reverses,
// the arch's corners blended by `smoothMm`.
inline std::vector<std::shared_ptr<Programs::Command>> PickAndPlaceArch(Robot const& robot, float smoothMm)
{
    using DataTypes::Vector3;
    Vector3 const a{0, -150, -80};
    Vector3 const aUp{0, -150, 40};
    Vector3 const bUp{0, 150, 40};
    Vector3 const bDown{0, 150, -80};
    std::vector<std::shared_ptr<Programs::Command>> commands;
    for (Vector3 const& v : {a, aUp, bUp, bDown, bUp, aUp, a, aUp, bUp}) {
        commands.push_back(LineFromHome(robot, v, 250.0f, smoothMm));
    }
    return commands;
}

// A line to `to` (mm, in the robot's base), keeping the orientation of the
// robot's home, at 250 mm/s, blended by `smoothMm` at its end.
inline std::shared_ptr<Programs::Command> LineTo(Robot const& robot, DataTypes::Vector3 const& to, float smoothMm)
{
    return LineFromHome(robot, to - robot.home.tcp.GetTranslation(), 250.0f, smoothMm);
}

// The sample arm's pick-and-place through a via point: from the pick up by
// 60 mm, over the via point (40 mm above the middle of the two points above
// pick and place) to above the place and down, and back the same way; exact
// stops at pick and place, the six corners blended by `smoothMm`. It starts
// at the pick (`robot` standing there): nine lines, the first of them
// reaching the pick from where the robot stands, 846 mm in all.
inline std::vector<std::shared_ptr<Programs::Command>> PickViaPlace(Robot const& robot, float smoothMm)
{
    using DataTypes::Vector3;
    Vector3 const pick{532.6f, 0.0f, 380.0f};
    Vector3 const pickUp{532.6f, 0.0f, 440.0f};
    Vector3 const via{517.45f, 145.0f, 470.0f};
    Vector3 const placeUp{502.3f, 290.0f, 420.0f};
    Vector3 const place{502.3f, 290.0f, 360.0f};
    return {LineTo(robot, pick, 0.0f),         LineTo(robot, pickUp, smoothMm), LineTo(robot, via, smoothMm),
            LineTo(robot, placeUp, smoothMm),  LineTo(robot, place, 0.0f),      LineTo(robot, placeUp, smoothMm),
            LineTo(robot, via, smoothMm),      LineTo(robot, pickUp, smoothMm), LineTo(robot, pick, 0.0f)};
}

// The robot standing at `to` (mm, in the robot's base), its orientation
// that of its home.
inline Robot StandingAt(Robot const& robot, Limits const& limits, DataTypes::Vector3 const& to)
{
    Trace const run = Execute({LineTo(robot, to, 0.0f)}, limits, robot);
    if (!run.error.empty()) {
        throw std::runtime_error("the point is out of reach: " + run.error);
    }
    Robot at = robot;
    std::copy(run.samples.back().joints.begin(), run.samples.back().joints.end(), at.home.jointSetPoints);
    at.home.tcp = run.samples.back().pose;
    at.home.UpdateABC();
    return at;
}

// The sample arm standing at the pick of PickViaPlace, its orientation
// that of its home.
inline Robot AtPick(Robot const& robot, Limits const& limits)
{
    Trace const run = Execute({LineTo(robot, {532.6f, 0.0f, 380.0f}, 0.0f)}, limits, robot);
    if (!run.error.empty()) {
        throw std::runtime_error("the pick is out of reach: " + run.error);
    }
    Robot atPick = robot;
    std::copy(run.samples.back().joints.begin(), run.samples.back().joints.end(), atPick.home.jointSetPoints);
    atPick.home.tcp = run.samples.back().pose;
    atPick.home.UpdateABC();
    return atPick;
}

} // namespace Corvane::Test::PathSampling
