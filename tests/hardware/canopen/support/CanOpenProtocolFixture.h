#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "hardware/canopen/support/CanOpenBus.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace Corvane::Test {

// A CANopen protocol on a recording bus, with its data tree in a temporary
// directory: the robot configuration file of robot type "TestBot" lies in
// Data/Robots/TestBot, and so does its parameter file.
class CanOpenProtocolFixture : public ::testing::Test {
protected:
    static constexpr char const* ROBOT_TYPE = "TestBot";

    CanOpenProtocolFixture()
        : m_Protocol(std::make_unique<Hardware::HardwareProtocolCANopen>(
              m_Bus.Bus(), Hardware::AxisModuleCanOpen::IPO, m_Services.Services(), m_Dir.path()))
    {
        std::filesystem::create_directories(RobotDir());
        TakeLogLines();
    }

    std::filesystem::path RobotDir() const { return m_Dir / "Data/Robots" / ROBOT_TYPE; }
    std::filesystem::path RobotFile() const { return RobotDir() / "TestBot.xml"; }

    static void Write(std::filesystem::path const& path, std::string const& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // A robot configuration file: the BusConfiguration attributes and the
    // joint elements as given.
    static std::string RobotXml(std::string const& busAttributes, std::string const& joints,
                                std::string const& referencing = "<Referencing Mandatory=\"true\"/>")
    {
        return "<?xml version=\"1.0\"?>\n<Robot>\n  <BusConfiguration Protocol=\"CANopen\" " + busAttributes +
               ">\n" + joints + "\n  </BusConfiguration>\n  " + referencing + "\n</Robot>\n";
    }

    // A valid robot with `count` joints numbered from node 1 up.
    static std::string Joints(int count)
    {
        std::string text = "    <Joints NrOfJoints=\"" + std::to_string(count) + "\"/>\n";
        for (int j = 0; j < count; ++j) {
            text += "    <Joint" + std::to_string(j) + " ID=\"" + std::to_string(j + 1) +
                    "\" GearScale=\"1000\" GearZero=\"0\"/>\n";
        }
        return text;
    }

    static constexpr char const* GOOD_BUS = "CycleTimeMS=\"10\" GapMS=\"0\" SyncGapMS=\"0.5\" UsePDOs=\"true\"";

    // Reads a robot file with the given content.
    void ReadRobot(std::string const& xml)
    {
        Write(RobotFile(), xml);
        m_Protocol->Init("bot", ROBOT_TYPE, RobotFile().string());
    }

    // The node ids of the map, index = node id; 0 for an empty entry.
    std::vector<int> MappedIds()
    {
        std::vector<int> ids;
        for (int id = 0; id < Hardware::HardwareProtocolCANopen::ID_MAP_SIZE; ++id) {
            auto module = m_Protocol->GetModuleById(id);
            ids.push_back(module ? module->m_CanId.Id() : 0);
        }
        return ids;
    }

    bool MapEmpty()
    {
        for (int id : MappedIds()) {
            if (id != 0) {
                return false;
            }
        }
        return true;
    }

    TempDir m_Dir;
    RecordingBus m_Bus;
    RecordingServices m_Services;
    std::unique_ptr<Hardware::HardwareProtocolCANopen> m_Protocol;
};

} // namespace Corvane::Test
