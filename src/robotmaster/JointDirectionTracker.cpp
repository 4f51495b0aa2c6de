/*
 * Each sample is compared with the previous one to sum the travel and with a per-joint reference
 * to find reversals; both persist between calls.
 */
#include "robotmaster/JointDirectionTracker.h"

#include <cmath>

namespace Corvane {

JointDirectionTracker::Result JointDirectionTracker::Sample(float const (&setPoints)[JOINTS])
{
    Result result;
    for (std::size_t j = 0; j < JOINTS; ++j) {
        float const c = setPoints[j];
        result.moved += std::fabs(static_cast<double>(c) - static_cast<double>(m_Previous[j]));
        m_Previous[j] = c;
        // For a falling joint with reference 0, a set-point of 0.05 leaves the reference alone, so
        // small steps add up; 0.12 then flags a reversal and becomes the reference.
        float const d = c - m_Reference[j];
        if (d > 0.0F) {
            if (m_Rising[j]) {
                m_Reference[j] = c;
            } else if (d > HYSTERESIS) {
                result.reversed[j] = true;
                m_Rising[j] = true;
                m_Reference[j] = c;
            }
        } else if (d < 0.0F) {
            if (!m_Rising[j]) {
                m_Reference[j] = c;
            } else if (d < -HYSTERESIS) {
                result.reversed[j] = true;
                m_Rising[j] = false;
                m_Reference[j] = c;
            }
        } else {
            m_Reference[j] = c;
        }
    }
    return result;
}

} // namespace Corvane
