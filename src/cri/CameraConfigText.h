#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/CameraInterface.h"
#include "camera/CameraKinds.h"
#include "camera/CameraSettings.h"

namespace Corvane::Cri {

class Request;

// A camera's configuration as the clients read and write it:
//   "CONFIG Camera <count> <type> <name>" followed by the kind's fields in
// the order of its CameraKinds entry: Active and ImageEnabled "True" or
// "False", Address as it is, Port and Device as integers, the scales, the
// three values of Origin, Look and Up and ZDistance with three decimals,
// CoordinateType 1 (robot coordinates) or 0. A line with fields is cut at
// MAX_LINE characters. A kind CameraKinds does not know has no fields.
//
// A client's "SetCamera <name> <type> ..." gives the same fields in the same
// order after the name and the type. Stateless.
class CameraConfigText {
public:
    static constexpr std::size_t MAX_LINE = 511;

    // The line of one camera among `cameraCount`.
    static std::string Line(Camera::CameraInterface const& camera, int cameraCount);
    // One line per camera, the count being the number of cameras.
    static std::list<std::string> Lines(std::vector<std::shared_ptr<Camera::CameraInterface>> const& cameras);

    // The settings of a SetCamera request of that kind, its fields from field
    // `first` on (the Active field: read as present, the camera is always
    // made active). Empty when a field is missing or no number where one is
    // due, or a device number is negative. The ImageEnabled field is "true"
    // in any letter case for on; CoordinateType is 1 only for the word "1"
    // and may be missing.
    static std::optional<Camera::CameraSettings> Read(Camera::CameraKind const& kind, Request const& request,
                                                      std::size_t first);
};

} // namespace Corvane::Cri
