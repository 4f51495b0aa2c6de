#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "shell/KeyboardInput.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Shell;

namespace {

class KeyboardInputTest : public ::testing::Test {
protected:
    // Feeds the lines through the reading loop, which stops after `reads`
    // reads (each read is followed by one pause).
    void RunLoop(std::string const& input, int reads)
    {
        m_In.str(input);
        m_Reads = reads;
        m_Keys.KeyboardLoop();
    }

    std::istringstream m_In;
    std::ostringstream m_Out;
    int m_Exits = 0;
    int m_Reads = 0;
    std::vector<std::chrono::milliseconds> m_Pauses;
    // The main loop takes a waiting command at every m_TakeEvery-th look of
    // the reader (0: never); what it took, and what the console had printed
    // by then.
    int m_TakeEvery = 0;
    int m_Looks = 0;
    std::vector<int> m_Taken;
    std::vector<std::string> m_PrintedWhenTaken;
    KeyboardInput m_Keys{m_In, m_Out, [this] { ++m_Exits; },
                         [this](std::chrono::milliseconds pause) {
                             m_Pauses.push_back(pause);
                             if (pause == KeyboardInput::TAKEN_POLL && m_TakeEvery > 0 &&
                                 ++m_Looks % m_TakeEvery == 0) {
                                 m_Taken.push_back(m_Keys.TakeCommand().code);
                                 m_PrintedWhenTaken.push_back(m_Out.str());
                             }
                             if (static_cast<int>(m_Pauses.size()) >= m_Reads) {
                                 m_Keys.Stop();
                             }
                         }};
};

} // namespace

namespace {

TEST_F(KeyboardInputTest, CommandLinesSetThePendingCode)
{
    struct Case {
        char const* line;
        int code;
    };
    Case const cases[] = {{"dump", 100},
                          {"poslog start", 101},
                          {"poslog stop", 102},
                          {"5", 2},
                          {"6", 3},
                          {"7", 4},
                          {"1", 10},
                          {"2", 11},
                          {"8", 14},
                          {"9", 16},
                          {"0", 13}};
    for (Case const& c : cases) {
        m_Keys.HandleLine(c.line);
        MainCommandCode const taken = m_Keys.TakeCommand();
        EXPECT_EQ(taken.code, c.code) << c.line;
        EXPECT_EQ(taken.parameter, 0) << c.line;
        EXPECT_EQ(m_Keys.TakeCommand().code, 0) << "taking clears the command: " << c.line;
    }
}

TEST_F(KeyboardInputTest, LinesAreMatchedExactlyAndEchoed)
{
    for (char const* line : {" 5", "5 ", "Help", "EXIT", "qq", "poslog"}) {
        m_Keys.HandleLine(line);
    }
    EXPECT_EQ(m_Keys.TakeCommand().code, 0);
    EXPECT_EQ(m_Exits, 0);
    EXPECT_EQ(m_Keys.GetJogValue(0), 0.0F);
    std::string expected;
    for (char const* line : {" 5", "5 ", "Help", "EXIT", "qq", "poslog"}) {
        expected += "You entered: \"" + std::string(line) + "\"\nUnknown command \"" + line +
            "\". Type \"help\" for the list of commands.\n";
    }
    EXPECT_EQ(m_Out.str(), expected);
}

// Keys whose effect cannot be seen answer with the new value: joints
// numbered from 1 as in the help, the tool's axes by letter while jogging
// is Cartesian (asked at the key, as the mode may change in between).
TEST_F(KeyboardInputTest, OverrideAndJogKeysAnswerWithTheNewValue)
{
    struct Case {
        std::vector<char const*> lines;
        char const* answer; // of the last line
        bool cartesian = false;
    };
    Case const cases[] = {
        {{"o"}, "Override: 50 %"},
        {{"l", "l", "l", "l"}, "Override: 10 %"},
        {{"q", "q"}, "Jog axis 1: 20 %"},
        {{"n"}, "Jog axis 6: -10 %"},
        {{"w", "s"}, "Jog axis 2: 0 %"},
        {{"u"}, "Jog external axis 1: 10 %"},
        {{"e", "e", "e", "e", "e", "e", "e", "e", "e", "e", "e"}, "Jog axis 3: 110 % (moves at 100 %)"},
        {{"c", "c", "c", "c", "c", "c", "c", "c", "c", "c", "c"}, "Jog axis 3: -110 % (moves at -100 %)"},
        {{"q", "q"}, "Jog X: 20 %", true},
        {{"x"}, "Jog Y: -10 %", true},
        {{"e"}, "Jog Z: 10 %", true},
        {{"r"}, "Jog A: 10 %", true},
        {{"g"}, "Jog B: 0 %", true},
        {{"n"}, "Jog C: -10 %", true},
        {{"u"}, "Jog external axis 1: 10 %", true},
    };
    for (Case const& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        KeyboardInput keys(in, out, {});
        bool const cartesian = c.cartesian;
        keys.SetCartesianJogQuery([cartesian] { return cartesian; });
        for (char const* line : c.lines) {
            keys.HandleLine(line);
        }
        std::string const text = out.str();
        std::string const lastLine = "You entered: \"" + std::string(c.lines.back()) + "\"\n" + c.answer + "\n";
        EXPECT_TRUE(text.ends_with(lastLine)) << text;
    }
}

// The log writes to the console's stream from its own thread, one write per
// line: an answer written in pieces could be cut by one of its lines, so
// each answer reaches the stream in one write.
TEST_F(KeyboardInputTest, EachAnswerReachesTheStreamInOneWrite)
{
    // Keeps every write the stream makes as one piece.
    class Pieces : public std::streambuf {
    public:
        std::vector<std::string> m_Pieces;

    protected:
        std::streamsize xsputn(char const* text, std::streamsize count) override
        {
            m_Pieces.emplace_back(text, static_cast<std::size_t>(count));
            return count;
        }
        int_type overflow(int_type c) override
        {
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                m_Pieces.emplace_back(1, traits_type::to_char_type(c));
            }
            return traits_type::not_eof(c);
        }
    };
    for (char const* line : {"o", "q", "e", "xyz", "help"}) {
        Pieces pieces;
        std::ostream out(&pieces);
        std::istringstream in;
        KeyboardInput keys(in, out, {});
        keys.HandleLine(line);
        ASSERT_FALSE(pieces.m_Pieces.empty()) << line;
        for (std::string const& piece : pieces.m_Pieces) {
            EXPECT_TRUE(piece.ends_with('\n')) << line << ": \"" << piece << '"';
        }
        EXPECT_EQ(pieces.m_Pieces.front(), "You entered: \"" + std::string(line) + "\"\n");
    }
}

