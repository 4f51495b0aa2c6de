/*
 * Formats a camera's result and image reports as single lines of words separated by blanks,
 * reading only the report passed in and keeping no state.
 */
#include "cri/CameraInfoLines.h"

#include <sstream>

namespace Corvane::Cri {

std::string CameraInfoLines::Result(Camera::CameraManager::ResultReport const& report)
{
    std::ostringstream line;
    line << "CAMINFO CameraResult " << report.type << ' ' << report.name << ' ' << report.status;
    for (float const value : {report.position.x, report.position.y, report.position.z, report.orientation.x,
                              report.orientation.y, report.orientation.z}) {
        // The stream's default format keeps six significant digits: 1234.5678 is sent as 1234.57.
        line << ' ' << static_cast<double>(value);
    }
    line << ' ' << report.model;
    return line.str();
}

std::string CameraInfoLines::Image(Camera::CameraManager::ImageReport const& report)
{
    return "CAMINFO CameraImage " + report.name + " " + (report.encoded.empty() ? "NOIMAGE" : report.encoded);
}

} // namespace Corvane::Cri
