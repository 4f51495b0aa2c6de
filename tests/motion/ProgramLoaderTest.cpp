/*
 * Writes small XML programs to disk, loads them and checks what the loader builds or refuses:
 * command links, sub-program tables, error lines, events and operator messages. Most tests go
 * through the fixture, where an interpreter loads the file and a process-wide recorder and log
 * capture what it reports; the ProgramLoaderAlone tests hand settings straight to the loader and
 * read its outcome. Recorder and log are shared between tests and are drained as they are read, so
 * SetUp clears them first and each check sees only what came since the last read. Tables of cases
 * drive the block, error, file and header tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "motion/CommandSub.h"
#include "motion/ProgramLoader.h"
#include "motion/StandardElements.h"
#include "motion/IpoTestHarness.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using Links = std::array<int, 3>;

// Holds the program directory, the memory and the interpreter that a test loads into, with helpers
// that reduce the loaded programs and the log to plain values a matcher can compare.
class ProgramLoaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The recorder is one instance for the whole process, so it is reset before this test's
        // interpreter is attached; otherwise messages and events of an earlier test would fail the
        // exact ElementsAre checks.
        Recorder::Instance().Reset();
        Recorder::Instance().Install(m_Ipo);
        m_Ipo.SetMemory(&m_Memory);
        // The result is dropped on purpose: taking the lines empties the log, so ParseErrors later
        // finds only what this test caused.
        TakeLogLines();
    }

    // Loads synchronously and reports whether a program is loaded afterwards;
    // the load's answer says the same.
    bool Load(std::string const& file, bool quiet = false)
    {
        // The load has finished when this call returns, so the tests can inspect programs and
        // messages straight away without waiting.
        Motion::IpoResult const result = m_Ipo.LoadProgramSynchronous(file, quiet);
        bool const loaded = m_Ipo.IsProgramLoaded();
        // Checked on each load, so a test that only looks at the returned bool still notices an
        // answer that disagrees with the interpreter's state.
        EXPECT_EQ(result, loaded ? Motion::IpoResult::Ok : Motion::IpoResult::LoadFailed) << file;
        return loaded;
    }

    // Gives the three successor slots of each command of one program, in command order. Slot 0 is
    // the command after it (after the whole block for an If or Loop), slot 1 the first command of
    // the loop body or then-branch, slot 2 the else-branch; -2 stands for no successor.
    std::vector<Links> LinksOf(int program)
    {
        std::vector<Links> links;
        // at() throws for a program index that was not loaded, so a wrong index fails the test
        // instead of reading past the vector.
        for (auto const& command : m_Ipo.Programs().at(static_cast<std::size_t>(program)).m_Commands) {
            links.push_back({command->m_Successor[0], command->m_Successor[1], command->m_Successor[2]});
        }
        return links;
    }

    // The position of a name in the result is the program index that sub-program calls and error
    // events refer to, so the order matters to the callers.
    std::vector<std::string> FileNames()
    {
        std::vector<std::string> names;
        for (auto const& program : m_Ipo.Programs()) {
            names.push_back(program.m_FileName);
        }
        return names;
    }

    // The loader's error lines ("Could not parse program ...").
    static std::vector<std::string> ParseErrors()
    {
        std::vector<std::string> errors;
        // Taking the texts removes them from the log, so a second call returns only errors of
        // loads made in between. Error lines with another beginning are dropped here and are not
        // seen by the tests.
        for (std::string& text : TakeLogTexts(Logging::ERROR)) {
            if (text.rfind("Could not parse program ", 0) == 0) {
                errors.push_back(std::move(text));
            }
        }
        return errors;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // interpreter goes before the memory it points to.
    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Ipo;
};

// --- Block structure -------------------------------------------------------------------------

struct BlockCase {
    // The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and it must be unique within the table.
    char const* name;
    std::string body;
    std::vector<Links> links;
};

class BlockLinkTest : public ProgramLoaderTest, public testing::WithParamInterface<BlockCase> {};

namespace {

// The whole table of links is compared at once, so a surplus or lacking command fails as well as a
// wrong link.
TEST_P(BlockLinkTest, LinksEveryCommand)
{
    m_Files.Write("main.xml", GetParam().body);
    ASSERT_TRUE(Load("main.xml"));
    EXPECT_EQ(LinksOf(0), GetParam().links);
}

// Shared building blocks for the program bodies. Each opens a block and needs its closing element
// later in the same body; the tests here load the programs without running them, so the condition
// and the count only have to be readable.
std::string const If = "<If Nr=\"1\" Condition=\"1 == 1\"/>";
std::string const Loop = "<Loop Nr=\"1\" Mode=\"Count\" Times=\"2\"/>";

// Indices count commands only: Else, EndIf and EndLoop take none. In IfElse the If is 0, the
// comments 1, 2 and 3, and the one after the block 4. So the If holds {4, 1, 3}, comment 1 leads
// to 2, and both 2 and 3 end their branch by leading back to 0. On that return the If goes on
// through slot 0 to 4, which has no successor. A branch that is empty or absent points at the If
// itself.
INSTANTIATE_TEST_SUITE_P(
    Loader, BlockLinkTest,
    testing::Values(
        // If(0) c(1) c(2) Else e(3) EndIf X(4)
        BlockCase{"IfElse",
                  If + Comment(1) + Comment(2) + "<Else/>" + Comment(3) + "<EndIf/>" + Comment(4),
                  {{4, 1, 3}, {2, -2, -2}, {0, -2, -2}, {0, -2, -2}, {-2, -2, -2}}},
        // If(0) c(1) EndIf X(2): the missing else-branch is the If itself
        BlockCase{"IfWithoutElse", If + Comment(1) + "<EndIf/>" + Comment(2), {{2, 1, 0}, {0, -2, -2}, {-2, -2, -2}}},
        // Loop(0) EndLoop X(1)
        BlockCase{"EmptyLoop", Loop + "<EndLoop/>" + Comment(1), {{1, 0, -2}, {-2, -2, -2}}},
        // Loop(0) c(1) c(2) EndLoop X(3)
        BlockCase{"Loop",
                  Loop + Comment(1) + Comment(2) + "<EndLoop/>" + Comment(3),
                  {{3, 1, -2}, {2, -2, -2}, {0, -2, -2}, {-2, -2, -2}}},
        // c(0) If(1) Else e(2) EndIf, nothing after: the If leads to itself
        BlockCase{"EmptyThenBranchLastInProgram",
                  Comment(0) + If + "<Else/>" + Comment(2) + "<EndIf/>",
                  {{1, -2, -2}, {1, 1, 2}, {1, -2, -2}}},
        // Loop(0) If(1) c(2) EndIf EndLoop X(3): the nested If returns to the loop
        BlockCase{"IfInsideLoop",
                  Loop + If + Comment(2) + "<EndIf/><EndLoop/>" + Comment(3),
                  {{3, 1, -2}, {0, 2, 1}, {1, -2, -2}, {-2, -2, -2}}},
        // If(0) Loop(1) c(2) EndLoop Else e(3) EndIf X(4): the loop ends the then-branch
        BlockCase{"LoopInsideThenBranch",
                  If + Loop + Comment(2) + "<EndLoop/><Else/>" + Comment(3) + "<EndIf/>" + Comment(4),
                  {{4, 1, 3}, {0, 2, -2}, {1, -2, -2}, {0, -2, -2}, {-2, -2, -2}}}),
    [](testing::TestParamInfo<BlockCase> const& info) { return info.param.name; });

TEST_F(ProgramLoaderTest, PredecessorsFollowTheFlow)
{
    // Gives Loop 0, comment 1, If 2 and comment 3. The predecessor of a command after a block is
    // the block's head, not the last command inside it, which is why the If expects 0 and not 1.
    m_Files.Write("main.xml", Loop + Comment(1) + "<EndLoop/>" + If + "<EndIf/>" + Comment(3));
    ASSERT_TRUE(Load("main.xml"));
    auto const& commands = m_Ipo.Programs()[0].m_Commands;
    // ASSERT and not EXPECT, because the lines below index up to 3 and would read past the end of
    // a shorter program.
    ASSERT_EQ(commands.size(), 4U);
    EXPECT_EQ(commands[0]->m_Pre, Command::NO_PREDECESSOR); // a first Loop keeps the default
    EXPECT_EQ(commands[1]->m_Pre, 0);
    EXPECT_EQ(commands[2]->m_Pre, 0); // the If follows the loop head
    EXPECT_EQ(commands[3]->m_Pre, 2); // and X follows the If
}

// A logic interpreter that has an owner hands its commands the owner, not itself: m_Ipo of each
// command must be the fixture's interpreter although the other one did the loading.
TEST_F(ProgramLoaderTest, CommandsGetTheOwnerAndTheMemory)
{
    TestIpo logic(IPO::IPO_LOGIC);
    logic.SetOwner(&m_Ipo);
    logic.SetMemory(&m_Memory);
    // One plain command, one block head and one that stores a variable; EndIf adds none, hence
    // three commands.
    m_Files.Write("logic.xml", Comment(1) + If + "<EndIf/>" + Stored("n", 1));
    ASSERT_EQ(logic.LoadProgramSynchronous("logic.xml", true), Motion::IpoResult::Ok);
    auto const& commands = logic.Programs().at(0).m_Commands;
    ASSERT_EQ(commands.size(), 3U);
    // Every command, block heads included, is prepared the same way.
    for (auto const& command : commands) {
        EXPECT_EQ(command->m_Ipo, &m_Ipo);
        EXPECT_EQ(command->m_Memory, &m_Memory);
        EXPECT_TRUE(command->m_InLogicProgram);
    }
}

// A body that must be refused. The value commandsRead is the number of commands already taken in
// when the error is found, which is also the command index the error event carries: MissingEndLoop
// reads the Loop and a comment before the end of the program shows the open block, so it expects
// 2.
struct BadProgram {
    char const* name;
    std::string body;
    char const* error;
    int commandsRead;
};

class BadProgramTest : public ProgramLoaderTest, public testing::WithParamInterface<BadProgram> {};

TEST_P(BadProgramTest, FailsWithItsTextAndLoadsNothing)
{
    m_Files.Write("main.xml", GetParam().body);
    EXPECT_FALSE(Load("main.xml"));
    // The same text must arrive in the log and in the event, so it is built once and used for both
    // checks.
    std::string const line = std::string("Could not parse program main.xml: ") + GetParam().error;
    EXPECT_THAT(ParseErrors(), ElementsAre(line));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), Contains("Error in loading"));
    // ElementsAre demands exactly one event. The 0 is the program index: the main program is the
    // first one, and it has already been entered when its body fails.
    EXPECT_THAT(Recorder::Instance().TakeEvents(),
                ElementsAre(CriEvent{IpoEvent::Error, GetParam().commandsRead, 0, "main.xml", line}));
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "");
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Loader, BadProgramTest,
    testing::Values(BadProgram{"ElseWithoutIf", Comment(0) + "<Else/>", "Else without If!", 1},
                    BadProgram{"EndIfWithoutIf", "<EndIf/>", "EndIf without If!", 0},
                    BadProgram{"EndLoopWithoutLoop", Comment(0) + "<EndLoop/>", "EndLoop without Loop!", 1},
                    BadProgram{"MatrixEndWithoutMatrix", "<MatrixEnd/>", "MatrixEnd without Matrix!", 0},
                    BadProgram{"MissingEndLoop", Loop + Comment(1), "Nr of Loop and EndLoop do not fit!", 2},
                    BadProgram{"MissingEndIf", If + Comment(1), "Nr of If and EndIf do not fit!", 2},
                    BadProgram{"MotionWithoutAttributes", Comment(0) + "<Joint Nr=\"1\"/>",
                               "Unknown or invalid command 'Joint' in program", 1},
                    BadProgram{"UnknownElement", "<Teleport/>", "Unknown or invalid command 'Teleport' in program", 0},
                    BadProgram{"InvalidLoop", "<Loop Nr=\"1\" Mode=\"count\"/><EndLoop/>",
                               "Unknown or invalid command 'Loop' in program", 0},
                    BadProgram{"InvalidWait", "<Wait Nr=\"1\" Type=\"Sometimes\"/>",
                               "Unknown or invalid command 'Wait' in program", 0},
                    BadProgram{"NoEntries", "", "No entries in program", 0},
                    // Loop(0) If(1) EndLoop EndIf
                    BadProgram{"CrossedBlocks", Loop + If + "<EndLoop/><EndIf/>",
                               "EndLoop inside an open If block: blocks must not cross!", 2},
                    BadProgram{"ElseOfAnIfOutsideTheLoop", If + Loop + "<Else/><EndLoop/><EndIf/>",
                               "Else inside an open Loop block: blocks must not cross!", 2},
                    BadProgram{"EndIfInsideAnOpenMatrix",
                               If + "<Matrix Nr=\"2\" CntX=\"2\" CntY=\"2\" VarPointA=\"a\" VarPointB=\"b\" "
                                    "VarPointC=\"c\" VarTargetPos=\"t\" VarCntX=\"i\" VarCntY=\"j\"/><EndIf/>",
                               "EndIf inside an open Matrix block: blocks must not cross!", 2},
                    // a second Else would leave a branch that never ends
                    BadProgram{"SecondElse",
                               If + Comment(1) + "<Else/>" + Comment(2) + "<Else/>" + Comment(3) + "<EndIf/>",
                               "Second Else in one If block!", 3},
                    // A negative smoothing would cut its corner backwards.
                    BadProgram{"NegativeSmoothingOfALine",
                               Comment(0) + "\n<Linear Nr=\"1\" vel=\"100\" acc=\"50\" smooth=\"-100\" x=\"0\" "
                                            "y=\"0\" z=\"0\" a=\"0\" b=\"0\" c=\"0\" e1=\"0\" e2=\"0\" e3=\"0\" "
                                            "AbortCondition=\"false\"/>",
                               "Unknown or invalid command 'Linear' in program, line 4: attribute 'smooth' must "
                               "not be negative",
                               1},
                    BadProgram{"NegativeSmoothingOfAJointMove",
                               Comment(0) + Comment(1) + "\n\n<Joint Nr=\"2\" velPercent=\"50\" smooth=\"-0.5\" "
                                            "a1=\"0\" a2=\"0\" a3=\"0\" a4=\"0\" a5=\"90\" a6=\"0\" e1=\"0\" "
                                            "e2=\"0\" e3=\"0\" AbortCondition=\"false\"/>",
                               "Unknown or invalid command 'Joint' in program, line 5: attribute 'smooth' must "
                               "not be negative",
                               2},
                    BadProgram{"NegativeSmoothingOfAnArc",
                               "<Circular Nr=\"1\" Source=\"numerical\" vel=\"100\" acc=\"50\" smooth=\"-20\" "
                               "useAngle=\"false\" angle=\"0\" p1x=\"1\" p1y=\"1\" p1z=\"0\" p2x=\"2\" p2y=\"0\" p2z=\"0\" a=\"0\" "
                               "b=\"0\" c=\"0\" e1=\"0\" e2=\"0\" e3=\"0\" AbortCondition=\"false\"/>",
                               "Unknown or invalid command 'Circular' in program, line 3: attribute 'smooth' must "
                               "not be negative",
                               0},
                    BadProgram{"NegativeSmoothingOfARelativeMove",
                               "<Relative Nr=\"1\" MoType=\"cartbase\" vel=\"100\" acc=\"50\" smooth=\"-100\" "
                               "x=\"10\" y=\"0\" z=\"0\" AbortCondition=\"false\"/>",
                               "Unknown or invalid command 'Relative' in program, line 3: attribute 'smooth' must "
                               "not be negative",
                               0},
                    BadProgram{"ConditionNestedTooDeep",
                               Comment(0) + "<If Nr=\"1\" Condition=\"" + std::string(300, '(') + "true"
                                   + std::string(300, ')') + "\"/><EndIf/>",
                               "Invalid Condition in If: BooleanParser: Condition nested deeper than 256 levels!", 1}),
    [](testing::TestParamInfo<BadProgram> const& info) { return info.param.name; });

// A file that is refused before its content becomes a program, in contrast to BadProgram, whose
// body is well-formed XML apart from the empty one and is refused while its commands are read.
struct BadFile {
    char const* name;
    std::string file;
    std::string content; // written when not empty; "-" writes an empty file
    std::string error;
};

class BadFileTest : public ProgramLoaderTest, public testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, IsRefusedBeforeAnyProgramExists)
{
    // The dash is needed because an empty content already means that no file is written; without
    // it the cases of an absent file and of an empty file could not be told apart.
    if (GetParam().content == "-") {
        m_Files.WriteRaw(GetParam().file, "");
    } else if (!GetParam().content.empty()) {
        m_Files.WriteRaw(GetParam().file, GetParam().content);
    }
    EXPECT_FALSE(Load(GetParam().file));
    EXPECT_THAT(ParseErrors(), ElementsAre("Could not parse program " + GetParam().file + ": " + GetParam().error));
    EXPECT_THAT(Recorder::Instance().TakeEvents(), testing::IsEmpty()); // no program was appended
}

// The ParentDirectory case writes its file first, so its refusal is due to the place and not to
// the file being absent. ShortName shows that a name of three characters such as a.x gets the text
// for an empty name.
INSTANTIATE_TEST_SUITE_P(Loader, BadFileTest,
                         testing::Values(BadFile{"Missing", "none.xml", "", "Program file none.xml not found!"},
                                         BadFile{"Empty", "empty.xml", "-", "Program file empty.xml empty!"},
                                         BadFile{"NotXml", "broken.xml", "<Program><Comment", "XML parsing failed!"},
                                         BadFile{"ShortName", "a.x", "", "Empty filename!"},
                                         BadFile{"ParentDirectory", "../Outside.xml",
                                                 "<Program><Comment Descr=\"x\"/></Program>",
                                                 "Program file ../Outside.xml is outside the program directory!"},
                                         BadFile{"Absolute", "/etc/hostname", "",
                                                 "Program file /etc/hostname is outside the program directory!"}),
                         [](testing::TestParamInfo<BadFile> const& info) { return info.param.name; });

// Names that look harmless as text but lead elsewhere on disk: a directory link, a file link, and
// a directory whose name ends like a program's.
TEST_F(ProgramLoaderTest, LinksLeadingOutAndDirectoriesAreRefused)
{
    std::filesystem::path const outside = m_Files.Root() / "Data" / "outside.xml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before the links are tried.
    std::ofstream(outside) << "<Program><Comment Descr=\"x\"/></Program>";
    std::filesystem::create_directory_symlink(m_Files.Root() / "Data", m_Files.Directory() / "linked");
    std::filesystem::create_symlink(outside, m_Files.Directory() / "link.xml");
    std::filesystem::create_directories(m_Files.Directory() / "folder.xml");
    struct Case {
        std::string file;
        std::string error;
    };
    // One after the other on the same interpreter; ParseErrors empties the log after each load, so
    // each round must produce exactly its own line. The directory folder.xml exists, yet it is
    // reported as not found.
    for (Case const& c : {Case{"linked/outside.xml", "Program file linked/outside.xml is outside the program directory!"},
                          Case{"link.xml", "Program file link.xml is outside the program directory!"},
                          Case{"folder.xml", "Program file folder.xml not found!"}}) {
        EXPECT_FALSE(Load(c.file)) << c.file;
        EXPECT_THAT(ParseErrors(), ElementsAre("Could not parse program " + c.file + ": " + c.error));
    }
    // A link that stays inside is followed.
    m_Files.Write("main.xml", Comment(0));
    // The target of a symbolic link is stored as given, and a relative one is resolved from the
    // link's own directory, so alias.xml leads to the main.xml beside it.
    std::filesystem::create_symlink("main.xml", m_Files.Directory() / "alias.xml");
    EXPECT_TRUE(Load("alias.xml"));
}

TEST_F(ProgramLoaderTest, ParentDirectoryInsideTheProgramDirectoryIsFollowed)
{
    m_Files.Write("main.xml", Comment(0));
    // Its content is not used; writing it makes the directory D exist, through which a path with
    // D/.. has to pass on a POSIX system.
    m_Files.Write("D/inner.xml", Comment(0));
    EXPECT_TRUE(Load("D/../main.xml"));
    // The name is kept as it was requested and not shortened to main.xml.
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "D/../main.xml");
}

// A main program without commands is a quiet failure: nothing is loaded, but no parse error is
// logged either. The same file called as a sub-program does give an error, as
// SubProgramFailuresAreReportedInTheCaller shows.
TEST_F(ProgramLoaderTest, HeaderWithoutCommandsLoadsNothing)
{
    m_Files.Write("header.xml", "<Header Software=\"V902-14-1\"/>");
    EXPECT_FALSE(Load("header.xml"));
    EXPECT_THAT(ParseErrors(), testing::IsEmpty());
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "");
}

TEST_F(ProgramLoaderTest, SuccessfulLoadIsAnnounced)
{
    m_Files.Write("main.xml", Comment(0) + Comment(1));
    ASSERT_TRUE(Load("main.xml"));
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml");
    // Exactly one message is expected, so a second announcement for the same load would fail too.
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("Program loaded: main.xml"));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
}

// --- Sub-programs ----------------------------------------------------------------------------

std::string Sub(std::string const& file)
{
    // The file name goes into the attribute unescaped, so it must not contain quotes, ampersands
    // or angle brackets.
    return "<Sub Nr=\"1\" File=\"" + file + "\"/>";
}

// A call is looked up from the directory of the calling file, and a backslash counts as a
// separator: from D/sub.xml the name deeper\leaf.xml becomes D/deeper/leaf.xml. The sub.xml in the
// program directory is a decoy that a lookup from there would pick.
TEST_F(ProgramLoaderTest, SubProgramIsResolvedRelativeToItsCaller)
{
    m_Files.Write("D/main.xml", Comment(0) + Sub("sub.xml"));
    m_Files.Write("D/sub.xml", Sub("deeper\\leaf.xml"));
    m_Files.Write("D/deeper/leaf.xml", Comment(0));
    m_Files.Write("sub.xml", Comment(0)); // not the one meant
    ASSERT_TRUE(Load("D/main.xml"));
    EXPECT_THAT(FileNames(), ElementsAre("D/main.xml", "D/sub.xml", "D/deeper/leaf.xml"));
    // The cast is unchecked and relies on the second command being the Sub; change it together
    // with the body of D/main.xml.
    auto const& call = static_cast<Programs::CommandSub const&>(*m_Ipo.Programs()[0].m_Commands[1]);
    EXPECT_EQ(call.m_ProgramIndex, 1);
    EXPECT_EQ(call.m_Successor[0], Command::NO_SUCCESSOR);
    EXPECT_EQ(call.m_Pre, 0);
}

// The table holds a.xml once, at index 1, however often it is named. Its ancestors are the
// programs that call it, 0 for main.xml and 2 for b.xml; main.xml calls it twice and is still
// listed once.
TEST_F(ProgramLoaderTest, SubProgramNamedTwiceIsLoadedOnceAndShared)
{
    m_Files.Write("main.xml", Sub("a.xml") + Sub("b.xml") + Sub("a.xml"));
    m_Files.Write("a.xml", Comment(0));
    m_Files.Write("b.xml", Sub("a.xml"));
    ASSERT_TRUE(Load("main.xml"));
    EXPECT_THAT(FileNames(), ElementsAre("main.xml", "a.xml", "b.xml"));
    EXPECT_THAT(m_Ipo.Programs()[1].m_Ancestors, ElementsAre(0, 2));
    auto const& commands = m_Ipo.Programs()[0].m_Commands;
    EXPECT_EQ(static_cast<Programs::CommandSub const&>(*commands[0]).m_ProgramIndex, 1);
    EXPECT_EQ(static_cast<Programs::CommandSub const&>(*commands[2]).m_ProgramIndex, 1);
}

// The chain is main.xml (0), a.xml (1), b.xml (2) and back to a.xml. The innermost level fails
// first and each caller then adds its own line, so the errors and the events both run from 2 down
// to 0. Where a comment comes before the call, the event names command 1.
TEST_F(ProgramLoaderTest, SubProgramLoopFailsEveryLevel)
{
    m_Files.Write("main.xml", Comment(0) + Sub("a.xml"));
    m_Files.Write("a.xml", Sub("b.xml"));
    m_Files.Write("b.xml", Comment(0) + Sub("a.xml"));
    EXPECT_FALSE(Load("main.xml"));
    EXPECT_THAT(ParseErrors(), ElementsAre("Could not parse program b.xml: Sub program loop",
                                           "Could not parse program a.xml: Loading sub program failed",
                                           "Could not parse program main.xml: Loading sub program failed"));
    auto const events = Recorder::Instance().TakeEvents();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0], (CriEvent{IpoEvent::Error, 1, 2, "b.xml", "Could not parse program b.xml: Sub program loop"}));
    EXPECT_EQ(events[1].program, 1);
    EXPECT_EQ(events[2].program, 0);
    EXPECT_EQ(events[2].command, 1);
}

// An absent or outside file gives two lines, one for the file itself and one for its caller. A
// sub-program with only a header gives a single line, under the caller's name. No file is written
// for ../x.xml here and the text still speaks of the directory, so the place is judged before
// existence.
TEST_F(ProgramLoaderTest, SubProgramFailuresAreReportedInTheCaller)
{
    m_Files.Write("main.xml", Sub("missing.xml"));
    m_Files.Write("hollow.xml", Sub("header.xml"));
    m_Files.Write("header.xml", "<Header/>");
    m_Files.Write("escape.xml", Sub("../x.xml"));
    EXPECT_FALSE(Load("main.xml"));
    EXPECT_THAT(ParseErrors(), ElementsAre("Could not parse program missing.xml: Program file missing.xml not found!",
                                           "Could not parse program main.xml: Loading sub program failed"));
    EXPECT_FALSE(Load("hollow.xml"));
    EXPECT_THAT(ParseErrors(), ElementsAre("Could not parse program hollow.xml: No commands in sub program"));
    EXPECT_FALSE(Load("escape.xml"));
    EXPECT_THAT(ParseErrors(),
                ElementsAre("Could not parse program ../x.xml: Program file ../x.xml is outside the program directory!",
                            "Could not parse program escape.xml: Loading sub program failed"));
}

// Pins the limit from both sides: 1 main and 200 sub-programs make 201 and load, one more
// sub-program makes 202 and is refused.
TEST_F(ProgramLoaderTest, MainProgramAndTwoHundredSubProgramsFit)
{
    std::string body;
    for (int i = 0; i < 200; ++i) {
        std::string const name = "sub" + std::to_string(i) + ".xml";
        m_Files.Write(name, Comment(0));
        body += Sub(name);
    }
    m_Files.Write("fits.xml", body);
    // Loaded quietly, as the file with one call more is below, to keep the log small for so many
    // files.
    ASSERT_TRUE(Load("fits.xml", true));
    EXPECT_EQ(m_Ipo.Programs().size(), 201U);

    m_Files.Write("sub200.xml", Comment(0));
    m_Files.Write("full.xml", body + Sub("sub200.xml"));
    EXPECT_FALSE(Load("full.xml", true));
    EXPECT_THAT(ParseErrors(), ElementsAre("Could not parse program full.xml: Max number of programs reached"));
}

TEST_F(ProgramLoaderTest, SelfCallInSubDirectoryEndsAtTheProgramLimit)
{
    // "a.xml" as written never equals the stored "D/a.xml", so the recursion
    // guard does not see the loop; the program limit ends it.
    m_Ipo.SetMaxPrograms(5);
    m_Files.Write("D/a.xml", Comment(0) + Sub("a.xml"));
    EXPECT_FALSE(Load("D/a.xml", true));
    auto const errors = ParseErrors();
    // Stops here when nothing was logged, since front() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty());
    // The deepest level reports first, so the front line holds the cause; the lines its callers
    // add behind it are not checked.
    EXPECT_EQ(errors.front(), "Could not parse program D/a.xml: Max number of programs reached");
}

// --- Header check ----------------------------------------------------------------------------

struct HeaderCase {
    char const* name;
    std::string attributes;
    int systemVelocity;
    bool ignore;
    char const* operatorText; // null: the check passes
    char const* error;
};

// Gives the robot a known identity, so that each header attribute either matches it or clearly
// does not.
class HeaderCheckTest : public ProgramLoaderTest, public testing::WithParamInterface<HeaderCase> {
protected:
    void SetUp() override
    {
        // The base SetUp comes first because it resets the recorder; the identity is set on the
        // recorder after that.
        ProgramLoaderTest::SetUp();
        Recorder::Instance().SetIdentity({"R1", "Folder/Arm", "Grip"});
    }
};

// When several things differ, one error wins, and the cases fix which: another robot or an unfit
// version is reported before a wrong velocity setting, an unfit version before another gripper,
// and a wrong velocity setting before the gripper. Of the robot type only the part after the last
// slash or backslash counts: Other\Arm fits Folder/Arm, Arm\Other does not, and a type that ends
// in a slash is not compared.
TEST_P(HeaderCheckTest, Decides)
{
    HeaderCase const& c = GetParam();
    m_Ipo.SetVelocitySetting(c.systemVelocity);
    m_Ipo.SetIgnoreConsistencyCheck(c.ignore);
    // The comment behind the header is needed: a header alone loads nothing, and the passing cases
    // could not be told from the failing ones.
    m_Files.Write("main.xml", "<Header " + c.attributes + "/>" + Comment(1));
    bool const loaded = Load("main.xml");
    auto const messages = Recorder::Instance().TakeMessages();
    if (c.operatorText == nullptr) {
        EXPECT_TRUE(loaded);
        EXPECT_THAT(ParseErrors(), testing::IsEmpty());
    } else {
        EXPECT_FALSE(loaded);
        // Operator and log get different texts: a short one for the display, the full reason in
        // the error line. Other messages may accompany the short one.
        EXPECT_THAT(messages, Contains(c.operatorText));
        EXPECT_THAT(ParseErrors(), ElementsAre(std::string("Could not parse program main.xml: ") + c.error));
    }
}

// Shared by the cases where the name or the type of the robot differs, as both end in the same
// error.
char const* const DifferentRobot = "Consistency check failed: program was created for a different robot type!";

// The robot is "R1" of type "Folder/Arm" with gripper "Grip".
INSTANTIATE_TEST_SUITE_P(
    Loader, HeaderCheckTest,
    testing::Values(
        HeaderCase{"NothingToCompare", "Software=\"V902-13-1\"", 0, false, nullptr, ""},
        HeaderCase{"SameVelocitySetting", "VelocitySetting=\"0\" Software=\"V902-14-2\"", 0, false, nullptr, ""},
        HeaderCase{"OtherVelocitySetting", "VelocitySetting=\"2\"", 0, false, "Error: prog uses wrong config",
                   "Consistency check failed: program was created for a different velocity/voltage setting!"},
        HeaderCase{"OtherVelocityOtherRobot", "VelocitySetting=\"2\" RobotName=\"R2\"", 0, false,
                   "Error: prog for different robot", DifferentRobot},
        HeaderCase{"OtherVelocityGripperNotExamined", "VelocitySetting=\"2\" GripperType=\"G\"", 0, false,
                   "Error: prog uses wrong config",
                   "Consistency check failed: program was created for a different velocity/voltage setting!"},
        HeaderCase{"OtherVelocityNewerVersion", "VelocitySetting=\"2\" Software=\"V902-15-0\"", 0, false,
                   "Error: wrong program version",
                   "Version check failed: program was created with newer version of Wexplan/Ovix (need V14-XXX)"},
        HeaderCase{"OlderVersion", "GripperType=\"G\" Software=\"V902-13-0\"", 0, false, "Error: wrong program version",
                   "Version check failed: program was created with older version of Wexplan/Ovix (need V14-XXX)"},
        HeaderCase{"OtherType", "RobotType=\"Arm\\Other\"", 0, false, "Error: prog for different robot",
                   DifferentRobot},
        HeaderCase{"TypeWithoutLastComponent", "RobotType=\"Folder/\"", 0, false, nullptr, ""},
        HeaderCase{"SameRobot", "RobotName=\"R1\" RobotType=\"Other\\Arm\" GripperType=\"Grip\" VelocitySetting=\"2\"",
                   2, false, nullptr, ""},
        HeaderCase{"OtherName", "RobotName=\"R2\" GripperType=\"Grip\"", 0, false, "Error: prog for different robot",
                   DifferentRobot},
        HeaderCase{"OtherGripper", "GripperType=\"G\"", 0, false, "Error: prog uses wrong gripper",
                   "Consistency check failed: program was created for a different gripper type!"},
        HeaderCase{"UnreadableVersion", "VelocitySetting=\"0\" Software=\"V902-x\"", 0, false, nullptr, ""},
        HeaderCase{"Ignored", "RobotName=\"R2\" VelocitySetting=\"2\"", 0, true, nullptr, ""}),
    [](testing::TestParamInfo<HeaderCase> const& info) { return info.param.name; });

// The header stands behind a command in sub.xml and is still checked, so its position in the file
// does not matter. The empty header of main.xml passes.
TEST_F(ProgramLoaderTest, HeaderOfSubProgramIsCheckedToo)
{
    m_Files.Write("main.xml", "<Header/>" + Sub("sub.xml"));
    m_Files.Write("sub.xml", Comment(0) + "<Header GripperType=\"G\"/>");
    EXPECT_FALSE(Load("main.xml"));
    EXPECT_THAT(ParseErrors(),
                ElementsAre("Could not parse program sub.xml: Consistency check failed: program was created for a "
                            "different gripper type!",
                            "Could not parse program main.xml: Loading sub program failed"));
}

TEST_F(ProgramLoaderTest, QuietLoadKeepsOnlyTheStartLines)
{
    // The velocity setting equals the one set below, so the header is compared and passes; a
    // mismatch would fail the load before the log could be judged.
    m_Files.Write("main.xml", "<Header VelocitySetting=\"0\"/>" + Loop + Comment(1) + "<EndLoop/>");
    m_Ipo.SetVelocitySetting(0);
    ASSERT_TRUE(Load("main.xml", true));
    std::vector<std::string> info;
    for (auto const& [level, text] : TakeLogLines()) {
        // Lines that mention a Comment or a Loop are left out, so this test judges only the
        // loader's own lines and not those about single commands.
        if (level == Logging::INFO && text.find("Comment") == std::string::npos &&
            text.find("Loop") == std::string::npos) {
            info.push_back(text);
        }
    }
    EXPECT_THAT(info, Contains(HasSubstr("IPO: Starting to read program from")));
    EXPECT_THAT(info, testing::Not(Contains("IPO.LoadProgram: Consistency check:")));
    EXPECT_THAT(info, testing::Not(Contains(HasSubstr("IPO: Program main.xml read"))));
}

} // namespace

namespace {

// An element another area registers at start-up.
class BeepCommand : public Programs::Command {
public:
    BeepCommand() : Command(LOGIC) { m_Name = "CommandBeep"; }
    // The element is accepted only with a Tone attribute; its value is not looked at. The loader
    // takes m_Valid as the verdict and refuses the program when it is false.
    void ReadXML(tinyxml2::XMLElement* element, bool) override { m_Valid = element->Attribute("Tone") != nullptr; }
    std::string ToString() const override { return "Beep" + FlowLinksToString(); }
};

} // namespace

// The loader works without an interpreter: settings in, programs out.
TEST(ProgramLoaderAlone, LoadsWithTheElementsOfItsRegistryAndReportsFailures)
{
    // Both bodies use an element the standard set does not know, so they load only while the
    // registration below is in place.
    ProgramFiles files;
    files.Write("main.xml", Comment(0) + "<Beep Nr=\"1\" Tone=\"a\"/>" + If + "<Beep Tone=\"b\"/><EndIf/>");
    files.Write("plain.xml", "<Beep Nr=\"1\" Tone=\"a\"/>");

    auto registry = Motion::StandardElements();
    // The factory makes a new object per element, which matters as main.xml holds two Beeps and
    // each needs its own links.
    registry->Add("Beep", [](Programs::ElementContext const&) -> std::shared_ptr<Command> {
        return std::make_shared<BeepCommand>();
    });
    Programs::ProgramMemory memory;
    Motion::LoaderSettings settings;
    settings.services.directories.root = files.Root();
    settings.services.elements = registry;
    settings.memory = &memory;
    settings.logicProgram = true;
    std::vector<std::string> events;
    // The callback keeps a reference to the events vector, so that vector has to be alive during
    // each Load made with these settings.
    settings.errorEvent = [&events](int command, int program, std::string const& file, std::string const&) {
        events.push_back(file + " " + std::to_string(program) + " " + std::to_string(command));
    };

    // The loader is a temporary that is gone after this line; the outcome holds the programs
    // itself and can be used on its own.
    Motion::LoadOutcome const loaded = Motion::ProgramLoader(settings).Load("main.xml", true);
    ASSERT_TRUE(loaded.Succeeded()) << loaded.failure;
    ASSERT_EQ(loaded.programs.size(), 1U);
    auto const& commands = loaded.programs[0].m_Commands;
    // Comment 0, Beep 1, If 2 and the Beep in its branch 3; EndIf adds none.
    ASSERT_EQ(commands.size(), 4U);
    EXPECT_EQ(commands[1]->m_Name, "CommandBeep");
    EXPECT_EQ(commands[3]->m_Successor[0], 2); // the If's branch returns to it
    EXPECT_EQ(commands[3]->m_Memory, &memory);
    EXPECT_TRUE(commands[3]->m_InLogicProgram);
    EXPECT_TRUE(events.empty());

    // Without the registration the same file fails with the loader's text.
    settings.services.elements = Motion::StandardElements();
    // A new loader is built because the settings were changed; plain.xml has the Beep as its only
    // command, so the failure can come from nothing else.
    Motion::LoadOutcome const refused = Motion::ProgramLoader(settings).Load("plain.xml", true);
    EXPECT_FALSE(refused.Succeeded());
    EXPECT_TRUE(refused.programs.empty());
    EXPECT_EQ(refused.failure, "Could not parse program plain.xml: Unknown or invalid command 'Beep' in program");
    // Program 0 and command 0, since no command had been read. The list held nothing after the
    // first load, so this single entry comes from the refused one.
    EXPECT_EQ(events, std::vector<std::string>{"plain.xml 0 0"});
}

// Motion commands are read with the limits of the settings.
TEST(ProgramLoaderAlone, CapsVelocitiesAtTheCopiedMaxima)
{
    ProgramFiles files;
    // The requested 500 lies above the maximum of 120 set below, so the motion must come out with
    // 120; a value under the maximum would not show the cap.
    files.Write("main.xml", R"(<Linear Nr="1" x="1" y="2" z="3" a="0" b="0" c="0" e1="0" e2="0" e3="0" vel="500" )"
                            R"(acc="40" smooth="0" UserFrame="#base" AbortCondition="false" Source="numerical"/>)");
    // No element registry is set here, and the load is still expected to know Linear.
    Motion::LoaderSettings settings;
    settings.services.directories.root = files.Root();
    settings.cartVelocityMax = 120.0;
    settings.jointVelocityMax.fill(33.0);
    settings.robotJoints = 4;
    settings.externalJoints = 1;
    Motion::LoadOutcome const loaded = Motion::ProgramLoader(settings).Load("main.xml", true);
    ASSERT_TRUE(loaded.Succeeded()) << loaded.failure;
    Command const& linear = *loaded.programs[0].m_Commands.at(0);
    EXPECT_FLOAT_EQ(linear.m_Velocity, 120.0F);
    // Looks at index 8, beyond the 4 robot joints and 1 external joint in use, to show that the
    // maxima are copied for unused joints as well.
    EXPECT_FLOAT_EQ(linear.m_JointMaxVelocity[8], 33.0F);
    EXPECT_EQ(linear.m_NrRobotJoints, 4);
    EXPECT_EQ(linear.m_NrExternalJoints, 1);
}

} // namespace

namespace {

// A load counts the commands of every file it reads: the one past the limit
// refuses the program with a clear line. No command logs itself at load: a
// program of many commands must not push the log history out.
TEST_F(ProgramLoaderTest, CommandsBeyondTheLimitRefuseTheProgramAndNoCommandLogsItself)
{
    std::string const wait = R"(<Wait Nr="1" Type="Time" Seconds="0"/>)";
    std::string const loop = R"(<Loop Nr="2" Mode="Count" Times="2"/>)";
    m_Files.Write("sub.xml", wait + wait);
    m_Files.Write("main.xml", wait + loop + Sub("sub.xml") + "<EndLoop/>");
    // Takes the interpreter's settings, with its program directory, as a starting point; the
    // changes below touch this copy alone.
    Motion::LoaderSettings settings = m_Ipo.CopyLoaderSettings();

    // The count runs on through sub-programs: Wait, Loop and Sub in main.xml make 3, the first
    // Wait of sub.xml is the fourth and the second the fifth. That one is past the limit, so the
    // failure names sub.xml and not main.xml.
    settings.maxCommands = 4;
    Motion::LoadOutcome const refused = Motion::ProgramLoader(settings).Load("main.xml", false);
    EXPECT_FALSE(refused.Succeeded());
    EXPECT_EQ(refused.failure, "Could not parse program sub.xml: more than 4 commands, the limit of a program");
    // Drops the lines of the refused load, so the check below sees only the successful one.
    TakeLogLines();

    // The same files hold 5 commands, which fits; EndLoop does not count as one.
    settings.maxCommands = 6;
    Motion::LoadOutcome const loaded = Motion::ProgramLoader(settings).Load("main.xml", false);
    ASSERT_TRUE(loaded.Succeeded()) << loaded.failure;
    EXPECT_EQ(loaded.programs.size(), 2U);
    // The load above is not a quiet one, so a line that is absent here is one that no load writes,
    // not one that quietness held back.
    for (std::string const& line : TakeLogTexts(Logging::INFO)) {
        EXPECT_EQ(line.find("Wait"), std::string::npos) << line;
        EXPECT_EQ(line.find("EndLoop"), std::string::npos) << line;
    }
}

} // namespace
