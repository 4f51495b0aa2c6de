/*
 * Sends "PROG" requests through the client fixture and compares the reply, the log and the number
 * of commands in the main interpreter's program. The 4 passed with each request comes back as the
 * first number of a reply; the second is the command's own number, or 0 in some refusals. The rows
 * of a table run one after the other against the same robot, so the program and the log carry over
 * from row to row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cri/CriClientFixture.h"
#include "motion/IPO.h"
#include "support/RobotMasterProbe.h"

// Building the main interpreter's program with "PROG" requests over a
// socket pair: what is appended, what is answered, what is refused.

namespace Corvane::Test {
namespace {

class ProgGroupTest : public CriClientTest {
protected:
    void SetUp() override
    {
        // GoogleTest calls only this override, so the base set-up has to be called here, and
        // before Start.
        CriClientTest::SetUp();
        Start();
    }

    // The number of commands of the main interpreter's program.
    int Commands() { return RobotMasterProbe(*m_Robot).MainIPO().getActiveProgramCommandCount(); }
};

namespace {

TEST_F(ProgGroupTest, AppendsEachCommandWithTheClientsNumberToANewProgram)
{
    struct Case {
        char const* request;
        char const* reply;
        char const* log;
    };
    // DOUT reads TRUE in capitals as state 1 but the word 1 as state 0, and acknowledges both.
    // RELATIVETOOL takes its velocity as a bare fourth number, without the VEL keyword.
    Case const cases[] = {
        {"PROG 7 JOINT 10 20 30 40 50 60 EXT 1 2 3 VEL 50", "PROGACK 4 7",
         "CRI-Server: JOINT 10.0 20.0 30.0 40.0 50.0 60.0 ext: 1.0 2.0 3.0 vel: 50.0"},
        {"PROG 8 RELATIVEJOINT 1 0 0 0 0 -1.5 EXT 0 0 0 VEL 20", "PROGACK 4 8",
         "CRI-Server: RELATIVEJOINT 1.0 0.0 0.0 0.0 0.0 -1.5 ext: 0.0 0.0 0.0 vel: 20.0"},
        {"PROG 9 RELATIVETOOL 0 0 -10 100", "PROGACK 4 9", "CRI-Server: RELATIVETOOL 0.0 0.0 -10.0 vel: 100.0"},
        {"PROG 10 GRIPPER 50 0 0", "PROGACK 4 10", "CRI-Server: GRIPPER 50.0 0.0 0.0"},
        {"PROG 11 WAIT 250", "PROGACK 4 11", "CRI-Server: WAIT 250"},
        {"PROG 12 DOUT 5 TRUE", "PROGACK 4 12", "IPO:     Added CommandDIO ch: 5 state: 1"},
        {"PROG 13 DOUT 5 1", "PROGACK 4 13", "IPO:     Added CommandDIO ch: 5 state: 0"},
    };
    int expected = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        auto const reply = Ask(4, c.request);
        // Ends the test when no reply came, because the reply is dereferenced next.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, c.reply);
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::INFO), c.log));
        ++expected;
        // Stops at the first wrong count, since the later rows would be off as well.
        ASSERT_EQ(Commands(), expected);
    }
    // No request names a file, so this is the name of a program built from requests alone.
    EXPECT_EQ(RobotMasterProbe(*m_Robot).MainIPO().getMainProgramFile(), "new.xml");
}

TEST_F(ProgGroupTest, RefusesIncompleteMalformedAndUnknownRequestsAndAppendsNothing)
{
    struct Case {
        char const* request;
        char const* reply;
        char const* log; // nullptr: no error line
    };
    // A missing word, a wrong keyword (EXTERN) or an unreadable number (6x, inf) gives
    // incomplete_argument; a readable value out of range, such as velocity 0 or output 64, gives
    // invalid_argument. The log names outputs one higher than the request: 64 is reported as 65
    // and -1 as 0. The reply carries 0 instead of 7 for LINEAR, RELATIVELINEAR and unknown
    // commands, and also when the number itself is unreadable, as in "PROG x". Command names are
    // case-sensitive, so "joint" is unknown.
    Case const cases[] = {
        {"PROG 7 JOINT 10 20 30 40 50 60 EXT 1 2 3", "PROGERROR 4 7 incomplete_argument",
         "CRI-Server: Could not define joint command! (invalid number of arguments)"},
        {"PROG 7 JOINT 10 20 30 40 50 60 EXTERN 1 2 3 VEL 50", "PROGERROR 4 7 incomplete_argument",
         "CRI-Server: Could not define joint command! (invalid number of arguments)"},
        {"PROG 7 RELATIVEJOINT 1 2 3 4 5 6x EXT 0 0 0 VEL 5", "PROGERROR 4 7 incomplete_argument",
         "CRI-Server: Could not define relative joint command! (invalid number of arguments)"},
        {"PROG x WAIT 100", "PROGERROR 4 0 incomplete_argument",
         "CRI-Server: Could not define wait command! (invalid number of arguments)"},
        {"PROG 7 GRIPPER 1 inf 0", "PROGERROR 4 7 incomplete_argument",
         "CRI-Server: Could not define gripper command! (invalid number of arguments)"},
        {"PROG 7 DOUT 64 true", "PROGERROR 4 7 invalid_argument", "CRI-Server: Invalid DOut number 65!"},
        {"PROG 7 DOUT -1 true", "PROGERROR 4 7 invalid_argument", "CRI-Server: Invalid DOut number 0!"},
        {"PROG 7 DOUT", "PROGERROR 4 7 incomplete_argument",
         "CRI-Server: Could not define dout command! (invalid number of arguments)"},
        {"PROG 7 JOINT 1 2 3 4 5 6 EXT 0 0 0 VEL 0", "PROGERROR 4 7 invalid_argument",
         "CRI-Server: Refused motion command 7: velocity 0.0"},
        {"PROG 7 RELATIVETOOL 0 0 1 -5", "PROGERROR 4 7 invalid_argument",
         "CRI-Server: Refused motion command 7: velocity -5.0"},
        {"PROG 7 LINEAR 1 2 3 4 5 6 EXT 0 0 0 VELMMS 10 USERFRAME #base", "PROGERROR 4 0 incomplete_argument",
         "CRI-Server: Could not define linear command! (invalid number of arguments)"},
        {"PROG 7 RELATIVELINEAR 1 2 3 10 USERFRAME #base", "PROGERROR 4 0 incomplete_argument",
         "CRI-Server: Could not define relative linear command! (invalid number of arguments)"},
        {"PROG 7 CIRCLE 1 2 3", "PROGERROR 4 0 unknown_command", nullptr},
        {"PROG 7 joint 1 2 3 4 5 6 EXT 0 0 0 VEL 5", "PROGERROR 4 0 unknown_command", nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        auto const reply = Ask(4, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, c.reply);
        // Taken for each row, so that errors of earlier rows do not count for this one. The last
        // two rows rely on it: they expect an empty list after twelve rows that each logged an
        // error.
        std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
        if (c.log != nullptr) {
            EXPECT_TRUE(AnyLineContains(errors, c.log));
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
    // Appended commands add up in the program, so one check after the loop covers all rows.
    EXPECT_EQ(Commands(), 0);
    // Bad requests must cost the client only an error reply, not the connection's server.
    EXPECT_TRUE(m_Server->IsRunning());
}

TEST_F(ProgGroupTest, APassiveClientsRequestIsLoggedAsNotParsedAndChangesNothing)
{
    m_Server->SetPassive(true);
    EXPECT_TRUE(Unanswered(4, "PROG 7 WAIT 100"));
    // The warning quotes the message with its CRISTART and CRIEND frame, which the test does not
    // pass itself.
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::WARN),
                         "CRI message read but not parsed: PROG: CRISTART 4 PROG 7 WAIT 100 CRIEND"));
    // Silence towards the client does not prove that nothing was appended, so the count is checked
    // too.
    EXPECT_EQ(Commands(), 0);
}

} // namespace
} // namespace Corvane::Test

} // namespace
