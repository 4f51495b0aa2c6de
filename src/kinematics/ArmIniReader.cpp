/*
 * Copies attributes of a configuration line into the caller's floats one by one, each value
 * passing its rule check before it overwrites the preset. A refusal travels upward as text: the
 * line readers carry on past it, so later acceptable values are still taken, and return the first
 * one. The plane arm sequence stops at the first line that fails and wraps the text in a Failure.
 * Nothing is rolled back, so values taken before a failure stay in the model.
 */
#include "kinematics/ArmIniReader.h"

#include <cmath>
#include <utility>

#include <tinyxml2.h>

#include "kinematics/RobotIniReader.h"

namespace Corvane::Kinematic {

namespace {

std::string Refusal(tinyxml2::XMLElement const& line, std::string const& name)
{
    // Quotes the attribute as written in the file rather than as the parsed float. The null test
    // below is needed because building a std::string from a null pointer is undefined.
    char const* text = line.Attribute(name.c_str());
    return "value of " + name + " in line " + line.Name() + " not valid: " + (text != nullptr ? text : "");
}

// Reads one attribute; the refusal text when present and not acceptable.
std::string ReadOne(tinyxml2::XMLElement const& line, std::string const& name, ArmIniReader::Rule rule, float& target)
{
    float value = 0.0F;
    // A missing attribute and an unparsable one both end here with an empty text, so callers
    // cannot tell either from a value that was taken.
    if (line.QueryFloatAttribute(name.c_str(), &value) != tinyxml2::XML_SUCCESS) {
        return {};
    }
    if (!RobotKinematic::IsValidValue(value, rule)) {
        return Refusal(line, name);
    }
    target = value;
    return {};
}

// "A3Min" for joint 2.
std::string JointAttribute(int j, char const* suffix)
{
    return RobotIniReader::JointAttribute(static_cast<std::size_t>(j), suffix);
}

// The argument is evaluated before the call, so the ReadOne inside it runs and stores its value
// even when first already holds a refusal.
void KeepFirst(std::string& first, std::string problem)
{
    if (first.empty()) {
        first = std::move(problem);
    }
}

} // namespace

std::string ArmIniReader::Read(tinyxml2::XMLElement const& line, std::initializer_list<Attribute> attributes)
{
    std::string first;
    for (auto const& attribute : attributes) {
        KeepFirst(first, ReadOne(line, attribute.name, attribute.rule, *attribute.target));
    }
    return first;
}

std::string ArmIniReader::ReadLimits(tinyxml2::XMLElement const& line, int count, LimitArray& limits)
{
    std::string first;
    // Stops after nine joints even for a larger count; a count of 0 reads nothing. Slot 0 of a
    // limit is the minimum and slot 1 the maximum, so j = 2 puts A3Min into limits[2][0] and A3Max
    // into limits[2][1].
    for (int j = 0; j < count && j < 9; ++j) {
        auto& limit = limits[static_cast<std::size_t>(j)];
        KeepFirst(first, ReadOne(line, JointAttribute(j, "Min"), Rule::Finite, limit[0]));
        KeepFirst(first, ReadOne(line, JointAttribute(j, "Max"), Rule::Finite, limit[1]));
    }
    return first;
}

// Offsets are all read before the first direction, which decides what is reported: with A2Dir and
// A5Offset both refused, the text names A5Offset, and a refused zOffset comes before either.
std::string ArmIniReader::ReadJointConfig(tinyxml2::XMLElement const& line, int count, RobotKinematic& kinematic)
{
    std::string first = ReadOne(line, "zOffset", Rule::Finite, kinematic.zOffset);
    for (int j = 0; j < count && j < 9; ++j) {
        auto const i = static_cast<std::size_t>(j);
        KeepFirst(first, ReadOne(line, JointAttribute(j, "Offset"), Rule::Finite, kinematic.brandTrafoJointOffsets[i]));
    }
    for (int j = 0; j < count && j < 9; ++j) {
        auto const i = static_cast<std::size_t>(j);
        KeepFirst(first, ReadOne(line, JointAttribute(j, "Dir"), Rule::Direction, kinematic.brandTrafoJointDirections[i]));
    }
    return first;
}

std::optional<ArmIniReader::Failure>
ArmIniReader::ReadPlaneArm(std::string const& path, PlaneArmNames const& names, RobotKinematic& kinematic,
                           std::function<std::string(tinyxml2::XMLElement const&)> const& readKinematic,
                           float& center, float& ellbow)
{
    std::string const type = names.type;
    auto const missing = [&](char const* line, char const* reason) {
        return RobotIniReader::MissingLine(type, line, reason);
    };
    auto const refused = [&](std::string const& problem) { return Failure{type + ": " + problem, names.invalidReason}; };

    // Owns every element used below. The line pointers die with it on return, so readKinematic
    // must not keep the element it is given.
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* robot = nullptr;
    if (auto failure = RobotIniReader::Open(type, path, document, robot, names.invalidReason)) {
        return failure;
    }

    tinyxml2::XMLElement const* kinematicLine = robot->FirstChildElement("Kinematic");
    if (kinematicLine == nullptr) {
        return missing("Kinematic", "54 Robot Ini not complete");
    }
    // Runs before jointCount is used below, so a count set by readKinematic already governs how
    // many limits, offsets and directions are read.
    if (std::string problem = readKinematic(*kinematicLine); !problem.empty()) {
        return refused(problem);
    }

    tinyxml2::XMLElement const* limits = robot->FirstChildElement("SoftwareMinMax");
    if (limits == nullptr) {
        return missing("SoftwareMinMax", "55 Robot Ini not complete");
    }
    if (std::string problem = ReadLimits(*limits, kinematic.jointCount, kinematic.softwareMinMax); !problem.empty()) {
        return refused(problem);
    }

    // No result is taken from this call, so the sequence goes on to the manufacturer line whatever
    // the velocity lines held.
    kinematic.ReadIniFileVelocities(robot);

    tinyxml2::XMLElement const* manufacturer = robot->FirstChildElement("ManufacturerJointConfig");
    if (manufacturer == nullptr) {
        return missing("ManufacturerJointConfig", "58 Robot Ini not complete");
    }
    if (std::string problem = ReadJointConfig(*manufacturer, kinematic.jointCount, kinematic); !problem.empty()) {
        return refused(problem);
    }

    tinyxml2::XMLElement const* singularities = robot->FirstChildElement("SINGULARITIES");
    if (singularities == nullptr) {
        return missing("\"SINGULARITIES\"", "59 Robot Ini not complete");
    }
    // Writes through pointers to the caller's variables; an absent attribute leaves them alone, so
    // the caller must preset both.
    if (std::string problem =
            Read(*singularities, {{"Center", Rule::NonNegative, &center}, {"Ellbow", Rule::NonNegative, &ellbow}});
        !problem.empty()) {
        return refused(problem);
    }
    return std::nullopt;
}

} // namespace Corvane::Kinematic
