/*
 * Pins down what a trigger does with its constructor arguments: it validates them, which may clear
 * the active flag, and shortens the file name of a valid trigger. Both steps must be repeatable,
 * since a stored trigger passes through them again when it is read back. The text form shows the
 * state after these steps, not the arguments as given.
 */
#include <gtest/gtest.h>

#include <string>

#include "robotmaster/PLCInterfaceTrigger.h"

using Corvane::PLCTrigger::PLCInterfaceTrigger;

namespace {

using Signal = PLCInterfaceTrigger::SignalType;
using Target = PLCInterfaceTrigger::TargetType;

// Channel limits per signal type, the empty file name, and that validation
// never switches a trigger on.
TEST(PLCInterfaceTriggerTest, ValidationDecidesWhetherTheTriggerCanFire)
{
    struct Case {
        bool active;
        Signal signal;
        int channel;
        char const* file;
        bool expected;
    };
    // Valid channels run from 0 to 63 for DIn and from 0 to 99 for GSig, so 64 and 100 are the
    // first refused.
    Case const cases[] = {
        {true, PLCInterfaceTrigger::DIn, 0, "a.xml", true},
        {true, PLCInterfaceTrigger::DIn, 63, "a.xml", true},
        {true, PLCInterfaceTrigger::DIn, 64, "a.xml", false},
        {true, PLCInterfaceTrigger::GSig, 99, "a.xml", true},
        {true, PLCInterfaceTrigger::GSig, 100, "a.xml", false},
        {true, PLCInterfaceTrigger::GSig, -1, "a.xml", false},
        {true, PLCInterfaceTrigger::DIn, 5, "", false},
        {false, PLCInterfaceTrigger::DIn, 5, "a.xml", false},
        // A signal type outside the two has no channel limit of its own.
        {true, static_cast<Signal>(7), 500, "a.xml", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " channel " + std::to_string(c.channel) + " file '" + c.file + "'");
        PLCInterfaceTrigger trigger(c.active, c.signal, c.channel, PLCInterfaceTrigger::Program, c.file);
        EXPECT_EQ(trigger.m_Active, c.expected);
        // The last level starts high even for an invalid trigger, so a signal already high at the
        // first scan is no rising edge.
        EXPECT_TRUE(trigger.m_LastLevel);
        // The constructor has already validated; a second run must change nothing.
        trigger.Validate();
        EXPECT_EQ(trigger.m_Active, c.expected);
    }
}

TEST(PLCInterfaceTriggerTest, FileNamesAreCutBelowProgramsAndMissions)
{
    struct Case {
        char const* given;
        char const* stored;
    };
    // The cut comes after the last /Programs/ or /Missions/, whichever is later, and backslashes
    // become slashes: D:\robot\Missions\sub\m2.xml gives sub/m2.xml. Without a separator in front,
    // as in Programs/pick.xml, the folder name is kept. The target type is Program throughout, so
    // it does not select the folder.
    Case const cases[] = {
        {R"(C:\Data\Programs\pick.xml)", "pick.xml"},
        {"x/Programs/sub/Missions/m1.xml", "m1.xml"},
        {R"(D:\robot\Missions\sub\m2.xml)", "sub/m2.xml"},
        {"Programs/pick.xml", "Programs/pick.xml"},
        {"sub/place.xml", "sub/place.xml"},
        {"/Programs/a/Programs/b.xml", "b.xml"},
        {"x/Missions/a/Missions/m3.xml", "m3.xml"},
    };
    for (Case const& c : cases) {
        PLCInterfaceTrigger const trigger(true, PLCInterfaceTrigger::DIn, 3, PLCInterfaceTrigger::Program, c.given);
        EXPECT_EQ(trigger.m_FileName, c.stored) << c.given;
        // The stored name is what the project file keeps: read again at the
        // next start it stays the same.
        PLCInterfaceTrigger const again(true, PLCInterfaceTrigger::DIn, 3, PLCInterfaceTrigger::Program,
                                        trigger.m_FileName);
        EXPECT_EQ(again.m_FileName, c.stored) << c.given;
    }
    // An invalid trigger keeps its name as given.
    PLCInterfaceTrigger const invalid(true, PLCInterfaceTrigger::DIn, 64, PLCInterfaceTrigger::Program,
                                      R"(C:\Data\Programs\pick.xml)");
    // Channel 64 is out of range for DIn, so neither the cut nor the change of backslashes takes
    // place.
    EXPECT_EQ(invalid.m_FileName, R"(C:\Data\Programs\pick.xml)");
}

TEST(PLCInterfaceTriggerTest, ToStringNamesEveryField)
{
    EXPECT_EQ(
        PLCInterfaceTrigger(true, PLCInterfaceTrigger::GSig, 12, PLCInterfaceTrigger::Program, "pick.xml").ToString(),
        "Active=True, SignalType=GSig, Channel=12, TargetType=Program, FileName=pick.xml");
    // Passed as active, but channel -1 fails validation, so the text reads Active=False while the
    // channel still prints as given.
    EXPECT_EQ(PLCInterfaceTrigger(true, PLCInterfaceTrigger::DIn, -1, PLCInterfaceTrigger::Mission, "m.xml").ToString(),
              "Active=False, SignalType=DIn, Channel=-1, TargetType=Mission, FileName=m.xml");
}

} // namespace
