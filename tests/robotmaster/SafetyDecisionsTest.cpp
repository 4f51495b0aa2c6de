/*
 * Checks the decisions behind the robot's safety reactions, each class on its own with plain
 * arrays and strings in place of hardware. OperationModeSelector turns two inputs into a motion
 * limit, ErrorTextJudge sorts error texts and decides when one counts as an error, and EStopInput
 * watches one input for edges and marks the error text. Apart from the table-driven checks of
 * static functions, the objects remember the previous cycle, so the order of the calls in a test
 * is part of what it checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robotmaster/EStopInput.h"
#include "robotmaster/ErrorTextJudge.h"
#include "robotmaster/OperationModeSelector.h"
#include "support/LogCapture.h"

using namespace Corvane;
using ::testing::ElementsAre;
using Channel = OperationModeSelector::Channel;
using Verdict = ErrorTextJudge::Verdict;

namespace {

TEST(OperationModeSelectorTest, ModeFromTheSafetyInputs)
{
    struct Case {
        Channel autoInput;
        Channel enableInput;
        OpMode mode;
    };
    // A high auto input lifts the limit whatever the enable input says. Otherwise a high enable
    // input gives limited velocity, as does having neither channel; the remaining pairs forbid
    // motion. Absent and Low therefore differ: Absent with Absent is limited, Low with Absent is
    // no motion.
    Case const cases[] = {
        {Channel::High, Channel::High, OpMode::NoLimit},
        {Channel::High, Channel::Absent, OpMode::NoLimit},
        {Channel::Low, Channel::High, OpMode::VelocityLimited},
        {Channel::Absent, Channel::High, OpMode::VelocityLimited},
        {Channel::Absent, Channel::Absent, OpMode::VelocityLimited},
        {Channel::Low, Channel::Absent, OpMode::NoMotion},
        {Channel::Low, Channel::Low, OpMode::NoMotion},
        {Channel::Absent, Channel::Low, OpMode::NoMotion},
        // A channel above 63 is not read, but is not absent either.
        {Channel::Unusable, Channel::Absent, OpMode::NoMotion},
        {Channel::Unusable, Channel::High, OpMode::VelocityLimited},
    };
    for (Case const& c : cases) {
        // The two channel values are printed because the loop sets no trace naming the failing
        // row.
        EXPECT_EQ(OperationModeSelector::Decide(c.autoInput, c.enableInput), c.mode)
            << static_cast<int>(c.autoInput) << " " << static_cast<int>(c.enableInput);
    }
    // Channels 0 to 63 can be read. -1 stands for no channel, while 64 is one past the end and
    // must be reported without reading the array.
    bool inputs[64] = {};
    inputs[3] = true;
    EXPECT_EQ(OperationModeSelector::ChannelState(-1, inputs), Channel::Absent);
    EXPECT_EQ(OperationModeSelector::ChannelState(64, inputs), Channel::Unusable);
    EXPECT_EQ(OperationModeSelector::ChannelState(3, inputs), Channel::High);
    EXPECT_EQ(OperationModeSelector::ChannelState(4, inputs), Channel::Low);
}

TEST(OperationModeSelectorTest, ChangesSetLimitsAndResetWhileReferencing)
{
    std::vector<std::string> actions;
    // Captured by reference, so the test can switch referencing on between two updates.
    bool referencing = false;
    // In order: lift the limit, set a limit, ask whether referencing runs, reset. The first,
    // second and last write to one list, which keeps their relative order.
    OperationModeSelector::Actions handlers{
        [&] { actions.push_back("no limit"); },
        [&](float limit) { actions.push_back("limit " + std::to_string(static_cast<int>(limit))); },
        [&] { return referencing; },
        [&] { actions.push_back("reset"); },
    };
    // Input 1 is the auto channel and input 2 the enable channel; 120 is the velocity limit handed
    // to the second handler.
    OperationModeSelector selector({true, 120.0F, 1, 2}, handlers);
    Corvane::Test::LogCapture info(Logging::INFO);

    bool inputs[64] = {};
    // Starting in NoMotion: staying there changes nothing.
    EXPECT_EQ(selector.Update(inputs), OpMode::NoMotion);
    inputs[2] = true;
    EXPECT_EQ(selector.Update(inputs), OpMode::VelocityLimited);
    EXPECT_EQ(selector.Update(inputs), OpMode::VelocityLimited);
    inputs[1] = true;
    referencing = true;
    EXPECT_EQ(selector.Update(inputs), OpMode::NoLimit);
    // Both inputs low leads to no motion. That change calls no limit handler, so the reset is the
    // only action it adds.
    inputs[1] = inputs[2] = false;
    EXPECT_EQ(selector.Update(inputs), OpMode::NoMotion);
    // The first entry comes from the limited mode, the next two from lifting the limit while
    // referencing, the last from the change to no motion. The repeated update in between adds
    // none.
    EXPECT_THAT(actions, ElementsAre("limit 120", "no limit", "reset", "reset"));
    EXPECT_THAT(info.Lines(),
                ElementsAre("Operation mode changed to velocity limited (120.0 mm/s)",
                            "Operation mode changed to not limited",
                            "Resetting since operation mode changed while referencing is in progress",
                            "Operation mode changed to no motion",
                            "Resetting since operation mode changed while referencing is in progress"));

    // Operation modes not in force: no limit, nothing done.
    OperationModeSelector off({false, 120.0F, 1, 2}, handlers);
    // Both inputs are still low, which gave no motion above; here the inactive setting decides.
    EXPECT_EQ(off.Update(inputs), OpMode::NoLimit);
    EXPECT_EQ(actions.size(), 4U);
}

TEST(ErrorTextJudgeTest, TextClasses)
{
    struct Case {
        char const* text;
        bool benign;
        bool benignReferencing;
        bool motion;
        bool brakeRelease;
    };
    // The four answers are separate. Homing lets the brake open but does not allow motion,
    // switched_on is benign yet allows neither, and _MNE_LAG is benign only while referencing.
    // NoError_ESTOP shows that containing NoError is not enough.
    Case const cases[] = {
        {"NoError", true, true, true, true},
        {"operation_enabled", true, true, true, true},
        {"Homing", true, true, false, true},
        {"switched_on", true, true, false, false},
        {"_MNE", true, true, false, false},
        {"n/a", true, true, false, false},
        {"_MNE_LAG", false, true, false, false},
        {"ESTOP", false, false, false, false},
        {"NoError_ESTOP", false, false, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ErrorTextJudge::IsBenign(c.text, false), c.benign);
        EXPECT_EQ(ErrorTextJudge::IsBenign(c.text, true), c.benignReferencing);
        EXPECT_EQ(ErrorTextJudge::AllowsMotion(c.text), c.motion);
        EXPECT_EQ(ErrorTextJudge::AllowsBrakeRelease(c.text), c.brakeRelease);
    }
}

TEST(ErrorTextJudgeTest, LagErrorDuringReferencingIsJudgedWhenReferencingEnds)
{
    ErrorTextJudge judge;
    // Held by the caller and updated by Judge, which compares each new text with it to tell a
    // change from a repeat.
    std::string last = "n/a";
    EXPECT_EQ(judge.Judge("NoError", last, false), Verdict::Accepted);
    EXPECT_EQ(last, "NoError");
    EXPECT_EQ(judge.Judge("NoError", last, false), Verdict::Unchanged);

    // The lag error while referencing is deferred, and judged once
    // referencing is over while it is still the text.
    EXPECT_EQ(judge.Judge("_MNE_LAG", last, true), Verdict::Accepted);
    EXPECT_EQ(judge.Judge("_MNE_LAG", last, true), Verdict::Unchanged);
    // The text is the same as in the call before, yet it is judged again because referencing has
    // ended. The next call answers Unchanged, so the error is reported once.
    EXPECT_EQ(judge.Judge("_MNE_LAG", last, false), Verdict::Error);
    EXPECT_EQ(judge.Judge("_MNE_LAG", last, false), Verdict::Unchanged);

    // Gone before referencing ended: the later check finds a benign text.
    EXPECT_EQ(judge.Judge("_MNE_LAG", last, true), Verdict::Unchanged);
    EXPECT_EQ(judge.Judge("NoError", last, true), Verdict::Accepted);
    // Accepted rather than Unchanged although the text repeats: the end of referencing brings one
    // more judgement, which finds NoError.
    EXPECT_EQ(judge.Judge("NoError", last, false), Verdict::Accepted);
    EXPECT_EQ(judge.Judge("NoError", last, false), Verdict::Unchanged);

    // Any other error is one at once, referencing or not.
    EXPECT_EQ(judge.Judge("_ENC", last, true), Verdict::Error);
}

TEST(EStopInputTest, FallingEdgeAndErrorTextMarks)
{
    bool inputs[64] = {};
    EStopInput estop(5, false);
    Corvane::Test::LogCapture info(Logging::INFO);

    // Low from the start: no reaction until it has been high once.
    EXPECT_EQ(estop.Update(inputs), EStopInput::Edge::None);
    inputs[5] = true;
    // The first high level counts as a release, and only after it can a low level count as a
    // press.
    EXPECT_EQ(estop.Update(inputs), EStopInput::Edge::Released);
    EXPECT_EQ(estop.Update(inputs), EStopInput::Edge::None);
    EXPECT_TRUE(info.Lines().empty());
    inputs[5] = false;
    EXPECT_EQ(estop.Update(inputs), EStopInput::Edge::Pressed);
    EXPECT_THAT(info.Lines(),
                ElementsAre("RobotMaster: ***** ESTOP DETECTED! ***** Resetting outputs and applying brake!"));
    EXPECT_TRUE(estop.IsDetected());

    struct Case {
        char const* text;
        char const* marked;
    };
    // NoError is replaced by the mark, another text gets it appended, and a text already marked
    // stays as it is, so marking twice does no harm.
    for (Case const c : {Case{"NoError", "ESTOP"}, Case{"_MNE", "_MNE_ESTOP"}, Case{"_MNE_ESTOP", "_MNE_ESTOP"},
                         Case{"ESTOP", "ESTOP"}}) {
        std::string text = c.text;
        estop.AddRMErrorCodes(text);
        EXPECT_EQ(text, c.marked);
    }

    // Released, simulated, or not monitored: nothing is marked.
    inputs[5] = true;
    estop.Update(inputs);
    // Low again but without an Update, so estop still answers from the high level it read last.
    inputs[5] = false;
    EStopInput simulated(5, true);
    EStopInput unmonitored(-1, false);
    EStopInput outOfRange(64, false);
    for (EStopInput const* e : {&estop, &simulated, &unmonitored, &outOfRange}) {
        std::string text = "NoError";
        e->AddRMErrorCodes(text);
        EXPECT_EQ(text, "NoError");
        EXPECT_FALSE(e->IsDetected());
    }
}

} // namespace
