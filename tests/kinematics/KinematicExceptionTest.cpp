/*
 * Checks how kinematic states become text and how kinematic exceptions report their code, message
 * and arguments. Two tables drive most of it: each row becomes its own test, one set calling the
 * translation functions directly, the other throwing an exception and reading it back through the
 * common base. The expected wording is repeated in both tables, so changing a message generally
 * means editing both. A last plain test reads the public members of a few exceptions, which the
 * tables don't cover.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "kinematics/KinematicException.h"
#include "kinematics/KinematicState.h"

using namespace Corvane::Kinematic;

namespace {

struct StateCase {
    int state;
    char const* text;
    char const* tag;
};

class KinematicStateTexts : public ::testing::TestWithParam<StateCase> {};

namespace {

TEST_P(KinematicStateTexts, TextAndTag)
{
    StateCase const& c = GetParam();
    // The comparison is by content only while the function returns a string class; with two plain
    // char pointers EXPECT_EQ would compare addresses.
    EXPECT_EQ(TranslateKinError(c.state), c.text);
    EXPECT_EQ(TranslateKinErrorLog(c.state), c.tag);
    // The same number goes in again as the enum type, so callers holding an int and callers
    // holding a KinematicState must get identical results.
    EXPECT_EQ(TranslateKinError(static_cast<KinematicState>(c.state)), c.text);
    EXPECT_EQ(TranslateKinErrorLog(static_cast<KinematicState>(c.state)), c.tag);
}

// The rows for 28, 7 and -3 pin the numeric form, where the code itself is put into the text: -3
// gives "Error -3" and the tag "ERROR--3", with both hyphen and minus sign. Tags are not unique,
// since 13 and 14 share "ERROR-JointLimit", and 0 and 99 have no "ERROR-" prefix.
INSTANTIATE_TEST_SUITE_P(
    AllStates, KinematicStateTexts,
    ::testing::Values(StateCase{0, "No error", "KinOK"},
                      StateCase{12, "Ball joints limited in linkage", "ERROR-LinkageLimited"},
                      StateCase{13, "Joint limit min reached", "ERROR-JointLimit"},
                      StateCase{14, "Joint limit max reached", "ERROR-JointLimit"},
                      StateCase{21, "Center singularity", "ERROR-KinCenter"},
                      StateCase{22, "Out of reach", "ERROR-KinReach"},
                      StateCase{23, "Wrist singularity", "ERROR-KinWrist"},
                      StateCase{28, "Error 28", "ERROR-28"},
                      StateCase{30, "Virtual box violated in X+", "ERROR-VBoxX+"},
                      StateCase{31, "Virtual box violated in X-", "ERROR-VBoxX-"},
                      StateCase{32, "Virtual box violated in Y+", "ERROR-VBoxY+"},
                      StateCase{33, "Virtual box violated in Y-", "ERROR-VBoxY-"},
                      StateCase{34, "Virtual box violated in Z+", "ERROR-VBoxZ+"},
                      StateCase{35, "Virtual box violated in Z-", "ERROR-VBoxZ-"},
                      StateCase{50, "NAN value in joint position", "ERROR-JointNAN"},
                      StateCase{61, "Variable not found", "ERROR-VariableNotFound"},
                      StateCase{98, "Brake active", "ERROR-BrakeActive"},
                      StateCase{99, "Motion not allowed", "MotionNotAllowed"},
                      StateCase{7, "Error 7", "ERROR-7"},
                      StateCase{-3, "Error -3", "ERROR--3"}),
    [](auto const& info) {
        // GoogleTest accepts only letters, digits and underscores here and needs unique names, so
        // the sign becomes a word: -3 yields "StateMinus3" and 7 yields "State7".
        return (info.param.state < 0 ? "StateMinus" : "State") + std::to_string(std::abs(info.param.state));
    });

struct ExceptionCase {
    // Becomes the test name suffix, so it must be unique in the table and free of spaces and
    // punctuation.
    char const* name;
    // Wrapping the throw in a callable lets one table hold exceptions of different types and
    // delays the throw until the test body runs.
    std::function<void()> raise;
    int code;
    char const* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ExceptionCase; it makes failures show the case name instead of raw bytes.
void PrintTo(ExceptionCase const& c, std::ostream* os) { *os << c.name; }

class KinematicExceptions : public ::testing::TestWithParam<ExceptionCase> {};

// Every exception is caught through the base, as the control cycle does.
TEST_P(KinematicExceptions, CodeAndTextThroughBase)
{
    ExceptionCase const& c = GetParam();
    try {
        c.raise();
        // Reached only if raise returns normally. An exception outside the KinematicException
        // family would miss the handler below and be reported by GoogleTest as a failure.
        FAIL() << "nothing thrown";
    } catch (KinematicException const& e) {
        EXPECT_EQ(e.GetErrorCode(), c.code);
        EXPECT_STREQ(e.what(), c.text);
        // Reading through std::exception proves that what() is a real override; a function that
        // merely hid it would pass the previous check and fail here.
        std::exception const& plain = e;
        EXPECT_STREQ(plain.what(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllClasses, KinematicExceptions,
    ::testing::Values(
        ExceptionCase{"BaseReportsMinusOne", [] { throw KinematicException(KIN_OUT_OF_REACH); }, -1, "Out of reach"},
        ExceptionCase{"LinkageLimited", [] { throw LinkageLimitedException('a', 1); }, 12,
                      "Ball joints limited in linkage in a2"},
        ExceptionCase{"JointMinExternal", [] { throw JointMinException('e', 0, -10.5F, -10.0F); }, 13,
                      "Joint limit min reached in e1 (-10.500000 < -10.000000)"},
        ExceptionCase{"JointMax", [] { throw JointMaxException('a', 5, 181.25F, 180.0F); }, 14,
                      "Joint limit max reached in a6 (181.250000 > 180.000000)"},
        ExceptionCase{"OutOfReachJoint", [] { throw OutOfReachException('a', 2); }, 22, "Out of reach in a3"},
        ExceptionCase{"OutOfReachPlain", [] { throw OutOfReachException(); }, 22, "Out of reach"},
        ExceptionCase{"JointNANJoint", [] { throw JointNANException('e', 2); }, 50,
                      "NAN value in joint position in e3"},
        ExceptionCase{"JointNANPlain", [] { throw JointNANException(); }, 50, "NAN value in joint position"},
        ExceptionCase{"VariableNotFound", [] { throw VariableNotFoundException("p1"); }, 61,
                      "Variable 'p1' not found"},
        ExceptionCase{"CenterSingularity", [] { throw CenterSingularityException(); }, 21, "Center singularity"},
        ExceptionCase{"WristSingularity", [] { throw WristSingularityException(); }, 23, "Wrist singularity"},
        ExceptionCase{"Trilateration", [] { throw TrilaterationException(); }, 28, "Error 28"},
        ExceptionCase{"VBoxXPos", [] { throw VirtualBoxExceptionXPos(); }, 30, "Virtual box violated in X+"},
        ExceptionCase{"VBoxXNeg", [] { throw VirtualBoxExceptionXNeg(); }, 31, "Virtual box violated in X-"},
        ExceptionCase{"VBoxYPos", [] { throw VirtualBoxExceptionYPos(); }, 32, "Virtual box violated in Y+"},
        ExceptionCase{"VBoxYNeg", [] { throw VirtualBoxExceptionYNeg(); }, 33, "Virtual box violated in Y-"},
        ExceptionCase{"VBoxZPos", [] { throw VirtualBoxExceptionZPos(); }, 34, "Virtual box violated in Z+"},
        ExceptionCase{"VBoxZNeg", [] { throw VirtualBoxExceptionZNeg(); }, 35, "Virtual box violated in Z-"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(KinematicExceptionMembers, CarryTheirArguments)
{
    JointMinException const min('e', 0, -10.5F, -10.0F);
    EXPECT_EQ(min.axisKind, 'e');
    EXPECT_EQ(min.joint, 0);
    EXPECT_FLOAT_EQ(min.requested, -10.5F);
    EXPECT_FLOAT_EQ(min.limit, -10.0F);

    OutOfReachException const plain;
    // Without arguments the joint is -1, but the axis kind is still 'a', so only the joint tells
    // that no axis was given.
    EXPECT_EQ(plain.joint, -1);
    EXPECT_EQ(plain.axisKind, 'a');

    VariableNotFoundException const missing("#pos");
    // The member holds the bare name; the quotes seen in the message are not part of it.
    EXPECT_EQ(missing.variableName, "#pos");

    // The virtual-box family can be caught as one.
    EXPECT_THROW(throw VirtualBoxExceptionZNeg(), VirtualBoxException);
}

} // namespace

} // namespace
