#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robotmaster/SafetyReactions.h"

using namespace Corvane;

namespace {

using Hold = SafetyReactions::Hold;

struct SafetyCycle {
    char const* errorText;
    bool debugMode;
    bool brakeApplied;
    bool followActual;
    Hold hold;
};

// Runs the cycles in order on one set of reactions.
void RunCycles(std::vector<SafetyCycle> const& cycles)
{
    SafetyReactions reactions;
    int n = 0;
    for (SafetyCycle const& c : cycles) {
        SCOPED_TRACE(testing::Message() << "cycle " << n++ << ": " << c.errorText);
        std::string const text = c.errorText;
        SafetyReactions::Reaction const reaction =
            reactions.Step({.errorText = text, .debugMode = c.debugMode, .brakeApplied = c.brakeApplied});
        EXPECT_EQ(reaction.followActual, c.followActual);
        EXPECT_EQ(reaction.hold, c.hold);
    }
}

// The set-points follow the axes in every cycle the hardware holds the
// motion once it reported, and once more in the first cycle it allows
// motion again; the brake holds the motion only where the hardware allows
// it, without a follow of its own.
TEST(SafetyReactionsTest, HoldAndFollowOverTheCycles)
{
    struct Case {
        char const* name;
        std::vector<SafetyCycle> cycles;
    };
    std::vector<Case> const cases = {
        {"not reported yet: held without a follow",
         {{"n/a", false, false, false, Hold::HardwareError}, {"NoError", false, false, false, Hold::None}}},
        {"error, then back: follows while held and once after",
         {{"NoError", false, false, false, Hold::None},
          {"MotorsOff", false, false, true, Hold::HardwareError},
          {"ERR_LAG", false, false, true, Hold::HardwareError},
          {"operation_enabled", false, false, true, Hold::None},
          {"operation_enabled", false, false, false, Hold::None}}},
        {"brake: held only while the hardware allows motion",
         {{"NoError", false, true, false, Hold::Brake},
          {"MotorsOff", false, true, true, Hold::HardwareError},
          {"NoError", false, true, true, Hold::Brake},
          {"NoError", false, false, false, Hold::None}}},
        {"debug mode runs whatever the text",
         {{"MotorsOff", true, false, false, Hold::None}, {"Homing", false, false, true, Hold::HardwareError}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RunCycles(c.cycles);
    }
}

} // namespace
