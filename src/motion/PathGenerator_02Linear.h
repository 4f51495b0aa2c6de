#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "motion/PathElement.h"
#include "motion/PathGenerator.h"
#include "programs/Command.h"

namespace Corvane::Programs {

// The look-ahead planner: every command of the window becomes one main
// element (a line, an arc or a joint move); neighbouring main elements are
// joined by a blend. Elements of window command i sit at even positions 2i,
// the blend before command i (i > 0) at 2i - 1, so a window of n commands
// gives 2n - 1 elements. A blend carries the command indices of the command
// after it.
//
// A window holds commands of one kind: the first command decides whether the
// path is a joint path (joint elements, joint-space blends) or a Cartesian
// path (lines, arcs, Cartesian blends). The first command of the other kind
// ends the window.
//
// Sampling converts between pose and joints through the generator's own
// kinematic clone: on a Cartesian path inverse kinematics gives the robot
// joints, on a joint path forward kinematics gives the pose. With a velocity
// limit the time step is shortened until the tool's step fits.
//
// m_Elements and m_EndTimes are written only while m_PathAvailable is false
// (under m_Mutex) and read without a lock while it is true.
class PathGenerator_02Linear : public PathGenerator {
public:
    // Number of shortened re-samples the velocity limit may take per cycle.
    static constexpr int MAX_RECURSIONS = 10;

    PathGenerator_02Linear(float smoothDistCart, float smoothDistJoint, int lookAhead);
    ~PathGenerator_02Linear() override;

    void Init(bool optimize, int slicingMs, bool quiet) override;
    void InitVelAcc(float* jointVel, float* jointAcc, float* jointAccInc, double cartVel, double cartAcc,
                    double cartAccInc, double oriVel, double oriAcc, double oriAccInc) override;

    void SetFirstCmd(std::shared_ptr<Command> cmd, DataTypes::RobotState* state, int index, int successor) override;
    // Takes the command unless the window is full, a command of the other
    // kind was offered before, or this one is of the other kind.
    void SetNextCmd(std::shared_ptr<Command> cmd, int index, int successor) override;

    int GetJointPosition(std::int64_t tPrevUs, std::int64_t tNowUs, long cycleMs,
                         DataTypes::RobotState const& current, double velLimit, float* joints, int& commandIndex,
                         std::int64_t& consumedUs) override;

    // The sampling step behind GetJointPosition, times in ms. Searches the
    // active element from `index` on (elementIndex gets the element found),
    // samples it, converts the state and, when the tool would move faster
    // than velLimit, samples again at a shorter time (at most `recursions`
    // times). consumedMs gets the path time actually advanced. Returns 0
    // while the path runs, 1 past its end. Failures are thrown as
    // std::runtime_error "PGLinear exception: '...'"; joints is written only
    // on success, and only with finite values.
    int CalculatePosition(DataTypes::RobotState const& current, int index, double tPrev, double tNow,
                          double cycleMs, double velLimit, float* joints, int& elementIndex, double& consumedMs,
                          int recursions) const;

    // Completes a state with the kinematic clone: type CARTESIAN computes the
    // joints from the pose, any other type the pose from the joints.
    void TransformPosition(Command::CommandType type, DataTypes::RobotState& state) const;

    // Empties the element list and the end times under m_Mutex.
    void DeleteElements();

    // Read access for inspection; valid while m_PathAvailable is set.
    std::vector<std::shared_ptr<PathElement>> const& GetElements() const { return m_Elements; }
    std::vector<float> const& GetEndTimes() const { return m_EndTimes; }
    int GetElementIndex() const { return m_ElementIndex; }
    Command::CommandType GetPathType() const { return static_cast<Command::CommandType>(m_PathType); }
    int GetCommandCount() const { return m_CommandCount; }
    float GetSmoothDistCart() const { return m_SmoothDistCart; }
    float GetSmoothDistJoint() const { return m_SmoothDistJoint; }

protected:
    bool ComputePath() override;

    float m_SmoothDistCart;
    float m_SmoothDistJoint;
    float m_JointVel[9] = {};
    float m_JointAcc[9] = {};
    float m_JointAccInc[9] = {};
    float m_CartVel = 0.0f;
    float m_CartAcc = 0.0f;
    float m_CartAccInc = 0.0f;
    float m_OriVel = 0.0f;
    float m_OriAcc = 0.0f;
    float m_OriAccInc = 0.0f;
    std::vector<std::shared_ptr<PathElement>> m_Elements;
    std::vector<float> m_EndTimes;
    int m_ElementIndex = 0;
    DataTypes::RobotState m_StartState;
    int m_PathType = Command::CARTESIAN;
    bool m_TypeChanged = false;

private:
    // One sampling step without the exception wrapping of CalculatePosition.
    int SampleStep(DataTypes::RobotState const& current, int index, double tPrev, double tNow, double cycleMs,
                   double velLimit, float* joints, int& elementIndex, double& consumedMs, int recursions) const;
    // Converts a sampled state with the kinematic clone according to
    // m_PathType; throws when a set-point is not finite.
    void ConvertSample(DataTypes::RobotState& state) const;
    void LogPath(std::vector<float> const& reached) const;
};

} // namespace Corvane::Programs
