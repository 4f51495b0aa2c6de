/*
 * Averages a ring of recent samples, summing the whole window anew each time so that rounding
 * errors don't pile up.
 */
#include "foundation/FilterAverage.h"

#include <algorithm>
#include <iterator>

namespace Corvane::DataTypes {

FilterAverage::FilterAverage(int n) : m_Window(std::clamp(n, 1, MAX_WINDOW)) {}

float FilterAverage::GetNewAverage(float value)
{
    // Advanced before the write: with a window of 3, samples go to slots 1, 2, 0, 1.
    ++m_WriteIndex;
    if (m_WriteIndex >= m_Window) {
        m_WriteIndex = 0;
    }
    m_Samples[m_WriteIndex] = value;
    float sum = 0.0f;
    for (int i = 0; i < m_Window; ++i) {
        sum += m_Samples[i];
    }
    m_Average = sum / static_cast<float>(m_Window);
    return m_Average;
}

void FilterAverage::ResetFilter()
{
    std::fill(std::begin(m_Samples), std::end(m_Samples), 0.0f);
    m_WriteIndex = 0;
    m_Average = 0.0f;
}

} // namespace Corvane::DataTypes
