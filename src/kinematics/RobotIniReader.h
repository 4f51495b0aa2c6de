#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Kinematic {

// Helpers of the kinematic types that read their lines of the robot
// configuration file. They only find and check; the type reports a failure
// itself (RobotKinematic::FailReading), so failures are reported in one place.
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

    // Attribute name of joint j (0-based): JointAttribute(2, "Min") is "A3Min".
    static std::string JointAttribute(std::size_t j, char const* suffix);

    // Checks values read from the file before they are taken over; the first
    // invalid one is kept. A value that passes the file's parser can still
    // be unusable: not finite, a length that is not positive, a joint
    // direction other than +1 or -1.
    class ValueCheck {
    public:
        void Finite(std::string_view name, float value);
        // Finite and above 0.
        void Positive(std::string_view name, float value);
        // Finite and not below 0.
        void NotNegative(std::string_view name, float value);
        // Exactly +1 or -1.
        void Direction(std::string_view name, float value);

        bool Ok() const { return !m_Name.has_value(); }
        // "<prefix>: invalid value <value> of <name> in robot ini file!" with
        // the reason; only meaningful when !Ok().
        Failure Result(std::string_view prefix, std::string_view reason) const;

    private:
        void Refuse(std::string_view name, float value);

        std::optional<std::string> m_Name;
        float m_Value = 0.0F;
    };
};

} // namespace Corvane::Kinematic