// The answer follows the mode at the moment of the key.
TEST_F(KeyboardInputTest, JogAnswerFollowsTheMotionModeOfTheMoment)
{
    bool cartesian = false;
    m_Keys.SetCartesianJogQuery([&cartesian] { return cartesian; });
    m_Keys.HandleLine("q");
    cartesian = true;
    m_Keys.HandleLine("q");
    EXPECT_EQ(m_Out.str(), "You entered: \"q\"\nJog axis 1: 10 %\nYou entered: \"q\"\nJog X: 20 %\n");
}

// A line typed while the main loop is slow waits for the command before it
// to be taken: a stop followed by a start is a stop and then a start.
TEST_F(KeyboardInputTest, ALineWaitsUntilTheMainLoopTookTheCommandBeforeIt)
{
    m_TakeEvery = 3;
    RunLoop("7\n5\n", 20);
    EXPECT_EQ(m_Taken, (std::vector<int>{4, 2}));
    ASSERT_EQ(m_PrintedWhenTaken.size(), 2U);
    EXPECT_EQ(m_PrintedWhenTaken[0], "You entered: \"7\"\n");
    EXPECT_EQ(m_PrintedWhenTaken[1], "You entered: \"7\"\nYou entered: \"5\"\n");
}

TEST_F(KeyboardInputTest, AnUntakenCommandWaitsASecondBeforeTheNextLineIsRead)
{
    // The main loop takes nothing (a serious failure stands): the reader
    // keeps the stop for a second of looks, then reads on, so that "exit"
    // is still heard.
    auto const looks = static_cast<std::size_t>(KeyboardInput::TAKEN_WAIT / KeyboardInput::TAKEN_POLL);
    RunLoop("7\nexit\n", 1000);
    EXPECT_EQ(m_Exits, 1);
    EXPECT_EQ(m_Keys.TakeCommand().code, 4);
    // A pause after each line, and a second of looks after each while the
    // stop waited.
    ASSERT_EQ(m_Pauses.size(), 2 * (1 + looks));
    EXPECT_EQ(m_Pauses[1 + looks], KeyboardInput::READ_PAUSE);
    EXPECT_EQ(std::count(m_Pauses.begin(), m_Pauses.end(), KeyboardInput::TAKEN_POLL),
              static_cast<std::ptrdiff_t>(2 * looks));
}

TEST_F(KeyboardInputTest, OverrideStepsStayBetweenTenAndHundred)
{
    std::vector<float> up;
    for (int i = 0; i < 8; ++i) {
        m_Keys.HandleLine("o");
        MainCommandCode const c = m_Keys.TakeCommand();
        ASSERT_EQ(c.code, 33);
        up.push_back(c.value);
    }
    EXPECT_EQ(up, (std::vector<float>{50, 60, 70, 80, 90, 100, 100, 100}));

    KeyboardInput fresh(m_In, m_Out, {});
    std::vector<float> down;
    for (int i = 0; i < 4; ++i) {
        fresh.HandleLine("l");
        down.push_back(fresh.TakeCommand().value);
    }
    EXPECT_EQ(down, (std::vector<float>{30, 20, 10, 10}));
}

