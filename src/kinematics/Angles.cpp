#include "kinematics/Angles.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace Corvane::Kinematic {

namespace {

// atan(k / 8), k = 0..8, as correctly rounded doubles.
constexpr double ATAN_OF_EIGHTHS[9] = {0.0,
                                       0x1.fd5ba9aac2f6ep-4,
                                       0x1.f5b75f92c80ddp-3,
                                       0x1.6f61941e4def1p-2,
                                       0x1.dac670561bb4fp-2,
                                       0x1.1e00babdefeb4p-1,
                                       0x1.4978fa3269ee1p-1,
                                       0x1.700a7c5784634p-1,
                                       0x1.921fb54442d18p-1};
constexpr double HALF_PI = 0x1.921fb54442d18p+0;
constexpr double FULL_PI = 0x1.921fb54442d18p+1;
// The arguments the series takes: far from where their products overflow or
// underflow.
constexpr double SMALLEST_SIDE = 1e-30;
constexpr double LARGEST_SIDE = 1e30;
// The relative error of the arc tangent below is under 1e-14 (the series'
// remainder below 1e-16, the roundings of a few steps); both ends of this
// much around it round to the same float only where the exact value does.
constexpr double CERTAIN_SHARE = 0x1.0p-40;

std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The eighth k / 8 nearest to num / den (0 <= num <= den, den > 0): how many
// of the midpoints 1/16, 3/16, .. 15/16 the ratio reaches. Eight independent
// comparisons instead of a division: the arc tangent's one division need not
// wait for another. (Where the product j den rounds, a ratio at a midpoint
// may pick either neighbour; the series is as accurate with both.)
inline int NearestEighth(double num, double den)
{
    double const num16 = 16.0 * num;
    int k = 0;
    for (int j = 1; j < 16; j += 2) {
        k += num16 >= j * den ? 1 : 0;
    }
    return k;
}

// atan2(y, x) in radians, to a relative error below 1e-14, where the arguments' ratio picks an eighth (both finite, neither
// extreme, not both 0); false elsewhere.
inline bool AtanBySeries(double y, double x, double& radians)
{
    double const ax = std::fabs(x);
    double const ay = std::fabs(y);
    bool const steep = ay > ax;
    double const num = steep ? ax : ay;
    double const den = steep ? ay : ax;
    // Also false where either is a NaN.
    if (!(den >= SMALLEST_SIDE && den <= LARGEST_SIDE && num <= den)) {
        return false;
    }
    // atan(t) = atan(c) + atan((t - c) / (1 + t c)) with c the nearest
    // eighth to t = num / den (NearestEighth): |u| <= 0.0625 (to a rounding),
    // where the odd series to u^13 leaves a relative remainder below
    // 1e-16. With c = 0, u is the plain ratio: small angles keep their
    // relative accuracy.
    int const k = NearestEighth(num, den);
    double const c = static_cast<double>(k) * 0.125;
    double const u = (num - c * den) / (den + c * num);
    // The series by powers u^4 and u^8 (Estrin's scheme): the same
    // accuracy as Horner's, in half the chain of dependent steps, which
    // the walk along a path waits for.
    double const u2 = u * u;
    double const u4 = u2 * u2;
    double const u8 = u4 * u4;
    double const near = (1.0 + u2 * (-1.0 / 3.0)) + (1.0 / 5.0 + u2 * (-1.0 / 7.0)) * u4;
    double const far = (1.0 / 9.0 + u2 * (-1.0 / 11.0)) + (1.0 / 13.0) * u4;
    double const series = u * (near + far * u8);
    double angle = ATAN_OF_EIGHTHS[k] + series;
    if (steep) {
        angle = HALF_PI - angle;
    }
    if (x < 0.0) {
        angle = FULL_PI - angle;
    }
    radians = std::copysign(angle, y);
    return true;
}

} // namespace

float Angles::Atan2Degrees(double y, double x)
{
    if (double radians = 0.0; AtanBySeries(y, x, radians)) {
        double const degrees = radians * RAD_TO_DEG;
        double const margin = std::fabs(degrees) * CERTAIN_SHARE;
        float const low = static_cast<float>(degrees - margin);
        if (Bits(low) == Bits(static_cast<float>(degrees + margin))) {
            return low;
        }
    }
    return static_cast<float>(std::atan2(y, x) * RAD_TO_DEG);
}

double Angles::Atan2(double y, double x)
{
    if (double radians = 0.0; AtanBySeries(y, x, radians)) {
        return radians;
    }
    return std::atan2(y, x);
}

double Angles::NearestTurn(double angle, float reference)
{
    if (!std::isfinite(reference)) {
        return angle;
    }
    double const ref = reference;
    return ref + Wrap180(angle - ref);
}

} // namespace Corvane::Kinematic
