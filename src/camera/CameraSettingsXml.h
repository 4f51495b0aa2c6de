#pragma once

#include <string>

#include "foundation/Vector3.h"

namespace tinyxml2 {
class XMLElement;
}

namespace Corvane::Camera {

// A flag of a project's HwCamera entry: set when its text holds "true" in
// any case; "True" or "False" when written.
bool ContainsTrue(tinyxml2::XMLElement const& element, char const* name);
char const* TrueFalse(bool value);

// A network camera's address (IP, Port). Reading leaves a value the entry
// does not hold as it was.
void ReadCameraAddress(tinyxml2::XMLElement const& element, std::string& ip, int& port);
void WriteCameraAddress(tinyxml2::XMLElement& element, std::string const& ip, int port);

// Where a network camera's image lies in robot coordinates, as a project's
// HwCamera entry gives it (OriginX..Z, LookX..Z, UpX..Z, ZDistance). Reading
// leaves a value the entry does not hold as it was.
void ReadCameraPlacement(tinyxml2::XMLElement const& element, DataTypes::Vector3& origin, DataTypes::Vector3& look,
                         DataTypes::Vector3& up, double& zDistance);
void WriteCameraPlacement(tinyxml2::XMLElement& element, DataTypes::Vector3 const& origin,
                          DataTypes::Vector3 const& look, DataTypes::Vector3 const& up, double zDistance);

} // namespace Corvane::Camera
