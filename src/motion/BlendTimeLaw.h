#pragma once

namespace Corvane::Motion {

// The time law of a blend: from speed v0 to speed v1 over a length, the
// speed following v0 + (v1 - v0) (3x^2 - 2x^3) in the share x of the
// duration. The acceleration is 0 at both ends (the neighbours cruise
// there), so the change of speed starts and ends with a jerk of
// 6 |v1 - v0| / T^2 and no step in acceleration; its peak is 1.5 |v1 - v0| / T.
// The duration is that of a constant change of speed, T = 2 L / (v0 + v1).
class BlendTimeLaw {
public:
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

    // s.
    double Duration() const { return m_Duration; }
    double Length() const { return m_Length; }
    // The state t s after the start, clamped to the law's range.
    State At(double t) const;
    // The state at the share x (0..1) of the duration.
    State AtShare(double x) const;
    // The peak acceleration and jerk of a law from v0 to v1 over `length`.
    static double PeakAcceleration(double v0, double v1, double length);
    static double PeakJerk(double v0, double v1, double length);

private:
    double m_V0 = 0.0;
    double m_Change = 0.0;
    double m_Length = 0.0;
    double m_Duration = 0.0;
};

} // namespace Corvane::Motion
