#include "kinematics/RobotIniReader.h"

#include <cmath>
#include <cstdio>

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
    name += static_cast<char>('1' + j);
    name.append(suffix);
    return name;
}

void RobotIniReader::ValueCheck::Refuse(std::string_view name, float value)
{
    if (!m_Name) {
        m_Name = std::string(name);
        m_Value = value;
    }
}

void RobotIniReader::ValueCheck::Finite(std::string_view name, float value)
{
    if (!std::isfinite(value)) {
        Refuse(name, value);
    }
}

void RobotIniReader::ValueCheck::Positive(std::string_view name, float value)
{
    if (!(std::isfinite(value) && value > 0.0F)) {
        Refuse(name, value);
    }
}

void RobotIniReader::ValueCheck::NotNegative(std::string_view name, float value)
{
    if (!(std::isfinite(value) && value >= 0.0F)) {
        Refuse(name, value);
    }
}

void RobotIniReader::ValueCheck::Direction(std::string_view name, float value)
{
    if (value != 1.0F && value != -1.0F) {
        Refuse(name, value);
    }
}

RobotIniReader::Failure RobotIniReader::ValueCheck::Result(std::string_view prefix, std::string_view reason) const
{
    char value[64];
    std::snprintf(value, sizeof value, "%g", static_cast<double>(m_Value));
    std::string line(prefix);
    line.append(": invalid value ").append(value).append(" of ").append(m_Name.value_or("?"));
    line.append(" in robot ini file!");
    return {line, std::string(reason)};
}

} // namespace Corvane::Kinematic
