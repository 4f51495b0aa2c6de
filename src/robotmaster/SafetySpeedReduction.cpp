/*
 * Measures how fast one cycle's move takes the TCP and yields the factor that slows the robot
 * joints to the limit; m_Armed persists between calls, so a run of reduced cycles logs once.
 */
#include "robotmaster/SafetySpeedReduction.h"

#include <cmath>

#include "foundation/Log.h"

namespace Corvane {

double SafetySpeedReduction::Factor(double tcpSpeed, double maxSpeed)
{
    if (!(tcpSpeed > maxSpeed)) {
        m_Armed = true;
        return 1.0;
    }
    if (m_Armed) {
        Log::instance().addInternal(Logging::INFO, "Safety speed reduction getting active: %.2lf mm/s maximum!",
                                    maxSpeed);
        m_Armed = false;
    }
    // Reached only with tcpSpeed above maxSpeed: 500 mm/s against 250 gives 0.5.
    return maxSpeed / tcpSpeed;
}

void SafetySpeedReduction::ScaleRobotJoints(double (&velocities)[9], double factor)
{
    for (int j = 0; j < 6; ++j) {
        velocities[j] *= factor;
    }
}

double SafetySpeedReduction::TcpSpeed(float const (&from)[3], float const (&to)[3], int cycleTimeMs)
{
    // Moving 3 mm and 4 mm in 20 ms gives 5 * 1000 / 20 = 250 mm/s.
    double const dx = static_cast<double>(to[0]) - from[0];
    double const dy = static_cast<double>(to[1]) - from[1];
    double const dz = static_cast<double>(to[2]) - from[2];
    // A cycle time below 1 ms (never configured) counts as 1 ms.
    return std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0 / (cycleTimeMs > 0 ? cycleTimeMs : 1);
}

} // namespace Corvane
