#pragma once

// Set-up of the motion command tests (Joint, Linear, Relative, Circular):
// commands read from XML text with the fixture's offsets, memory and user-frame
// look-up, their targets, and a pose matcher.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <tinyxml2.h>

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/StringUtils.h"
#include "foundation/UserFrame.h"
#include "foundation/Vector3.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"
#include "programs/UserFrameLookup.h"
#include "programs/UserFrameNotFoundException.h"
#include "support/LogCapture.h"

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

    // A frame the commands' look-up knows (names in any letter case).
    void DefineUserFrame(std::string const& name, DataTypes::UserFrame const& frame)
    {
        m_Frames.insert_or_assign(StringUtils::ToLower(name), frame);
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
        command->m_UserFrames = m_UserFrames;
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

    // The frames the look-up hands out: "#base" (identity), "#tool" (at
    // m_ToolPose) and those of DefineUserFrame; any other name is unknown.
    DataTypes::UserFrame FindFrame(std::string const& name) const
    {
        std::string const key = StringUtils::ToLower(name);
        if (key == "#base" || key == "#tool") {
            DataTypes::Matrix44 const pose = key == "#tool" ? m_ToolPose : DataTypes::Matrix44();
            return DataTypes::UserFrame(pose * DataTypes::Vector3{0, 0, 0}, pose * DataTypes::Vector3{1, 0, 0},
                                        pose * DataTypes::Vector3{0, 1, 0});
        }
        auto const it = m_Frames.find(key);
        if (it == m_Frames.end()) {
            throw UserFrameNotFoundException(name);
        }
        return it->second;
    }

    std::map<std::string, DataTypes::UserFrame> m_Frames;
    DataTypes::Matrix44 m_ToolPose;
    std::shared_ptr<Programs::UserFrameLookup const> m_UserFrames = std::make_shared<Programs::UserFrameLookup>(
        Programs::UserFrameLookup{[this](std::string const& name) { return FindFrame(name); }});
    tinyxml2::XMLDocument m_Document;
    std::array<float, 9> m_JointOffset{};
    std::array<float, 6> m_CartOffset{};
    Programs::ProgramMemory m_Memory;
};

} // namespace Corvane::Test
