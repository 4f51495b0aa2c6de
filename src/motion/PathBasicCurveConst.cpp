/*
 * Turns a distance at constant velocity into a duration and maps elapsed time back to distance;
 * sampling reads the stored duration, so planning must run first and again after a change of
 * distance or velocity.
 */
#include "motion/PathBasicCurveConst.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Programs {

float PathBasicCurveConst::PrepareAcceleration()
{
    if (!std::isfinite(m_Distance)) {
        throw std::invalid_argument("PathBasicCurveConst: distance is not a number!");
    }
    if (m_Distance <= 0.0f) {
        // Nothing to travel (a negative rest comes only from rounding).
        m_Duration = 0.0f;
    } else {
        // Checked only when there is distance to cover, so an empty phase may keep a velocity of
        // 0.
        if (!std::isfinite(m_Velocity) || m_Velocity <= 0.0f) {
            throw std::invalid_argument("PathBasicCurveConst: velocity must be positive!");
        }
        // For example, 2 units at 0.5 units/s take 4000 ms.
        m_Duration = m_Distance / m_Velocity * 1000.0f;
    }
    if (m_Debug) {
        Log::instance().addInternal(Logging::INFO, "PathBasicCurveConst: %f units at %f units/s take %f ms",
                                    m_Distance, m_Velocity, m_Duration);
    }
    return m_Duration;
}

float PathBasicCurveConst::GetValue(float t) const
{
    // Returning the stored distance keeps the end free of rounding; with a duration of 0, t = 0
    // already ends here.
    if (t >= m_Duration) {
        return m_Distance;
    }
    if (t > 0.0f) {
        return t * m_Velocity / 1000.0f;
    }
    return 0.0f;
}

std::string PathBasicCurveConst::ToString() const
{
    std::ostringstream out;
    out.precision(2);
    out << "From 0 to " << m_Distance << " with " << m_Velocity << " units/s in " << m_Duration << " ms";
    return out.str();
}

} // namespace Corvane::Programs
