/*
 * Builds a small directory tree on disk and drives one program browser through it, checking the
 * listing, the cursor and what reaches the robot and the display. The display callback collects
 * the shown names in a vector and the robot double keeps its calls as text, so the tests compare
 * plain strings. Within a test the cursor and the saved selections carry over from call to call,
 * so the expected values hold just for the order written. Numbers given to the browser are
 * positions in the sorted listing, counted from zero.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "robotmaster/ProgramBrowser.h"
#include "support/LogCapture.h"
#include "support/RobotOperationsDouble.h"
#include "support/TempDir.h"

// The operator's program browser over a programs directory of its own:
//
//   A.xml  b.xml  notes  .keep  Zeta/  alpha/x.xml  alpha/deep/y.xml
//
// listed directories first, then case-insensitively, hidden names skipped.

namespace Corvane::Test {
namespace {

using testing::ElementsAre;

class ProgramBrowserTest : public testing::Test {
protected:
    // Runs after the members are built, so the browser already exists while its directory is still
    // empty. The tests therefore depend on the browser reading the directory later than its
    // construction.
    void SetUp() override
    {
        for (char const* file : {"b.xml", "A.xml", ".keep", "notes", "alpha/x.xml", "alpha/deep/y.xml"}) {
            // For a name without a folder the parent is the temporary directory itself, where
            // create_directories finds nothing to do and reports no error; for alpha/deep/y.xml it
            // creates the whole chain.
            std::filesystem::create_directories((m_Dir.path() / file).parent_path());
            std::ofstream(m_Dir.path() / file) << "x";
        }
        // Stays empty. Its capital Z tests the sort: by plain character codes "Zeta/" would come
        // before "alpha/".
        std::filesystem::create_directories(m_Dir.path() / "Zeta");
    }

    // The directory and the vector come before the browser because its initializer reads the path
    // and its callback writes to the vector; members are destroyed in reverse, so both also
    // outlive it.
    TempDir m_Dir;
    std::vector<std::string> m_Shown;
    ProgramBrowser m_Browser{{m_Dir.path(), [this](std::string const& name) { m_Shown.push_back(name); }}};
    RobotOperationsDouble m_Robot;
};

TEST_F(ProgramBrowserTest, ListsFoldersFirstCaseInsensitiveWithoutHiddenNames)
{
    EXPECT_THAT(m_Browser.Listing(), ElementsAre("alpha/", "Zeta/", "A.xml", "b.xml", "notes"));
    EXPECT_EQ(m_Browser.EntryCount(), 5);
    // The five entries are numbered 0 to 4, so 5 is one past the end: the number is accepted and
    // the name reads "n/a".
    m_Browser.Select(5);
    EXPECT_EQ(m_Browser.SelectedName(), "n/a");
    m_Browser.Enter("alpha/");
    // Below the top "../" takes position 0 and counts as an entry. The other names carry their
    // path from the programs directory, not from the current one.
    EXPECT_THAT(m_Browser.Listing(), ElementsAre("../", "alpha/deep/", "alpha/x.xml"));
}

// Each step moves the cursor; then the selection, its name, the directory,
// the entry count and whether a file is selected are read.
TEST_F(ProgramBrowserTest, CursorMovesSelectEntriesAndDirectories)
{
    struct Step {
        char const* what;
        std::function<void(ProgramBrowser&)> move;
        int selected;
        std::string name;
        std::string path;
        int entries;
        bool file;
    };
    auto const next = [](ProgramBrowser& b) { b.Next(); };
    // The rows are one continuous walk, each starting where the row before it ended, so they can't
    // be reordered or removed singly. For example, position 2 at the top is A.xml; entering alpha/
    // keeps the 2, which there means alpha/x.xml. After moving to 1 and entering alpha/deep/,
    // going up twice brings back first the 1 of alpha/ and then the 2 of the top.
    Step const steps[] = {
        // Nothing is known of the directory before it was read.
        {"next before any reading", next, 0, "alpha/", "", 5, false},
        {"next", next, 1, "Zeta/", "", 5, false},
        {"next three more", [](ProgramBrowser& b) { b.Next(), b.Next(), b.Next(); }, 4, "notes", "", 5, true},
        {"next at the last entry", next, 4, "notes", "", 5, true},
        {"previous", [](ProgramBrowser& b) { b.Previous(); }, 3, "b.xml", "", 5, true},
        {"selected by number", [](ProgramBrowser& b) { b.Select(2); }, 2, "A.xml", "", 5, true},
        {"enter alpha: the selection kept", [](ProgramBrowser& b) { b.Enter("alpha/"); }, 2, "alpha/x.xml", "alpha/", 3,
         true},
        {"previous to the sub-directory", [](ProgramBrowser& b) { b.Previous(); }, 1, "alpha/deep/", "alpha/", 3,
         false},
        {"enter deep", [](ProgramBrowser& b) { b.Enter("alpha/deep/"); }, 1, "alpha/deep/y.xml", "alpha/deep/", 2,
         true},
        {"up: the selection of alpha back", [](ProgramBrowser& b) { b.Enter("../"); }, 1, "alpha/deep/", "alpha/", 3,
         false},
        {"up again by \"..\"", [](ProgramBrowser& b) { b.Enter(".."); }, 2, "A.xml", "", 5, true},
        {"up at the top changes nothing", [](ProgramBrowser& b) { b.Enter("../"); }, 2, "A.xml", "", 5, true},
        {"through \"..\" is refused", [](ProgramBrowser& b) { b.Enter("alpha/../../"); }, 2, "A.xml", "", 5, true},
        {"base directory from deep",
         [](ProgramBrowser& b) {
             // Goes down two levels first, so that there are selections to forget when the jump to
             // the top sets the cursor to 0.
             b.Enter("alpha/");
             b.Enter("alpha/deep/");
             b.GotoBaseDirectory();
         },
         0, "alpha/", "", 5, false},
        {"up after it: the saved selections are forgotten", [](ProgramBrowser& b) { b.Enter("../"); }, 0, "alpha/", "",
         5, false},
    };
    for (Step const& step : steps) {
        step.move(m_Browser);
        EXPECT_EQ(m_Browser.Selected(), step.selected) << step.what;
        EXPECT_EQ(m_Browser.SelectedName(), step.name) << step.what;
        EXPECT_EQ(m_Browser.Path(), step.path) << step.what;
        EXPECT_EQ(m_Browser.EntryCount(), step.entries) << step.what;
        EXPECT_EQ(m_Browser.SelectedIsFile(), step.file) << step.what;
    }
    EXPECT_THAT(m_Robot.calls, testing::IsEmpty()) << "moving the cursor commands nothing";
}

// Opening a file hands its load to the robot, whose result comes back;
// opening a directory enters it (or goes up) and shows the new selection.
TEST_F(ProgramBrowserTest, OpeningAFileSubmitsItsLoadAndADirectoryEntersIt)
{
    m_Browser.Select(0);
    ProgramBrowser::Opened opened = m_Browser.OpenSelected(m_Robot);
    EXPECT_TRUE(opened.directory);
    // Entering a directory is answered Done by the browser itself; the robot double has recorded
    // no call at this point.
    EXPECT_EQ(opened.result, CommandResult::Done());
    EXPECT_EQ(m_Browser.Path(), "alpha/");
    EXPECT_THAT(m_Robot.calls, testing::IsEmpty());

    // The listing is now that of alpha/: "../" is 0, alpha/deep/ is 1 and alpha/x.xml is 2.
    m_Browser.Select(2);
    opened = m_Browser.OpenSelected(m_Robot);
    EXPECT_FALSE(opened.directory);
    EXPECT_EQ(opened.name, "alpha/x.xml");
    // The browser passes on whatever the robot's submission returned, here the double's preset
    // result.
    EXPECT_EQ(opened.result, m_Robot.submitResult);

    // Replaces the double's answer to this one command, so that a refusal can be followed back
    // through the browser.
    m_Robot.answers.insert_or_assign("OpenProgram",
                                     CommandResult::Refused("Cannot change the program while the robot moves"));
    opened = m_Browser.Open(m_Robot, "alpha/deep/y.xml", true);
    EXPECT_EQ(opened.result, CommandResult::Refused("Cannot change the program while the robot moves"));
    // The refused load is recorded too, since it was submitted before it was refused. The true
    // given to Open shows up as "awaited"; OpenSelected submits without it.
    EXPECT_THAT(m_Robot.calls,
                ElementsAre("Submit OpenProgram alpha/x.xml", "Submit OpenProgram alpha/deep/y.xml awaited"));

    // The pendant is shown the last component of the new selection.
    m_Browser.Select(1);
    EXPECT_TRUE(m_Browser.Open(m_Robot, "alpha/deep/", false).directory);
    m_Browser.Select(0);
    EXPECT_TRUE(m_Browser.OpenSelected(m_Robot).directory); // "../"
    EXPECT_EQ(m_Browser.Path(), "alpha/");
    EXPECT_EQ(m_Browser.Selected(), 1) << "the selection alpha/deep/ was entered from";
    // One name for each directory opened, none for the files. Entering alpha/ at position 0 shows
    // "../", entering alpha/deep/ at position 1 shows y.xml, and going up restores position 1 of
    // alpha/, which is deep/.
    EXPECT_THAT(m_Shown, ElementsAre("../", "y.xml", "deep/"));
    EXPECT_THAT(m_Robot.calls, testing::SizeIs(2));
}

// A directory keeps its trailing slash when its name is cut: alpha/deep/ is shown as "deep/", not
// as an empty last component.
TEST_F(ProgramBrowserTest, ShownNameIsTheLastComponentOfTheSelection)
{
    LogCapture info(Logging::INFO);
    m_Browser.Enter("alpha/");
    for (int const selected : {0, 1, 2}) {
        m_Browser.Select(selected);
        m_Browser.ShowSelectedName();
    }
    EXPECT_THAT(m_Shown, ElementsAre("../", "deep/", "x.xml"));
    EXPECT_THAT(info.Lines(), testing::Contains("Program browser: Sending selected filename 2: x.xml"));
}

// Only "../" goes up: a directory through ".." is refused with a WARN line,
// the cursor stays and nothing is loaded.
TEST_F(ProgramBrowserTest, DotDotNeverLeavesTheProgramsDirectory)
{
    // Seen from alpha/, "../secret/" leads to this directory, which exists inside the programs
    // directory. Its refusal therefore comes from the ".." in the path and not from a missing
    // target.
    std::filesystem::create_directories(m_Dir.path() / "secret");
    m_Browser.Enter("alpha/");
    LogCapture warnings(Logging::WARN);
    for (std::string const path : {"../../", "alpha/../../", "../secret/"}) {
        // The answer says directory for a refused path as well, so a caller can't tell the refusal
        // from this field; the unchanged path shows it.
        EXPECT_TRUE(m_Browser.Open(m_Robot, path, false).directory) << path;
        EXPECT_EQ(m_Browser.Path(), "alpha/") << path;
    }
    EXPECT_THAT(warnings.Lines(), testing::Contains("Program browser: Changing to a relative path is not supported!"));
    EXPECT_THAT(m_Robot.calls, testing::IsEmpty());
}

TEST(ProgramBrowserWithoutDirectoryTest, MissingProgramsDirectoryListsNothing)
{
    TempDir root;
    // The Programs folder is never created, and the empty braces leave the display callback unset.
    ProgramBrowser browser({root.path() / "Programs", {}});
    // Without a directory the name falls back to this fixed one, unlike the "n/a" for a position
    // outside a listing that exists.
    EXPECT_EQ(browser.SelectedName(), "storage01.xml");
    EXPECT_FALSE(browser.SelectedIsFile());
    EXPECT_EQ(browser.EntryCount(), 0);
    EXPECT_THAT(browser.Listing(), testing::IsEmpty());
    browser.ShowSelectedName(); // no display: nothing shown
}

} // namespace
} // namespace Corvane::Test
