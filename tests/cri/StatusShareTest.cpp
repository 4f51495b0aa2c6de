#include <gtest/gtest.h>

#include <string>

#include "cri/CriServerFixture.h"
#include "cri/PassTexts.h"
#include "cri/StatusShare.h"
#include "programs/ProgramMemory.h"
#include "support/RobotMasterProbe.h"

// One STATUS line per pass shared by the connections that would build the
// same one; a connection handed another state, or seeing another context,
// gets its own.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

namespace {

TEST(StatusShareTest, BuildsAgainOnlyForAnotherStateOrContext)
{
    Cri::StatusShare share;
    DataTypes::RobotState first;
    first.errorText = "first";
    DataTypes::RobotState second;
    second.errorText = "second";
    Cri::StatusBuilder::Context context;
    int needed = 0;

    auto const text = [&](std::uint64_t generation, DataTypes::RobotState const& state,
                          Cri::StatusBuilder::Context const& c) {
        return std::string(share.Line(generation, state, c, needed));
    };
    Cri::StatusBuilder own;
    own.Build(first, context);
    EXPECT_EQ(text(1, first, context), std::string(own.Line()));
    EXPECT_EQ(needed, static_cast<int>(own.Line().size()));
    // The same generation is the same state: the line is taken as it is.
    EXPECT_NE(text(1, second, context).find(" ERROR first "), std::string::npos);
    EXPECT_NE(text(2, second, context).find(" ERROR second "), std::string::npos);

    Cri::StatusBuilder::Context other = context;
    other.signalsLow = 1;
    EXPECT_NE(text(2, second, other).find(" GSIG 01 "), std::string::npos);
    std::string frameName = "table";
    other.frameName = frameName.c_str();
    EXPECT_NE(text(2, second, other).find(" FRAMEROBOT table "), std::string::npos);
    // The kept name is the share's own copy.
    frameName = "other";
    other.frameName = "table";
    EXPECT_NE(text(2, second, other).find(" FRAMEROBOT table "), std::string::npos);
}

TEST_F(CriServerTest, ClientsOfOnePassGetTheSameStatusAndANewcomerItsOwn)
{
    Listen();
    auto first = Client();
    auto second = Client();
    ASSERT_TRUE(first && second);
    DataTypes::RobotState state;
    state.errorText = "handed over";
    state.override = 42.0F;

    m_Manager->CallSetCurrentPos(state);
    auto third = Client();
    ASSERT_TRUE(third);
    m_Manager->CallPublishData();

    auto const a = first->NextStartingWith("STATUS ");
    auto const b = second->NextStartingWith("STATUS ");
    auto const c = third->NextStartingWith("STATUS ");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->text, b->text);
    EXPECT_NE(a->text.find(" OVERRIDE 42.0 "), std::string::npos) << a->text;
    EXPECT_NE(a->text.find(" ERROR handed over "), std::string::npos) << a->text;
    // The third connection was not handed the pass's state.
    EXPECT_NE(c->text.find(" ERROR n/a "), std::string::npos) << c->text;
    EXPECT_NE(c->text.find(" OVERRIDE 0.0 "), std::string::npos) << c->text;
}

TEST(PassTextsTest, TheVariablesLineIsBuiltOnceForEveryConnectionOfItsPasses)
{
    Programs::ProgramMemory memory;
    memory.Initialize(nullptr, nullptr);
    memory.SetVariableSingle("speed", 1.0, true);
    Cri::PassTexts texts;
    int copies = 0;
    auto const copy = [&memory, &copies] {
        ++copies;
        return std::vector<Programs::MemoryPosition>{memory.GetVariable("speed")};
    };
    texts.NextPass();
    std::string const first = texts.Variables(copy);
    for (int connection = 0; connection < 4; ++connection) {
        EXPECT_EQ(texts.Variables(copy), first);
    }
    EXPECT_EQ(texts.VariablesBuilt(), 1);
    EXPECT_EQ(copies, 1);
    EXPECT_NE(first.find(" ValueNrVariable speed 1"), std::string::npos) << first;
    // Connections that ask in the next passes (one connecting each pass)
    // get the same line; once it is old enough, it shows what changed
    // meanwhile.
    memory.SetVariableSingle("speed", 2.0, true);
    for (int pass = 1; pass < Cri::PassTexts::VARIABLES_REUSE_PASSES; ++pass) {
        texts.NextPass();
        EXPECT_EQ(texts.Variables(copy), first) << pass;
    }
    texts.NextPass();
    EXPECT_NE(texts.Variables(copy).find(" ValueNrVariable speed 2"), std::string::npos);
    EXPECT_EQ(texts.VariablesBuilt(), 2);
    EXPECT_EQ(copies, 2);
}

TEST_F(CriServerTest, ClientsOfOnePassGetTheSameVariablesLine)
{
    Listen();
    auto first = Client();
    auto second = Client();
    ASSERT_TRUE(first && second);
    RobotMasterProbe(*m_Robot).ProgramMemory().SetVariableSingle("shared", 7.0, true);
    m_Manager->CallPublishData();
    auto const a = first->NextStartingWith("VARIABLES");
    auto const b = second->NextStartingWith("VARIABLES");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->text, b->text);
    EXPECT_NE(a->text.find(" ValueNrVariable shared 7"), std::string::npos) << a->text;
}

} // namespace
} // namespace Corvane::Test

} // namespace
