/*
 * Implements element-wise arithmetic, length and text output for float vectors whose size is
 * chosen at run time. The operators that return a new vector copy the left operand and change the
 * copy; binary + and - leave the work and the size check to += and -=. Normalize divides by
 * Magnitude, which is the root of MagnitudeQ.
 */
#include "foundation/VectorN.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace Corvane::DataTypes {

VectorN::VectorN(std::size_t size) : m_Values(size, 0.0f) {}

// Braces select this constructor: VectorN{3.0f} holds the single element 3, while VectorN(3) holds
// three zeros.
VectorN::VectorN(std::initializer_list<float> values) : m_Values(values) {}

VectorN::VectorN(float const* values, std::size_t size) : m_Values(values, values + size) {}

VectorN VectorN::operator+(VectorN const& other) const
{
    VectorN result(*this);
    result += other;
    return result;
}

VectorN& VectorN::operator+=(VectorN const& other)
{
    // Checked before the first write, so a mismatch leaves the left operand unchanged.
    if (other.Size() != Size()) {
        throw std::invalid_argument("tried to add VectorN with different sizes");
    }
    for (std::size_t i = 0; i < m_Values.size(); ++i) {
        m_Values[i] += other.m_Values[i];
    }
    return *this;
}

VectorN VectorN::operator-(VectorN const& other) const
{
    VectorN result(*this);
    result -= other;
    return result;
}

VectorN& VectorN::operator-=(VectorN const& other)
{
    if (other.Size() != Size()) {
        throw std::invalid_argument("tried to subtract VectorN with different sizes");
    }
    for (std::size_t i = 0; i < m_Values.size(); ++i) {
        m_Values[i] -= other.m_Values[i];
    }
    return *this;
}

VectorN VectorN::operator-() const
{
    VectorN result(*this);
    for (float& value : result.m_Values) {
        value = -value;
    }
    return result;
}

VectorN VectorN::operator*(float factor) const
{
    VectorN result(*this);
    for (float& value : result.m_Values) {
        value *= factor;
    }
    return result;
}

VectorN VectorN::operator*(double factor) const
{
    VectorN result(*this);
    for (float& value : result.m_Values) {
        value = static_cast<float>(value * factor);
    }
    return result;
}

VectorN VectorN::operator/(float divisor) const
{
    VectorN result(*this);
    for (float& value : result.m_Values) {
        value /= divisor;
    }
    return result;
}

VectorN VectorN::operator/(double divisor) const
{
    VectorN result(*this);
    for (float& value : result.m_Values) {
        value = static_cast<float>(value / divisor);
    }
    return result;
}

double VectorN::MagnitudeQ() const
{
    // The square of even the smallest nonzero float is representable in double, so tiny elements
    // do not vanish from the sum.
    double sum = 0.0;
    for (float value : m_Values) {
        sum += static_cast<double>(value) * value;
    }
    return sum;
}

double VectorN::Magnitude() const { return std::sqrt(MagnitudeQ()); }

void VectorN::Normalize()
{
    double const length = Magnitude();
    // Only an exact zero is skipped, unlike the 1e-4 limit in Vector3, so very short vectors are
    // still scaled. (3, 4) has length 5 and becomes (0.6, 0.8).
    if (length == 0.0) {
        return;
    }
    for (float& value : m_Values) {
        value = static_cast<float>(value / length);
    }
}

std::string VectorN::ToString(int precision) const
{
    std::string text = "(";
    // Sign, 39 digits and the point take at most 41 characters, which leaves room for 342
    // decimals.
    char cell[384];
    for (std::size_t i = 0; i < m_Values.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        std::snprintf(cell, sizeof cell, "%.*f", precision, static_cast<double>(m_Values[i]));
        text += cell;
    }
    text += ")";
    return text;
}

} // namespace Corvane::DataTypes
