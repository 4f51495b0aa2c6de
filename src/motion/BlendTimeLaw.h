#pragma once

#include <algorithm>

namespace Corvane::Motion {

// The time law of a blend: from speed v0 to speed v1 over a length, the
// speed following v0 + (v1 - v0) (3x^2 - 2x^3) in the share x of the
// duration. The acceleration is 0 at both ends (the neighbours cruise
// there), so the change of speed starts and ends with a jerk of
// 6 |v1 - v0| / T^2 and no step in acceleration; its peak is 1.5 |v1 - v0| / T.
// The duration is that of a constant change of speed, T = 2 L / (v0 + v1).
//
// A law may dip instead (PlanDip): down from v0 to a lower speed over the
// first half of the length and up to v1 over the second, so that a blend
// whose bend takes most of its jerk in the middle passes there slowly and
// meets its neighbours faster. Each half follows
// 3x^2 - 2x^3 + c x^2 (1 - x)^2 with c = DIP_SHAPE in the first half and
// -DIP_SHAPE in the second (the mirror image in time): the slowing starts
// with a lower jerk than the plain law's, where the bend starts to turn the
// path, and ends with a higher one at the middle, where the jerk of the
// slowing works against the turn's (the path's tangent turning at v^3
// kappa^2). The acceleration is 0 at both ends and in the middle.
class BlendTimeLaw {
public:
    // The share of x^2 (1 - x)^2 in the course of a dip's first half.
    static constexpr double DIP_SHAPE = -1.0;

    // Path length, speed and its first two derivatives at one time.
    struct State {
        double s;
        double v;
        double a;
        double j;
    };

    // Speeds that are negative or not finite, or none at all over a
    // length, are refused with std::invalid_argument.
    void Plan(double v0, double v1, double length);
    // The law that dips to vMid in the middle of the length (see above);
    // refused like Plan, and also where vMid is above either end's speed.
    void PlanDip(double v0, double vMid, double v1, double length);

    // s.
    double Duration() const { return m_Duration; }
    double Length() const { return m_Length; }
    // Whether the law dips (PlanDip).
    bool Dips() const { return m_Pieces == 2; }
    // The state t s after the start, clamped to the law's range.
    State At(double t) const;
    // The state at the share x (0..1) of the duration.
    State AtShare(double x) const;
    // The lowest speed of the law: the middle speed of a dip, else the lower
    // end speed.
    double LowestSpeed() const { return Dips() ? m_Piece[1].v0 : std::min(m_V0, m_V0 + m_Piece[0].change); }
    // The largest magnitude of the planned acceleration and jerk.
    double PeakAcceleration() const;
    double PeakJerk() const;
    // The peak acceleration and jerk of a law from v0 to v1 over `length`.
    static double PeakAcceleration(double v0, double v1, double length);
    static double PeakJerk(double v0, double v1, double length);

private:
    // One change of speed over a length: the speed follows
    // v0 + change (3x^2 - 2x^3 + shape x^2 (1 - x)^2) in the share x of
    // its duration.
    struct Piece {
        double v0 = 0.0;
        double change = 0.0;
        double length = 0.0;
        double duration = 0.0;
        double shape = 0.0;
        State At(double x) const;
    };

    double m_V0 = 0.0;
    double m_Length = 0.0;
    double m_Duration = 0.0;
    int m_Pieces = 1;
    Piece m_Piece[2];
};

} // namespace Corvane::Motion
