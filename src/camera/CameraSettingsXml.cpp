/*
 * Reads and writes the attributes that camera entries have in common: flags, network address and
 * placement. The readers work on the caller's variables and overwrite only what the element
 * supplies, so the caller sets defaults first. Each writer uses the same attribute names as its
 * reader, so a written entry can be read back.
 */
#include "camera/CameraSettingsXml.h"

#include <tinyxml2.h>

#include <string>

#include "camera/CameraInterface.h"

namespace Corvane::Camera {

namespace {

void ReadVector(tinyxml2::XMLElement const& element, std::string const& name, DataTypes::Vector3& value)
{
    // A missing or unparsable attribute leaves its component as it was, so an element with only
    // "OriginX" changes x and keeps y and z.
    element.QueryFloatAttribute((name + "X").c_str(), &value.x);
    element.QueryFloatAttribute((name + "Y").c_str(), &value.y);
    element.QueryFloatAttribute((name + "Z").c_str(), &value.z);
}

void WriteVector(tinyxml2::XMLElement& element, std::string const& name, DataTypes::Vector3 const& value)
{
    element.SetAttribute((name + "X").c_str(), value.x);
    element.SetAttribute((name + "Y").c_str(), value.y);
    element.SetAttribute((name + "Z").c_str(), value.z);
}

} // namespace

bool ContainsTrue(tinyxml2::XMLElement const& element, char const* name)
{
    char const* value = element.Attribute(name);
    // Looks for the word anywhere in the value, in any letter case: "True" and "TRUE" count, while
    // "1" and a missing attribute mean false.
    return value != nullptr && toLower(value).find("true") != std::string::npos;
}

// ContainsTrue reads both words back correctly, so keep the two in step.
char const* TrueFalse(bool value) { return value ? "True" : "False"; }

void ReadCameraAddress(tinyxml2::XMLElement const& element, std::string& ip, int& port)
{
    if (char const* text = element.Attribute("IP")) {
        ip = text;
    }
    // A port that is not a number keeps the caller's value, whereas any IP text present is taken
    // unchecked, even an empty one.
    element.QueryIntAttribute("Port", &port);
}

void WriteCameraAddress(tinyxml2::XMLElement& element, std::string const& ip, int port)
{
    element.SetAttribute("IP", ip.c_str());
    element.SetAttribute("Port", port);
}

void ReadCameraPlacement(tinyxml2::XMLElement const& element, DataTypes::Vector3& origin, DataTypes::Vector3& look,
                         DataTypes::Vector3& up, double& zDistance)
{
    // The names are prefixes: each one stands for three attributes, such as "LookX", "LookY" and
    // "LookZ".
    ReadVector(element, "Origin", origin);
    ReadVector(element, "Look", look);
    ReadVector(element, "Up", up);
    element.QueryDoubleAttribute("ZDistance", &zDistance);
}

void WriteCameraPlacement(tinyxml2::XMLElement& element, DataTypes::Vector3 const& origin,
                          DataTypes::Vector3 const& look, DataTypes::Vector3 const& up, double zDistance)
{
    WriteVector(element, "Origin", origin);
    WriteVector(element, "Look", look);
    WriteVector(element, "Up", up);
    element.SetAttribute("ZDistance", zDistance);
}

} // namespace Corvane::Camera
