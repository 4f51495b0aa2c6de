#pragma once

#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

namespace Corvane::Programs {

// One piece of a planned path. Built, configured and planned on the path
// computation thread; afterwards only its const operations are used, by the
// control cycle. Path time and durations in ms, lengths in mm (or joint
// units), velocities per second. Joint arrays hold nine entries: 0..5 robot
// joints, 6..8 external axes E1..E3.
class PathElement {
public:
    // One entry of a blend's time look-up table.
    struct TableElem {
        float u;      // curve parameter, 0..1
        float length; // path length from the element's start
        float time;   // ms from the element's start
    };

    PathElement(int commandIndex, int nextIndex) noexcept;
    virtual ~PathElement() = default;

    virtual std::string GetType() const = 0;
    // Plans the element's motion over time.
    virtual void PrepareAcceleration() = 0;
    // Writes the commanded values t ms after the element's start into state.
    // Returns true when t lies outside the element's time range; the values
    // of the element's end are written then.
    virtual bool GetPosition(float t, DataTypes::RobotState& state) const = 0;
    // The velocity the element reaches.
    virtual float GetVel() const = 0;
    // ms.
    virtual float GetDuration() const = 0;
    virtual bool IsTimeInRange(float t) const = 0;
    virtual std::string ToString() const = 0;
    virtual void SetDebugFlag(bool debug);

    // The geometry of a Cartesian element without its time law: writes the
    // tool pose (and E1..E3) at the fraction x (0..1) of the element into
    // state and returns true. x is the common progress of a main element and
    // the share of the length of a blend. A, B, C of the state are not
    // refreshed. Other elements return false.
    virtual bool PoseAtFraction(double x, DataTypes::RobotState& state) const;

    // Copies nine values of each array and the six Cartesian and
    // orientation limits.
    void SetMotionParameter(float const* jointVel, float const* jointAcc, float const* jointAccInc, float cartVel,
                            float cartAcc, float cartAccInc, float oriVel, float oriAcc, float oriAccInc);

    // 1 for x > 0, -1 for x < 0, otherwise 0.
    static float signumLocal(float x);

    int m_CommandIndex;
    int m_NextIndex;
    float m_Vel = 100.0f;
    float m_VelStart = 0.0f;
    float m_VelEnd = 0.0f;
    float m_JointVel[9] = {};
    float m_JointAcc[9] = {};
    float m_JointAccInc[9] = {};
    float m_CartVel = 100.0f;
    float m_CartAcc = 1000.0f;
    float m_CartAccInc = 3000.0f;
    float m_OriVel = 100.0f;
    float m_OriAcc = 1000.0f;
    float m_OriAccInc = 3000.0f;
    DataTypes::Vector3 m_DirStart;
    DataTypes::Vector3 m_DirEnd;
    bool m_Debug = false;
    std::vector<TableElem> m_LookUpTable;

protected:
    // m_Vel, m_VelStart and m_VelEnd.
    void SetVelocities(float vel, float velStart, float velEnd);
};

} // namespace Corvane::Programs
