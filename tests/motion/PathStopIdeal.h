#pragma once

// The least time and distance in which a motion can come to rest along a
// given path: the speed along the path falls from its value at the request
// while the tool's acceleration and jerk vectors and every joint's
// acceleration and jerk keep their limits, with the path's bends and the
// joints' sensitivities to it counted. For any quantity x on the path,
// with the path's length s and its speed v = ds/dt, acceleration a and jerk
// j: x' v is its speed, x' a + x'' v^2 its acceleration and
// x' j + 3 x'' v a + x''' v^3 its jerk (' for d/ds).
//
// The stop is integrated finely: at every instant the speed's jerk is the
// most negative the limits allow where, from there, the acceleration can
// still be taken back to 0 (at the largest jerk the limits allow) before
// the speed reaches 0; else it is that largest jerk. On a straight path
// with the joints in proportion to it this is the jerk-limited stop's
// least time.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Corvane::Test::PathStopIdeal {

constexpr int JOINTS = 6;

// The path where a place of it lies: its length from the request, and the
// first three derivatives by that length of the tool's position and of
// each joint.
struct Place {
    double s = 0.0;
    std::array<std::array<double, 3>, 3> tool{};
    std::array<std::array<double, JOINTS>, 3> joints{};
};

// A limit of 0 bounds nothing (a joint path's tool).
struct Limits {
    double toolAcc = 0.0;
    double toolJerk = 0.0;
    std::array<double, JOINTS> jointAcc{};
    std::array<double, JOINTS> jointJerk{};
};

struct Ideal {
    double seconds = 0.0;
    double distance = 0.0;
};

