/*
 * Checks what program commands inherit from their common base: defaults, result codes, joint
 * limits, XML attribute readers and access to program variables. PlainCommand makes the abstract
 * base constructible and leaves these behaviours as they are, so a failure points at the base. The
 * variable tests go through a command to a ProgramMemory that holds one number and one position,
 * with a counting kinematic behind it that shows whether a conversion was asked for. Failures are
 * checked twice, by exception text and by error log, so the log has to be emptied before the step
 * under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "support/LogCapture.h"
#include "kinematics/RobotKinematic.h"
#include "programs/Command.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"

namespace Corvane::Programs {
namespace {

using Test::TakeLogLines;
using Test::TakeLogTexts;

// The smallest concrete command: it reads nothing and prints its links.
class PlainCommand : public Command {
public:
    PlainCommand() = default;
    explicit PlainCommand(CommandType type) : Command(type) {}
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    // The base supplies everything after the word "Plain", which lets the defaults test check the
    // link format without a real command's text around it.
    std::string ToString() const override { return "Plain" + FlowLinksToString(); }
};

// A kinematic that only counts how often it is asked to convert.
class CountingKinematic : public Kinematic::RobotKinematic {
public:
    // A clone copies the count reached so far and then counts on its own; conversions run on a
    // clone do not show in the original's calls.
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<CountingKinematic>(*this); }
    void SetJoints(Kinematic::JointArray const&, bool) override { ++calls; }
    // The joint array is left as it came in, so a conversion would show in the counter and not as
    // changed joint values.
    void SetPosition(DataTypes::Matrix44 const&, Kinematic::JointArray&) override { ++calls; }
    int calls = 0;
};

namespace {

// These are the values a command keeps when its XML leaves something out, so changing a default
// changes how such programs behave.
TEST(CommandModelTest, ConstructionSetsTheBaseDefaults)
{
    PlainCommand const command;
    EXPECT_EQ(command.m_Type, Command::LOGIC);
    EXPECT_EQ(PlainCommand(Command::CARTESIAN).m_Type, Command::CARTESIAN);
    EXPECT_EQ(command.m_Ipo, nullptr);
    EXPECT_EQ(command.m_Memory, nullptr);
    EXPECT_EQ(command.m_CommandNumber, -1);
    EXPECT_TRUE(command.m_Name.empty());
    EXPECT_TRUE(command.m_Valid);
    EXPECT_EQ(command.m_Pre, -42);
    EXPECT_THAT(command.m_Successor, ::testing::ElementsAre(-2, -2, -2));
    EXPECT_TRUE(command.m_FirstCall);
    EXPECT_EQ(command.m_NrRobotJoints, 6);
    EXPECT_EQ(command.m_NrExternalJoints, 3);
    EXPECT_THAT(command.m_JointMaxVelocity, ::testing::Each(45.0f));
    EXPECT_EQ(command.m_VelPercent, 30.0f);
    EXPECT_EQ(command.m_Velocity, 10.0f);
    EXPECT_EQ(command.m_OriVelocity, 90.0f);
    EXPECT_EQ(command.m_Acceleration, 30.0f);
    EXPECT_EQ(command.m_Smooth, 30.0f);
    EXPECT_TRUE(command.m_Combinable);
    // The printed links repeat m_Pre and the three successors checked above, so the placeholders
    // -42 and -2 appear in the text as they are.
    EXPECT_EQ(command.ToString(), "Plain - Pre: -42 - Succ: -2 -2 -2");
}

// Of the six pairs only LOGIC with the flag set may combine; the flag alone, which is true by
// default, does not make a motion command combinable.
TEST(CommandModelTest, OnlyLogicCommandsCombine)
{
    for (auto type : {Command::JOINT, Command::CARTESIAN, Command::LOGIC}) {
        for (bool combinable : {true, false}) {
            PlainCommand command(type);
            command.m_Combinable = combinable;
            EXPECT_EQ(command.IsCombinable(), type == Command::LOGIC && combinable) << type << combinable;
        }
    }
}

TEST(CommandModelTest, InitRearmsTheFirstCall)
{
    PlainCommand command;
    // The flag is true from construction, so it is cleared by hand first; otherwise the check
    // would pass even if Init did nothing.
    command.m_FirstCall = false;
    command.Init();
    EXPECT_TRUE(command.m_FirstCall);
}

TEST(CommandModelTest, BaseStepsStayBusyAndTargetStaysUntouched)
{
    PlainCommand command;
    DataTypes::RobotState state;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(command.Interpolate(4, 100.0f, &state), Command::RESULT_BUSY);
    // Fetching the text also ends the capture. Googletest allows one stderr capture at a time, so
    // the second may start only after this line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "IpoMotionStd\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(command.InterpolateLogic(4, 100.0f, &state), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "IpoLogicStd\n");

    // Drops lines queued earlier, since the comparison at the end expects the log to hold exactly
    // one error.
    TakeLogLines();
    DataTypes::RobotState target;
    target.A = 12.0f;
    // Four different values, so that an overwritten or swapped output parameter would be noticed.
    float velocity = 1.0f, velPercent = 2.0f, acceleration = 3.0f, smooth = 4.0f;
    command.GetTargetPosition(&state, &target, velocity, velPercent, acceleration, smooth);
    EXPECT_EQ(target.A, 12.0f);
    EXPECT_EQ(velocity, 1.0f);
    EXPECT_EQ(velPercent, 2.0f);
    EXPECT_EQ(acceleration, 3.0f);
    EXPECT_EQ(smooth, 4.0f);
    EXPECT_EQ(TakeLogTexts(Logging::ERROR),
              std::vector<std::string>{"Command::GetTargetPosition called but not implemented!"});
}

TEST(CommandModelTest, ResultCodesNameSubProgramCalls)
{
    EXPECT_EQ(Command::RESULT_END, -2);
    // Sub-program calls share the integer result with successor numbers and the other codes:
    // program 1 becomes -11, clear of RESULT_END at -2. For 7 only the round trip is fixed, not
    // the code itself.
    EXPECT_EQ(Command::SubProgramCallCode(1), -11);
    EXPECT_EQ(Command::SubProgramFromCode(-11), 1);
    EXPECT_EQ(Command::SubProgramFromCode(Command::SubProgramCallCode(7)), 7);
}

TEST(CommandModelTest, JointMaximaAndNonexistentJoints)
{
    PlainCommand command;
    // Both fractions, 1.5 and 9.25, are exact in float as well as double, so narrowing loses
    // nothing and the exact comparison holds.
    double const maxima[9] = {1.5, 2, 3, 4, 5, 6, 7, 8, 9.25};
    command.InitJointMaxVelocities(maxima);
    EXPECT_THAT(command.m_JointMaxVelocity, ::testing::ElementsAre(1.5f, 2, 3, 4, 5, 6, 7, 8, 9.25f));

    struct Case {
        int robotJoints;
        int externalJoints;
        std::array<float, 9> expected;
    };
    // Slots 0 to 5 belong to the robot and 6 to 8 to the external axes. With 4 and 1, slots 4 and
    // 5 are cleared, slot 6 keeps its 7, and slots 7 and 8 are cleared; external axes do not move
    // up to close the gap.
    Case const cases[] = {
        {4, 1, {1, 2, 3, 4, 0, 0, 7, 0, 0}},
        {6, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (Case const& c : cases) {
        command.m_NrRobotJoints = c.robotJoints;
        command.m_NrExternalJoints = c.externalJoints;
        // Built anew for each case because the call zeroes the array in place, and zeros from one
        // case would spoil the next.
        std::array<float, 9> joints{1, 2, 3, 4, 5, 6, 7, 8, 9};
        command.EliminateNonexistentJoints(joints);
        EXPECT_EQ(joints, c.expected) << c.robotJoints << "/" << c.externalJoints;
    }
}

// Offers one element whose attributes cover the interesting inputs: good numbers, a bool, plain
// text, an empty value and a word that is no number. The fixture keeps the document as a member
// because the element pointer is owned by it and would dangle once the document is gone.
class AttributeReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so no test works on a null
        // element after a failed parse.
        ASSERT_EQ(m_Document.Parse(R"(<Joint Nr="3" I="-12" F="2.5" B="true" S="some text" Empty=""
                                          Word="abc" Num="7"/>)"),
                  tinyxml2::XML_SUCCESS);
        m_Element = m_Document.FirstChildElement();
    }

    tinyxml2::XMLDocument m_Document;
    tinyxml2::XMLElement* m_Element = nullptr;
};

// The Query family does not throw for a missing attribute, an unparsable one or a null element;
// the caller gets its default and cannot tell these cases apart.
TEST_F(AttributeReaderTest, QueriesFallBackToTheDefault)
{
    EXPECT_EQ(Command::QueryInt(m_Element, "I", 99), -12);
    EXPECT_EQ(Command::QueryInt(m_Element, "Missing", 99), 99);
    EXPECT_EQ(Command::QueryInt(m_Element, "Word", 99), 99);
    EXPECT_EQ(Command::QueryFloat(m_Element, "F", 1.0f), 2.5f);
    EXPECT_EQ(Command::QueryFloat(m_Element, "Missing", 1.0f), 1.0f);
    EXPECT_EQ(Command::QueryFloat(m_Element, "Word", 1.0f), 1.0f);
    EXPECT_EQ(Command::QueryFloat(m_Element, "Empty", 1.0f), 1.0f);
    EXPECT_TRUE(Command::QueryBool(m_Element, "B", false));
    EXPECT_TRUE(Command::QueryBool(m_Element, "Missing", true));
    EXPECT_FALSE(Command::QueryBool(m_Element, "Word", false));
    EXPECT_EQ(Command::QueryString(m_Element, "S", "dflt"), "some text");
    // An empty string is a present value, so the default is not used here, whereas an empty float
    // above counts as unparsable and falls back.
    EXPECT_EQ(Command::QueryString(m_Element, "Empty", "dflt"), "");
    EXPECT_EQ(Command::QueryString(m_Element, "Missing", "dflt"), "dflt");
    EXPECT_EQ(Command::QueryInt(nullptr, "I", 5), 5);
}

TEST_F(AttributeReaderTest, ReadsReturnTheValue)
{
    EXPECT_EQ(Command::ReadInt(m_Element, "I"), -12);
    // An integer literal is valid input for a float, so "7" reads as 7.0.
    EXPECT_EQ(Command::ReadFloat(m_Element, "Num"), 7.0f);
    EXPECT_TRUE(Command::ReadBool(m_Element, "B"));
    EXPECT_EQ(Command::ReadString(m_Element, "S"), "some text");
    EXPECT_EQ(Command::ReadString(m_Element, "Empty"), "");
}

TEST_F(AttributeReaderTest, ReadsThrowForMissingAndUnparsableAttributes)
{
    using Reader = void (*)(tinyxml2::XMLElement const*, std::string const&);
    struct Case {
        char const* reader;
        Reader read;
        char const* attribute;
        bool notFound; // else a parse failure
    };
    // Lambdas without captures convert to plain function pointers. Dropping the return value gives
    // the four readers one signature, so they fit in one table.
    Reader const readInt = [](tinyxml2::XMLElement const* e, std::string const& n) { Command::ReadInt(e, n); };
    Reader const readFloat = [](tinyxml2::XMLElement const* e, std::string const& n) { Command::ReadFloat(e, n); };
    Reader const readBool = [](tinyxml2::XMLElement const* e, std::string const& n) { Command::ReadBool(e, n); };
    Reader const readString = [](tinyxml2::XMLElement const* e, std::string const& n) { Command::ReadString(e, n); };
    // ReadString has no parse failure row because an empty value, the hardest case for the others,
    // is returned as text.
    Case const cases[] = {
        {"ReadInt", readInt, "Missing", true},     {"ReadInt", readInt, "Word", false},
        {"ReadFloat", readFloat, "Missing", true}, {"ReadFloat", readFloat, "Word", false},
        {"ReadFloat", readFloat, "Empty", false},  {"ReadBool", readBool, "Missing", true},
        {"ReadBool", readBool, "Word", false},     {"ReadString", readString, "Missing", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " " + c.attribute);
        try {
            c.read(m_Element, c.attribute);
            ADD_FAILURE() << "no exception";
        } catch (XMLAttribNotFoundException const& e) {
            // Which handler runs tells the kind of failure; the flag then confirms it is the kind
            // the row expects. An exception of another type leaves the loop and fails the test.
            EXPECT_TRUE(c.notFound);
            EXPECT_EQ(std::string(e.what()), std::string("Could not find attribute '") + c.attribute + "'");
        } catch (XMLAttribParseException const& e) {
            EXPECT_FALSE(c.notFound);
            EXPECT_EQ(std::string(e.what()), std::string("Could not parse attribute '") + c.attribute + "'");
        }
    }
    // Both belong to the family the loader catches.
    EXPECT_THROW(Command::ReadInt(m_Element, "Missing"), XMLException);
    EXPECT_THROW(Command::ReadInt(m_Element, "Word"), std::runtime_error);
    // A null element is reported like a missing attribute, so callers need no separate check
    // before a Read call.
    EXPECT_THROW(Command::ReadInt(nullptr, "I"), XMLAttribNotFoundException);
}

// Sets up a memory with the number "count" and the position "pose" and attaches it to a command.
// Each element of the pose has its own value, so reading the wrong one cannot go unnoticed. The
// memory holds a pointer to the kinematic, which is why the kinematic is declared first and
// destroyed last.
class CommandVariableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Memory.Initialize(&m_Kinematic, nullptr);
        m_Memory.SetVariableSingle("count", 4.0, true);
        DataTypes::RobotState pose;
        // Column 3 of the matrix holds the translation, so rows 0 to 2 are read back as x, y and
        // z.
        pose.tcp(0, 3) = 1.0f;
        pose.tcp(1, 3) = 2.0f;
        pose.tcp(2, 3) = 3.0f;
        pose.A = 4.0f;
        pose.B = 5.0f;
        pose.C = 6.0f;
        for (int i = 0; i < 9; ++i) {
            // Joint i gets 11 + i: a1 to a6 read 11 to 16, and e1 to e3 read 17 to 19.
            pose.jointSetPoints[i] = 11.0f + static_cast<float>(i);
        }
        m_Memory.SetVariablePos("pose", pose, true, STORE_ALL);
        // Installed after both variables are stored, so m_Changed records only what the test
        // itself changes.
        m_Memory.m_VariableChangedCallback = [this](std::shared_ptr<MemoryPosition const> const& v) {
            m_Changed.push_back(v->name);
        };
        m_Command.m_Memory = &m_Memory;
        // Storing the pose may already have asked for conversions or logged lines; both are reset
        // so that tests count from zero.
        m_Kinematic.calls = 0;
        TakeLogLines();
    }

    // Expects `call` to throw E with `what` and to log `logged` as an error.
    template <typename E, typename F> void ExpectFailure(F call, std::string const& what, std::string const& logged)
    {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (E const& e) {
            EXPECT_EQ(e.what(), what);
        }
        // The whole list is compared, so a second error line fails as much as a missing one.
        // Several checks in a row therefore rely on each leaving the log empty.
        EXPECT_EQ(TakeLogTexts(Logging::ERROR), std::vector<std::string>{logged});
    }

    CountingKinematic m_Kinematic;
    ProgramMemory m_Memory;
    PlainCommand m_Command;
    std::vector<std::string> m_Changed;
};

TEST_F(CommandVariableTest, ReadsNumbersAndPositionElements)
{
    // Variable and element names are matched without regard to case.
    EXPECT_EQ(m_Command.GetVariableNumberValue("COUNT"), 4.0f);
    struct Element {
        char const* name;
        float value;
    };
    Element const elements[] = {
        {"x", 1},   {"Y", 2},   {"z", 3},   {"a", 4},   {"b", 5},   {"C", 6},   {"a1", 11}, {"A1", 11},
        {"a2", 12}, {"a3", 13}, {"a4", 14}, {"a5", 15}, {"a6", 16}, {"e1", 17}, {"e2", 18}, {"E3", 19},
    };
    for (Element const& e : elements) {
        EXPECT_EQ(m_Command.GetVariablePositionElement("pose", e.name), e.value) << e.name;
    }
    MemoryPosition copy;
    EXPECT_TRUE(m_Command.GetVariableFromProgramMemory("Pose", &copy));
    // The copy carries the stored name, not the spelling used in the request.
    EXPECT_EQ(copy.name, "pose");
    EXPECT_EQ(copy.kind, MemoryPosition::KIND_POSITION);
}

TEST_F(CommandVariableTest, ReadFailuresAreLoggedAndThrown)
{
    // Element names are lowered before they are reported, so "A7" appears as "a7" in the log,
    // while the exception text leaves the name out.
    ExpectFailure<std::invalid_argument>([&] { m_Command.GetVariablePositionElement("pose", "A7"); },
                                         "GetFromMemory: wrong element access", "Memory: wrong element access: a7");
    ExpectFailure<std::invalid_argument>([&] { m_Command.GetVariableNumberValue("pose"); },
                                         "GetFromMemory: wrong var type",
                                         "Memory: Variable pose is not a number variable!");
    ExpectFailure<std::invalid_argument>([&] { m_Command.GetVariablePositionElement("count", "x"); },
                                         "GetFromMemory: wrong var type",
                                         "Memory: Variable count is not a position variable!");
    ExpectFailure<std::invalid_argument>([&] { m_Command.GetVariableNumberValue("nope"); },
                                         "Command: Could not find variable \"nope\"!",
                                         "Command: Could not find variable \"nope\"!");
    // A command without a memory throws runtime_error rather than invalid_argument, which
    // separates a setup mistake from a bad name or type in a program.
    PlainCommand detached;
    ExpectFailure<std::runtime_error>([&] { detached.GetVariableNumberValue("count"); },
                                      "Command: memory not initialized", "ERROR in CMD: memory not initialized!");
}

TEST_F(CommandVariableTest, LongMissingNameIsCutTo511Characters)
{
    std::string const name(600, 'n');
    try {
        m_Command.GetVariableNumberValue(name);
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        std::string const text = e.what();
        // The text before the name takes 34 characters, so 477 of the 600 letters remain and the
        // closing quote and exclamation mark are cut off.
        EXPECT_EQ(text.size(), 511u);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // starts-with check.
        EXPECT_EQ(text.rfind("Command: Could not find variable \"nnn", 0), 0u);
    }
}

TEST_F(CommandVariableTest, SetNumberStoresTheValueAndNeverCreates)
{
    m_Command.SetVariableNumberValue("Count", 9.5f);
    EXPECT_EQ(m_Memory.GetVariable("count").value, 9.5);
    // One write gives one notification, under the stored name even though the command wrote to
    // "Count".
    EXPECT_EQ(m_Changed, std::vector<std::string>{"count"});

    ExpectFailure<std::invalid_argument>([&] { m_Command.SetVariableNumberValue("fresh", 1.0f); },
                                         "Command: Could not find variable \"fresh\"!",
                                         "Command: Could not find variable \"fresh\"!");
    // A mistyped name in a program must not leave a new variable behind after the error.
    EXPECT_FALSE(m_Memory.HasVariable("fresh"));
    ExpectFailure<std::invalid_argument>([&] { m_Command.SetVariableNumberValue("pose", 1.0f); },
                                         "GetFromMemory: wrong var type",
                                         "Memory SetVarNumberValue: Variable pose is not a number variable!");
}

// A position holds a Cartesian half and a joint half. Writing one element touches one number and
// leaves the other half alone, so the two need not describe the same pose afterwards.
TEST_F(CommandVariableTest, SetElementChangesOnlyThatElement)
{
    // Taken by value before the writes, as the reference for all elements that must stay the same.
    MemoryPosition const before = m_Memory.GetVariable("pose");
    m_Command.SetVariablePositionElement("pose", "X", 100.0f);
    m_Command.SetVariablePositionElement("pose", "a2", -5.0f);
    MemoryPosition const after = m_Memory.GetVariable("pose");

    EXPECT_EQ(m_Kinematic.calls, 0) << "neither half may be recomputed";
    EXPECT_EQ(after.state.tcp(0, 3), 100.0f);
    EXPECT_EQ(after.state.jointSetPoints[1], -5.0f);
    DataTypes::Matrix44 expectedPose = before.state.tcp;
    expectedPose(0, 3) = 100.0f;
    // Zero tolerance, because untouched elements must be identical and not merely close, as they
    // would be after a conversion there and back.
    EXPECT_TRUE(after.state.tcp.Equals(expectedPose, 0.0f));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(after.state.jointSetPoints[i], i == 1 ? -5.0f : before.state.jointSetPoints[i]) << i;
    }
    EXPECT_EQ(after.state.A, before.state.A);

    ExpectFailure<std::invalid_argument>([&] { m_Command.SetVariablePositionElement("pose", "Q", 1.0f); },
                                         "GetFromMemory: wrong element access",
                                         "Memory SetElement: wrong element access: q");
    ExpectFailure<std::invalid_argument>([&] { m_Command.SetVariablePositionElement("count", "x", 1.0f); },
                                         "GetFromMemory: wrong var type",
                                         "Memory SetElement: Variable count is not a position variable!");
}

} // namespace
} // namespace Corvane::Programs

} // namespace
