/*
 * Checks OpenProgram for a name that leads out of the program directory, for a program that is
 * still running and for a file that does not load. A bad name is answered before anything is
 * touched. Given a string for the failure text, the call answers after the parse; without it, the
 * load goes on in the background.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "motion/IpoTestHarness.h"

using namespace Corvane;
using namespace Corvane::Test;

// Opening a program as the operator's program browser does: the program
// stopped at once, every program deleted, the offsets reset, then loaded.

namespace {

class IpoOpenProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectInterpreters(m_Memory, m_Ipo, m_Logic);
        m_Ipo.SetServices(Recorder::Services(ProgramFiles::CurrentRoot()));
    }

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Ipo{IPO::IPO_MAIN};
    TestIpo m_Logic{IPO::IPO_LOGIC};
};

namespace {

TEST_F(IpoOpenProgramTest, NameThroughDotDotIsRefusedBeforeAnythingIsStopped)
{
    m_Files.Write("main.xml", Stored("a", 1));
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    // main.xml is running at this point, so the unchanged name and run state show that the refusal
    // came first.
    EXPECT_EQ(m_Ipo.OpenProgram("../main.xml"), Motion::IpoResult::OutsideProgramDirectory);
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml");
    EXPECT_TRUE(m_Ipo.IsRunning());
}

TEST_F(IpoOpenProgramTest, OpeningStopsDeletesAndResetsTheOffsets)
{
    m_Files.Write("main.xml", Stored("a", 1) + Stored("b", 2));
    m_Files.Write("second.xml", Stored("c", 3));
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    // Offsets other than zero give the reset something to undo.
    m_Ipo.OffsetSet({5, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 0});
    TakeLogLines();

    EXPECT_EQ(m_Ipo.OpenProgram("second.xml"), Motion::IpoResult::Ok);
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::USER);
    // The call without a failure string may answer before the load is finished, so the new name
    // has to be awaited.
    ASSERT_TRUE(WaitFor([&] { return m_Ipo.getMainProgramFile() == "second.xml"; }));
    EXPECT_FALSE(m_Ipo.IsRunning());
    auto const lines = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(lines, testing::Contains("IPO: Loading program second.xml"));
    EXPECT_THAT(lines, testing::Contains("IPO:    Deleting All Programs"));
    EXPECT_THAT(lines, testing::Contains(testing::HasSubstr("IPO: Offset reset: joint 0.0")));
}

// Awaited, the open answers after the parse: a file that does not load
// gives the loader's reason, and the programs stay deleted.
TEST_F(IpoOpenProgramTest, AwaitedOpenAnswersWithTheParse)
{
    m_Files.Write("main.xml", Stored("a", 1));
    m_Files.Write("broken.xml", "<Program><Nonsense/></Program>");
    std::string failure;
    EXPECT_EQ(m_Ipo.OpenProgram("main.xml", &failure), Motion::IpoResult::Ok);
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml") << "loaded when answered";
    // The same string is passed again, so it must now hold the text about broken.xml.
    EXPECT_NE(m_Ipo.OpenProgram("broken.xml", &failure), Motion::IpoResult::Ok);
    EXPECT_THAT(failure, testing::HasSubstr("broken.xml"));
}

} // namespace

} // namespace
