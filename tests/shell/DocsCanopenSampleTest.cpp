// The CANopen sample robot of examples/canopen, read by the CANopen
// protocol as on the real bus: its robot file configures six drives without
// a failure, and every entry of its parameter file is one the protocol
// downloads.

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/canopen/CanOpenParameterEntry.h"
#include "hardware/canopen/support/CanOpenProtocolFixture.h"

using namespace Corvane;

namespace {

// Built from the source directory, so the test does not depend on where it is started.
std::filesystem::path const SAMPLE = std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/canopen/Data/Robots/CanopenArm6";

// A file that cannot be opened gives an empty string, not an error; the robot test then stops at
// its search for the protocol name.
std::string ReadText(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DocsCanopenSampleTest : public Corvane::Test::CanOpenProtocolFixture {};

namespace {

TEST_F(DocsCanopenSampleTest, RobotFileConfiguresSixDrives)
{
    std::string const robot = ReadText(SAMPLE / "CanopenArm6.xml");
    ASSERT_NE(robot.find("Protocol=\"CANopen_CSP\""), std::string::npos);
    ReadRobot(robot);
    EXPECT_TRUE(m_Services.Failures().empty());
    // Has to stop the test on a wrong count, since the loop indexes six axes. CAN ids start at 1:
    // axis 0 has id 1, axis 5 has id 6.
    ASSERT_EQ(m_Protocol->m_RobotAxes.size(), 6U);
    for (int j = 0; j < 6; ++j) {
        auto const& axis = *m_Protocol->m_RobotAxes[static_cast<std::size_t>(j)];
        EXPECT_EQ(axis.m_CanId.Id(), j + 1);
        EXPECT_DOUBLE_EQ(axis.m_GearScale.load(), 1137.778);
    }
}

TEST_F(DocsCanopenSampleTest, EveryParameterEntryIsDownloadable)
{
    // The document owns its elements, so it must outlive the root pointer and the loop.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile((SAMPLE / "CANopenParameter.xml").c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* root = doc.FirstChildElement("CANopenParameter");
    ASSERT_NE(root, nullptr);
    std::vector<int> homingNodes;
    int entries = 0;
    // Walks the children whatever their name, so a misspelled element is counted and reported, not
    // skipped.
    for (auto const* element = root->FirstChildElement(); element != nullptr; element = element->NextSiblingElement()) {
        ++entries;
        EXPECT_STREQ(element->Name(), "Parameter");
        Hardware::CanOpenParameterEntry const entry = Hardware::CanOpenParameterEntry::FromElement(*element);
        EXPECT_TRUE(entry.valid) << entry.name << " of node " << entry.nodeId;
        if (entry.index == 0x6098) {
            homingNodes.push_back(entry.nodeId);
        }
    }
    EXPECT_EQ(entries, 24);
    // Compares in file order: nodes 1 to 6 need exactly one 0x6098 entry each, ascending. These
    // are six of the 24 entries, and an entry added to the sample needs the count above changed
    // too.
    EXPECT_EQ(homingNodes, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

} // namespace

} // namespace
