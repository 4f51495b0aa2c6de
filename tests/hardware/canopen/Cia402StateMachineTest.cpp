/*
 * Checks how a change from one drive state to another is planned as a list of control words, with
 * no bus or drive involved. WordsOf asks PlanWalk for a walk and flattens its steps into words and
 * pauses, which the tests compare with literal lists. The other tests look at single transitions
 * through Find, at the walk outcomes that send nothing, at the mapping between states and texts,
 * and at the rule for switching off. The functions tested are static and get their state and drive
 * traits as arguments, so the tests share nothing and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/canopen/Cia402StateMachine.h"

using namespace Corvane::Hardware;
using S = ControlWordStatus;
using Traits = Cia402StateMachine::DriveTraits;

namespace {

// The control words a walk sends, in order, and the pauses between them.
struct Cia402Sent {
    // Raw control word values. Words from different steps follow each other without a mark between
    // them.
    std::vector<std::uint16_t> words;
    // Runs parallel to words: entry i is the wait in milliseconds after word i.
    std::vector<int> pausesMs;
    // Set when a step of the walk has no transition. Words of earlier steps stay in the list, so a
    // caller has to check this flag as well as the words.
    bool refused = false;
};

// Flattens a planned walk. The default traits have both flags false, which is what the {} entries
// in the tables below mean too.
Cia402Sent WordsOf(S current, S target, Traits traits = {})
{
    Cia402Sent sent;
    auto const walk = Cia402StateMachine::PlanWalk(current, target, traits);
    for (int i = 0; i < walk.stepCount; ++i) {
        auto const* transition = walk.steps[static_cast<std::size_t>(i)].transition;
        // A refused step is still counted in stepCount but has a null transition, so this check
        // must come before the word loop reads through the pointer.
        if (transition == nullptr) {
            sent.refused = true;
            break;
        }
        // One transition may hold several words, so the number of words can be larger than the
        // number of steps.
        for (int w = 0; w < transition->wordCount; ++w) {
            auto const& word = transition->words[static_cast<std::size_t>(w)];
            sent.words.push_back(word.value);
            sent.pausesMs.push_back(static_cast<int>(word.pauseAfter.count()));
        }
    }
    return sent;
}

// Compares complete word lists, so a missing, extra or swapped word fails. Fault to operation
// enabled, for example, must give the reset pair 0x00, 0x80 and then the climb 0x06, 0x07, 0x0F.
TEST(Cia402StateMachineTest, WalksSendTheControlWordsOfTheStandardInOrder)
{
    struct Case {
        S from;
        S to;
        Traits traits;
        std::vector<std::uint16_t> words;
    };
    // The traits change only how operation enabled is left for switched on in this table: with the
    // second flag alone the word is 0x00, while with neither flag or with both it is 0x07.
    Traits const ipo{false, true};
    Traits const legacyIpo{true, true};
    // Quick stop to switched on has no direct way down: the walk first returns to operation
    // enabled with 0x0B, 0x0F and then steps down with 0x07.
    std::vector<Case> const cases{
        {S::Fault, S::OperationEnabled, {}, {0x00, 0x80, 0x06, 0x07, 0x0F}},
        {S::SwitchOnDisabled, S::OperationEnabled, {}, {0x06, 0x07, 0x0F}},
        {S::QuickStopActive, S::OperationEnabled, {}, {0x0B, 0x0F}},
        {S::QuickStopActive, S::SwitchedOn, {}, {0x0B, 0x0F, 0x07}},
        {S::OperationEnabled, S::QuickStopActive, {}, {0x02}},
        {S::OperationEnabled, S::SwitchOnDisabled, {}, {0x00}},
        {S::OperationEnabled, S::ReadyToSwitchOn, {}, {0x06}},
        {S::OperationEnabled, S::SwitchedOn, {}, {0x07}},
        {S::OperationEnabled, S::SwitchedOn, ipo, {0x00}},
        {S::OperationEnabled, S::SwitchedOn, legacyIpo, {0x07}},
        {S::Fault, S::SwitchOnDisabled, {}, {0x00, 0x80}},
        {S::Fault, S::ReadyToSwitchOn, {}, {0x00, 0x80, 0x06}},
        {S::ReadyToSwitchOn, S::SwitchOnDisabled, {}, {0x00}},
    };
    for (auto const& c : cases) {
        Cia402Sent const sent = WordsOf(c.from, c.to, c.traits);
        EXPECT_FALSE(sent.refused) << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to);
        EXPECT_EQ(sent.words, c.words) << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to);
    }
}

TEST(Cia402StateMachineTest, FaultResetAndQuickStopResetCarryTheirPausesAndNotes)
{
    Cia402Sent const reset = WordsOf(S::Fault, S::SwitchOnDisabled);
    // One pause for each of the words 0x00 and 0x80.
    EXPECT_EQ(reset.pausesMs, (std::vector<int>{50, 50}));
    Cia402Sent const quick = WordsOf(S::QuickStopActive, S::OperationEnabled);
    // The 100 ms belong to 0x0B; nothing is waited after 0x0F, the last word.
    EXPECT_EQ(quick.pausesMs, (std::vector<int>{100, 0}));

    EXPECT_EQ(Cia402StateMachine::Find(S::Fault, S::SwitchOnDisabled, {})->note, Cia402StateMachine::StepNote::FaultReset);
    EXPECT_EQ(Cia402StateMachine::Find(S::QuickStopActive, S::OperationEnabled, {})->note,
              Cia402StateMachine::StepNote::QuickStopReset);
    // The numbers are a C string, so the text is compared and not the pointer.
    EXPECT_STREQ(Cia402StateMachine::Find(S::SwitchedOn, S::OperationEnabled, {})->standardNumbers, "4");
}

TEST(Cia402StateMachineTest, SameStateSendsNothingAndQuickStopOnlyFromOperationEnabled)
{
    // The values 0 to 5 are the six states; each must be recognised as its own target, fault and
    // quick stop included.
    for (int state = 0; state <= 5; ++state) {
        auto const s = static_cast<S>(state);
        EXPECT_EQ(Cia402StateMachine::PlanWalk(s, s, {}).outcome, Cia402StateMachine::WalkOutcome::AlreadyThere);
    }
    for (S const from : {S::Fault, S::SwitchOnDisabled, S::ReadyToSwitchOn, S::SwitchedOn}) {
        auto const walk = Cia402StateMachine::PlanWalk(from, S::QuickStopActive, {});
        EXPECT_EQ(walk.outcome, Cia402StateMachine::WalkOutcome::InvalidQuickStop);
        // The outcome alone is not enough: a planned step would still be sent by a caller that
        // just loops over the steps.
        EXPECT_EQ(walk.stepCount, 0);
    }
}

TEST(Cia402StateMachineTest, RefusedStepEndsTheWalk)
{
    // Ready to switch on cannot be told to fault: the walk tries the one
    // step and stops.
    auto const walk = Cia402StateMachine::PlanWalk(S::ReadyToSwitchOn, S::Fault, {});
    // The refused step counts as one. The assertion stops the test here if there is none, as the
    // next line reads steps[0].
    ASSERT_EQ(walk.stepCount, 1);
    EXPECT_EQ(walk.steps[0].transition, nullptr);
    // Nor can switched on: no word is sent.
    Cia402Sent const sent = WordsOf(S::SwitchedOn, S::Fault);
    EXPECT_TRUE(sent.refused);
    EXPECT_TRUE(sent.words.empty());
}

TEST(Cia402StateMachineTest, StateTextsMapBothWaysAndUnknownTextsAreFault)
{
    // A round trip through the text must give the number back, which also proves that the six
    // texts differ from each other.
    for (int state = 0; state <= 5; ++state) {
        std::string const text = Cia402StateMachine::ControlWordStatusToString(state);
        EXPECT_EQ(static_cast<int>(Cia402StateMachine::ControlWordStringToStatus(text)), state) << text;
    }
    EXPECT_EQ(Cia402StateMachine::ControlWordStatusToString(6), "unknown");
    EXPECT_EQ(Cia402StateMachine::ControlWordStatusToString(-1), "unknown");
    // Texts that name no state of the enumeration fall back to fault, so a drive in an unclear
    // state is not taken for a ready one.
    for (char const* text : {"na", "not_ready_to_switch_on", "start_up", "fault_reaction_active", ""}) {
        EXPECT_EQ(Cia402StateMachine::ControlWordStringToStatus(text), S::Fault) << text;
    }
}

// Switching off takes the torque from every drive (an enabled one is never
// left enabled) and never raises a drive.
TEST(Cia402StateMachineTest, SwitchingOffTakesEveryEnabledDriveDownAndRaisesNone)
{
    // The four combinations of the two flags, so the target cannot depend on the traits.
    for (Traits const traits : {Traits{true, false}, Traits{false, false}, Traits{false, true}, Traits{true, true}}) {
        EXPECT_EQ(Cia402StateMachine::DisableTarget(traits), S::SwitchedOn);
        for (int state = 0; state <= 5; ++state) {
            auto const s = static_cast<S>(state);
            bool const moves = Cia402StateMachine::DisableMoves(s, Cia402StateMachine::DisableTarget(traits));
            // Only operation enabled moves. Switch-on disabled, for example, must stay put,
            // because going to switched on would raise it.
            EXPECT_EQ(moves, s == S::OperationEnabled) << state;
        }
    }
}

} // namespace
