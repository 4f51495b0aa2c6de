/*
 * Checks how the DEDEVAd2 protocol turns a robot XML file into lists of axes and modules, and how
 * later calls change those lists. A test writes XML or uses the fixture's ready-made robot, calls
 * Init or an add or remove method, and then reads the current lists, the frames recorded by the
 * emulated bus and the reported failures or log lines. Taking frames empties the record, so a
 * count covers what was sent since the previous take. Reading a file stops at the first missing
 * required piece, and what was read before it stays in force.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "hardware/AxisModuleCanV2.h"
#include "hardware/support/ModuleProtocolFixture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace Corvane::Test;

namespace {

class ModuleProtocolConfigTest : public ModuleProtocolFixture {
protected:
    // An index past the end throws, so a missing axis fails the test instead of reading outside
    // the list. The shared pointer keeps the axis alive even after the protocol drops it from its
    // lists.
    std::shared_ptr<AxisModuleCanV2> Robot(unsigned i) { return m_Protocol->GetLists()->m_RobotAxes.at(i); }

    // Every frame that disabled a motor since the last call.
    int DisableFrames()
    {
        int count = 0;
        for (auto const& frame : m_Emulator.TakeFrames()) {
            // Other commands also start with 0x01, so the second byte and the length decide.
            // Frames that do not match are consumed as well and cannot be examined afterwards.
            if (frame.m_Length == 2 && frame.m_Data[0] == 0x01 && frame.m_Data[1] == 0x0A) {
                ++count;
            }
        }
        return count;
    }
};

// An empty afterBus leaves the Referencing element out, which is how the case for reason 72 is
// built. The default keeps it, so the other cases can only fail on the bus part.
std::string Wrap(std::string const& bus, std::string const& afterBus = "<Referencing/>")
{
    return "<Robot>" + bus + afterBus + "</Robot>";
}

// One XML text with the single failure it must cause and the number of robot axes that must exist
// after Init, even when the reading was broken off.
struct ConfigCase {
    char const* name;
    std::string xml;
    char const* reason; // "" for none
    int robotAxes;
};

namespace {

TEST_F(ModuleProtocolConfigTest, EachMissingPieceGivesItsReasonAndKeepsWhatWasRead)
{
    std::string const joint0 = R"(<Joint0 ID="16" GearScale="1" GearZero="0"/>)";
    // The rows follow the reading order: the pieces before the missing or invalid one are present,
    // so that one decides the reason. The axis counts show that the axes are made from NrOfJoints
    // before the joints are read: with NrOfJoints 2 and no Joint1, both axes exist. Seven joints
    // are refused before an axis is made, hence 0.
    std::vector<ConfigCase> const cases = {
        {"no Robot", "<Other/>", "63 Robot ini file not complete", 0},
        {"no BusConfiguration", "<Robot/>", "64 Robot ini file not complete", 0},
        {"no GapMS", Wrap(R"(<BusConfiguration><Joints NrOfJoints="0"/></BusConfiguration>)"),
         "65 Robot ini file not complete", 0},
        {"GapMS -1", Wrap(R"(<BusConfiguration GapMS="-1"><Joints NrOfJoints="0"/></BusConfiguration>)"),
         "65 Robot ini file not complete", 0},
        {"GapMS not a number", Wrap(R"(<BusConfiguration GapMS="nan"><Joints NrOfJoints="0"/></BusConfiguration>)"),
         "65 Robot ini file not complete", 0},
        {"no Joints", Wrap(R"(<BusConfiguration GapMS="0"/>)"), "66 Robot ini file not complete", 0},
        {"no NrOfJoints", Wrap(R"(<BusConfiguration GapMS="0"><Joints/></BusConfiguration>)"),
         "67 Robot ini file not complete", 0},
        {"more joints than a robot state holds",
         Wrap(R"(<BusConfiguration GapMS="0"><Joints NrOfJoints="7"/></BusConfiguration>)"),
         "67 Robot ini file not complete", 0},
        {"Joint1 missing",
         Wrap(R"(<BusConfiguration GapMS="0"><Joints NrOfJoints="2"/>)" + joint0 + "</BusConfiguration>"),
         "68 Robot ini file not complete", 2},
        {"no ID",
         Wrap(R"(<BusConfiguration GapMS="0"><Joints NrOfJoints="1"/><Joint0 GearScale="1" GearZero="0"/>)"
              "</BusConfiguration>"),
         "69 Robot ini file not complete", 1},
        {"ID whose answers leave the 11-bit range",
         Wrap(R"(<BusConfiguration GapMS="0"><Joints NrOfJoints="1"/><Joint0 ID="2045" GearScale="1" GearZero="0"/>)"
              "</BusConfiguration>"),
         "69 Robot ini file not complete", 1},
        {"no GearScale",
         Wrap(R"(<BusConfiguration GapMS="0"><Joints NrOfJoints="1"/><Joint0 ID="16" GearZero="0"/>)"
              "</BusConfiguration>"),
         "70 Robot ini file not complete", 1},
        {"no Referencing",
         Wrap(R"(<BusConfiguration GapMS="0"><Joints NrOfJoints="1"/>)" + joint0 + "</BusConfiguration>", ""),
         "72 Robot ini file not complete", 1},
        {"no joints at all is valid",
         Wrap(R"(<BusConfiguration GapMS="0"><Joints NrOfJoints="0"/></BusConfiguration>)"), "", 0},
        {"GapMS 0 is valid",
         Wrap(R"(<BusConfiguration GapMS="0"><Joints NrOfJoints="1"/>)" + joint0 + "</BusConfiguration>"), "", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedServices services;
        // A new protocol for each row keeps the axes of the previous row out of the count, and its
        // own services object collects only this row's failures.
        m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 3, services.Make());
        m_Services.failures.clear();
        std::string const path = (m_Dir / "robot.xml").string();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before Init opens it.
        std::ofstream(path) << c.xml;
        m_Protocol->Init("robot", "type", path);
        // An empty reason becomes an empty list, so a valid file must report nothing and a bad one
        // exactly one failure, without follow-up reasons.
        std::vector<std::string> const expected =
            *c.reason ? std::vector<std::string>{c.reason} : std::vector<std::string>{};
        EXPECT_EQ(services.Failures(), expected);
        EXPECT_EQ(m_Protocol->GetRobotAxisCount(), c.robotAxes);
    }
}

TEST_F(ModuleProtocolConfigTest, UnreadableFilesAreReasons61And62)
{
    m_Protocol->Init("robot", "type", (m_Dir / "missing.xml").string());
    // Neither element is closed, so the file exists but is not well-formed XML. That separates
    // reason 62 from 61.
    std::ofstream((m_Dir / "broken.xml").string()) << "<Robot><BusConfiguration>";
    m_Protocol->Init("robot", "type", (m_Dir / "broken.xml").string());
    // Both calls use the same protocol, so the reasons pile up in call order, and the first
    // failure does not keep the second Init from reading.
    EXPECT_EQ(m_Services.Failures(),
              (std::vector<std::string>{"61 Robot ini file not found", "62 Robot ini file not valid"}));
}

TEST_F(ModuleProtocolConfigTest, AJointWithoutGearZeroStopsTheReadingWithJointZeroConfigured)
{
    LogCapture fatal(Logging::FATAL);
    // Joint1 lacks GearZero and Joint2 is missing altogether. Because the reading ends at Joint1,
    // only reason 71 is reported and the missing Joint2 never leads to reason 68.
    InitWith(Wrap(R"(<BusConfiguration GapMS="1.5"><Joints NrOfJoints="3"/>)"
                  R"(<Joint0 ID="40" GearScale="10" GearZero="5" GearPlayInc="0.1" TempScale="2" TempZero="1"
                             CurrentScale="3" CurrentZero="4" CheckReady="true"/>)"
                  R"(<Joint1 ID="80" GearScale="20"/>)"
                  "</BusConfiguration>",
                  R"(<Referencing Mandatory="false"/>)"));

    EXPECT_EQ(m_Services.Failures(), std::vector<std::string>{"71 Robot ini file not complete"});
    EXPECT_FLOAT_EQ(m_Protocol->GetGapMS(), 1.5f);
    auto const j0 = Robot(0);
    EXPECT_EQ(j0->m_CanId.Id(), 40);
    EXPECT_DOUBLE_EQ(j0->m_GearScale.load(), 10.0);
    EXPECT_DOUBLE_EQ(j0->m_GearZero.load(), 5.0);
    EXPECT_FLOAT_EQ(j0->m_GearPlay, 0.0f); // missing: logged, no failure
    EXPECT_FLOAT_EQ(j0->m_GearPlayInc, 0.1f);
    EXPECT_FLOAT_EQ(j0->m_TempScale.load(), 2.0f);
    EXPECT_DOUBLE_EQ(j0->m_CurrentScale.load(), 3.0);
    EXPECT_TRUE(j0->m_CheckReady.load());

    auto const j1 = Robot(1);
    // The identifier and the scale are read before the zero, so both hold the file's values
    // although this joint is the one that failed. The zero and the temperature scale keep their
    // defaults.
    EXPECT_EQ(j1->m_CanId.Id(), 80);
    EXPECT_DOUBLE_EQ(j1->m_GearScale.load(), 20.0);
    EXPECT_DOUBLE_EQ(j1->m_GearZero.load(), 0.0);
    EXPECT_FLOAT_EQ(j1->m_TempScale.load(), 0.3125f);
    EXPECT_EQ(j1->m_ErrorCode.load(), JointErrorCode::ModuleDead);
    EXPECT_EQ(Robot(2)->m_CanId.Id(), 32);                  // default identifier 16 x n
    // The file says false, so a value of true can only be the default.
    EXPECT_TRUE(m_Protocol->m_ReferencingMandatory.load()); // the Referencing line was not read

    auto const lines = fatal.Lines();
    // The first line comes from joint 0, where a missing GearPlay is tolerated, and the second
    // from joint 1, where the missing GearZero ends the reading.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"DEDEVAd2: joint GearPlay not found!", "DEDEVAd2: joint GearZero not found!"}));
}

TEST_F(ModuleProtocolConfigTest, ToolsAndExternalAxesUpdateInPlaceAndDisableOnlyOnChange)
{
    SetUpRobot(2);
    m_Protocol->AddTool(CanId(0x70), 2.0f, 3.0f, -1);
    // The two robot joints account for both frames. Once the tool is in the list, the same
    // disabling takes three, as checked further down.
    EXPECT_EQ(DisableFrames(), 2); // the motors were enabled
    m_Protocol->EnableMotors(true);
    m_Emulator.TakeFrames();
    // The tool answers nothing yet: it is BusDead, so the motors count as disabled.
    m_Protocol->GetLists()->m_ToolAxes[0]->m_ErrorCode.store(0);

    auto const tool = m_Protocol->GetLists()->m_ToolAxes[0];
    // Same identifier, scale and zero as before: nothing changes, so the motors must not be
    // disabled.
    m_Protocol->AddTool(CanId(0x70), 2.0f, 3.0f, 0);
    EXPECT_EQ(DisableFrames(), 0);
    EXPECT_EQ(m_Protocol->GetLists()->m_ToolAxes[0], tool);
    // Only the scale differs, 4 instead of 2. That is enough to disable both joints and the tool,
    // but the axis object stays the same, so pointers held elsewhere remain valid.
    m_Protocol->AddTool(CanId(0x70), 4.0f, 3.0f, 0);
    EXPECT_EQ(DisableFrames(), 3);
    EXPECT_EQ(m_Protocol->GetLists()->m_ToolAxes[0], tool);
    EXPECT_DOUBLE_EQ(tool->m_GearScale.load(), 4.0);

    ExternalAxis record;
    record.Id = CanId(0x90);
    record.GearScale = 50.0;
    record.VelMax = 7.0;
    record.MotionMode = ExternalAxis::JointMode::Position;
    m_Protocol->AddExternalJoint(record, -1);
    auto const external = m_Protocol->GetLists()->m_ExternalAxes.at(0);
    EXPECT_EQ(external->m_ErrorCode.load(), JointErrorCode::BusDead);
    // A measured position that the file record does not contain; it must survive the update below,
    // which shows that the axis is changed and not rebuilt.
    external->m_ActualPosition.store(12.5);
    // The update takes over the gear scale and the mode but not the maximum velocity, which must
    // still be 7 afterwards.
    record.VelMax = 99.0;
    record.GearScale = 60.0;
    record.MotionMode = ExternalAxis::JointMode::Velocity;
    m_Protocol->AddExternalJoint(record, 0); // same identifier: update
    EXPECT_EQ(m_Protocol->GetLists()->m_ExternalAxes.at(0), external);
    EXPECT_EQ(external->m_Mode.load(), AxisModule::AxisMode::Velocity);
    EXPECT_DOUBLE_EQ(external->m_GearScale.load(), 60.0);
    EXPECT_DOUBLE_EQ(external->m_MaxVelocity.load(), 7.0);
    EXPECT_DOUBLE_EQ(external->m_ActualPosition.load(), 12.5);

    record.Id = CanId(0xB0);
    m_Protocol->AddExternalJoint(record, 0); // another identifier: replace
    EXPECT_NE(m_Protocol->GetLists()->m_ExternalAxes.at(0), external);
}

TEST_F(ModuleProtocolConfigTest, RemovalsFollowTheirIndexRules)
{
    SetUpRobot(1);
    ExternalAxis record;
    // The external axes get 0x90 and 0xB0, the tools 0x190 and 0x1B0, so the identifier left at
    // the end tells which entry was removed.
    for (int id : {0x90, 0xB0}) {
        record.Id = CanId(id);
        m_Protocol->AddExternalJoint(record, -1);
        m_Protocol->AddTool(CanId(id + 0x100), 1.0f, 0.0f, -1);
    }
    // An index past the end leaves the external axes alone, whereas RemoveTool with the same index
    // below removes the last tool: 0x1B0 goes and 0x190 stays.
    m_Protocol->RemoveExternalJoint(5);
    EXPECT_EQ(m_Protocol->GetExternalAxisCount(), 2);
    m_Protocol->RemoveExternalJoint(0);
    EXPECT_EQ(m_Protocol->GetLists()->m_ExternalAxes.at(0)->m_CanId.Id(), 0xB0);
    m_Protocol->RemoveTool(5);
    ASSERT_EQ(m_Protocol->GetToolAxisCount(), 1);
    EXPECT_EQ(m_Protocol->GetLists()->m_ToolAxes.at(0)->m_CanId.Id(), 0x190);
}

TEST_F(ModuleProtocolConfigTest, MoreAxesThanTheRobotStateHoldsAreRefused)
{
    SetUpRobot(1);
    ExternalAxis record;
    // The fourth axis of either kind is refused without an exception, so a caller can notice it
    // only by the count.
    for (int n = 0; n < 4; ++n) {
        record.Id = CanId(0x200 + 0x10 * n);
        m_Protocol->AddExternalJoint(record, -1);
        m_Protocol->AddTool(CanId(0x300 + 0x10 * n), 1.0f, 0.0f, -1);
    }
    EXPECT_EQ(m_Protocol->GetExternalAxisCount(), 3);
    EXPECT_EQ(m_Protocol->GetToolAxisCount(), 3);
}

TEST_F(ModuleProtocolConfigTest, PlatformAndDioModules)
{
    // The exception must come before the lists are touched, which the count of 0 confirms.
    EXPECT_THROW(m_Protocol->AddPlatform(5), std::out_of_range);
    EXPECT_EQ(m_Protocol->GetPlatformAxisCount(), 0);
    m_Protocol->AddPlatform(2);
    auto const lists = m_Protocol->GetLists();
    ASSERT_EQ(lists->m_PlatformAxes.size(), 2u);
    EXPECT_EQ(lists->m_PlatformAxes[0]->m_CanId.Id(), 0xA0);
    EXPECT_EQ(lists->m_PlatformAxes[1]->m_CanId.Id(), 0xB0);
    EXPECT_DOUBLE_EQ(lists->m_PlatformAxes[1]->m_GearScale.load(), -500.0);
    EXPECT_EQ(lists->m_PlatformAxes[0]->m_ErrorCode.load(), JointErrorCode::ModuleDead);
    // The argument is the number of platform axes wanted, not an amount to add: 2 makes two axes
    // and 0 empties the list again.
    m_Protocol->AddPlatform(0);
    EXPECT_EQ(m_Protocol->GetPlatformAxisCount(), 0);

    for (int id : {0x400, 0x410, 0x420}) {
        m_Protocol->AddDIOModule(CanId(id), -1);
    }
    // Fetches the list anew at each call, because additions and removals change which modules it
    // holds. Inputs and outputs of a module must start at the same channel.
    auto firstInputs = [&] {
        std::vector<int> firsts;
        for (auto const& module : m_Protocol->GetLists()->m_DIOModules) {
            firsts.push_back(module->m_FirstInput.load());
            EXPECT_EQ(module->m_FirstOutput.load(), module->m_FirstInput.load());
        }
        return firsts;
    };
    // Module j starts at channel 20 + 10j, so the third one starts at 40.
    EXPECT_EQ(firstInputs(), (std::vector<int>{20, 30, 40}));
    auto const first = m_Protocol->GetLists()->m_DIOModules[0];
    m_Protocol->AddDIOModule(CanId(0x400), 0); // same identifier: nothing
    EXPECT_EQ(m_Protocol->GetLists()->m_DIOModules[0], first);
    // The start channels follow the place in the list, not the identifier: with 0x400 gone, 0x410
    // moves from 30 down to 20.
    m_Protocol->RemoveDIOModule(0);
    EXPECT_EQ(firstInputs(), (std::vector<int>{20, 30}));
    EXPECT_EQ(m_Protocol->GetLists()->m_DIOModules[0]->m_CanId.Id(), 0x410);

    // A module whose answers would leave the 11-bit identifiers is refused,
    // so no cycle ever asks the bus for an identifier it cannot have.
    m_Protocol->AddDIOModule(CanId(2045), -1);
    // The highest 11-bit identifier is 2047, so a module this close to it has no room for its
    // answer identifiers.
    m_Protocol->AddTool(CanId(2046), 1.0F, 0.0F, -1);
    EXPECT_EQ(firstInputs(), (std::vector<int>{20, 30}));
    EXPECT_EQ(m_Protocol->GetToolAxisCount(), 0);
}

TEST_F(ModuleProtocolConfigTest, AccessorsPastTheEndNameTheList)
{
    SetUpRobot(6);
    try {
        // Six axes have the indexes 0 to 5, so 6 is the first one past the end.
        m_Protocol->GetRobotAxis(6);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        // A search from the back that starts at position 0 can match only at the beginning, so
        // this compares the prefix and leaves the rest of the message free.
        EXPECT_EQ(std::string(e.what()).rfind("tried to access invalid robot axis number: ", 0), 0u) << e.what();
    }
    EXPECT_THROW(m_Protocol->GetDigitalIOModule(0), std::out_of_range);
    EXPECT_THROW(m_Protocol->GetPlatformAxis(0), std::out_of_range);
}

// The set-point frames of one cycle times GapMS against the cycle time of
// the file: an exchange longer than 80 % of the cycle lowers the gap, with a
// warning, so that every cycle's frames are out before the next cycle; a
// file without a cycle time is not judged. Modules added later are judged
// again.
TEST_F(ModuleProtocolConfigTest, GapsThatOverrunTheCycleTimeAreLoweredWithAWarning)
{
    struct Row {
        char const* name;
        int joints;
        char const* gap;
        char const* cycleTime;
        float gapAfter;
        std::vector<std::string> warnings;
    };
    // The new gap is 80 % of the cycle time divided by the number of frames. Six frames in 4 ms:
    // 3.2 / 6 = 0.533, giving 0.53; four frames: 3.2 / 4 = 0.80. Six frames at 0.5 ms take 3.0 ms,
    // which is within 3.2 ms and stays as it is.
    std::vector<Row> const rows = {
        {"6 x 3.0 ms in 4 ms", 6, "3.0", " CycleTimeMS=\"4\"", 0.53f,
         {"DEDEVAd2: 6 set-point frames per cycle with GapMS 3.0 take 18.0 ms, more than 3.2 ms of the cycle time "
          "of 4 ms: GapMS lowered to 0.53"}},
        {"6 x 0.5 ms in 4 ms", 6, "0.5", " CycleTimeMS=\"4\"", 0.5f, {}},
        {"4 x 1.0 ms = the whole 4 ms", 4, "1.0", " CycleTimeMS=\"4\"", 0.8f,
         {"DEDEVAd2: 4 set-point frames per cycle with GapMS 1.0 take 4.0 ms, more than 3.2 ms of the cycle time "
          "of 4 ms: GapMS lowered to 0.80"}},
        {"no gap", 6, "0", " CycleTimeMS=\"4\"", 0.0f, {}},
        {"no cycle time", 6, "3.0", "", 3.0f, {}},
    };
    for (auto const& row : rows) {
        LogCapture warn(Logging::WARN);
        std::string xml = RobotIni(row.joints, row.gap);
        std::string const attribute = std::string("GapMS=\"") + row.gap + "\"";
        // Writes the attribute back with the cycle time behind it. The text must match what
        // RobotIni produced for the same gap; if it were not found, replace would throw.
        xml.replace(xml.find(attribute), attribute.size(), attribute + row.cycleTime);
        InitWith(xml);
        std::vector<std::string> gapWarnings;
        // Only lines that mention GapMS are compared, so an unrelated warning during Init does not
        // fail the row.
        for (auto const& line : warn.Lines()) {
            if (line.find("GapMS") != std::string::npos) {
                gapWarnings.push_back(line);
            }
        }
        EXPECT_EQ(gapWarnings, row.warnings) << row.name;
        EXPECT_FLOAT_EQ(m_Protocol->GetGapMS(), row.gapAfter) << row.name;
        EXPECT_TRUE(m_Services.Failures().empty()) << row.name;
    }

    // Six joints at 0.5 ms fit 4 ms; an I/O module more (7 frames) does not.
    LogCapture warn(Logging::WARN);
    std::string xml = RobotIni(6, "0.5");
    // 11 is the length of the replaced text, quotes included.
    xml.replace(xml.find("GapMS=\"0.5\""), 11, "GapMS=\"0.5\" CycleTimeMS=\"4\"");
    InitWith(xml);
    EXPECT_FLOAT_EQ(m_Protocol->GetGapMS(), 0.5f);
    m_Protocol->AddDIOModule(CanId(0x100), -1);
    // Seven frames at 0.5 ms take 3.5 ms. 3.2 / 7 = 0.457 is cut to 0.45 and not rounded: 7 x 0.46
    // = 3.22 ms would again exceed the limit.
    EXPECT_FLOAT_EQ(m_Protocol->GetGapMS(), 0.45f);
    EXPECT_EQ(warn.Lines(), std::vector<std::string>{"DEDEVAd2: 7 set-point frames per cycle with GapMS 0.5 take 3.5 "
                                                     "ms, more than 3.2 ms of the cycle time of 4 ms: GapMS lowered "
                                                     "to 0.45"});
}

} // namespace

} // namespace
