/*
 * Tests the two ways to step through a grid of positions spanned by three corners A, B and C. The
 * Matrix command is a loop that writes the next cell to a target variable at every arrival and
 * then leaves. A MatrixDefinition instead stores the grid under a name in program memory, and a
 * later MatrixQuery picks one cell by index, so the definition has to run first. The loop
 * interpolates the corners' joints, while the query gets its joints from the kinematic, so memory
 * must be initialized with one before a query can succeed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "foundation/RobotState.h"
#include "programs/CommandMatrix.h"
#include "programs/CommandMatrixDefinition.h"
#include "kinematics/KinematicException.h"
#include "programs/CommandMatrixQuery.h"
#include "programs/GantryTestKinematic.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {
namespace {

using ::testing::ElementsAre;
using Test::ReadCommand;
using Test::TakeLogLines;
using Test::TakeLogTexts;

// The angle goes in before the matrix is updated, so the rotation matches A; the translation is
// then written onto that matrix.
DataTypes::RobotState Corner(float x, float y, float z, float a = 0.0f)
{
    DataTypes::RobotState state;
    state.A = a;
    state.UpdateMatrixFromABC();
    state.tcp.SetTranslation(x, y, z);
    return state;
}

char const* const LOOP_3X2 = R"(<Matrix Nr="2" CntX="3" CntY="2" VarPointA="pa" VarPointB="pb" VarPointC="pc")"
                             R"( VarTargetPos="target" VarCntX="cx" VarCntY="cy"/>)";

// Corners A = (0, 0, 0), B = (200, 0, 0), C = (0, 100, 0); joint 1 follows
// x, joint 2 follows y.
class MatrixTest : public ::testing::Test {
protected:
    // The joints move 0.1 per mm, so interpolated joints (10 at x = 100) differ from those the
    // gantry kinematic computes (100 at x = 100). The speed in the passed state lets a test see
    // that the target takes it over.
    void SetUp() override
    {
        DataTypes::RobotState a = Corner(0, 0, 0);
        DataTypes::RobotState b = Corner(200, 0, 0);
        b.jointSetPoints[0] = 20.0f;
        DataTypes::RobotState c = Corner(0, 100, 0);
        c.jointSetPoints[1] = 10.0f;
        memory.SetVariable(MemoryPosition("pa", a, false), STORE_ALL);
        memory.SetVariable(MemoryPosition("pb", b, false), STORE_ALL);
        memory.SetVariable(MemoryPosition("pc", c, false), STORE_ALL);
        passed.cartSpeed = 3.0f;
    }

    // Successor 0 (9) is the way on and successor 1 (3) the loop body, so the return value of
    // Interpolate tells which path was taken. The logic flag marks the command as part of the
    // logic program.
    template <typename T> T Command(std::string const& xml, bool logic = false)
    {
        T command = ReadCommand<T>(xml);
        command.m_Memory = &memory;
        command.m_InLogicProgram = logic;
        command.m_Successor[0] = 9;
        command.m_Successor[1] = 3;
        return command;
    }

    ProgramMemory memory;
    // Only the tests that call memory.Initialize make use of the kinematic and the robot state.
    Fakes::GantryTestKinematic kinematic;
    DataTypes::RobotState robot;
    DataTypes::RobotState passed;
};

namespace {

TEST_F(MatrixTest, LoopVisitsTheCellsRowByRowThenLeavesAndReArms)
{
    CommandMatrix loop = Command<CommandMatrix>(LOOP_3X2);
    ASSERT_TRUE(loop.m_Valid);
    struct Cell {
        float x, y;
        double cx, cy;
        float j1, j2;
    };
    // x runs fastest. With three columns the step is 200 / 2 = 100 mm, with two rows it is 100 / 1
    // = 100 mm; the counters start at 0.
    Cell const cells[] = {{0, 0, 0, 0, 0, 0},     {100, 0, 1, 0, 10, 0},   {200, 0, 2, 0, 20, 0},
                          {0, 100, 0, 1, 0, 10}, {100, 100, 1, 1, 10, 10}, {200, 100, 2, 1, 20, 10}};
    // The second pass uses the same command object, so counters left over from the first one would
    // show.
    for (int pass = 0; pass < 2; ++pass) {
        for (Cell const& cell : cells) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " cell " << cell.x << "," << cell.y);
            ASSERT_EQ(loop.Interpolate(10, 100.0f, &passed), 3);
            MemoryPosition const target = memory.GetVariable("target");
            EXPECT_EQ(target.state.tcp(0, 3), cell.x);
            EXPECT_EQ(target.state.tcp(1, 3), cell.y);
            EXPECT_EQ(target.state.tcp(2, 3), 0.0f);
            EXPECT_EQ(target.state.jointSetPoints[0], cell.j1);
            EXPECT_EQ(target.state.jointSetPoints[1], cell.j2);
            EXPECT_EQ(target.state.cartSpeed, 3.0f);
            EXPECT_EQ(memory.GetVariable("cx").value, cell.cx);
            EXPECT_EQ(memory.GetVariable("cy").value, cell.cy);
        }
        // The seventh arrival leaves the loop; the next one starts again.
        EXPECT_EQ(loop.Interpolate(10, 100.0f, &passed), 9);
        EXPECT_TRUE(loop.m_FirstCall);
    }
    EXPECT_EQ(passed.tcp(0, 3), 0.0f); // the passed state is not changed
}

TEST_F(MatrixTest, AnglesAreInterpolatedAsPlainNumbersAndSingleRowsStayFinite)
{
    // Overwrites two corners of the fixture; B keeps angle 0, which has no effect with a single
    // column.
    memory.SetVariable(MemoryPosition("pa", Corner(0, 0, 0, 170), false), STORE_ALL);
    memory.SetVariable(MemoryPosition("pc", Corner(0, 100, 0, -170), false), STORE_ALL);
    CommandMatrix loop = Command<CommandMatrix>(R"(<Matrix CntX="1" CntY="3" VarPointA="pa" VarPointB="pb")"
                                                R"( VarPointC="pc" VarTargetPos="t" VarCntX="i" VarCntY="j"/>)");
    std::vector<float> a;
    std::vector<float> x;
    // Ends when the loop returns 9 instead of 3, so the number of collected values also proves the
    // number of rows.
    while (loop.Interpolate(10, 100.0f, &passed) == 3) {
        MemoryPosition const t = memory.GetVariable("t");
        a.push_back(t.state.A);
        x.push_back(t.state.tcp(0, 3));
    }
    // The middle row is 170 + (-340) / 2 = 0. Going the short way round through 180 would give 180
    // there.
    EXPECT_THAT(a, ElementsAre(170.0f, 0.0f, -170.0f));
    EXPECT_THAT(x, ElementsAre(0.0f, 0.0f, 0.0f)); // one column: the corner's value, no NaN
}

TEST_F(MatrixTest, MissingCornerStopsTheStartBeforeAnythingIsWritten)
{
    CommandMatrix loop = Command<CommandMatrix>(LOOP_3X2);
    // Changed after reading, so the command is valid and the missing variable is only found when
    // the loop starts.
    loop.m_VarPointB = "nowhere";
    try {
        loop.Interpolate(10, 100.0f, &passed);
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "CommandMatrix: Variable 'nowhere' is not defined.");
    }
    EXPECT_FALSE(memory.HasVariable("target"));
    EXPECT_FALSE(memory.HasVariable("cx"));
    // The failed start does not count as a first call, so the next arrival tries to read the
    // corners again.
    EXPECT_TRUE(loop.m_FirstCall);
}

TEST(MatrixReadTest, RefusesIncompleteElementsAndEmptyGrids)
{
    struct Case {
        char const* xml;
        char const* error;
    };
    // A missing name gives the general text, but a missing CntX is read as 0 and reported as a
    // size, hence [0,2] in the last case.
    Case const cases[] = {
        {R"(<Matrix CntX="3" CntY="2" VarPointA="a" VarPointB="b" VarPointC="c" VarTargetPos="t" VarCntX="x"/>)",
         "Could not read CommandMatrix, incomplete arguments"},
        {R"(<Matrix CntX="3" CntY="0" VarPointA="a" VarPointB="b" VarPointC="c" VarTargetPos="t" VarCntX="x")"
         R"( VarCntY="y"/>)",
         "Could not read Matrix command: CntX and CntY must be at least 1, not [3,0]"},
        {R"(<Matrix CntX="-1" CntY="2" VarPointA="a" VarPointB="b" VarPointC="c" VarTargetPos="t" VarCntX="x")"
         R"( VarCntY="y"/>)",
         "Could not read Matrix command: CntX and CntY must be at least 1, not [-1,2]"},
        {R"(<Matrix CntY="2" VarPointA="a" VarPointB="b" VarPointC="c" VarTargetPos="t" VarCntX="x" VarCntY="y"/>)",
         "Could not read Matrix command: CntX and CntY must be at least 1, not [0,2]"},
    };
    // Empties the log of earlier lines, since the checks below expect exactly one error for each
    // case.
    TakeLogLines();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        CommandMatrix const loop = ReadCommand<CommandMatrix>(c.xml);
        EXPECT_FALSE(loop.m_Valid);
        // The default name is still there although the XML gives "a", so a refused element leaves
        // the command's names unchanged.
        EXPECT_EQ(loop.m_VarPointA, "myPosVar1"); // no name taken
        EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre(c.error));
    }

    TakeLogLines();
    CommandMatrix loop = ReadCommand<CommandMatrix>(LOOP_3X2);
    EXPECT_TRUE(loop.m_Valid);
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                ElementsAre("   Nr. 2: Matrix: [3,2] A: pa, B: pb, C: pc, Target: target, cntX: cx, cntY: cy"));
    loop.m_Pre = 1;
    EXPECT_EQ(loop.ToString(),
              "Command Matrix [3,2] A: pa, B: pb, C: pc, Target: target, cntX: cx, cntY: cy - Pre: 1 - Succ: -2 -2 -2");
}

char const* const DEFINITION_3X2 =
    R"(<MatrixDefinition Nr="1" CntX="3" CntY="2" Name="MyMatrix" VarPointA="pa" VarPointB="pb" VarPointC="pc"/>)";
// VarIndex is written "Index" while the tests store "index"; variable names are found in any
// letter case.
char const* const QUERY = R"(<MatrixQuery Nr="2" Name="MyMatrix" VarIndex="Index" VarTargetPos="target")"
                          R"( VarCntX="cx" VarCntY="cy"/>)";

TEST_F(MatrixTest, QueryGivesTheCellOfATruncatedIndex)
{
    // Gives the memory the kinematic that the query needs to compute the joints of a cell.
    memory.Initialize(&kinematic, &robot);
    CommandMatrixDefinition definition = Command<CommandMatrixDefinition>(DEFINITION_3X2);
    ASSERT_TRUE(definition.m_Valid);
    // Running the definition is what stores the grid under its name; reading the XML alone does
    // not.
    EXPECT_EQ(definition.Interpolate(10, 100.0f, &passed), 9);
    CommandMatrixQuery query = Command<CommandMatrixQuery>(QUERY);
    ASSERT_TRUE(query.m_Valid);

    struct Case {
        double index;
        float x, y;
        double cx, cy;
    };
    // The index is cut toward zero, then split by the three columns: 4 gives column 4 % 3 = 1 and
    // row 4 / 3 = 1. So 2.9 is cell 2, and -0.5 is still cell 0.
    for (Case const c : {Case{4, 100, 100, 1, 1}, Case{2.9, 200, 0, 2, 0}, Case{-0.5, 0, 0, 0, 0},
                         Case{5, 200, 100, 2, 1}}) {
        SCOPED_TRACE(c.index);
        memory.SetVariableSingle("index", c.index, true);
        EXPECT_EQ(query.Interpolate(10, 100.0f, &passed), 9);
        MemoryPosition const target = memory.GetVariable("target");
        EXPECT_EQ(target.state.tcp(0, 3), c.x);
        EXPECT_EQ(target.state.tcp(1, 3), c.y);
        // The joints are computed from the cell's pose.
        EXPECT_EQ(target.state.jointSetPoints[0], c.x);
        EXPECT_EQ(target.state.jointSetPoints[1], c.y);
        EXPECT_EQ(memory.GetVariable("cx").value, c.cx);
        EXPECT_EQ(memory.GetVariable("cy").value, c.cy);
    }
}

// A cell the kinematic cannot reach fails the query with the kinematic's
// text; the target keeps what it had (no joints of the robot's pose left
// behind for a later joint move).
TEST_F(MatrixTest, QueryOfAnUnreachableCellFailsAndWritesNothing)
{
    memory.Initialize(&kinematic, &robot);
    DataTypes::RobotState tilted = Corner(0, 0, 0);
    // Set after Corner has built the matrix, so the tilt is in the angle field only. Index 0 is
    // corner A itself, so the cell has the full 30 degrees.
    tilted.B = 30.0f; // the test kinematic reaches no tilted pose
    memory.SetVariable(MemoryPosition("pa", tilted, false), STORE_ALL);
    // Gives the target known joints; on the gantry joint 1 is x in mm, so both must still read 1
    // after the failure.
    memory.SetVariablePosJoint("target", 1, 2, 3, 0, 0, 0, 0, 0, 0, true);
    CommandMatrixDefinition definition = Command<CommandMatrixDefinition>(DEFINITION_3X2);
    definition.Interpolate(10, 100.0f, &passed);
    memory.SetVariableSingle("index", 0, true);
    // A marker value: if the query copied the passed state into the target before failing, joint 1
    // would read 77.
    passed.jointSetPoints[0] = 77.0f;

    CommandMatrixQuery query = Command<CommandMatrixQuery>(QUERY);
    std::string text;
    try {
        query.Interpolate(10, 100.0f, &passed);
    } catch (std::runtime_error const& e) {
        text = e.what();
    }
    // If nothing is thrown, text stays empty and this check fails, so the try block needs no
    // failure of its own.
    EXPECT_EQ(text, Kinematic::OutOfReachException().what());
    MemoryPosition const target = memory.GetVariable("target");
    EXPECT_FLOAT_EQ(target.state.jointSetPoints[0], 1.0f);
    EXPECT_FLOAT_EQ(target.state.tcp(0, 3), 1.0f);
    EXPECT_FALSE(memory.HasVariable("cx"));
}

TEST_F(MatrixTest, QueryFailuresNameTheProblemAndWriteNothing)
{
    CommandMatrixQuery query = Command<CommandMatrixQuery>(QUERY);
    struct Case {
        bool defined;
        bool indexExists;
        double index;
        char const* text;
    };
    // A 3x2 grid has the indices 0 to 5, so 6 is the first one too large. The value 1e12 does not
    // fit an int and is reported as the largest int, 2147483647.
    Case const cases[] = {
        {false, true, 0, "Command MatrixQuery: Matrix MyMatrix is not defined"},
        {true, false, 0, "Command MatrixQuery: Index variable Index is not defined"},
        {true, true, 6, "Command MatrixQuery : Index for matrix MyMatrix is out of range: 6 >= 3x2"},
        {true, true, -1, "Command MatrixQuery : Index for matrix MyMatrix is out of range: -1 < 0"},
        {true, true, 1e12, "Command MatrixQuery : Index for matrix MyMatrix is out of range: 2147483647 >= 3x2"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // A new memory for each case keeps a definition from an earlier case out of the first
        // check. It gets no kinematic, as these cases must fail on a name or an index.
        ProgramMemory local;
        query.m_Memory = &local;
        for (char const* corner : {"pa", "pb", "pc"}) {
            local.SetVariable(memory.GetVariable(corner), STORE_ALL);
        }
        if (c.defined) {
            CommandMatrixDefinition definition = Command<CommandMatrixDefinition>(DEFINITION_3X2);
            // Command points the definition at the fixture's memory, so it has to be redirected
            // before it runs.
            definition.m_Memory = &local;
            definition.Interpolate(10, 100.0f, &passed);
        }
        if (c.indexExists) {
            local.SetVariableSingle("index", c.index, true);
        }
        try {
            query.Interpolate(10, 100.0f, &passed);
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_FALSE(local.HasVariable("target"));
        EXPECT_FALSE(local.HasVariable("cx"));
    }
}

TEST_F(MatrixTest, DefinitionOfTheLogicProgramSurvivesClear)
{
    CommandMatrixDefinition main = Command<CommandMatrixDefinition>(DEFINITION_3X2);
    CommandMatrixDefinition logic = Command<CommandMatrixDefinition>(
        R"(<MatrixDefinition Nr="1" CntX="2" CntY="2" Name="Kept" VarPointA="pa" VarPointB="pb" VarPointC="pc"/>)",
        true);
    main.Interpolate(10, 100.0f, &passed);
    logic.Interpolate(10, 100.0f, &passed);
    // Clear drops the main program's definition but keeps the one whose command had
    // m_InLogicProgram set.
    memory.Clear();
    EXPECT_FALSE(memory.HasMatrixDefinition("mymatrix"));
    ASSERT_TRUE(memory.HasMatrixDefinition("kept"));
    MatrixDefinition const kept = memory.GetMatrixDefinition("KEPT");
    // Corner A is the origin, so the vectors to B and C equal those corners. Two columns have one
    // step between them, which makes the factor 1.
    EXPECT_EQ(kept.vectorB[0], 200.0f);
    EXPECT_EQ(kept.vectorC[1], 100.0f);
    EXPECT_EQ(kept.factorX, 1.0);
}

TEST_F(MatrixTest, DefinitionNeedsItsCornersAndAValidSize)
{
    CommandMatrixDefinition definition = Command<CommandMatrixDefinition>(DEFINITION_3X2);
    // As with the loop, a missing corner is found when the command runs, and no definition is
    // stored then.
    definition.m_VarPointC = "nowhere";
    EXPECT_THROW(definition.Interpolate(10, 100.0f, &passed), ProgramMemory::VariableNotDefined);
    EXPECT_FALSE(memory.HasMatrixDefinition("MyMatrix"));

    TakeLogLines();
    EXPECT_FALSE(ReadCommand<CommandMatrixDefinition>(R"(<MatrixDefinition Nr="1" CntX="3" CntY="0" Name="M")"
                                                      R"( VarPointA="a" VarPointB="b" VarPointC="c"/>)")
                     .m_Valid);
    EXPECT_FALSE(ReadCommand<CommandMatrixDefinition>(
                     R"(<MatrixDefinition Nr="1" CntX="3" Name="M" VarPointA="a" VarPointB="b" VarPointC="c"/>)")
                     .m_Valid);
    EXPECT_FALSE(
        ReadCommand<CommandMatrixQuery>(R"(<MatrixQuery Nr="2" Name="M" VarIndex="i" VarTargetPos="t"/>)").m_Valid);
    // One error per refused element, in the order they were read. Here a missing CntY is named as
    // a missing attribute, and the query reports only the first of its two missing names.
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("Error: Could not read MatrixDefinition: CntX and CntY must be at least 1, not [3,0]",
                            "Error: Could not read MatrixDefinition: Could not find attribute 'CntY'",
                            "Error: Could not read MatrixQuery: Could not find attribute 'VarCntX'"));

    // The 9 and 3 come from Command. The query below is read directly with ReadCommand, so its
    // successors keep the default -2.
    EXPECT_EQ(definition.ToString(),
              "Command MatrixDefinition MyMatrix [3,2] A: pa, B: pb, C: nowhere - Pre: -42 - Succ: 9 3 -2");
    EXPECT_EQ(ReadCommand<CommandMatrixQuery>(QUERY).ToString(),
              "Command MatrixQuery MyMatrix, Index: Index, Target: target, cntX: cx, cntY: cy - Pre: -42 - Succ: -2 "
              "-2 -2");
}

} // namespace
} // namespace Corvane::Programs

} // namespace
