/*
 * Runs the pendant driver against a pseudo-terminal and checks both directions: packets in become
 * jog values and commands, robot state and texts go out as frames. The driver gets its sleeps,
 * clock, texts and candidate ports from the fixture, so a test decides when time passes and what
 * is waiting to be shown. During connecting, the fake pendant answers from inside the driver's own
 * sleep call; afterwards a test sends a packet, runs update() twice and reads the answering frame.
 * Answers left unread would be taken for those of a later packet, so the helpers fetch them as
 * they go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "display/FakePendant.h"
#include "display/Vuzidoz4EZ.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

// The pendant driver on a pseudo-terminal, with a fake pendant at the other
// end that sends packets and parses the frames; the clock, the sleeps and the
// texts to show are the test's.

namespace {

using namespace std::chrono_literals;
using Corvane::Vuzidoz4EZ;
using Corvane::Test::FakePendant;
using Bytes = FakePendant::Bytes;

// Holds everything the driver's services reach into. The service functions capture this, so a
// driver must not outlive the fixture; the tests keep theirs as locals.
class Vuzidoz4EZTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Pendant.Ready());
        // jogBias is static and shared by all drivers in the process, so it is set before each
        // test and put back in TearDown; otherwise a test that changes it would alter the jog
        // values of the next.
        Vuzidoz4EZ::jogBias = 30;
        Corvane::Test::TakeLogLines();
    }

    void TearDown() override { Vuzidoz4EZ::jogBias = 30; }

    Corvane::Display::DisplayServices Services()
    {
        Corvane::Display::DisplayServices services;
        // Returns without sleeping. The pause is counted before the hook runs, so the hook sees 1
        // during the first probe pause and can pick the moment of the answer by number.
        services.sleep = [this](std::chrono::microseconds duration) {
            if (duration == Vuzidoz4EZ::PROBE_PAUSE) {
                ++m_ProbeSleeps;
            }
            if (m_OnSleep) {
                m_OnSleep(duration);
            }
        };
        services.now = [this] { return m_Now; };
        // Hands out one message per call and removes it; with nothing waiting it returns false and
        // leaves the output untouched.
        services.takeMessage = [this](std::string* out) {
            if (m_Messages.empty()) {
                return false;
            }
            *out = m_Messages.front();
            m_Messages.pop_front();
            return true;
        };
        services.takeFilename = [this](std::string* out) {
            if (!m_Filename) {
                return false;
            }
            *out = *m_Filename;
            m_Filename.reset();
            return true;
        };
        // Both candidates lie in the temporary directory and do not exist until a test creates
        // them, so detection cannot touch a real port of the machine.
        services.candidatePorts = {(m_Dir / "serial0").string(), (m_Dir / "ttyO1").string()};
        return services;
    }

    // Connects; the fake pendant sends `first` while the driver's probe
    // waits for the `answerAt`-th time.
    void Connect(Vuzidoz4EZ& driver, Bytes const& first, int answerAt = 1, bool detect = true)
    {
        m_OnSleep = [this, first, answerAt](std::chrono::microseconds duration) {
            // The count is not reset here: answerAt counts from the start of the fixture or the
            // last time a test set m_ProbeSleeps to 0. A second connect after a probe that already
            // paused would miss its moment.
            if (duration == Vuzidoz4EZ::PROBE_PAUSE && m_ProbeSleeps == answerAt) {
                // Send returns once the bytes are queued at the terminal end, so the driver's next
                // read after this pause finds them.
                ASSERT_TRUE(m_Pendant.Send(first));
            }
        };
        driver.Connect(m_Pendant.Path(), detect);
        m_OnSleep = nullptr;
    }

    // One main-loop pass that reads the bytes sent and one in which the line
    // is quiet, which completes the packet at the end.
    void Passes(Vuzidoz4EZ& driver)
    {
        // The order matters: after the first pass more bytes could still follow, so a packet with
        // nothing behind it is accepted only when a pass finds the line quiet.
        driver.update();
        driver.update();
    }

    // Sends a packet, runs the passes and returns the frame that answers.
    Bytes Exchange(Vuzidoz4EZ& driver, Bytes const& packet)
    {
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // Without an answer the test is marked as failed and an empty frame is returned.
        EXPECT_TRUE(m_Pendant.Send(packet));
        Passes(driver);
        auto const frame = m_Pendant.NextFrame();
        EXPECT_TRUE(frame) << "no answer";
        return frame.value_or(Bytes{});
    }

    // A connected driver that has answered its first packet.
    void Start(Vuzidoz4EZ& driver)
    {
        // The answer to the first packet is read here, so the next Exchange gets the frame for its
        // own packet. It also means one position frame has gone out before the test sets any
        // state.
        Connect(driver, FakePendant::Packet());
        ASSERT_TRUE(driver.m_Connected);
        Passes(driver);
        ASSERT_TRUE(m_Pendant.NextFrame());
    }

    Corvane::Test::TempDir m_Dir;
    FakePendant m_Pendant;
    // Stands still unless a test moves it, so however slowly the test runs, the driver sees no
    // silence on the line.
    std::chrono::steady_clock::time_point m_Now = std::chrono::steady_clock::time_point{} + 1h;
    std::deque<std::string> m_Messages;
    std::optional<std::string> m_Filename;
    // Probe pauses so far, over all connects of the test unless it sets the count back.
    int m_ProbeSleeps = 0;
    std::function<void(std::chrono::microseconds)> m_OnSleep;
};

namespace {

// With the answer after pause 48, 48 empty reads and the two start bytes make exactly fifty. After
// pause 49 only one read is left, which gets 0xFF but not 0x00, so the probe fails with 49 pauses
// counted. An answerAt of 0 never matches, as the count is at least 1 when the hook runs, and all
// fifty reads end in a pause.
TEST_F(Vuzidoz4EZTest, ProbeTakesAPacketStartWithinFiftyReads)
{
    struct Case {
        int answerAt; // the probe's pause after which the pendant sends; 0: never
        bool connected;
    };
    // A read that finds nothing waits 20 ms; the start's two bytes take two
    // of the fifty reads.
    for (Case const& c : {Case{1, true}, Case{48, true}, Case{49, false}, Case{0, false}}) {
        // A new terminal pair for each case, so a start byte left unread by a failed probe cannot
        // help the next one.
        FakePendant pendant;
        ASSERT_TRUE(pendant.Ready());
        m_ProbeSleeps = 0;
        m_OnSleep = [&](std::chrono::microseconds duration) {
            if (duration == Vuzidoz4EZ::PROBE_PAUSE && m_ProbeSleeps == c.answerAt) {
                ASSERT_TRUE(pendant.Send({0xFF, 0x00}));
            }
        };
        // Drops the lines of the case before, since the whole list of INFO texts is compared
        // below.
        Corvane::Test::TakeLogLines();
        Vuzidoz4EZ driver(Services());
        driver.Connect(pendant.Path());
        EXPECT_EQ(driver.m_Connected, c.connected) << "answer at " << c.answerAt;
        auto const infos = Corvane::Test::TextsOf(Corvane::Test::TakeLogLines(), Corvane::Logging::INFO);
        std::vector<std::string> expected{"Display 4DS: Connecting...",
                                          "Display 4DS: Trying serial port " + pendant.Path(),
                                          "Display 4DS: Opened successfully. Configuring...",
                                          "Display 4DS: Port successfully configured, checking connection"};
        if (c.connected) {
            expected.push_back("Display 4DS: Connection successful");
            EXPECT_EQ(m_ProbeSleeps, c.answerAt);
        } else {
            // The candidates follow; none of them exists here.
            expected.push_back("Display 4DS: Detecting serial port");
            EXPECT_EQ(m_ProbeSleeps, c.answerAt == 0 ? 50 : 49);
        }
        EXPECT_EQ(infos, expected) << "answer at " << c.answerAt;
    }
}

TEST_F(Vuzidoz4EZTest, NoAnsweringPortLeavesThePendantOutOfService)
{
    Vuzidoz4EZ driver(Services());
    // The two candidates fail in different ways: serial0 does not exist and gives a warning, while
    // ttyO1 opens as a plain file and gives the error about the tty.
    std::ofstream(m_Dir / "ttyO1") << "not a terminal";
    driver.Connect("");
    EXPECT_FALSE(driver.m_Connected);
    auto const lines = Corvane::Test::TakeLogLines();
    EXPECT_EQ(Corvane::Test::TextsOf(lines, Corvane::Logging::WARN),
              std::vector<std::string>{"Display 4DS: Trying serial port " + (m_Dir / "serial0").string() +
                                       " - does not exist"});
    EXPECT_EQ(Corvane::Test::TextsOf(lines, Corvane::Logging::ERROR),
              std::vector<std::string>{"Error: device is not a tty..."});

    // The pendant on the other end finds no one; update does nothing.
    ASSERT_TRUE(m_Pendant.Send(FakePendant::Packet(0, 30)));
    Passes(driver);
    EXPECT_EQ(driver.GetCommand(), 0);

    // A terminal without a pendant: the probe gives up.
    Corvane::Test::TakeLogLines();
    // The packet sent above is still queued at this terminal, as nothing has read it. The probe
    // must give up all the same, so bytes that arrived before the connect must not count as an
    // answer.
    driver.Connect(m_Pendant.Path());
    EXPECT_FALSE(driver.m_Connected);
    auto const warnings = Corvane::Test::TakeLogTexts(Corvane::Logging::WARN);
    ASSERT_FALSE(warnings.empty());
    // Only the first warning is compared, because the search goes on to the candidates after it
    // and may add more.
    EXPECT_EQ(warnings.front(), "Display 4DS: Port available but no display connected");
}

// A simulated controller tries only its configured port, and a missing
// one is no complaint: one INFO line, no candidate port touched.
TEST_F(Vuzidoz4EZTest, WithoutDetectionOnlyTheConfiguredPortIsTried)
{
    Vuzidoz4EZ driver(Services());
    // Bait for an unwanted search: opening this file would log an error, and the missing ttyO1 a
    // warning. The checks that both lists are empty show that neither was tried.
    std::ofstream(m_Dir / "serial0") << "not a terminal";
    driver.Connect((m_Dir / "missing").string(), false);
    EXPECT_FALSE(driver.m_Connected);
    auto const lines = Corvane::Test::TakeLogLines();
    EXPECT_TRUE(Corvane::Test::TextsOf(lines, Corvane::Logging::WARN).empty());
    EXPECT_TRUE(Corvane::Test::TextsOf(lines, Corvane::Logging::ERROR).empty());
    auto const infos = Corvane::Test::TextsOf(lines, Corvane::Logging::INFO);
    EXPECT_EQ(std::count(infos.begin(), infos.end(),
                         "Display 4DS: No pendant port " + (m_Dir / "missing").string() + ", pendant off (simulation)"),
              1);

    // A configured port that exists is still probed, and found.
    Connect(driver, FakePendant::Packet(), 1, false);
    EXPECT_TRUE(driver.m_Connected);
}

// The probe uses up 0xFF 0x00 of the very packet it waits for. These two bytes must be kept for
// the packet reader, or the remaining 15 would have no start and the key would be lost. Joystick
// byte 255 gives 48 with bias 30, and mode 0 reverses the first axis, hence -48.
TEST_F(Vuzidoz4EZTest, ThePacketWhoseStartTheProbeReadArrivesWhole)
{
    Vuzidoz4EZ driver(Services());
    // Key 30 (reset), the first joystick full over.
    Connect(driver, FakePendant::Packet(0, 30, {255}));
    ASSERT_TRUE(driver.m_Connected);
    Passes(driver);
    EXPECT_EQ(driver.GetCommand(), 10);
    EXPECT_EQ(driver.m_JogValues[0], -48.0F);
    EXPECT_TRUE(m_Pendant.NextFrame());
}

TEST_F(Vuzidoz4EZTest, PacketsBecomeJogValuesAndCommands)
{
    Vuzidoz4EZ driver(Services());
    Start(driver);
    Corvane::DataTypes::RobotState state;
    // Output 10 is on, so key 130 must switch it off (32), while key 131 finds output 11 off and
    // switches it on (31).
    state.digitalOutputs[10] = true;
    driver.SetValues(state);

    struct Case {
        Bytes packet;
        int command;
        int parameter;
        int value;
        std::vector<float> jog;
    };
    // The order of the cases matters, as parameter and value stay until a command brings new ones.
    // Key 60 has no parameter and keeps the 11 left by key 131; key 80 brings neither and still
    // shows 11 and 75. In mode 6 the first six joysticks are fully over but move nothing, and mode
    // 9 places none.
    Case const cases[] = {
        {FakePendant::Packet(0, 75), 15, 6, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {FakePendant::Packet(0, 130), 32, 10, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {FakePendant::Packet(0, 131), 31, 11, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {FakePendant::Packet(0, 60, {}, 75), 33, 11, 75, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {FakePendant::Packet(0, 80, {200, 0}), 61, 11, 75, {-21, 49, 0, 0, 0, 0, 0, 0, 0}},
        {FakePendant::Packet(6, 0, {0, 0, 0, 0, 0, 0, 255, 160, 0}), 0, 11, 75, {0, 0, 0, 0, 0, 0, 48, 1, -49}},
        {FakePendant::Packet(9, 255, {255, 255}), 0, 11, 75, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (Case const& c : cases) {
        Exchange(driver, c.packet);
        EXPECT_EQ(driver.GetCommand(), c.command) << "key " << int(c.packet[14]);
        // Reading a command takes it, so the main loop runs it once even if it asks again.
        EXPECT_EQ(driver.GetCommand(), 0) << "taken";
        EXPECT_EQ(driver.m_CommandParameter, c.parameter) << "key " << int(c.packet[14]);
        EXPECT_EQ(driver.m_CommandValue, c.value) << "key " << int(c.packet[14]);
        EXPECT_EQ(std::vector<float>(driver.m_JogValues, driver.m_JogValues + 9), c.jog) << "key " << int(c.packet[14]);
    }
    // A key outside the table leaves a pending command as it is.
    Exchange(driver, FakePendant::Packet(0, 30));
    Exchange(driver, FakePendant::Packet(0, 254));
    EXPECT_EQ(driver.GetCommand(), 10);

    // The dead band comes from the robot file.
    Vuzidoz4EZ::jogBias = 0;
    Exchange(driver, FakePendant::Packet(0, 0, {130}));
    EXPECT_EQ(driver.m_JogValues[0], -1.0F);
    driver.ResetJogValues();
    EXPECT_EQ(driver.m_JogValues[0], 0.0F);
}

TEST_F(Vuzidoz4EZTest, PositionFrameCarriesTheState)
{
    Vuzidoz4EZ driver(Services());
    Start(driver);
    Corvane::DataTypes::RobotState state;
    state.jointSetPoints[0] = 90.0F;
    state.jointSetPoints[1] = -12.34F;
    state.jointSetPoints[2] = -360.0F;
    state.jointSetPoints[8] = 0.7F;
    state.errorCodes[1] = 0x1234;
    state.boardTemperatures[1] = 41.9F;
    state.motorTemperatures[1] = 99.0F;
    state.supplyVoltage = 24000;
    state.currentTotal = 1234;
    state.override = 40.6F;
    state.kinematicState = 3;
    state.programRunState = 1;
    state.programCommand = -1;
    state.programCommandCount = 300;
    state.programFile = "SamplePickPlace.xml";
    state.allReferenced = true;
    state.referenced[0] = true;
    state.referenced[9] = true;
    state.digitalInputs[20] = true;
    state.digitalInputs[27] = true;
    state.digitalInputs[19] = true; // not shown
    state.digitalInputs[40] = true;
    state.digitalOutputs[31] = true;
    state.errorText = "";
    driver.SetValues(state);

    Bytes const f = Exchange(driver, FakePendant::Packet());
    ASSERT_EQ(f.size(), 103U);
    struct Field {
        std::size_t offset;
        Bytes bytes;
    };
    // Each axis takes four bytes from offset 3: angle in two, high byte first, then error and
    // temperature. The angle is sent as (degrees + 360) * 10, rounded, so -12.34 gives 3476.6 and
    // then 3477, or 0x0D 0x95. The temperature is the board's, cut to 41, not the motor's 99. From
    // offset 75 come three bytes of inputs, then three of outputs, covering channels from 20, 30
    // and 40: inputs 20 and 27 set bits 0 and 7, giving 0x81, and output 31 sets bit 1 of the
    // second output byte.
    Field const fields[] = {
        {0, {0xFF, 0x00, 0x1C}},
        {3, {0x11, 0x94, 0x00, 0x00}}, // 90.0 -> 4500
        {7, {0x0D, 0x95, 0x34, 41}},   // -12.34 -> 3477, error low byte, 41 degrees
        {11, {0x00, 0x00}},            // -360.0 -> 0
        {35, {0x0E, 0x17}},            // 0.7 -> 3607
        {39, {0x12, 0xC0, 0x00, 123}}, // supply 24000 / 5 = 4800; current 123
        {43, {40, 3, 0, 1, 0, 0, 0x01, 0x2C, 0}},
        {72, {1, 0x02, 0x01, 0x81, 0, 0x01, 0, 0x02, 0}},
        {101, {0x42, 0xFF}},
    };
    for (Field const& field : fields) {
        EXPECT_EQ(Bytes(f.begin() + field.offset, f.begin() + field.offset + field.bytes.size()), field.bytes)
            << "at " << field.offset;
    }
    // The name has 19 characters in a field of 20, so one space fills it.
    EXPECT_EQ(std::string(f.begin() + 52, f.begin() + 72), "SamplePickPlace.xml ");
    EXPECT_EQ(std::string(f.begin() + 81, f.begin() + 101), std::string(20, ' '));
}

TEST_F(Vuzidoz4EZTest, SupplyIsTheMeanOfFiveFramesRoundedDownToTens)
{
    Vuzidoz4EZ driver(Services());
    // Connect instead of Start: Start would have a frame answered before the state is set, and
    // that sample would shift the whole series of means.
    Connect(driver, FakePendant::Packet());
    Corvane::DataTypes::RobotState state;
    state.supplyVoltage = 1234;
    state.currentTotal = 19;
    driver.SetValues(state);
    Passes(driver); // the first frame: one sample of 1234
    // Means 246.8, 493.6, 740.4, 987.2, 1234, 1234.
    std::vector<int> supplies;
    for (int frame = 0; frame < 6; ++frame) {
        // The first frame is already waiting from the passes above; sending another packet for it
        // would add a sample. The stand-by frame of 103 zeros keeps the indexing below valid when
        // no answer came, and the value checks then fail.
        Bytes const f =
            frame == 0 ? m_Pendant.NextFrame().value_or(Bytes(103)) : Exchange(driver, FakePendant::Packet());
        ASSERT_EQ(f.size(), 103U);
        supplies.push_back(f[39] * 256 + f[40]);
        EXPECT_EQ(f[41] * 256 + f[42], 1) << "current 19 / 10";
    }
    // Samples not taken yet count as 0: after two frames the mean is 2 * 1234 / 5 = 493.6, sent as
    // 490. From the fifth frame on the window is full and the value stays at 1230.
    EXPECT_EQ(supplies, (std::vector<int>{240, 490, 740, 980, 1230, 1230}));
}

TEST_F(Vuzidoz4EZTest, TextsAreCutOrEndedAndPadded)
{
    Vuzidoz4EZ driver(Services());
    Start(driver);
    std::string const forty(40, 'm');
    struct Case {
        std::optional<std::string> message;
        std::optional<std::string> filename;
        std::uint8_t type;
        Bytes payload;
    };
    // Builds the expected payload. A shorter text gets a zero byte and then spaces: Pick.xml
    // becomes 8 characters, the zero and 11 spaces. A text that fills the field or is longer is
    // cut and has no zero, so a reader must also stop at the end of the field.
    auto text = [](std::string const& t, std::size_t field) {
        Bytes b(t.begin(), t.end());
        if (b.size() < field) {
            b.push_back(0);
            b.resize(field, ' ');
        }
        b.resize(field);
        return b;
    };
    Case const cases[] = {
        {forty, std::nullopt, 0x02, text(forty, 33)},
        {"Hello", std::nullopt, 0x02, text("Hello", 33)},
        {std::nullopt, "A_Program_Name_Longer.xml", 0x01, text("A_Program_Name_Longer.xml", 20)},
        {std::nullopt, "Pick.xml", 0x01, text("Pick.xml", 20)},
        {std::nullopt, "", 0x01, text("", 20)},
    };
    for (Case const& c : cases) {
        if (c.message) {
            m_Messages.push_back(*c.message);
        }
        // Cases without a file name set this to empty, so that a message is the sole text on
        // offer.
        m_Filename = c.filename;
        Bytes const f = Exchange(driver, FakePendant::Packet());
        ASSERT_EQ(f.size(), FakePendant::FrameSize(c.type));
        EXPECT_EQ(f[1], c.type);
        EXPECT_EQ(f[2], c.type == 0x02 ? 0x22 : 0x14);
        EXPECT_EQ(Bytes(f.begin() + 3, f.end() - 2), c.payload);
    }
}

TEST_F(Vuzidoz4EZTest, MessageBeforeFileNameBeforePosition)
{
    Vuzidoz4EZ driver(Services());
    Start(driver);
    m_Messages = {"Starting Program", "Second"};
    m_Filename = "Pick.xml";
    std::vector<std::string> answers;
    // One packet gets one frame and one frame carries one text, so four packets are needed to
    // drain both messages and the file name and return to positions.
    for (int i = 0; i < 4; ++i) {
        Bytes const f = Exchange(driver, FakePendant::Packet());
        answers.push_back(f[1] == 0x00 ? "position" : FakePendant::Text(f));
    }
    // The file name came while messages were shown: it waits for them.
    EXPECT_EQ(answers, (std::vector<std::string>{"Starting Program", "Second", "Pick.xml", "position"}));
}

TEST_F(Vuzidoz4EZTest, JogModeSevenShowsThePlatform)
{
    Vuzidoz4EZ driver(Services());
    Start(driver);
    Corvane::DataTypes::RobotState state;
    // These joint values are decoys: if the frame still took them in mode 7, the angles would read
    // 3700 and the temperatures 30.
    for (int i = 0; i < 9; ++i) {
        state.jointSetPoints[i] = 10.0F;
        state.boardTemperatures[i] = 30.0F;
    }
    state.platformSetPoints[0] = 90.0F;
    state.platformSetPoints[3] = -12.34F;
    state.errorCodes[7] = 0x01;
    state.errorCodes[10] = 0x0A;
    driver.SetValues(state);
    // The answer to the packet that selects mode 7 must already show the platform. Joystick bytes
    // 160, 128 and 0 read 1, 0 and -49; the mode swaps the first two and reverses all three,
    // giving 0, -1 and 49.
    Bytes const f = Exchange(driver, FakePendant::Packet(7, 0, {160, 128, 0}));
    EXPECT_EQ(std::vector<float>(driver.m_JogValues, driver.m_JogValues + 3), (std::vector<float>{0, -1, 49}));
    EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 7), (Bytes{0x11, 0x94, 0x01, 0}));
    // Offset 15 is the fourth axis. Its error comes from errorCodes[10] and that of the first from
    // errorCodes[7], so platform errors start at index 7. The five axes behind it are sent as
    // zeros.
    EXPECT_EQ(Bytes(f.begin() + 15, f.begin() + 19), (Bytes{0x0D, 0x95, 0x0A, 0}));
    EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 39), Bytes(20, 0));
}

TEST_F(Vuzidoz4EZTest, BadInputGivesNoAnswerAndNoCommand)
{
    Vuzidoz4EZ driver(Services());
    Start(driver);
    // Whatever answers first takes this message: it must be the valid packet.
    m_Messages.push_back("valid");
    Bytes wrongSecond = FakePendant::Packet(0, 30);
    wrongSecond[1] = 0x01;
    Bytes const reset = FakePendant::Packet(0, 30, {255});
    std::mt19937 random(11);
    Bytes noise(400);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random() % 255 + 1); // never 0xFF 0x00
    }
    struct Case {
        char const* name;
        Bytes bytes;
    };
    // The cases run on one driver without a restart, so what one leaves behind meets the next. The
    // 16 bytes hold a valid key 30 and a joystick fully over; the start bytes sent next must not
    // be counted as their missing end, which would give command 10 and a jog value of -48.
    Case const cases[] = {
        {"byte 1 not 0x00", wrongSecond},
        {"16 bytes", Bytes(reset.begin(), reset.end() - 1)},
        {"a start alone", {0xFF, 0x00}},
        {"random bytes", noise},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(m_Pendant.Send(c.bytes)) << c.name;
        Passes(driver);
        EXPECT_EQ(driver.GetCommand(), 0) << c.name;
        EXPECT_EQ(driver.m_JogValues[0], 0.0F) << c.name;
    }
    // If a bad case had been answered, that frame would have carried the message away and this one
    // would show something else.
    Bytes const f = Exchange(driver, FakePendant::Packet(0, 50));
    EXPECT_EQ(FakePendant::Text(f), "valid");
    EXPECT_EQ(driver.GetCommand(), 11);
}

TEST_F(Vuzidoz4EZTest, APacketSplitAcrossPassesArrivesWhole)
{
    Vuzidoz4EZ driver(Services());
    Start(driver);
    Bytes const packet = FakePendant::Packet(0, 50, {0, 255});
    // Cuts after 1 to 16 bytes, including one between 0xFF and 0x00. A single update runs between
    // the halves, so the line does not fall quiet inside the packet.
    for (std::size_t cut = 1; cut < packet.size(); ++cut) {
        ASSERT_TRUE(m_Pendant.Send(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(cut))));
        driver.update();
        ASSERT_TRUE(m_Pendant.Send(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(cut), packet.end())));
        Passes(driver);
        // GetCommand clears the command in each round, so the 11 comes from this packet and not
        // from the one before.
        EXPECT_EQ(driver.GetCommand(), 11) << "cut at " << cut;
        EXPECT_EQ(driver.m_JogValues[1], -48.0F) << "cut at " << cut;
        EXPECT_TRUE(m_Pendant.NextFrame()) << "cut at " << cut;
    }
}

TEST_F(Vuzidoz4EZTest, ASilentOrClosedPendantStopsJogging)
{
    Vuzidoz4EZ driver(Services());
    Start(driver);
    Exchange(driver, FakePendant::Packet(0, 0, {255}));
    ASSERT_EQ(driver.m_JogValues[0], -48.0F);
    // Silent up to the limit: the value holds.
    m_Now += Vuzidoz4EZ::SILENCE_TIMEOUT;
    driver.update();
    EXPECT_EQ(driver.m_JogValues[0], -48.0F);
    m_Now += 1ms;
    driver.update();
    EXPECT_EQ(driver.m_JogValues[0], 0.0F);

    // Jogging again, then the pendant's end closes.
    Exchange(driver, FakePendant::Packet(0, 0, {255}));
    ASSERT_EQ(driver.m_JogValues[0], -48.0F);
    m_Pendant.Close();
    for (int pass = 0; pass < 5; ++pass) {
        driver.update();
        // The clock moves after each update, so the five passes see 0, 200, 400, 600 and 800 ms
        // since the last packet. The jog value must be 0 by the end; in which pass it drops is
        // left open.
        m_Now += 200ms;
    }
    EXPECT_EQ(driver.m_JogValues[0], 0.0F);
    EXPECT_EQ(driver.GetCommand(), 0);
}

} // namespace

} // namespace
