/*
 * Checks a store of named reference frames, each given by three points, that writes its changes to
 * an XML file. The fixture opens a store in a fresh directory and counts change notifications in
 * m_Changes. Many tests change frames through the store and then open the same directory again,
 * which discards the frames in memory and shows what the file really holds. Others write the file
 * by hand to see how names, gaps and damage are handled. Names are compared without regard to
 * case, and "#base" and "#tool" exist without being stored.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/Filesystem.h"
#include "foundation/Matrix44.h"
#include "foundation/UserFrame.h"
#include "robotmaster/UserFrameStore.h"
#include "support/TempDir.h"

using namespace Corvane;
using DataTypes::Vector3;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

void WriteText(std::filesystem::path const& path, std::string const& text) { std::ofstream(path) << text; }

// Compares in the order A, B, C with a tolerance of 1e-4 for each coordinate, so swapped points
// are noticed.
MATCHER_P3(HasPoints, a, b, c, "")
{
    auto same = [](Vector3 const& p, Vector3 const& q) {
        return std::abs(p.x - q.x) < 1e-4f && std::abs(p.y - q.y) < 1e-4f && std::abs(p.z - q.z) < 1e-4f;
    };
    return same(arg.PointA(), a) && same(arg.PointB(), b) && same(arg.PointC(), c);
}

// B lies one unit along y and C one unit along negative x, so the frame is turned by 90 degrees
// against the base and its matrix is never the identity.
DataTypes::UserFrame Frame(float offset)
{
    return DataTypes::UserFrame({offset, 0.0f, 0.0f}, {offset, 1.0f, 0.0f}, {offset - 1.0f, 0.0f, 0.0f});
}

class UserFrameStoreTest : public ::testing::Test {
protected:
    // The callback is set after Open, so m_Changes counts the test's own calls.
    void SetUp() override
    {
        m_Frames.Open(m_Dir.path());
        m_Frames.SetFramesChangedCallback([this] { ++m_Changes; });
    }

    UserFrameStore& Frames() { return m_Frames; }
    std::filesystem::path FilePath() const { return m_Dir / "userFrames.xml"; }

    Corvane::Test::TempDir m_Dir;
    UserFrameStore m_Frames;
    int m_Changes = 0;
};

namespace {

TEST_F(UserFrameStoreTest, BuiltInFramesAreBaseAndTool)
{
    DataTypes::UserFrame const base = Frames().GetUserFrame("#BASE");
    EXPECT_TRUE(base.GetMatrixUserToBase().Equals(DataTypes::Matrix44(), 1e-6f));

    // "#tool" has its origin at the TCP and the tool's x and y axes.
    DataTypes::Matrix44 tcp;
    tcp.SetRotationABCDeg(90.0, 0.0, 0.0);
    tcp.SetTranslation(300.0f, 20.0f, 400.0f);
    Frames().SetToolPoseSource([tcp] { return tcp; });
    DataTypes::UserFrame const tool = Frames().GetUserFrame("#Tool");
    // Turned by 90 degrees, the tool's x axis points along the base's y and its y axis along
    // negative x: B is the origin plus (0, 1, 0), C the origin plus (-1, 0, 0).
    EXPECT_THAT(tool, HasPoints(Vector3{300, 20, 400}, Vector3{300, 21, 400}, Vector3{299, 20, 400}));
    EXPECT_TRUE(tool.GetMatrixUserToBase().Equals(tcp, 1e-4f));

    // The built-in frames can be fetched but do not count as defined.
    EXPECT_FALSE(Frames().IsUserFrameDefined("#base"));
    EXPECT_FALSE(Frames().IsUserFrameDefined("#tool"));
}

TEST_F(UserFrameStoreTest, StoredFramesAreFoundWithoutRegardToCase)
{
    Frames().DefineUserFrame("Table", Frame(100.0f));
    EXPECT_THAT(Frames().GetUserFrame("TABLE"), HasPoints(Vector3{100, 0, 0}, Vector3{100, 1, 0}, Vector3{99, 0, 0}));
    EXPECT_TRUE(Frames().IsUserFrameDefined("table"));
    EXPECT_THAT(Frames().CloneFrames(), ElementsAre(::testing::Key("table")));

    // Teaching the frame again under another spelling replaces its points,
    // in memory and in the file, and is announced.
    Frames().DefineUserFrame("TaBle", Frame(5.0f));
    EXPECT_THAT(Frames().GetUserFrame("table"), HasPoints(Vector3{5, 0, 0}, Vector3{5, 1, 0}, Vector3{4, 0, 0}));
    EXPECT_THAT(Frames().CloneFrames(), ElementsAre(::testing::Key("table")));
    EXPECT_EQ(m_Changes, 2);
    // Reads the file again, so the points below come from storage and not from memory.
    Frames().Open(m_Dir.path());
    EXPECT_THAT(Frames().GetUserFrame("table"), HasPoints(Vector3{5, 0, 0}, Vector3{5, 1, 0}, Vector3{4, 0, 0}));

    try {
        Frames().GetUserFrame("Foo");
        FAIL() << "no exception";
    } catch (UserFrameNotFoundException const& e) {
        // The exception keeps the caller's spelling, although the lookup ignores case.
        EXPECT_STREQ(e.what(), "User-defined reference frame \"Foo\" was not found.");
        EXPECT_EQ(e.GetName(), "Foo");
    }
}

TEST_F(UserFrameStoreTest, ActiveFrameFollowsSelectAndDelete)
{
    Frames().DefineUserFrame("a", Frame(1.0f));
    Frames().DefineUserFrame("b", Frame(2.0f));

    Frames().SetActiveFrame("A");
    EXPECT_EQ(Frames().GetActiveFrame(), "a");
    Frames().DeleteUserFrame("b");
    EXPECT_EQ(Frames().GetActiveFrame(), "a");
    // Deleting the active frame makes "#base" active; deleting another one, as above, changes
    // nothing about the selection.
    Frames().DeleteUserFrame("A");
    EXPECT_EQ(Frames().GetActiveFrame(), "#base");
    EXPECT_TRUE(Frames().CloneFrames().empty());
    // Two definitions and two deletions. Selecting a frame is not announced.
    EXPECT_EQ(m_Changes, 4);

    EXPECT_THROW(Frames().SetActiveFrame("a"), UserFrameNotFoundException);
    EXPECT_THROW(Frames().DeleteUserFrame("Foo"), UserFrameNotFoundException);
    // Deleting a built-in frame is accepted without effect, unlike deleting an unknown name, which
    // throws. None of these calls raises the count.
    EXPECT_NO_THROW(Frames().DeleteUserFrame("#BASE"));
    EXPECT_EQ(Frames().GetActiveFrame(), "#base");
    EXPECT_EQ(m_Changes, 4);

    // The active "#tool" moves with the TCP.
    DataTypes::Matrix44 tcp;
    tcp.SetTranslation(10.0f, 20.0f, 30.0f);
    // Captured by reference, so the later change to tcp reaches the store, which has to ask for
    // the pose again at each request.
    Frames().SetToolPoseSource([&tcp] { return tcp; });
    Frames().SetActiveFrame("#TOOL");
    std::string name;
    EXPECT_EQ(Frames().GetActiveUserFrame(name).PointA().x, 10.0f);
    EXPECT_EQ(name, "#tool");
    tcp.SetTranslation(50.0f, 20.0f, 30.0f);
    EXPECT_EQ(Frames().GetActiveUserFrame(name).PointA().x, 50.0f);
}

// A stored active frame the file no longer holds when it is read again is
// no longer active: "#base" is, by name and for the control cycle.
TEST_F(UserFrameStoreTest, ActiveFrameTheFileNoLongerHoldsGivesWayToBase)
{
    Frames().DefineUserFrame("a", Frame(1.0f));
    Frames().SetActiveFrame("a");
    UserFrameStore::ActiveFrame active;
    Frames().ReadActiveFrame(active);
    // Row 0, column 3 holds the x part of the translation, here the origin of Frame(1).
    EXPECT_FLOAT_EQ(active.userToBase(0, 3), 1.0f);

    // Replaces the file behind the store's back; nothing changes in memory until it is read again.
    WriteText(FilePath(), "<UserFrames/>");
    Frames().ReadFromStorage();
    EXPECT_EQ(Frames().GetActiveFrame(), "#base");
    std::string name;
    EXPECT_NO_THROW(Frames().GetActiveUserFrame(name));
    // The copy read by the control cycle is published separately from the name, so it is checked
    // too.
    Frames().ReadActiveFrame(active);
    EXPECT_FALSE(active.followsTool);
    EXPECT_TRUE(active.userToBase.Equals(DataTypes::Matrix44(), 1e-6f));
}

TEST_F(UserFrameStoreTest, FileRoundTrip)
{
    Frames().DefineUserFrame("c", Frame(3.0f));
    Frames().DefineUserFrame("a", Frame(1.0f));
    // These values have exact float representations, so the text can be compared literally; 1e6
    // must come out as 1000000, without an exponent.
    Frames().DefineUserFrame("B", DataTypes::UserFrame({0.125f, -2.5f, 1e6f}, {1.0f, -2.5f, 1e6f}, {0, 1, 1e6f}));

    std::string const text = Filesystem::ReadFile(FilePath().string());
    EXPECT_THAT(text, ::testing::StartsWith("<?xml version=\"1.0\" standalone=\"yes\"?>\n<UserFrames>\n    <UserFrame"));
    EXPECT_THAT(text, HasSubstr("</UserFrames>\n\n<!--Storage for Corvane user defined frames-->"));
    // PointC stands before PointB in the file.
    EXPECT_THAT(text, HasSubstr("<UserFrame Name=\"b\">\n        <PointA X=\"0.125\" Y=\"-2.5\" Z=\"1000000\"/>\n"
                                "        <PointC X=\"0\" Y=\"1\" Z=\"1000000\"/>\n"
                                "        <PointB X=\"1\" Y=\"-2.5\" Z=\"1000000\"/>"));
    // The first key, then the others in descending order.
    std::size_t const a = text.find("Name=\"a\"");
    // With the keys a, b and c the file order is a, c, b.
    std::size_t const b = text.find("Name=\"b\"");
    std::size_t const c = text.find("Name=\"c\"");
    EXPECT_LT(a, c);
    EXPECT_LT(c, b);
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "userFrames.xml.tmp"));

    // The deletion must reach the file as well, or "a" would be back after reopening.
    Frames().DeleteUserFrame("a");
    Frames().Open(m_Dir.path());
    auto const frames = Frames().CloneFrames();
    ASSERT_THAT(frames, ElementsAre(::testing::Key("b"), ::testing::Key("c")));
    EXPECT_THAT(frames.at("b"), HasPoints(Vector3{0.125f, -2.5f, 1e6f}, Vector3{1, -2.5f, 1e6f}, Vector3{0, 1, 1e6f}));
    EXPECT_THAT(frames.at("c"), HasPoints(Vector3{3, 0, 0}, Vector3{3, 1, 0}, Vector3{2, 0, 0}));
}

// Both names become "a" in lower case and the first entry wins, so the points with 9 are dropped.
// The missing Y of PointB reads as 0. The file is rewritten with the lower-case name, and a
// dropped duplicate is no reason to keep the old file aside.
TEST_F(UserFrameStoreTest, ReadingNormalisesNamesDuplicatesAndMissingCoordinates)
{
    WriteText(FilePath(), R"(<UserFrames>
  <UserFrame Name="A"><PointA X="1" Y="2" Z="3"/><PointB X="2" Z="3"/><PointC X="1" Y="5" Z="3"/></UserFrame>
  <UserFrame Name="a"><PointA X="9" Y="9" Z="9"/><PointB X="10" Y="9" Z="9"/><PointC X="9" Y="10" Z="9"/></UserFrame>
</UserFrames>)");
    Frames().Open(m_Dir.path());

    auto const frames = Frames().CloneFrames();
    ASSERT_THAT(frames, ElementsAre(::testing::Key("a")));
    EXPECT_THAT(frames.at("a"), HasPoints(Vector3{1, 2, 3}, Vector3{2, 0, 3}, Vector3{1, 5, 3}));
    std::string const text = Filesystem::ReadFile(FilePath().string());
    EXPECT_THAT(text, HasSubstr("Name=\"a\""));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Name=\"A\"")));
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "userFrames.xml.broken"));
}

TEST_F(UserFrameStoreTest, MissingFileGivesNoFramesAndAnEmptyFile)
{
    // Defined first so that the test also shows Open dropping frames held in memory when the file
    // is gone.
    Frames().DefineUserFrame("x", Frame(1.0f));
    std::filesystem::remove(FilePath());
    Frames().Open(m_Dir.path());
    EXPECT_TRUE(Frames().CloneFrames().empty());
    EXPECT_THAT(Filesystem::ReadFile(FilePath().string()),
                HasSubstr("<UserFrames/>\n\n<!--Storage for Corvane user defined frames-->"));
}

// A file that cannot be taken over completely leaves no (or fewer) frames,
// but its content is kept beside the rewritten file.
TEST_F(UserFrameStoreTest, BrokenFileIsKeptAside)
{
    struct Case {
        char const* text;
        std::size_t framesRead;
    };
    // The first three give no frames: XML that breaks off, a wrong root element and an empty file.
    // In the last, "line" has its points at x = 0, 1 and 2 on one axis, which span no plane, while
    // "good" reads as (0, 0, 0), (1, 0, 0) and (0, 1, 0) because missing coordinates count as 0.
    Case const cases[] = {
        {"<UserFrames><UserFrame Name=\"a\">", 0},
        {"<Frames/>", 0},
        {"", 0},
        // One entry without PointC, one on a line, one with a NaN coordinate, and one good.
        {R"(<UserFrames>
  <UserFrame Name="bad"><PointA X="1"/><PointB X="2"/></UserFrame>
  <UserFrame Name="line"><PointA/><PointB X="1"/><PointC X="2"/></UserFrame>
  <UserFrame Name="nan"><PointA X="nan"/><PointB X="1"/><PointC Y="1"/></UserFrame>
  <UserFrame Name="good"><PointA/><PointB X="1"/><PointC Y="1"/></UserFrame>
</UserFrames>)",
         1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // Removes the copy of the previous case, so the one compared below was made by this Open.
        std::filesystem::remove(m_Dir / "userFrames.xml.broken");
        WriteText(FilePath(), c.text);
        Frames().Open(m_Dir.path());

        EXPECT_EQ(Frames().CloneFrames().size(), c.framesRead);
        // The copy holds the original text unchanged, including entries that could not be read.
        EXPECT_EQ(Filesystem::ReadFile((m_Dir / "userFrames.xml.broken").string()), c.text);
        EXPECT_THAT(Filesystem::ReadFile(FilePath().string()),
                    HasSubstr("<!--Storage for Corvane user defined frames-->"));

        // The kept copy is not replaced by the following writes.
        Frames().DefineUserFrame("later", Frame(1.0f));
        EXPECT_EQ(Filesystem::ReadFile((m_Dir / "userFrames.xml.broken").string()), c.text);
        Frames().DeleteUserFrame("later");
    }
}

} // namespace

} // namespace
