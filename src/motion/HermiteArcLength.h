#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace Corvane::Motion {

// A curve's arc length tabulated at N evenly spaced parameter values from 0
// to 1 (lengths[j] at u = j / (N - 1)), with the curve's speed |dB/du| at
// the same nodes; between two nodes the length is the cubic Hermite
// interpolant of both. total is the whole length (lengths[N - 1]).

template <std::size_t N>
double HermiteLengthAtParameter(std::array<double, N> const& lengths, std::array<double, N> const& speeds,
                                double total, double u)
{
    constexpr int intervals = static_cast<int>(N) - 1;
    if (!(u > 0.0)) {
        return 0.0;
    }
    if (u >= 1.0) {
        return total;
    }
    double const h = 1.0 / intervals;
    auto const j = std::min(static_cast<std::size_t>(u * intervals), static_cast<std::size_t>(intervals - 1));
    double const tau = u * intervals - static_cast<double>(j);
    double const t2 = tau * tau;
    double const t3 = t2 * tau;
    return (2 * t3 - 3 * t2 + 1) * lengths[j] + (t3 - 2 * t2 + tau) * h * speeds[j] +
           (-2 * t3 + 3 * t2) * lengths[j + 1] + (t3 - t2) * h * speeds[j + 1];
}

// How many speeds the table is built from: one at each node and three (the
// Gauss points) within each interval.
template <std::size_t N> inline constexpr std::size_t ARC_SAMPLES = N + 3 * (N - 1);

// The parameters of those speeds, in order: each node, then the Gauss points
// of the interval after it.
template <std::size_t N> std::array<double, ARC_SAMPLES<N>> ArcSampleParameters()
{
    constexpr int intervals = static_cast<int>(N) - 1;
    constexpr double gaussX[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
    double const h = 1.0 / intervals;
    std::array<double, ARC_SAMPLES<N>> parameters{};
    std::size_t k = 0;
    for (int j = 0; j <= intervals; ++j) {
        double const u = j * h;
        parameters[k++] = u;
        if (j == intervals) {
            break;
        }
        for (int g = 0; g < 3; ++g) {
            parameters[k++] = u + h * (1.0 + gaussX[g]) / 2.0;
        }
    }
    return parameters;
}

// Fills the table from the curve's speeds |dB/du| at ArcSampleParameters,
// the length of each interval by three-point Gauss quadrature; returns the
// whole length.
template <std::size_t N> double TabulateArcLengthFromSpeeds(std::array<double, ARC_SAMPLES<N>> const& samples,
                                                            std::array<double, N>& lengths,
                                                            std::array<double, N>& speeds)
{
    constexpr int intervals = static_cast<int>(N) - 1;
    constexpr double gaussW[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    double const h = 1.0 / intervals;
    double length = 0.0;
    std::size_t k = 0;
    for (int j = 0; j <= intervals; ++j) {
        speeds[static_cast<std::size_t>(j)] = samples[k++];
        lengths[static_cast<std::size_t>(j)] = length;
        if (j == intervals) {
            break;
        }
        double piece = 0.0;
        for (int g = 0; g < 3; ++g) {
            piece += gaussW[g] * samples[k++];
        }
        length += piece * h / 2.0;
    }
    return length;
}

// The same from the curve's speed |dB/du| (speed(u)).
template <std::size_t N, typename Speed>
double TabulateArcLength(Speed const& speed, std::array<double, N>& lengths, std::array<double, N>& speeds)
{
    std::array<double, ARC_SAMPLES<N>> const parameters = ArcSampleParameters<N>();
    std::array<double, ARC_SAMPLES<N>> samples;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples[k] = speed(parameters[k]);
    }
    return TabulateArcLengthFromSpeeds(samples, lengths, speeds);
}

// The parameter at arc length s within the interval j (whose lengths
// bracket s): `newtonSteps` Newton steps on its interpolant.
template <std::size_t N>
double HermiteParameterInInterval(std::array<double, N> const& lengths, std::array<double, N> const& speeds,
                                  std::size_t j, double s, int newtonSteps)
{
    constexpr int intervals = static_cast<int>(N) - 1;
    double const h = 1.0 / intervals;
    double const s0 = lengths[j];
    double const s1 = lengths[j + 1];
    double const d0 = h * speeds[j];
    double const d1 = h * speeds[j + 1];
    double tau = s1 > s0 ? (s - s0) / (s1 - s0) : 0.0;
    for (int step = 0; step < newtonSteps; ++step) {
        double const t2 = tau * tau;
        double const t3 = t2 * tau;
        double const value =
            (2 * t3 - 3 * t2 + 1) * s0 + (t3 - 2 * t2 + tau) * d0 + (-2 * t3 + 3 * t2) * s1 + (t3 - t2) * d1;
        double const slope =
            (6 * t2 - 6 * tau) * s0 + (3 * t2 - 4 * tau + 1) * d0 + (-6 * t2 + 6 * tau) * s1 + (3 * t2 - 2 * tau) * d1;
        if (!(slope > 1e-12)) {
            break;
        }
        tau = std::clamp(tau - (value - s) / slope, 0.0, 1.0);
    }
    return (static_cast<double>(j) + tau) * h;
}

// The inverse: the parameter at arc length s, from the interval whose
// lengths bracket s and `newtonSteps` Newton steps on its interpolant.
template <std::size_t N>
double HermiteParameterAtLength(std::array<double, N> const& lengths, std::array<double, N> const& speeds,
                                double total, double s, int newtonSteps)
{
    constexpr int intervals = static_cast<int>(N) - 1;
    if (!(s > 0.0)) {
        return 0.0;
    }
    if (s >= total) {
        return 1.0;
    }
    auto const upper = std::upper_bound(lengths.begin(), lengths.end(), s);
    auto const j =
        static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(upper - lengths.begin() - 1, 0, intervals - 1));
    return HermiteParameterInInterval(lengths, speeds, j, s, newtonSteps);
}

// The same for a run of lengths that mostly grow from call to call (a table
// along the curve): `upper` is the first node whose length exceeds the last
// s (0 before the first call); the search walks from it to the node of this
// s instead of bisecting all nodes. The result is HermiteParameterAtLength's.
template <std::size_t N>
double HermiteParameterAtLengthFrom(std::array<double, N> const& lengths, std::array<double, N> const& speeds,
                                    double total, double s, int newtonSteps, std::size_t& upper)
{
    constexpr int intervals = static_cast<int>(N) - 1;
    if (!(s > 0.0)) {
        return 0.0;
    }
    if (s >= total) {
        return 1.0;
    }
    // The first node with a length above s, as std::upper_bound finds it.
    upper = std::min(upper, N);
    while (upper < N && !(s < lengths[upper])) {
        ++upper;
    }
    while (upper > 0 && s < lengths[upper - 1]) {
        --upper;
    }
    auto const j = static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(upper) - 1, 0, intervals - 1));
    return HermiteParameterInInterval(lengths, speeds, j, s, newtonSteps);
}

} // namespace Corvane::Motion
