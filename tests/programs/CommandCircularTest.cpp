/*
 * Follows the circular motion command from its XML element to the target pose and on through the
 * interpolation. The fixture reads an element into a command and offers a user frame and stored
 * positions to refer to. Tests then ask for the target and inspect the circle kept in the command,
 * or call the interpolation repeatedly with the same state until it returns a successor instead of
 * -1. Refused elements, failed starts, a zero override and the abort condition are covered too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "MotionCommandFixture.h"
#include "foundation/UserFrame.h"
#include "programs/CommandCircular.h"
#include "programs/UserFrameNotFoundException.h"

namespace Corvane::Programs {
namespace {

using DataTypes::Vector3;
using ::testing::ElementsAre;
using Test::TakeLogTexts;

constexpr double PI = 3.14159265358979323846;

// The pose matcher of these tests, within 2e-3.
auto IsCircularPose(Vector3 const& position, Vector3 const& abc) { return Test::IsPoseWithin(position, abc, 2e-3f); }

// A numerical element: helper and end point, orientation, external axes.
std::string Element(Vector3 helper, Vector3 end, std::string const& extra = "")
{
    // The buffer holds 511 characters, and snprintf cuts longer texts, which would lose the
    // closing of the element. The format %g keeps six significant digits and prints NAN as nan.
    // The extra text may add attributes but not repeat one already listed, since XML allows a name
    // once per element.
    char text[512];
    std::snprintf(text, sizeof text,
                  R"(<Circular Nr="7" AbortCondition="false" vel="100" acc="40" smooth="10" useAngle="false" angle="0"
                  Source="numerical" p1x="%g" p1y="%g" p1z="%g" p2x="%g" p2y="%g" p2z="%g" a="0" b="0" c="0"
                  e1="0" e2="0" e3="0" %s/>)",
                  helper.x, helper.y, helper.z, end.x, end.y, end.z, extra.c_str());
    return text;
}

DataTypes::RobotState StateAt(Vector3 const& position)
{
    DataTypes::RobotState state;
    state.tcp.SetTranslation(position);
    return state;
}

class CommandCircularTest : public Test::MotionCommandFixture<CommandCircular> {
protected:
    // The frame is given by its origin, a point on its x axis and a point towards its y axis. Its
    // x axis is therefore base y and its y axis base -x: (1, 0, 0) in the frame is (0, 1, 100) in
    // base.
    void SetUp() override
    {
        // Origin (0, 0, 100), turned by 90 degrees about z.
        DefineUserFrame("lift", DataTypes::UserFrame({0, 0, 100}, {0, 1, 100}, {-1, 0, 100}));
        MotionCommandFixture::SetUp();
    }

    DataTypes::RobotState Target(CommandCircular& command, Vector3 const& start)
    {
        // The class name is needed because this method hides the base's Target, which takes a
        // complete state.
        return MotionCommandFixture::Target(command, StateAt(start));
    }

    void StorePosition(std::string const& name, Vector3 const& position, Vector3 const& abc, float e1)
    {
        DataTypes::RobotState state;
        state.tcp.SetRotationABCDeg(abc.x, abc.y, abc.z);
        state.tcp.SetTranslation(position);
        // Derives A, B and C from the matrix, so that the stored variable holds the same
        // orientation in both forms.
        state.UpdateABC();
        // External axes follow the six robot axes, so e1 belongs in slot 6.
        state.jointSetPoints[6] = e1;
        StoreVariable(name, state);
    }
};

namespace {

TEST_F(CommandCircularTest, ReadsTheElement)
{
    auto const numbers = Read(R"(<Circular Nr="3" AbortCondition="GI1" vel="150" acc="40" smooth="10" UserFrame="Lift"
        useAngle="true" angle="-90" Source="numerical" p1x="1" p1y="2" p1z="3" p2x="4" p2y="5" p2z="6" a="7" b="8"
        c="9" e1="10" e2="11" e3="12"/>)");
    EXPECT_TRUE(numbers->m_Valid);
    EXPECT_EQ(numbers->m_Type, Command::CARTESIAN);
    EXPECT_EQ(numbers->m_Name, "CommandCircular");
    EXPECT_EQ(numbers->m_Velocity, 150.0f);
    EXPECT_EQ(numbers->m_VelPercent, 30.0f);
    EXPECT_EQ(numbers->m_UserFrame, "Lift");
    EXPECT_TRUE(numbers->m_UseAngle);
    EXPECT_EQ(numbers->m_TargetAngle, -90.0);
    EXPECT_FALSE(numbers->m_UseVariables);
    EXPECT_EQ(numbers->m_HelperPoint.y, 2.0f);
    EXPECT_EQ(numbers->m_EndPoint.z, 6.0f);
    EXPECT_THAT(numbers->m_TargetABC, ElementsAre(7, 8, 9));
    EXPECT_THAT(numbers->m_TargetExternal, ElementsAre(10, 11, 12));
    // The numbers are those a command shows before its predecessor and successors are set.
    EXPECT_EQ(numbers->ToString(), "Command Circular - Pre: -42 - Succ: -2 -2 -2");

    // The variable form needs no coordinates, the source is accepted in capitals, and an empty
    // user frame is stored as "#base".
    auto const variables = Read(R"(<Circular Nr="4" AbortCondition="false" vel="100" acc="40" smooth="10" UserFrame=""
        useAngle="false" angle="0" Source="VARIABLE" VariableHelperName="Via" VariableEndName="Goal"/>)");
    EXPECT_TRUE(variables->m_Valid);
    EXPECT_TRUE(variables->m_UseVariables);
    EXPECT_EQ(variables->m_HelperVariable, "Via");
    EXPECT_EQ(variables->m_EndVariable, "Goal");
    EXPECT_EQ(variables->m_UserFrame, "#base");

    // Only these two lines are required; other information lines may stand beside them.
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                ::testing::IsSupersetOf(
                    {"   Nr. 3: Circular 1.0 2.0 3.0, 4.0 5.0 6.0, Ori 7.0 8.0 9.0 Ext 10.0 11.0 12.0, angle -90.0   "
                     "with 150.0 mm/s acc 40.0%, smooth 10.0%, abortcond GI1",
                     "   Nr. 4: Circular var helper=\"Via\", var target=\"Goal\"   with 100.0 mm/s acc 40.0%, smooth "
                     "10.0%, abortcond false"}));
}

TEST_F(CommandCircularTest, RefusesUnusableElements)
{
    struct Case {
        std::string xml;
        char const* error;
    };
    // An element is refused with exactly one error, for the first attribute that fails. The first
    // row also has an unknown source, and the second has none, yet neither is mentioned.
    std::vector<Case> const cases = {
        {R"(<Circular Nr="1" AbortCondition="false" vel="100" acc="40" smooth="10" useAngle="false" Source="x"/>)",
         "Error: Could not read CommandCircular: Could not find attribute 'angle'"},
        {R"(<Circular Nr="1" AbortCondition="false" vel="100" acc="40" smooth="10" useAngle="maybe" angle="0"/>)",
         "Error: Could not read CommandCircular: Could not parse attribute 'useAngle'"},
        {R"(<Circular Nr="1" AbortCondition="false" acc="40" smooth="10" useAngle="false" angle="0"/>)",
         "Error: Could not read CommandCircular: Could not find attribute 'vel'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_FALSE(Read(c.xml)->m_Valid);
        EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre(c.error));
    }

    // Velocity 0 and numbers that are not finite.
    std::string zero = Element({0, 100, 0}, {-100, 0, 0});
    // The count 9 is the length of the text searched for. If the template no longer contained it,
    // replace would throw, so the test could not go on with an unchanged velocity.
    zero.replace(zero.find("vel=\"100\""), 9, "vel=\"0\"");
    EXPECT_FALSE(Read(zero)->m_Valid);
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("Error: Could not read CommandCircular: attribute 'vel' must be greater than 0"));
    EXPECT_FALSE(Read(Element({0, NAN, 0}, {-100, 0, 0}))->m_Valid);
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("Error: Could not read CommandCircular: attribute 'p1y' is not a number"));
}

TEST_F(CommandCircularTest, TargetsOnTheCircle)
{
    struct Case {
        Vector3 start;
        Vector3 helper;
        Vector3 end;
        char const* extra;
        Vector3 target;
        double sweep;
        Vector3 center;
    };
    // The start is not part of the element: the circle runs from the state passed to the target
    // request. In the row by angle the target is where the sweep ends, (0, -100, 0), and not the
    // end point (-100, 0, 0).
    Case const cases[] = {
        {{100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, "", {-100, 0, 0}, PI, {0, 0, 0}},
        {{100, 0, 0}, {0, 100, 0}, {0, -100, 0}, "", {0, -100, 0}, 1.5 * PI, {0, 0, 0}},
        {{0, 0, 0}, {10, 10, 0}, {20, 0, 0}, "", {20, 0, 0}, PI, {10, 0, 0}},
        // By angle: -90 degrees runs away from the helper point.
        {{100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, R"(useAngle="true" angle="-90")", {0, -100, 0}, -0.5 * PI, {0, 0, 0}},
    };
    for (Case const& c : cases) {
        std::string xml = Element(c.helper, c.end);
        // Rows by angle need an element of their own because the template already sets useAngle.
        // Its helper and end point are written out in the text, so the row's own points do not
        // reach it: a new row with other points would have to change the text too.
        if (*c.extra != '\0') {
            xml = R"(<Circular Nr="7" AbortCondition="false" vel="100" acc="40" smooth="10" Source="numerical" )" +
                  std::string(c.extra) + R"( p1x="0" p1y="100" p1z="0" p2x="-100" p2y="0" p2z="0" a="0" b="0"
                  c="0" e1="0" e2="0" e3="0"/>)";
        }
        SCOPED_TRACE(xml);
        auto const command = Read(xml);
        ASSERT_TRUE(command->m_Valid);
        DataTypes::RobotState const target = Target(*command, c.start);
        EXPECT_THAT(target.tcp, IsCircularPose(c.target, Vector3{0, 0, 0}));
        // Asserted, because the next lines dereference the circle.
        ASSERT_NE(command->m_Circle, nullptr);
        EXPECT_NEAR(command->m_Circle->GetAngle(), c.sweep, 1e-4);
        EXPECT_NEAR((command->m_Circle->GetCenter() - c.center).Length(), 0.0f, 1e-3f);
    }
}

TEST_F(CommandCircularTest, UncomputableCirclesThrowAndKeepTheLastCircle)
{
    // Computes a good circle first, to be planted in the commands that fail below.
    auto const command = Read(Element({0, 100, 0}, {-100, 0, 0}));
    Target(*command, {100, 0, 0});
    auto const circle = command->m_Circle;

    struct Case {
        std::string xml;
        Vector3 start;
        char const* message;
    };
    // In order: the helper on the line from start to end, an end equal to the start, and a sweep
    // too small to count.
    std::vector<Case> const cases = {
        {Element({50, 0, 0}, {-100, 0, 0}), {100, 0, 0}, "CommandCircular: Invalid definition of circle, points are in line"},
        {Element({0, 100, 0}, {100, 0, 0}), {100, 0, 0}, "CommandCircular: Invalid definition of circle, points are in line"},
        {R"(<Circular Nr="1" AbortCondition="false" vel="100" acc="40" smooth="10" useAngle="true" angle="0.05"
            Source="numerical" p1x="0" p1y="100" p1z="0" p2x="-100" p2y="0" p2z="0" a="0" b="0" c="0" e1="0"
            e2="0" e3="0"/>)",
         {100, 0, 0}, "CommandCircular: Invalid definition of circle, target angle is 0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        auto const bad = Read(c.xml);
        bad->m_Circle = circle;
        try {
            Target(*bad, c.start);
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The pointer must still be the planted one: a failing computation may neither clear nor
        // replace the circle.
        EXPECT_EQ(bad->m_Circle, circle);
    }
}

TEST_F(CommandCircularTest, UserFrameConvertsPointsAndOrientation)
{
    // Only the element's points are converted; the start is already in base coordinates. Seen from
    // the centre (0, 0, 100) the start lies at 0 degrees, the helper at 90 and the end at 270,
    // which gives the sweep of 1.5 * PI. The orientation 0 in the frame becomes 90 degrees about
    // z. The frame is found whatever the letter case of its name.
    auto const command = Read(Element({100, 0, 0}, {-100, 0, 0}, R"(UserFrame="LIFT")"));
    // In base coordinates the helper is (0, 100, 100) and the end (0, -100, 100).
    DataTypes::RobotState const target = Target(*command, {100, 0, 100});
    EXPECT_THAT(target.tcp, IsCircularPose(Vector3{0, -100, 100}, Vector3{90, 0, 0}));
    EXPECT_NEAR(target.A, 90.0f, 1e-3f);
    EXPECT_NEAR(command->m_Circle->GetAngle(), 1.5 * PI, 1e-4);

    auto const unknown = Read(Element({100, 0, 0}, {-100, 0, 0}, R"(UserFrame="shelf")"));
    // The frame is looked up when the target is computed; reading the element does not throw.
    EXPECT_THROW(Target(*unknown, {100, 0, 100}), UserFrameNotFoundException);
}

TEST_F(CommandCircularTest, VariableTargets)
{
    // The variables need not exist when the element is read. They are resolved when the target is
    // requested, so storing them after the failed attempt is enough for the same command to
    // succeed.
    auto const command = Read(R"(<Circular Nr="4" AbortCondition="false" vel="100" acc="40" smooth="10"
        useAngle="false" angle="0" Source="variable" VariableHelperName="Via" VariableEndName="Goal"/>)");
    try {
        Target(*command, {100, 0, 0});
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "CommandCircular: Variable is not defined");
    }

    // The names are stored in lower case, although the element writes them with capitals. The turn
    // of 10 and the external value 99 belong to the helper and must not show up in the target,
    // which takes orientation and external axis from the end variable.
    StorePosition("via", {0, 100, 0}, {10, 0, 0}, 99.0f);
    StorePosition("goal", {-100, 0, 0}, {45, 0, 0}, 7.0f);
    command->m_NrExternalJoints = 1;
    DataTypes::RobotState const target = Target(*command, {100, 0, 0});
    EXPECT_THAT(target.tcp, IsCircularPose(Vector3{-100, 0, 0}, Vector3{45, 0, 0}));
    EXPECT_NEAR(target.A, 45.0f, 1e-3f);
    EXPECT_EQ(target.jointSetPoints[6], 7.0f);
}

TEST_F(CommandCircularTest, InterpolateRunsTheHalfCircle)
{
    auto const command = Read(Element({0, 100, 0}, {-100, 0, 0}));
    command->m_Successor[0] = 8;
    DataTypes::RobotState state = StateAt({100, 0, 0});
    int result = -1;
    int cycles = 0;
    // The state is input and output of each cycle, and -1 means that the motion goes on. The limit
    // of 5000 cycles keeps a motion that never finishes from hanging the test.
    while (result == -1 && cycles < 5000) {
        result = command->Interpolate(4, 100.0f, &state);
        ++cycles;
        if (cycles == 1) {
            // A step of 0.002 rad is 0.2 mm of arc on the radius of 100 mm.
            EXPECT_NEAR(command->m_AngleStep, 0.002, 1e-9);
        }
    }
    EXPECT_EQ(result, 8);
    // PI / 0.002 is 1570.8, so cycle 1571 takes the shortened last step and lands on the end.
    EXPECT_EQ(cycles, 1571);
    EXPECT_THAT(state.tcp, IsCircularPose(Vector3{-100, 0, 0}, Vector3{0, 0, 0}));
    // The flag is set again at the end, so the command can start afresh when the program comes
    // back to it.
    EXPECT_TRUE(command->m_FirstCycle);
}

TEST_F(CommandCircularTest, InterpolateStretchesTheArcForTheTurn)
{
    // The arc alone needs 157 cycles; the turn of 120 degrees at 90
    // degrees/s needs 333.3, so the arc is slowed down to it.
    std::string xml = Element({0, 100, 0}, {-100, 0, 0});
    // The numbers 9, 5 and 6 are the lengths of the texts replaced.
    xml.replace(xml.find("vel=\"100\""), 9, "vel=\"1000\"");
    xml.replace(xml.find("a=\"0\""), 5, "a=\"120\"");
    xml.replace(xml.find("e1=\"0\""), 6, "e1=\"10\"");
    auto const fast = Read(xml);
    ASSERT_TRUE(fast->m_Valid);
    fast->InitJointMaxVelocities(std::array<double, 9>{45, 45, 45, 45, 45, 45, 100, 100, 100}.data());

    DataTypes::RobotState state = StateAt({100, 0, 0});
    DataTypes::Matrix44 previous = state.tcp;
    int result = -1;
    int cycles = 0;
    float largestTurn = 0.0f;
    while (result == -1 && cycles < 5000) {
        result = fast->Interpolate(4, 100.0f, &state);
        ++cycles;
        DataTypes::Vector3 axis;
        float turn = 0.0f;
        DataTypes::Matrix44 a = previous;
        DataTypes::Matrix44 b = state.tcp;
        // Without the translations, the inverse of the last pose times the new one is the rotation
        // made in this cycle alone.
        a.SetTranslation(0.0f, 0.0f, 0.0f);
        b.SetTranslation(0.0f, 0.0f, 0.0f);
        (a.Inverse() * b).GetAxisAngle(&axis, &turn);
        largestTurn = std::max(largestTurn, turn);
        previous = state.tcp;
        // A NaN in the joint values would be carried on from cycle to cycle, so the test stops at
        // once.
        for (float value : state.jointSetPoints) {
            ASSERT_TRUE(std::isfinite(value));
        }
    }
    // No successor was set, so the command returns the initial value of the first one.
    EXPECT_EQ(result, -2);
    // The turn takes 120 / 0.36 = 333.3 cycles, rounded up to whole ones.
    EXPECT_EQ(cycles, 334);
    // 90 degrees/s over a cycle of 4 ms are 0.36 degrees. The arc has to spread the turn evenly,
    // or single cycles would exceed this even with the right total.
    EXPECT_LE(largestTurn, 0.36f + 1e-3f);
    EXPECT_THAT(state.tcp, IsCircularPose(Vector3{-100, 0, 0}, Vector3{120, 0, 0}));
    EXPECT_EQ(state.jointSetPoints[6], 10.0f);
}

TEST_F(CommandCircularTest, InterpolateWithoutOverrideStandsStill)
{
    auto const command = Read(Element({0, 100, 0}, {-100, 0, 0}));
    DataTypes::RobotState state = StateAt({100, 0, 0});
    for (int i = 0; i < 3; ++i) {
        // Override 0 gives no progress, yet the motion counts as running: -1 keeps the program
        // from moving on to a successor.
        EXPECT_EQ(command->Interpolate(4, 0.0f, &state), -1);
    }
    EXPECT_THAT(state.tcp, IsCircularPose(Vector3{100, 0, 0}, Vector3{0, 0, 0}));
}

TEST_F(CommandCircularTest, FailedStartIsRetried)
{
    auto const command = Read(R"(<Circular Nr="4" AbortCondition="false" vel="100" acc="40" smooth="10"
        useAngle="false" angle="0" Source="variable" VariableHelperName="Via" VariableEndName="Goal"/>)");
    DataTypes::RobotState state = StateAt({100, 0, 0});
    EXPECT_THROW(command->Interpolate(4, 100.0f, &state), std::runtime_error);
    // A start that throws must leave the flag set. Otherwise the next call would skip the start
    // and interpolate without a circle.
    EXPECT_TRUE(command->m_FirstCycle);

    StorePosition("via", {0, 100, 0}, {0, 0, 0}, 0.0f);
    StorePosition("goal", {-100, 0, 0}, {0, 0, 0}, 0.0f);
    EXPECT_EQ(command->Interpolate(4, 100.0f, &state), -1);
    EXPECT_FALSE(command->m_FirstCycle);
    // One step after the retried start: y is 100 * sin(0.002), about 0.2 mm.
    EXPECT_NEAR(state.tcp(1, 3), 100.0f * std::sin(0.002f), 1e-3f);
}

TEST_F(CommandCircularTest, AbortCondition)
{
    auto const command = Read(Element({0, 100, 0}, {-100, 0, 0}));
    command->m_Successor[0] = 5;
    DataTypes::RobotState state;
    // The element's condition is "false", so the motion goes on.
    EXPECT_EQ(command->InterpolateLogic(4, 100.0f, &state), -1);
    command->m_AbortCondition = "true";
    // Once the condition holds, the first successor is returned at once, long before the end of
    // the arc.
    EXPECT_EQ(command->InterpolateLogic(4, 100.0f, &state), 5);
}

} // namespace
} // namespace Corvane::Programs

} // namespace
