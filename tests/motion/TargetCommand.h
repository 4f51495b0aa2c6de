/*
 * Gives planner tests a motion command whose answers are known beforehand. The planner asks it for
 * a target and receives the constructor's values; the test then reads the recorded starts to see
 * which states the planner chained together.
 */
#pragma once

#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "programs/Command.h"

namespace Corvane::Test {

// A motion command with a fixed target and fixed motion parameters; records
// the start states the planner hands it.
class TargetCommand final : public Programs::Command {
public:
    TargetCommand(CommandType type, DataTypes::RobotState const& target, float velocity, float velPercent,
                  float smooth, float acceleration = 100.0f)
        : Command(type), m_Target(target), m_Vel(velocity), m_VelPct(velPercent), m_Smth(smooth), m_Acc(acceleration)
    {
        m_Name = type == JOINT ? "CommandJoint" : "CommandLinear";
    }
    // Reading XML changes nothing, so the constructor's values stay in force.
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    std::string ToString() const override { return "TargetCommand"; }
    void GetTargetPosition(DataTypes::RobotState* start, DataTypes::RobotState* target, float& velocity,
                           float& velPercent, float& acceleration, float& smooth) override
    {
        // Recorded before the target is written, so the start is kept even if both pointers name
        // the same state.
        m_Starts.push_back(*start);
        *target = m_Target;
        velocity = m_Vel;
        velPercent = m_VelPct;
        acceleration = m_Acc;
        smooth = m_Smth;
    }

    DataTypes::RobotState m_Target;
    float m_Vel;
    float m_VelPct;
    float m_Smth;
    float m_Acc;
    std::vector<DataTypes::RobotState> m_Starts;
};

} // namespace Corvane::Test
