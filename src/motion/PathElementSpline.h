#pragma once

#include <array>
#include <memory>
#include <string>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "motion/BlendOrientation.h"
#include "motion/BlendTimeLaw.h"
#include "motion/BlendVector.h"
#include "motion/PathElementMainBase.h"
#include "motion/PathElementSplineBase.h"
#include "motion/QuinticBlendCurve.h"
#include "programs/CircleParameters.h"

namespace Corvane::Programs {

// The Cartesian blend between two Cartesian elements (lines and arcs).
//
// The tool path is a quintic Bezier curve (Motion::QuinticBlendCurve) that
// leaves the element before it with its direction and curvature and meets
// the element after it likewise: next to a line the curvature is 0 at the
// blend's end, so the acceleration towards the centre of the turn ramps up
// and down instead of stepping. Between two lines the curve stays within
// the triangle of its ends and the programmed corner, so within the
// smoothing distance of the corner.
//
// Orientation and external axes go over from the rate of the element before
// to that of the element after (Motion::BlendOrientation), as functions of
// the arc length, so they follow the same time law as the position and meet
// both neighbours with their angular velocity.
//
// The time law (Motion::BlendTimeLaw) runs from the speed of the element
// before to that of the element after without a step in acceleration. At a
// corner of two lines that the blend makes the slowest stretch of the path,
// a curve that bends little next to the lines may be taken instead, whose
// speed dips in its middle (PlanDips): it meets the lines faster.
// Before planning, the blend is analysed at SAMPLES + 1 points along it:
// the speed limit, and whether a change of speed keeps the limits, come
// from the tool's acceleration and jerk, the orientation's angular
// velocity, acceleration and jerk and the external axes' limits, each taken
// at LIMIT_SHARE of its limit. Velocities in mm/s.
class PathElementSpline : public PathElementSplineBase {
public:
    // Share of each limit the analysis plans with: the samples between the
    // analysis points and the set-points' rounding stay within the rest.
    static constexpr double LIMIT_SHARE = 0.95;
    static constexpr int SAMPLES = 32;
    // The dips a blend may take (PlanDips).
    static constexpr int DIP_RATIOS = 4;

    // How the neighbour leaves one end of the blend.
    struct EndShape {
        Motion::BlendVector direction;        // unit tangent in the direction of travel
        Motion::BlendVector curvature;        // 1/mm towards the centre; 0 next to a line
        Motion::BlendVector turnRate;         // rotation per mm of path (rad/mm, base coordinates)
        std::array<double, 3> externalRate{}; // E1..E3 per mm of path
        double reach = 0.0;                   // mm along the direction for the inner control points
    };
    // One end of the blend as its neighbour leaves it.
    struct BlendEnd : EndShape {
        DataTypes::RobotState state; // pose and E1..E3 at this end
    };

    PathElementSpline(int commandIndex, int nextIndex) noexcept;

    // The end of a blend beside a planned main element: at the blend's start
    // (atBlendStart) the neighbour's end, else its start. `state` is the
    // blend's end state there, circle the neighbour's circle for an arc
    // (else null), reach the mm of the inner control points.
    static BlendEnd EndBeside(PathElementMainBase const& neighbour, CircleParameters const* circle,
                              DataTypes::RobotState const& state, bool atBlendStart, double reach);

    // The blend of the corner between two lines: p0 the cut end of the line
    // before, p1 the programmed corner, p2 the cut start of the line after.
    // The lines' rates of turn and of the external axes follow from the
    // three states.
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1, DataTypes::RobotState const& p2,
                    float vel, float velStart, float velEnd, float accFactor, float, float) override;
    // The blend between two ends given in full (next to an arc).
    void InitBlend(BlendEnd const& start, BlendEnd const& end, float vel, float velStart, float velEnd,
                   float accFactor);

    std::string GetType() const override;
    void PrepareAcceleration() override;
    bool GetPosition(float t, DataTypes::RobotState& state) const override;
    bool PoseAtFraction(double x, DataTypes::RobotState& state) const override;
    float GetVel() const override;
    std::string ToString() const override;

    float GetSpeedLimit() const override;
    float GetSpeedChangeLimit() const override;
    double GetSpeedChange() const override;
    double ReachableSpeed(double from, double to, bool fromAtStart) const override;

    // The highest speed a change of speed from `from` reaches over the
    // blend's length within the tool's acceleration and jerk limits, the
    // bend of the blend left aside.
    double SpeedChangeReach(double from) const;

    // Whether the time law from v0 to v1 keeps every limit at the analysis
    // points (at LIMIT_SHARE of each limit).
    bool KeepsLimits(double v0, double v1) const;

    // Whether the blend's speed may dip in its middle (see PlanDips), and
    // the largest jerk of its planned dip (0 where the planned speed does
    // not dip).
    bool MayDip() const { return m_Dips; }
    double DipJerk() const override;
    double LowestSpeed() const override;
    bool DipUnused() const override
    {
        return m_Dips && std::max(m_VelStart, m_VelEnd) <= m_PlainCap;
    }

    Motion::QuinticBlendCurve const& GetCurve() const { return m_Curve; }

private:
    // Points of the curve compared when its control points are chosen.
    static constexpr int TRY_SAMPLES = 8;
    using TryFrames = std::array<Motion::QuinticBlendCurve::Frame, TRY_SAMPLES + 1>;

