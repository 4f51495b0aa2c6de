// The robot configuration reader of every kinematic type: the input is a
// robot configuration file. As at start-up, the type comes from its
// Kinematic line and the factory makes the kinematic, which reads the file.
// A kinematic that was read is then moved: forward to a few joint positions
// (with the limit checks), back through the inverse, and its limits are
// written into the loaded document.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <tinyxml2.h>

#include "FuzzSupport.h"
#include "kinematics/KinematicFactory.h"
#include "kinematics/RobotKinematic.h"
#include "kinematics/KinematicServices.h"

using namespace Corvane;

namespace {

constexpr Kinematic::JointArray POSITIONS[] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {10, 20, 30, 40, 50, 60, 0, 0, 0},
    {-90, 45, -45, 180, -90, 270, 10, -10, 5},
};

void Move(Kinematic::RobotKinematic& kinematic)
{
    for (auto const& joints : POSITIONS) {
        try {
            kinematic.SetJoints(joints, true);
            Kinematic::JointArray external = joints;
            kinematic.SetPosition(kinematic.position, external);
        } catch (std::exception const&) {
            // A refused position.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const path = (Fuzz::WorkDirectory::Path() / "robot.xml").string();
    std::string const text = Fuzz::Text(data, size);
    Fuzz::WriteFile(path, text);

    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        // The reader still gets it: its answer to a broken file is under test.
    }
    tinyxml2::XMLElement* robot = document.FirstChildElement("Robot");
    tinyxml2::XMLElement const* line = robot != nullptr ? robot->FirstChildElement("Kinematic") : nullptr;
    char const* type = line != nullptr ? line->Attribute("Type") : nullptr;

    bool failed = false;
    Kinematics::KinematicServices services;
    services.directories.root = Fuzz::WorkDirectory::Path();
    services.failures.seriousFailure = [&failed](std::string const&) { failed = true; };
    std::unique_ptr<Kinematic::RobotKinematic> kinematic =
        Kinematic::KinematicFactory::Create(type != nullptr ? type : "ArticulatedArm6Axis", services);
    if (!kinematic) {
        return 0;
    }
    kinematic->Init("Fuzz", type != nullptr ? type : "", path, 0);
    if (!failed) {
        Move(*kinematic);
        std::unique_ptr<Kinematic::RobotKinematic> const copy = kinematic->clone();
        Move(*copy);
        if (robot != nullptr) {
            kinematic->UpdateConfigurationFile(&document, robot);
        }
    }
    return 0;
}
