/*
 * Checks how an interpreter's program directory is browsed: how its entries are listed, how a
 * selection index moves through them and across directories, and how picking an entry changes
 * directory or loads a program. The fixture builds a small tree on disk and connects two
 * interpreters to one program memory; its tests drive the main one. Names sent to the display are
 * gathered in a list that is cleared before a test starts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "motion/IpoTestHarness.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;

namespace {

class IpoBrowserTest : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectInterpreters(m_Memory, m_Ipo, m_Logic);
        // Takes the Recorder's services and replaces displayFilename alone. The lambda captures
        // nothing, so it reaches the collected names through the static Displayed().
        m_Ipo.SetServices([] {
            Motion::IpoServices services = Recorder::Services(ProgramFiles::CurrentRoot());
            services.messages.displayFilename = [](std::string const& name) { Displayed().push_back(name); };
            return services;
        }());
        // The list is static and outlives the fixture, so names from an earlier test would
        // otherwise still be in it.
        Displayed().clear();
        Touch("b.xml");
        Touch("A.xml");
        Touch(".keep");
        Touch("notes");
        std::filesystem::create_directories(m_Files.Directory() / "Zeta");
        std::filesystem::create_directories(m_Files.Directory() / "alpha" / "deep");
        Touch("alpha/x.xml");
        Touch("alpha/deep/y.xml");
    }

    static std::vector<std::string>& Displayed()
    {
        static std::vector<std::string> names;
        return names;
    }

    // The content "x" is no program: these files are there to be listed, and tests that load one
    // write it themselves.
    void Touch(std::string const& name) const { std::ofstream(m_Files.Directory() / name) << "x"; }

    std::vector<std::string> Listing()
    {
        std::vector<std::string> entries;
        int const count = m_Ipo.GetFilename(0, nullptr);
        for (int i = 0; i < count; ++i) {
            std::string name;
            m_Ipo.GetFilename(i, &name);
            entries.push_back(name);
        }
        return entries;
    }

    // Members are destroyed in reverse order, so the directory and the memory outlive the
    // interpreters connected to them.
    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Ipo{IPO::IPO_MAIN};
    TestIpo m_Logic{IPO::IPO_LOGIC};
};

namespace {

TEST_F(IpoBrowserTest, ListsFoldersFirstCaseInsensitiveWithoutHiddenNames)
{
    // Plain byte order would put "Zeta/" before "alpha/". The ".keep" entry is left out, while
    // "notes" is listed without an extension.
    EXPECT_THAT(Listing(), ElementsAre("alpha/", "Zeta/", "A.xml", "b.xml", "notes"));
    std::string name = "kept";
    // Index 5 is one past the last of the five entries: the count still comes back, and the name
    // is overwritten with "n/a".
    EXPECT_EQ(m_Ipo.GetFilename(5, &name), 5);
    EXPECT_EQ(name, "n/a");
    m_Ipo.SetProgPath("alpha/");
    EXPECT_THAT(Listing(), ElementsAre("../", "alpha/deep/", "alpha/x.xml"));
}

TEST_F(IpoBrowserTest, SelectionMovesWithinTheListingAndIsShortenedForTheDisplay)
{
    // Nothing is known before the first listing.
    m_Ipo.ProgShowCntIncrease();
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 0);
    m_Ipo.ProgShowCntDecrease();
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 0);
    // Asking for the name makes the listing known, so the increases below take effect.
    EXPECT_EQ(m_Ipo.GetCurrentProgShowName(), "alpha/");
    for (int i = 0; i < 10; ++i) {
        m_Ipo.ProgShowCntIncrease();
    }
    // Ten increases from 0 stop at 4, the last of five entries.
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 4);
    EXPECT_EQ(m_Ipo.GetCurrentProgShowName(), "notes");
    EXPECT_TRUE(m_Ipo.IsSelectedEntryAFile());

    m_Ipo.GotoBasedir();
    EXPECT_FALSE(m_Ipo.IsSelectedEntryAFile()); // a directory
    EXPECT_EQ(m_Ipo.LoadCurrentDirectoryOrProgram(), Motion::IpoResult::DirectoryChanged);
    EXPECT_EQ(m_Ipo.GetProgPath(), "alpha/");
    m_Ipo.ProgShowCntIncrease();
    m_Ipo.SendCurrentProgShowName(); // alpha/deep/
    m_Ipo.ProgShowCntIncrease();
    m_Ipo.SendCurrentProgShowName(); // alpha/x.xml
    // Two sends give three names, as entering "alpha/" already displayed its first entry, "../".
    EXPECT_THAT(Displayed(), ElementsAre("../", "deep/", "x.xml"));
}

TEST_F(IpoBrowserTest, EnteringSavesTheSelectionAndGoingUpRestoresIt)
{
    // Called for the listing it builds: without one, the increases would leave the selection at 0.
    m_Ipo.GetFilename(0, nullptr);
    m_Ipo.ProgShowCntIncrease();
    m_Ipo.ProgShowCntIncrease(); // 2
    m_Ipo.SetProgPath("alpha/");
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 2); // kept in the new directory
    m_Ipo.ProgShowCntDecrease();
    // Leaves selection 1 behind for "alpha/", on top of the 2 saved for the top directory; going
    // up twice brings back 1, then 2.
    m_Ipo.SetProgPath("alpha/deep/");
    m_Ipo.ProgShowCntDecrease(); // 0
    EXPECT_EQ(m_Ipo.GetCurrentProgShowName(), "../");
    EXPECT_EQ(m_Ipo.LoadCurrentDirectoryOrProgram(), Motion::IpoResult::DirectoryChanged);
    EXPECT_EQ(m_Ipo.GetProgPath(), "alpha/");
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 1);
    m_Ipo.SetProgPath("..");
    EXPECT_EQ(m_Ipo.GetProgPath(), "");
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 2);
    // At the top "../" changes nothing.
    m_Ipo.SetProgPath("../");
    EXPECT_EQ(m_Ipo.GetProgPath(), "");
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 2);

    m_Ipo.SetProgPath("alpha/deep/");
    m_Ipo.GotoBasedir();
    EXPECT_EQ(m_Ipo.GetProgPath(), "");
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 0);
    m_Ipo.SetProgPath("../"); // the saved selections are forgotten
    EXPECT_EQ(m_Ipo.GetProgShowCnt(), 0);
}

TEST_F(IpoBrowserTest, DotDotNeverLeavesTheProgramDirectory)
{
    // A real directory beside the program directory, so a path that climbed out would have
    // something to reach.
    std::filesystem::create_directories(m_Files.Root() / "Data" / "secret");
    m_Ipo.SetProgPath("alpha/");
    TakeLogLines();
    for (std::string const path : {"../../", "alpha/../../", "../Data/"}) {
        SCOPED_TRACE(path);
        // The trailing slash makes these directory requests: the result is DirectoryChanged even
        // though the path stays at "alpha/".
        EXPECT_EQ(m_Ipo.LoadDirectoryOrProgram(path), Motion::IpoResult::DirectoryChanged);
        EXPECT_EQ(m_Ipo.GetProgPath(), "alpha/");
    }
    EXPECT_THAT(TakeLogTexts(Logging::WARN), testing::Contains("IPO: Changing to a relative path is not supported!"));

    // A program name through ".." is refused before anything is stopped.
    m_Files.Write("main.xml", Stored("a", 1));
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    EXPECT_EQ(m_Ipo.LoadDirectoryOrProgram("../main.xml"), Motion::IpoResult::OutsideProgramDirectory);
    // The program loaded before is still in place, so the refusal came ahead of the deletion.
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml");
}

TEST_F(IpoBrowserTest, LoadingAProgramStopsDeletesAndResetsTheOffsets)
{
    m_Files.Write("main.xml", Stored("a", 1) + Stored("b", 2));
    m_Files.Write("second.xml", Stored("c", 3));
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    m_Ipo.OffsetSet({5, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 0});
    TakeLogLines();

    EXPECT_EQ(m_Ipo.LoadDirectoryOrProgram("second.xml"), Motion::IpoResult::Ok);
    // Checked without waiting: the running program is already stopped when the call returns, while
    // the new one may still be loading.
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::USER);
    ASSERT_TRUE(WaitFor([&] { return m_Ipo.getMainProgramFile() == "second.xml"; }));
    EXPECT_FALSE(m_Ipo.IsRunning());
    auto const lines = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(lines, testing::Contains("IPO: Loading program second.xml"));
    EXPECT_THAT(lines, testing::Contains("IPO:    Deleting All Programs"));
    EXPECT_THAT(lines, testing::Contains(testing::HasSubstr("IPO: Offset reset: joint 0.0")));
}

TEST(IpoBrowserWithoutDirectoryTest, MissingProgramDirectoryListsNothing)
{
    TempDir root;
    TestIpo ipo;
    Motion::IpoServices services;
    services.directories.root = root.path();
    // Data/Programs is not created under this root, so the name falls back to a default and the
    // count is 0, yet the absolute path is still formed.
    ipo.SetServices(services);
    EXPECT_EQ(ipo.GetCurrentProgShowName(), "storage01.xml");
    EXPECT_FALSE(ipo.IsSelectedEntryAFile());
    EXPECT_EQ(ipo.GetFilename(0, nullptr), 0);
    EXPECT_EQ(ipo.GetProgramsDirectoryAbsolute(), (root.path() / "Data" / "Programs").string() + "/");
}

} // namespace

} // namespace
