#pragma once

#include <array>
#include <vector>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Programs {
class PathElement;
}

namespace Corvane::Motion {

// How much the robot joints turn along one Cartesian path element, per unit
// of its geometric parameter x (0..1, see PathElement::PoseAtFraction): the
// largest |dq/dx|, |d^2q/dx^2| and |d^3q/dx^3| of each joint. The third
// derivative reads what the samples show beyond the rounding of the joints
// (where the walk samples densely, that is little): each third difference,
// the crest of the parabola through three neighbouring ones where the middle
// one is the largest (or smallest) of them, and the line through the first
// (last) two continued to the element's start (end), where no difference
// reaches.
struct JointRates {
    std::array<double, 9> slope{};
    std::array<double, 9> bend{};
    std::array<double, 9> twist{};
};
struct JointDemand : JointRates {
    int samples = 0;             // inverse kinematics solved
    int rejected = 0;            // steps taken back as too long
    Kinematic::JointArray end{}; // the joints at the element's end
    // The same over each of equal stretches of x, when asked for: each
    // difference counts in every stretch the samples it is made of reach
    // into (the extrapolations to the ends in the first and last).
    std::vector<JointRates> zones;
};

// Walks Cartesian path elements through the inverse kinematics before the
// robot moves, and tells how much slower an element must run so that every
// robot joint keeps its velocity, acceleration and jerk limits.
//
// Sampling: an element starts with steps of 1 / baseSteps of x; each next
// step is sized so that the fastest joint of the last step would turn by
// 80 % of MAX_JOINT_STEP (growing by at most a factor of two, never beyond
// the base step), and a step after which any joint has turned by more than
// MAX_JOINT_STEP is halved until it does not (down to MIN_STEP). Near a
// singularity the joints that lose their direction turn fast, so the walk
// samples there at a few degrees of joint turn: a pass that dips into the
// kinematic's refused zone (wrist, centre, reach) lands a sample inside it
// and fails with the kinematic's own error. The kinematic is walked in path
// order from the joints it stands at, so each solution keeps the arm's
// configuration and turns from its predecessor.
class CartesianJointLimiter {
public:
    // Largest turn of any joint between two neighbouring samples (degrees,
    // mm for a linear joint).
    static constexpr double MAX_JOINT_STEP = 2.0;
    // Smallest step of x.
    static constexpr double MIN_STEP = 1.0 / 65536.0;
    // Shares of the joint limits a planned element may use; what is left
    // covers the sampling and the finite differences.
    static constexpr double VEL_SHARE = 0.97;
    static constexpr double ACC_SHARE = 0.9;
    static constexpr double JERK_SHARE = 0.95;
    static constexpr double BEND_JERK_SHARE = 0.8;
    // The largest second derivative between samples can exceed the largest
    // one the samples show; this covers it at the sampling density above.
    static constexpr double BEND_MARGIN = 1.25;

    // The limits of the first `joints` joints (at most nine) are read from
    // the arrays; they must outlive the limiter.
    CartesianJointLimiter(Kinematic::RobotKinematic& kinematic, float const* jointVel, float const* jointAcc,
                          float const* jointJerk, int joints);

    // Walks the element from x = 0 to 1; the kinematic must stand at (or
    // near) the joints of the element's start and is left at its end.
    // Throws what the kinematic throws for an unreachable or singular pose.
    // An element without geometry (a joint move) gives no demand. With
    // `start` given (the end of the element before, where this one begins)
    // the start is not solved again. Without `withTwist` the third
    // derivative is left at 0 (the walk and the first two are the same).
    // With `zones` > 0 the demand is also read per stretch (see
    // JointDemand::zones).
    JointDemand Sample(Programs::PathElement const& element, int baseSteps,
                       Kinematic::JointArray const* start = nullptr, bool withTwist = true, int zones = 0);
    // The same into `demand`, which is reset first: its zones keep their
    // storage, so a demand sampled again with as many zones allocates
    // nothing. `start` may be demand.end.
    void Sample(Programs::PathElement const& element, int baseSteps, JointDemand& demand,
                Kinematic::JointArray const* start = nullptr, bool withTwist = true, int zones = 0);

    // The joints at the element's pose at x, solved from the joints the
    // kinematic stands at (keeping their configuration and turns), which
    // is left there. Throws as Sample does.
    Kinematic::JointArray JointsAt(Programs::PathElement const& element, double x);

    // The factor (>= 1) by which an element must be slowed in time, when its
    // parameter x runs at most at `rate` per s and accelerates at most at
    // `acc` per s^2: the speeds fall by the factor, the accelerations by its
    // square.
    double SlowDown(JointRates const& demand, double rate, double acc) const;

    // A joint's jerk is bounded by the terms of the chain rule the walk
    // sees: dq/dx times the jerk of x, 3 d^2q/dx^2 times its rate and
    // acceleration and d^3q/dx^3 times the cube of its rate. The last two
    // come from the path's geometry and fall with the cube of a slowdown;
    // the first is bounded by the jerk of x alone.
    //
    // The jerk of x (per s^3) up to which every joint keeps its jerk limit
    // when x runs at most at `rate` and accelerates at most at `acc`.
    // Infinite where no joint limits it; 0 where the geometric terms alone
    // take a joint's limit (the element must then be slowed, see
    // JerkSlowDown).
    double JerkCap(JointRates const& demand, double rate, double acc) const;
    // The factor (>= 1) by which an element must be slowed in time so that
    // the geometric terms take at most `share` of each joint's jerk limit
    // (JERK_SHARE of it where nothing is left to the jerk of x).
    double JerkSlowDown(JointRates const& demand, double rate, double acc, double share = BEND_JERK_SHARE) const;

private:
    // The geometric terms of a joint's jerk (see JerkCap).
    double GeometricJerk(JointRates const& demand, int joint, double rate, double acc) const;
    // Joints of the pose in state (E1..E3 taken from it).
    void Solve(DataTypes::RobotState const& state, Kinematic::JointArray& joints);

    Kinematic::RobotKinematic& m_Kinematic;
    float const* m_JointVel;
    float const* m_JointAcc;
    float const* m_JointJerk;
    int m_Joints;
    // The poses of a walk (a robot state is large: made once per limiter).
    DataTypes::RobotState m_State;
};

} // namespace Corvane::Motion
