#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace Corvane::DataTypes {

// A float vector of any length. Element-wise operations require equal
// lengths and throw std::invalid_argument otherwise.
class VectorN {
public:
    VectorN() = default;
    // `size` elements, all 0.
    explicit VectorN(std::size_t size);
    VectorN(std::initializer_list<float> values);
    // Copies `size` floats starting at `values`.
    VectorN(float const* values, std::size_t size);

    std::size_t Size() const { return m_Values.size(); }
    // Unchecked element access; At() checks the index (std::out_of_range).
    float& operator[](std::size_t i) { return m_Values[i]; }
    float operator[](std::size_t i) const { return m_Values[i]; }
    float& At(std::size_t i) { return m_Values.at(i); }
    float At(std::size_t i) const { return m_Values.at(i); }
    float* Data() { return m_Values.data(); }
    float const* Data() const { return m_Values.data(); }
    std::vector<float> const& Values() const { return m_Values; }

    // Throws std::invalid_argument "tried to add VectorN with different sizes".
    VectorN operator+(VectorN const& other) const;
    VectorN& operator+=(VectorN const& other);
    // Throws std::invalid_argument "tried to subtract VectorN with different sizes".
    VectorN operator-(VectorN const& other) const;
    VectorN& operator-=(VectorN const& other);
    VectorN operator-() const;

    VectorN operator*(float factor) const;
    VectorN operator*(double factor) const;
    VectorN operator/(float divisor) const;
    VectorN operator/(double divisor) const;

    // Euclidean length and its square, accumulated in double; 0 when empty.
    double Magnitude() const;
    double MagnitudeQ() const;

    // Divides every element by the length; an empty or all-zero vector stays
    // as it is.
    void Normalize();

    // "(" + elements with `precision` decimals separated by ", " + ")".
    std::string ToString(int precision) const;

    bool operator==(VectorN const& other) const = default;

private:
    std::vector<float> m_Values;
};

} // namespace Corvane::DataTypes
