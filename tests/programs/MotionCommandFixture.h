#pragma once

// Set-up of the motion command tests (Joint, Linear, Relative, Circular):
// commands read from XML text with the fixture's offsets and memory, their
// targets, user frames kept in a temporary directory, and a pose matcher.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <tinyxml2.h>

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/UserFrame.h"
#include "foundation/Vector3.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"
#include "robotmaster/UserFramesSingleton.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace Corvane::Test {

// The pose is the translation `position` with the rotation of A, B, C =
// `abc` (degrees), each entry within `tolerance`.
MATCHER_P3(IsPoseWithin, position, abc, tolerance, "")
{
    DataTypes::Matrix44 expected;
    expected.SetRotationABCDeg(abc.x, abc.y, abc.z);
    expected.SetTranslation(position);
    *result_listener << "pose\n" << arg.ToString();
    return arg.Equals(expected, tolerance);
}

inline auto IsPose(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc)
{
    return IsPoseWithin(position, abc, 1e-3f);
}

inline std::vector<float> Joints(DataTypes::RobotState const& state)
{
    return {std::begin(state.jointSetPoints), std::end(state.jointSetPoints)};
}

template <typename C> class MotionCommandFixture : public ::testing::Test {
protected:
    void SetUp() override { TakeLogLines(); }

    // Keeps the user frames in the fixture's directory and defines one;
    // derived fixtures call it before SetUp drains the log.
    void DefineUserFrame(std::string const& name, DataTypes::UserFrame const& frame)
    {
        UserFramesSingleton::SetRootPath(m_Dir.path());
        UserFramesSingleton::Instance().DefineUserFrame(name, frame);
    }

    // A command as the loader builds it (with the fixture's offsets and user
    // frame "#base" where it takes them), read from the first element of
    // the text and given the fixture's memory.
    std::shared_ptr<C> Read(std::string const& xml, bool quiet = false)
    {
        m_Document.Parse(xml.c_str());
        std::shared_ptr<C> command;
        if constexpr (std::is_default_constructible_v<C>) {
            command = std::make_shared<C>();
        } else if constexpr (std::is_constructible_v<C, std::array<float, 9>*, std::array<float, 6>*, char const*>) {
            command = std::make_shared<C>(&m_JointOffset, &m_CartOffset, "#base");
        } else {
            command = std::make_shared<C>(&m_JointOffset, &m_CartOffset);
        }
        command->ReadXML(m_Document.FirstChildElement(), quiet);
        command->m_Memory = &m_Memory;
        return command;
    }

    // The target from `start`, written over `target`; the four motion
    // parameters given with it must be the command's.
    DataTypes::RobotState Target(C& command, DataTypes::RobotState start = {}, DataTypes::RobotState target = {})
    {
        float velocity = 0, velPercent = 0, acceleration = 0, smooth = 0;
        command.GetTargetPosition(&start, &target, velocity, velPercent, acceleration, smooth);
        EXPECT_EQ(velocity, command.m_Velocity);
        EXPECT_EQ(velPercent, command.m_VelPercent);
        EXPECT_EQ(acceleration, command.m_Acceleration);
        EXPECT_EQ(smooth, command.m_Smooth);
        return target;
    }

    // Stores the state as the position variable `name`.
    void StoreVariable(std::string const& name, DataTypes::RobotState const& state)
    {
        m_Memory.SetVariable(Programs::MemoryPosition(name, state, false), Programs::STORE_ALL);
    }

    TempDir m_Dir;
    tinyxml2::XMLDocument m_Document;
    std::array<float, 9> m_JointOffset{};
    std::array<float, 6> m_CartOffset{};
    Programs::ProgramMemory m_Memory;
};

} // namespace Corvane::Test
