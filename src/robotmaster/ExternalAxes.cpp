/*
 * Copies out and changes the external axis records, swapping a new record in rather than copying
 * it.
 */
#include "robotmaster/ExternalAxes.h"

#include <algorithm>
#include <utility>

namespace Corvane {

std::vector<Hardware::ExternalAxis> ExternalAxes::DefinedRecords() const
{
    // With E1 and E3 defined, only E1 is copied.
    return {m_Records, m_Records + DefinedCount()};
}

Hardware::ExternalAxis const& ExternalAxes::Take(int n, Hardware::ExternalAxis& axis)
{
    std::swap(m_Records[n], axis);
    m_Defined[n] = true;
    return m_Records[n];
}

void ExternalAxes::Clear() { std::fill_n(m_Defined, COUNT, false); }

} // namespace Corvane
