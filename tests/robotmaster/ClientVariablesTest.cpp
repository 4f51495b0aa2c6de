// The clients' variable writes on their own, over a program memory of
// their own: the verdicts of the client's thread, and what the cycle's
// Apply writes, creates and refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "programs/ProgramMemory.h"
#include "robotmaster/ClientVariables.h"

using namespace Corvane;

namespace {

using Write = ClientVariables::Write;
using Result = ClientVariables::WriteResult;

Write Number(std::string name, double value, bool createIfMissing = true)
{
    Write write;
    write.name = std::move(name);
    write.values[0] = value;
    write.createIfMissing = createIfMissing;
    return write;
}

class ClientVariablesTest : public testing::Test {
protected:
    double Value(std::string const& name) const { return m_Memory.GetVariable(name).value; }

    Programs::ProgramMemory m_Memory;
    ClientVariables m_Variables{m_Memory};
};

TEST_F(ClientVariablesTest, VerdictsOnTheClientsThread)
{
    m_Memory.SetVariableSingle("known", 1.0, true);
    struct Case {
        char const* name;
        Write write;
        Result expected;
    };
    std::vector<Case> const cases = {
        {"a new name", Number("Fresh", 1.0), Result::Queued},
        {"a name the language cannot refer to", Number("two words", 1.0), Result::BadName},
        {"an empty name", Number("", 1.0), Result::BadName},
        {"a name too long", Number(std::string(300, 'a'), 1.0), Result::BadName},
        {"missing, may not create", Number("absent", 1.0, false), Result::Unknown},
        {"known, may not create", Number("KNOWN", 1.0, false), Result::Queued},
    };
    for (Case const& c : cases) {
        std::uint64_t ticket = 0;
        EXPECT_EQ(m_Variables.Queue(c.write, &ticket), c.expected) << c.name;
        EXPECT_EQ(ticket > 0, c.expected == Result::Queued) << c.name;
    }
    // Nothing is written before the cycle applies it.
    EXPECT_FALSE(m_Memory.HasVariable("fresh"));
}

TEST_F(ClientVariablesTest, TheCycleWritesWhatWasQueuedUnderTheLowerCasedName)
{
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    ASSERT_EQ(m_Variables.Queue(Number("Speed", 2.5), &first), Result::Queued);
    ASSERT_EQ(m_Variables.Queue(Number("count", 7.0), &second), Result::Queued);
    EXPECT_LT(m_Variables.Applied(), second);

    m_Variables.Apply();
    EXPECT_GE(m_Variables.Applied(), second);
    EXPECT_FALSE(m_Variables.Refused(first));
    EXPECT_DOUBLE_EQ(Value("speed"), 2.5);
    EXPECT_DOUBLE_EQ(Value("count"), 7.0);

    // A later write of the same name wins.
    ASSERT_EQ(m_Variables.Queue(Number("speed", 3.0), nullptr), Result::Queued);
    ASSERT_EQ(m_Variables.Queue(Number("SPEED", 4.0), &second), Result::Queued);
    m_Variables.Apply();
    EXPECT_GE(m_Variables.Applied(), second);
    EXPECT_DOUBLE_EQ(Value("speed"), 4.0);
}

// A write that may not create its variable is checked again by the cycle:
// the variable gone meanwhile, it is refused and nothing is created, while
// a write that may create it creates it.
TEST_F(ClientVariablesTest, TheCycleRefusesAWriteWhoseVariableWentMeanwhile)
{
    m_Memory.SetVariableSingle("gone", 1.0, true);
    m_Memory.SetVariableSingle("kept", 1.0, true);
    std::uint64_t refused = 0;
    std::uint64_t written = 0;
    std::uint64_t created = 0;
    ASSERT_EQ(m_Variables.Queue(Number("gone", 5.0, false), &refused), Result::Queued);
    ASSERT_EQ(m_Variables.Queue(Number("kept", 6.0, false), &written), Result::Queued);
    m_Memory.Clear();
    m_Memory.SetVariableSingle("kept", 1.0, true);
    ASSERT_EQ(m_Variables.Queue(Number("again", 8.0), &created), Result::Queued);

    m_Variables.Apply();
    EXPECT_GE(m_Variables.Applied(), created);
    EXPECT_TRUE(m_Variables.Refused(refused));
    EXPECT_FALSE(m_Memory.HasVariable("gone"));
    EXPECT_FALSE(m_Variables.Refused(written));
    EXPECT_DOUBLE_EQ(Value("kept"), 6.0);
    EXPECT_FALSE(m_Variables.Refused(created));
    EXPECT_DOUBLE_EQ(Value("again"), 8.0);
}

} // namespace
