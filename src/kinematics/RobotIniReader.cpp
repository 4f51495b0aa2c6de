/*
 * Finds lines of the robot configuration file and hands each value on to a reader the caller
 * supplies. Open comes first and yields the Robot element, which belongs to the caller's document
 * and is gone with it. ReadAll, ReadLimits and ReadJointConfig then fill their targets directly
 * and stop at the first refusal, so earlier values are already changed when they return false.
 */
#include "kinematics/RobotIniReader.h"

#include <tinyxml2.h>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

std::optional<RobotIniReader::Failure> RobotIniReader::Open(std::string_view prefix, std::string const& path,
                                                            tinyxml2::XMLDocument& document,
                                                            tinyxml2::XMLElement*& robot,
                                                            std::string_view notParsableReason)
{
    robot = nullptr;
    std::string const head(prefix);
    // Tested apart from parsing so that a missing file and a malformed one get different reasons.
    if (!RobotKinematic::IsFileReadable(path)) {
        return Failure{head + ": could not find robot ini file: " + path, "51 Robot Ini not found"};
    }
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        return Failure{head + ": could not read robot ini file correctly: " + path, std::string(notParsableReason)};
    }
    robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        return MissingLine(prefix, "Robot", "53 Robot Ini not complete");
    }
    return std::nullopt;
}

RobotIniReader::Failure RobotIniReader::MissingLine(std::string_view prefix, std::string_view name,
                                                    std::string_view reason)
{
    std::string line(prefix);
    line.append(": line ").append(name).append(" not found in robot ini file!");
    return {line, std::string(reason)};
}

std::string RobotIniReader::JointAttribute(std::size_t j, char const* suffix)
{
    std::string name(1, 'A');
    // One digit is added, so the name is right for joints 0 to 8: index 8 gives "A9".
    name += static_cast<char>('1' + j);
    name.append(suffix);
    return name;
}

bool RobotIniReader::ReadAll(tinyxml2::XMLElement const* line, std::initializer_list<Value> values,
                             ReadOne const& read)
{
    for (auto const& value : values) {
        if (!read(line, value.attribute, value.rule, *value.target)) {
            return false;
        }
    }
    return true;
}

bool RobotIniReader::ReadLimits(tinyxml2::XMLElement const* line, std::size_t count, LimitArray& limits,
                                ReadOne const& read)
{
    for (std::size_t j = 0; j < count && j < limits.size(); ++j) {
        // The temporary name lives until the whole condition is evaluated, so the pointer from
        // c_str() holds during the call. Min is taken before Max is tried.
        if (!read(line, JointAttribute(j, "Min").c_str(), RobotKinematic::ValueRule::Finite, limits[j][0]) ||
            !read(line, JointAttribute(j, "Max").c_str(), RobotKinematic::ValueRule::Finite, limits[j][1])) {
            return false;
        }
    }
    return true;
}

bool RobotIniReader::ReadJointConfig(tinyxml2::XMLElement const* line, std::size_t count, RobotKinematic& kinematic,
                                     ReadOne const& read)
{
    // The type's own offsets and directions are written here, so they have to be read before
    // angles or limits are converted with them.
    if (!read(line, "zOffset", RobotKinematic::ValueRule::Finite, kinematic.zOffset)) {
        return false;
    }
    for (std::size_t j = 0; j < count && j < kinematic.joints.size(); ++j) {
        if (!read(line, JointAttribute(j, "Offset").c_str(), RobotKinematic::ValueRule::Finite,
                  kinematic.brandTrafoJointOffsets[j]) ||
            !read(line, JointAttribute(j, "Dir").c_str(), RobotKinematic::ValueRule::Direction,
                  kinematic.brandTrafoJointDirections[j])) {
            return false;
        }
    }
    return true;
}

} // namespace Corvane::Kinematic
