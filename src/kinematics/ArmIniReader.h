#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "kinematics/RobotIniReader.h"
#include "kinematics/RobotKinematic.h"

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Kinematic {

// Reading and logging the lines of the robot configuration file that the arm
// types share, with each value checked before it is taken: a value that would
// leave the model unusable (not finite, a negative or zero length, a joint
// direction other than +1 or -1) is refused and the preset kept. The readers
// return a description of the first refused value ("value of A2Dir in line
// ManufacturerJointConfig not valid: 2"), empty when every value was taken;
// the arm type reports it. A missing attribute or one that is not a number
// keeps its preset silently.
class ArmIniReader {
public:
    // The rules every robot configuration reader checks values by.
    using Rule = RobotKinematic::ValueRule;

    struct Attribute {
        char const* name;
        Rule rule;
        float* target;
    };

    static std::string Read(tinyxml2::XMLElement const& line, std::initializer_list<Attribute> attributes);

    // "A1Min", "A1Max" .. for joints 0..count-1 into limits (user convention).
    static std::string ReadLimits(tinyxml2::XMLElement const& line, int count, LimitArray& limits);

    // "zOffset", "A1Offset".., "A1Dir".. of ManufacturerJointConfig for joints
    // 0..count-1.
    static std::string ReadJointConfig(tinyxml2::XMLElement const& line, int count, RobotKinematic& kinematic);

    // How a plane arm type names itself in its messages.
    struct PlaneArmNames {
        char const* type;          // "ArticulatedArm4Axis"
        char const* invalidReason; // "52 Robot Ini not valid"
    };

    // A reading failure for the type to report: its log line and its
    // serious-failure reason.
    using Failure = RobotIniReader::Failure;

    // The lines of a plane arm in file order: Kinematic (through
    // readKinematic, which returns a refusal like the readers above),
    // SoftwareMinMax, the velocity lines, ManufacturerJointConfig and
    // SINGULARITIES (Center, Ellbow). The first failure ends the reading: a
    // file not readable (51), not parsable (52), without Robot (53), a
    // missing line (54, 55, 58, 59) or a refused value (52).
    static std::optional<Failure>
    ReadPlaneArm(std::string const& path, PlaneArmNames const& names, RobotKinematic& kinematic,
                 std::function<std::string(tinyxml2::XMLElement const&)> const& readKinematic, float& center,
                 float& ellbow);
};

} // namespace Corvane::Kinematic