TEST_F(KeyboardInputTest, JogKeysFollowTheKeyLayout)
{
    struct Case {
        std::vector<char const*> lines;
        int axis;
        float value;
    };
    Case const cases[] = {
        {{"q", "q", "q"}, 0, 30.0F},
        {{"q", "a"}, 0, 0.0F},
        {{"y"}, 0, -10.0F},
        {{"z"}, 5, 10.0F},
        {{"us", "z"}, 0, -10.0F},
        {{"us", "y"}, 5, 10.0F},
        {{"us", "de", "y"}, 0, -10.0F},
        {{"w", "x", "x"}, 1, -10.0F},
        {{"e", "d"}, 2, 0.0F},
        {{"r", "r", "v"}, 3, 10.0F},
        {{"t", "b", "b"}, 4, -10.0F},
        {{"z", "z", "h"}, 5, 0.0F},
        {{"n"}, 5, -10.0F},
        {{"u", "u"}, 6, 20.0F},
        {{"u", "j", "m"}, 6, -10.0F},
    };
    for (Case const& c : cases) {
        KeyboardInput keys(m_In, m_Out, {});
        std::string text;
        for (char const* line : c.lines) {
            keys.HandleLine(line);
            text += std::string(line) + " ";
        }
        std::array<float, 9> expected{};
        expected[c.axis] = c.value;
        EXPECT_EQ(keys.GetJogValues(), expected) << text;
        EXPECT_EQ(keys.TakeCommand().code, 0) << "jog keys set no command: " << text;
    }
}

TEST_F(KeyboardInputTest, LayoutWordsAreLogged)
{
    Corvane::Test::LogCapture log(Logging::INFO);
    m_Keys.HandleLine("us");
    EXPECT_EQ(m_Keys.GetKeyLayout(), KeyboardInput::US);
    m_Keys.HandleLine("de");
    EXPECT_EQ(m_Keys.GetKeyLayout(), KeyboardInput::GERMAN);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"Keyboard layout changed to US", "Keyboard layout changed to GER"}));
}

TEST_F(KeyboardInputTest, ResetJogValuesZeroesEveryAxis)
{
    for (char const* line : {"q", "w", "e", "r", "t", "z", "u"}) {
        m_Keys.HandleLine(line);
    }
    m_Keys.ResetJogValues();
    EXPECT_EQ(m_Keys.GetJogValues(), (std::array<float, 9>{}));
}

TEST_F(KeyboardInputTest, ExitRunsTheShutdownOnTheReadingThread)
{
    RunLoop("exit\n", 1);
    EXPECT_EQ(m_Exits, 1);
    EXPECT_EQ(m_Out.str(), "You entered: \"exit\"\n");
}

TEST_F(KeyboardInputTest, HelpPrintsTheKeyTable)
{
    m_Keys.HandleLine("help");
    EXPECT_EQ(m_Out.str(),
              "You entered: \"help\"\n"
              "\n\nKeyboard Commands:\n"
              "1: Reset (set-points to the present joint values)\n"
              "2: Enable Motors\n"
              "567: Start/Pause/Stop\n"
              "8: Change motion mode Joint/Cart (Cart: the jog keys move X Y Z A B C)\n"
              "9: Reference All\n"
              "0: Set Joints to Zero\n"
              "qay: Joint 1 / X (qaz in US layout)\n"
              "wsx: Joint 2 / Y\n"
              "edc: Joint 3 / Z\n"
              "rfv: Joint 4 / A\n"
              "tgb: Joint 5 / B\n"
              "zhn: Joint 6 / C (yhn in US layout)\n"
              "ujm: Ext 1\n"
              "ol:  Override +/-\n"
              "\n"
              "\"help\": print this help\n"
              "\"us\": use US key layout\n"
              "\"de\": use GER key layout (default)\n"
              "\"dump\": write CAN dump (first call inits the dump)\n"
              "\"poslog start/stop\": start/stop position logging\n"
              "\"exit\": Shuts down the robot control software\n"
              "\n");
}

TEST_F(KeyboardInputTest, LoopActsInOrderThenEndsAtEndOfInput)
{
    // The listener (the main loop's wake-up) hears of each non-empty line
    // once it has been acted on.
    std::vector<float> heard;
    m_Keys.SetLineListener([&] { heard.push_back(m_Keys.GetJogValue(0)); });
    m_TakeEvery = 2;
    // The pause callback would stop a loop that went on reading after the
    // end of input only after 10 pauses.
    RunLoop("q\n\n5\nq\n", 10);
    EXPECT_EQ(heard, (std::vector<float>{10.0F, 10.0F, 20.0F}));
    EXPECT_EQ(m_Out.str(),
              "You entered: \"q\"\nJog axis 1: 10 %\nYou entered: \"5\"\n"
              "You entered: \"q\"\nJog axis 1: 20 %\n");
    EXPECT_EQ(m_Keys.GetJogValue(0), 20.0F);
    EXPECT_EQ(m_Taken, (std::vector<int>{2}));
    // One pause after each of the four lines, the empty one too, so the loop
    // never spins, and two looks until the main loop took the command; none
    // after the end of input, where the loop returns instead of polling a
    // stream that has no more lines.
    using Pauses = std::vector<std::chrono::milliseconds>;
    auto const read = KeyboardInput::READ_PAUSE;
    auto const look = KeyboardInput::TAKEN_POLL;
    EXPECT_EQ(m_Pauses, (Pauses{read, read, read, look, look, read}));
}

} // namespace