    // The curve through the ends with inner points at the given shares of
    // the reach; returns the speed its bend allows at a constant speed, its
    // control points and its frames at the parameters k / TRY_SAMPLES.
    double TryCurve(DataTypes::RobotState const& startState, EndShape const& start,
                    DataTypes::RobotState const& endState, EndShape const& end, double near, double far,
                    std::array<Motion::BlendVector, 6>& points, TryFrames& frames);
    // InitBlend with each end's state and shape apart (a corner's states
    // are not copied).
    void InitEnds(DataTypes::RobotState const& startState, EndShape const& start, DataTypes::RobotState const& endState,
                  EndShape const& end, float vel, float velStart, float velEnd, float accFactor);
    // Geometry along the blend at the analysis points; `frames` are those of
    // the curve at k / TRY_SAMPLES.
    void Analyse(TryFrames const& frames);
    // The orientation's rates at the analysis points.
    void AnalyseTurn();
    // The programmed speed of a neighbour, at most the tool's limit.
    double Cruise(double programmed) const;
    // Whether each neighbour (SetNeighbourLengths) is long enough to reach
    // its cruise from rest and to change between it and `speed`: only
    // there does the time a faster end speed saves it count (CornerTime).
    bool RoomToCruise(double speed) const;
    // What passing the corner costs (s) at end speed `speed` (at most the
    // neighbours' cruise): the blend's duration, `lengthAtUnitSpeed` being
    // its duration at an end speed of 1, and what slowing to that speed
    // costs each neighbour against cruising on.
    double CornerTime(double lengthAtUnitSpeed, double speed) const;
    // The dips of the analysed curve: for each middle speed of kDipRatios
    // the highest end speed that keeps every limit; the blend dips as far
    // as the one with the lowest CornerTime among those its neighbours
    // have room for (RoomToCruise), which it returns, and its
    // speed limit becomes that dip's end speed. The speed is planned
    // (PlanLaw) without a dip up to the curve's constant-speed limit, above
    // it with the shallowest dip that reaches the higher end speed.
    double PlanDips();
    void PlanLaw(Motion::BlendTimeLaw& law, double v0, double v1) const;
    // The pose (and E1..E3) at arc length s; A, B, C only withABC. Before
    // the blend has its ends, std::invalid_argument.
    void WritePose(double s, DataTypes::RobotState& state, bool withABC) const;

    struct Limits {
        double acc;
        double jerk;
        double oriVel; // rad/s
        double oriAcc;
        double oriJerk;
        double extVel[3];
        double extAcc[3];
        double extJerk[3];
    };
    Limits SharedLimits() const;

    // Which quantities a time law is checked for, and their values at one
    // point of it (tool acceleration and jerk; orientation and external
    // axes: speed, acceleration, jerk).
    struct LawChecks {
        bool turns = false;
        std::array<bool, 3> moves{};
    };
    struct LawSample {
        double acc;
        double jerk;
        double ori[3];
        double ext[3][3];
    };
    LawChecks ChecksOf(Limits const& l) const;
    // The quantities at the law's state `st`; k is the analysis interval
    // the search starts from (the law only moves forward), left at st's.
    LawSample SampleLaw(Motion::BlendTimeLaw::State const& st, LawChecks const& checks, int& k) const;
    // The factor by which the law's speeds may be scaled with every limit
    // kept (at LIMIT_SHARE).
    double ScaledCap(Motion::BlendTimeLaw const& law) const;

    Motion::QuinticBlendCurve m_Curve;
    Motion::BlendOrientation m_Orientation;
    Motion::BlendTimeLaw m_Law;
    double m_SpeedCap = 0.0;
    bool m_HasCurve = false;
    // A blend that may dip: its curve's constant-speed limit, and the end
    // speed of each of its first m_DipCount dips (PlanDips).
    bool m_Dips = false;
    double m_ConstantCap = 0.0;
    // The constant-speed limit of the plain curve it was preferred to.
    double m_PlainCap = 0.0;
    int m_DipCount = 0;
    std::array<double, DIP_RATIOS> m_DipCaps{};

    // Per analysis point k (curve parameter k / SAMPLES, arc length s): the
    // path's frame.
    struct Point {
        double s;
        Motion::BlendVector tangent;
        Motion::BlendVector curvature;
        Motion::BlendVector curvatureRate;
    };
    std::array<Point, SAMPLES + 1> m_Points{};
    // Per analysis point: the orientation's rotation vector per mm and its
    // first two derivatives along the path, and the external axes' first
    // three derivatives. Kept only for a blend that turns or moves an
    // external axis (else all 0): most blends do neither, and the element
    // stays small.
    struct Turn {
        Motion::BlendVector turn;
        Motion::BlendVector turn1;
        Motion::BlendVector turn2;
        double ext[3][3];
    };
    std::unique_ptr<std::array<Turn, SAMPLES + 1>> m_Turns;

    // The tool positions of the ends, for the log and ToString.
    DataTypes::Vector3 m_StartPosition;
    DataTypes::Vector3 m_EndPosition;
};

} // namespace Corvane::Programs
