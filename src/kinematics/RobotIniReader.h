#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "kinematics/RobotKinematic.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Kinematic {

// Opening the robot configuration file and reading lines of it for the
// kinematic types. The helpers only find and read; every value goes through
// the type's checked reader (RobotKinematic::ReadValue) and a failure is
// reported by the type (RobotKinematic::FailReading), so failures are
// reported in one place.
class RobotIniReader {
public:
    // Why reading stopped: the log line and the serious-failure reason.
    struct Failure {
        std::string logLine;
        std::string reason;
    };

    // Loads the file into document and finds its Robot element (robot is
    // nullptr on failure). Failures, with prefix the type's log prefix:
    // "<prefix>: could not find robot ini file: <path>" / "51 Robot Ini not found",
    // "<prefix>: could not read robot ini file correctly: <path>" / notParsableReason,
    // "<prefix>: line Robot not found in robot ini file!" / "53 Robot Ini not complete".
    static std::optional<Failure> Open(std::string_view prefix, std::string const& path,
                                       tinyxml2::XMLDocument& document, tinyxml2::XMLElement*& robot,
                                       std::string_view notParsableReason);

    // "<prefix>: line <name> not found in robot ini file!" with the reason.
    static Failure MissingLine(std::string_view prefix, std::string_view name, std::string_view reason);

    // Reads one attribute of a line by a rule into a target; false after
    // reporting a refused value (RobotKinematic::ReadValue with the type's prefix).
    using ReadOne = RobotKinematic::ValueReader;

    // "A3Min" for joint 2 and suffix "Min".
    static std::string JointAttribute(std::size_t j, char const* suffix);

    struct Value {
        char const* attribute;
        RobotKinematic::ValueRule rule;
        float* target;
    };

    // The values in order; false at the first refused one (the values before
    // it are taken).
    static bool ReadAll(tinyxml2::XMLElement const* line, std::initializer_list<Value> values, ReadOne const& read);
    // "A1Min", "A1Max" .. of joints 0..count-1 (finite numbers).
    static bool ReadLimits(tinyxml2::XMLElement const* line, std::size_t count, LimitArray& limits,
                           ReadOne const& read);
    // "zOffset", "A1Offset" .. (finite) and "A1Dir" .. (+1 or -1) of joints
    // 0..count-1 of ManufacturerJointConfig.
    static bool ReadJointConfig(tinyxml2::XMLElement const* line, std::size_t count, RobotKinematic& kinematic,
                                ReadOne const& read);
};

} // namespace Corvane::Kinematic