// The places of a path sampled as the tool positions `positions` (mm) and
// the joints `joints` (degrees), in order, from the request on: the
// derivatives by the tool's path length over chords of about `chord` mm
// (long enough that the float samples' rounding stays far below them).
inline std::vector<Place> PlacesOf(std::vector<std::array<double, 3>> const& positions,
                                   std::vector<std::array<double, JOINTS>> const& joints, double chord)
{
    std::size_t const n = std::min(positions.size(), joints.size());
    std::vector<Place> places(n);
    if (n < 3) {
        return {};
    }
    std::vector<double> s(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) {
        double const d = std::hypot(positions[i][0] - positions[i - 1][0], positions[i][1] - positions[i - 1][1],
                                    positions[i][2] - positions[i - 1][2]);
        s[i] = s[i - 1] + d;
    }
    // Values of one coordinate (0..2 the tool, 3.. the joints).
    auto const value = [&](std::size_t i, int c) { return c < 3 ? positions[i][c] : joints[i][c - 3]; };
    constexpr int COORDINATES = 3 + JOINTS;
    // The samples `chord` around sample i (the ends: the nearest inside).
    auto const around = [&](std::size_t i, std::size_t& lo, std::size_t& hi) {
        lo = i;
        hi = i;
        while (lo > 0 && s[i] - s[lo] < chord) {
            --lo;
        }
        while (hi + 1 < n && s[hi] - s[i] < chord) {
            ++hi;
        }
        if (lo == i) {
            lo = i - std::min<std::size_t>(i, 1);
        }
        if (hi == i && i + 1 < n) {
            hi = i + 1;
        }
    };
    std::vector<std::array<double, COORDINATES>> first(n);
    std::vector<std::array<double, COORDINATES>> second(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t lo = 0;
        std::size_t hi = 0;
        around(i, lo, hi);
        std::size_t const mid = lo == i || hi == i ? (lo + hi) / 2 : i;
        double const h1 = s[mid] - s[lo];
        double const h2 = s[hi] - s[mid];
        for (int c = 0; c < COORDINATES; ++c) {
            double const x0 = value(lo, c);
            double const x1 = value(mid, c);
            double const x2 = value(hi, c);
            if (h1 > 0.0 && h2 > 0.0) {
                first[i][c] = -h2 / (h1 * (h1 + h2)) * x0 + (h2 - h1) / (h1 * h2) * x1 + h1 / (h2 * (h1 + h2)) * x2;
                second[i][c] = 2.0 * (x0 / (h1 * (h1 + h2)) - x1 / (h1 * h2) + x2 / (h2 * (h1 + h2)));
            } else {
                double const h = s[hi] - s[lo];
                first[i][c] = h > 0.0 ? (value(hi, c) - value(lo, c)) / h : 0.0;
                second[i][c] = 0.0;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t lo = 0;
        std::size_t hi = 0;
        around(i, lo, hi);
        double const h = s[hi] - s[lo];
        places[i].s = s[i];
        for (int c = 0; c < COORDINATES; ++c) {
            double const third = h > 0.0 ? (second[hi][c] - second[lo][c]) / h : 0.0;
            double const d[3] = {first[i][c], second[i][c], third};
            for (int k = 0; k < 3; ++k) {
                if (c < 3) {
                    places[i].tool[k][c] = d[k];
                } else {
                    places[i].joints[k][c - 3] = d[k];
                }
            }
        }
    }
    return places;
}

namespace Detail {

// The range [lo, hi] of x with |x g + w| <= limit for the vector g, w.
inline bool VectorRange(std::array<double, 3> const& g, std::array<double, 3> const& w, double limit, double& lo,
                        double& hi)
{
    double const gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    double const gw = g[0] * w[0] + g[1] * w[1] + g[2] * w[2];
    double const ww = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    if (!(gg > 0.0)) {
        return ww <= limit * limit;
    }
    double const disc = gw * gw - gg * (ww - limit * limit);
    if (disc < 0.0) {
        return false;
    }
    double const root = std::sqrt(disc);
    lo = std::max(lo, (-gw - root) / gg);
    hi = std::min(hi, (-gw + root) / gg);
    return true;
}

// The same for a number: |x g + w| <= limit. A quantity no x moves
// (g about 0) bounds nothing.
inline void NumberRange(double g, double w, double limit, double& lo, double& hi)
{
    if (std::fabs(g) < 1e-12 || !(limit > 0.0)) {
        return;
    }
    double const a = (-limit - w) / g;
    double const b = (limit - w) / g;
    lo = std::max(lo, std::min(a, b));
    hi = std::min(hi, std::max(a, b));
}

// The speed's jerk the limits allow at place p with speed v and
// acceleration a; false where none (lo > hi then too).
inline bool JerkRange(Place const& p, double v, double a, Limits const& l, double& lo, double& hi)
{
    lo = -1e300;
    hi = 1e300;
    std::array<double, 3> w{};
    for (int c = 0; c < 3; ++c) {
        w[c] = 3.0 * p.tool[1][c] * v * a + p.tool[2][c] * v * v * v;
    }
    bool const ok = !(l.toolJerk > 0.0) || VectorRange(p.tool[0], w, l.toolJerk, lo, hi);
    for (int q = 0; q < JOINTS; ++q) {
        NumberRange(p.joints[0][q], 3.0 * p.joints[1][q] * v * a + p.joints[2][q] * v * v * v, l.jointJerk[q], lo, hi);
    }
    return ok && lo <= hi;
}

// The most negative acceleration of the speed the limits allow at place p
// with speed v.
inline double LeastAcc(Place const& p, double v, Limits const& l)
{
    double lo = -1e300;
    double hi = 1e300;
    std::array<double, 3> w{};
    for (int c = 0; c < 3; ++c) {
        w[c] = p.tool[1][c] * v * v;
    }
    if (l.toolAcc > 0.0) {
        VectorRange(p.tool[0], w, l.toolAcc, lo, hi);
    }
    for (int q = 0; q < JOINTS; ++q) {
        NumberRange(p.joints[0][q], p.joints[1][q] * v * v, l.jointAcc[q], lo, hi);
    }
    return std::min(lo, 0.0);
}

} // namespace Detail

// The least stop from speed v0 (> 0) and acceleration a0 along the path at
// its first place, integrated in steps of `step` seconds.
inline Ideal Least(std::vector<Place> const& places, double v0, double a0, Limits const& l, double step = 5e-4)
{
    Ideal ideal;
    if (places.empty() || !(v0 > 0.0)) {
        return ideal;
    }
    auto const at = [&](double s) -> Place const& {
        auto const it = std::upper_bound(places.begin(), places.end(), s,
                                         [](double x, Place const& p) { return x < p.s; });
        return it == places.begin() ? places.front() : *(it - 1);
    };
    double const dt = step;
    // One step of jerk j from (s, v, a).
    auto const advance = [&](double& s, double& v, double& a, double j) {
        a += j * dt;
        v += a * dt;
        s += std::max(v, 0.0) * dt;
    };
    // Whether from (s, v, a) the acceleration can come back to 0 at the
    // largest jerk allowed before the speed reaches 0.
    auto const canReturn = [&](double s, double v, double a) {
        for (int i = 0; i < 1000000 && a < 0.0; ++i) {
            if (v <= 0.0) {
                return false;
            }
            double lo = 0.0;
            double hi = 0.0;
            Detail::JerkRange(at(s), v, a, l, lo, hi);
            if (!(hi > 0.0)) {
                return false;
            }
            advance(s, v, a, hi);
        }
        return v >= 0.0;
    };
    double s = 0.0;
    double v = v0;
    double a = a0;
    double const rest = 1e-6 * v0;
    for (int i = 0; i < 1000000 && v > rest; ++i) {
        Place const& p = at(s);
        double lo = 0.0;
        double hi = 0.0;
        bool const any = Detail::JerkRange(p, v, a, l, lo, hi);
        double j = 0.0;
        if (!any) {
            // Past every bound already (the motion at the request): back
            // towards them as fast as the limits' sizes allow.
            double const jerk = l.toolJerk > 0.0 ? l.toolJerk : *std::max_element(l.jointJerk.begin(), l.jointJerk.end());
            j = a < 0.0 ? jerk : -jerk;
        } else {
            // The hardest deceleration, held at the acceleration bound.
            double const least = Detail::LeastAcc(p, v, l);
            double const down = std::max(lo, std::min(hi, (least - a) / dt));
            double ts = s;
            double tv = v;
            double ta = a;
            advance(ts, tv, ta, down);
            // Where the speed reaches 0 within the step, the stop ends in it.
            j = tv <= 0.0 || canReturn(ts, tv, ta) ? down : hi;
        }
        double const before = v;
        advance(s, v, a, j);
        if (v <= 0.0) {
            // The last part of the step to rest.
            ideal.seconds += dt * before / (before - v);
            break;
        }
        ideal.seconds += dt;
    }
    ideal.distance = s;
    return ideal;
}

} // namespace Corvane::Test::PathStopIdeal
