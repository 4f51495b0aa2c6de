// Stop and pause of a program at full speed in the real controller
// (simulation, a copy of the sample working directory), read from the
// position log: every cycle within the sample arm's speed, acceleration and
// jerk limits, the robot at rest within the time they give, and a resumed
// pause ending on the programmed target.
//
// The program goes back and forth until the test has acted (a loop that a
// CRI client's variable write ends), so a test process that the machine's
// load keeps waiting still finds the robot at speed when it looks: it acts
// on what it saw in the log, never within a window of time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriTestClient.h"
#include "shell/ConsoleOverride.h"
#include "shell/ControllerProcess.h"
#include "shell/PositionLogFile.h"
#include "support/TempDir.h"

namespace {

using Corvane::Test::ControllerProcess;

using Corvane::Test::PositionLogRow;
using Row = PositionLogRow;

constexpr double CYCLE = Corvane::Test::SampleArm::CYCLE;
constexpr auto JOINT_VEL = Corvane::Test::SampleArm::JOINT_VEL;
constexpr auto JOINT_ACC = Corvane::Test::SampleArm::JOINT_ACC;
constexpr double CART_VEL = Corvane::Test::SampleArm::CART_VEL;
constexpr double CART_ACC = Corvane::Test::SampleArm::CART_ACC;
constexpr double JOINT_JERK = Corvane::Test::SampleArm::JOINT_JERK;
constexpr double CART_JERK = Corvane::Test::SampleArm::CART_JERK;
// The log's six decimals and the float set-points near 500 mm differenced
// twice over one cycle.
constexpr double ROUNDING = 5.0;
// The same differenced three times.
constexpr double CART_JERK_ROUNDING = Corvane::Test::SampleArm::CART_JERK_ROUNDING;

// What rounding adds to a joint's jerk read from four rows of a joint whose
// set-points are floats at the resolution of `magnitude` degrees (half a
// float's spacing there off) written with six decimals; the third
// difference weighs them 1, 3, 3 and 1. A float near 150 degrees is known
// to 1.5e-5 degrees: a joint moving steadily on a move that ends there
// reads up to about 65 deg/s^3 of jerk.
double JointJerkRounding(double magnitude)
{
    float const at = static_cast<float>(std::fabs(magnitude));
    double const spacing = static_cast<double>(std::nextafter(at, std::numeric_limits<float>::infinity()) - at);
    return 8.0 * (0.5 * spacing + 0.5e-6) / (CYCLE * CYCLE * CYCLE);
}

std::vector<Row> ReadLog(std::filesystem::path const& file)
{
    return Corvane::Test::ReadPositionLog(file);
}

// The velocity of one step: six joints, or the TCP's x, y, z (0..2).
std::array<double, 6> Velocity(Row const& a, Row const& b, bool cartesian)
{
    std::array<double, 6> v{};
    for (std::size_t k = 0; k < (cartesian ? 3u : 6u); ++k) {
        v[k] = cartesian ? (b.tcp[k] - a.tcp[k]) / CYCLE : (b.joints[k] - a.joints[k]) / CYCLE;
    }
    return v;
}

// The size of each limited quantity: per joint, or the TCP's as a whole (0).
std::array<double, 6> Magnitudes(std::array<double, 6> const& v, bool cartesian)
{
    if (!cartesian) {
        std::array<double, 6> m{};
        std::transform(v.begin(), v.end(), m.begin(), [](double x) { return std::fabs(x); });
        return m;
    }
    return {std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0, 0, 0, 0, 0};
}

// The joints of the home pose the programs move to first (HOME).
constexpr std::array<double, 6> HOME_JOINTS{0, 20, 70, 0, 60, 0};

// The first row whose target joints are the given ones; rows.size() if none.
std::size_t FirstRowAt(std::vector<Row> const& rows, std::array<double, 6> const& joints)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bool at = true;
        for (std::size_t j = 0; j < 6; ++j) {
            at = at && std::fabs(rows[i].joints[j] - joints[j]) < 1e-4;
        }
        if (at) {
            return i;
        }
    }
    return rows.size();
}

// Speed, acceleration and jerk of every cycle from row `from` on (three
// cycles back for the jerk) within the sample arm's limits, both ways: every
// joint's, or the tool's.
void CheckLimits(std::vector<Row> const& rows, std::size_t from, bool cartesian)
{
    // The set-points are floats computed from the ends of their moves:
    // their rounding follows the largest magnitude each joint takes.
    std::array<double, 6> reach{};
    for (Row const& row : rows) {
        for (std::size_t k = 0; k < 6; ++k) {
            reach[k] = std::max(reach[k], std::fabs(row.joints[k]));
        }
    }
    for (std::size_t i = from + 3; i < rows.size(); ++i) {
        std::array<double, 6> const vm = Velocity(rows[i - 3], rows[i - 2], cartesian);
        std::array<double, 6> const v0 = Velocity(rows[i - 2], rows[i - 1], cartesian);
        std::array<double, 6> const v1 = Velocity(rows[i - 1], rows[i], cartesian);
        std::array<double, 6> change{};
        std::array<double, 6> jerk{};
        for (std::size_t k = 0; k < 6; ++k) {
            change[k] = (v1[k] - v0[k]) / CYCLE;
            jerk[k] = (v1[k] - 2.0 * v0[k] + vm[k]) / (CYCLE * CYCLE);
        }
        std::array<double, 6> const speed = Magnitudes(v1, cartesian);
        std::array<double, 6> const acceleration = Magnitudes(change, cartesian);
        std::array<double, 6> const jerks = Magnitudes(jerk, cartesian);
        char const* const what = cartesian ? "tool" : "joint ";
        for (std::size_t j = 0; j < (cartesian ? 1u : 6u); ++j) {
            ASSERT_LE(speed[j], (cartesian ? CART_VEL : JOINT_VEL[j]) * 1.001 + 0.1)
                << "row " << i << ", " << what << (cartesian ? "" : std::to_string(j + 1));
            ASSERT_LE(acceleration[j], (cartesian ? CART_ACC : JOINT_ACC[j]) * 1.001 + ROUNDING)
                << "row " << i << ", " << what << (cartesian ? "" : std::to_string(j + 1));
            ASSERT_LE(jerks[j], cartesian ? CART_JERK + CART_JERK_ROUNDING : JOINT_JERK + JointJerkRounding(reach[j]))
                << "row " << i << ", " << what << (cartesian ? "" : std::to_string(j + 1));
        }
    }
}

struct HaltCase {
    char const* name;
    bool cartesian;
    char const* request; // console key: 7 stop, 6 pause
    std::string program;
    // The last two rows when the request is sent: the robot runs at full
    // speed with most of its move still ahead.
    std::function<bool(Row const&, Row const&)> atSpeed;
    std::array<double, 6> target; // joints (joint move) or x, y, z
};

class HaltProcessTest : public ::testing::TestWithParam<HaltCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
    }

    std::filesystem::path LogFile() const { return m_Dir / "positionLog.csv"; }

    // Waits (bounded) until the logged rows satisfy the condition.
    bool WaitForRows(std::function<bool(std::vector<Row> const&)> const& condition) const
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end) {
            if (condition(ReadLog(LogFile()))) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits (bounded) until the latest logged row satisfies the condition.
    bool WaitForRow(std::function<bool(Row const&)> const& condition) const
    {
        return WaitForRows([&](std::vector<Row> const& rows) { return !rows.empty() && condition(rows.back()); });
    }

    Corvane::Test::TempDir m_Dir;
};

std::string const HEADER = "<?xml version=\"1.0\"?>\n<Program>\n  <Header Software=\"Corvane\" RobotType=\"SimArm6\" "
                           "RobotName=\"SimArm\" GripperType=\"SimGripper.xml\" VelocitySetting=\"0\"/>\n";
std::string const HOME =
    R"(  <Joint Nr="1" Source="numerical" velPercent="50" acc="100" smooth="0" AbortCondition="false" a1="0" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
)";
std::string Linear(int nr, double y)
{
    return "  <Linear Nr=\"" + std::to_string(nr) + "\" UserFrame=\"#base\" Source=\"numerical\" x=\"532.6\" y=\"" +
        std::to_string(y) +
        "\" z=\"380\" a=\"180\" b=\"30\" c=\"180\" e1=\"0\" e2=\"0\" e3=\"0\" vel=\"250\" acc=\"100\" smooth=\"0\" "
        "AbortCondition=\"false\"/>\n";
}
std::string const FAR_JOINT =
    R"(  <Joint Nr="2" Source="numerical" velPercent="100" acc="100" smooth="0" AbortCondition="false" a1="150" a2="20" a3="70" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>
)";
// The body runs until the variable "acted" is above 0: the test sets it
// once it has halted the robot, so the robot is still moving whenever the
// test comes to look, however late.
std::string const UNTIL_ACTED_BEGIN = R"(  <Store Nr="10" Type="number" Name="acted" Value="0"/>
  <Loop Nr="11" Mode="DIn" Condition="acted &gt; 0"/>
)";
std::string const UNTIL_ACTED_END = "  <EndLoop/>\n";
// Sets the variable that ends the program's loop, through a CRI client.
::testing::AssertionResult EndTheLoop(ControllerProcess const& controller)
{
    auto client = Corvane::Test::CriTestClient::Connect(controller.CriPort());
    if (!client) {
        return ::testing::AssertionFailure() << "no CRI connection";
    }
    client->Request(1, "VAR SetVariableSingle acted 1");
    auto const reply = client->NextWhere(
        [](Corvane::Test::CriTestClient::Frame const& f) {
            return f.text == "CMDACK 1" || f.text.rfind("CMDERROR 1 ", 0) == 0;
        },
        std::chrono::seconds(60));
    if (!reply || reply->text != "CMDACK 1") {
        return ::testing::AssertionFailure() << "variable write answered " << (reply ? reply->text : "<nothing>");
    }
    return ::testing::AssertionSuccess();
}

} // namespace

namespace {

TEST_P(HaltProcessTest, ComesToRestWithinTheLimits)
{
    HaltCase const& c = GetParam();
    std::ofstream(m_Dir / "Data/Programs/SamplePickPlace.xml") << HEADER << c.program << "</Program>\n";

    ControllerProcess controller(m_Dir.path(), {"--simulate", "--port", "0"});
    ASSERT_TRUE(controller.Started());
    // The project's override (40 %) is set during start-up: raise it after.
    ASSERT_TRUE(controller.WaitFor("Corvane: ready")) << controller.Output();
    for (int i = 0; i < 6; ++i) {
        controller.Send("o"); // override 40 -> 100 %
    }
    // Taken before the next command: one read before would replace it.
    ASSERT_TRUE(Corvane::Test::OverrideTaken(controller, "100.0")) << controller.Output();
    controller.Send("poslog start");
    ASSERT_TRUE(controller.WaitForLines("positionLog.csv", 3)) << controller.Output();
    // The rows out when the request is sent, those the test saw at speed:
    // the log is written behind the cycle, and the request reaches the cycle
    // through the console and the main loop, so the cycle that takes it
    // comes later, by how much depends on the machine's load.
    std::size_t requested = 0;
    ASSERT_TRUE(controller.StartProgram([&] {
        std::vector<Row> const rows = ReadLog(LogFile());
        requested = rows.size();
        return rows.size() >= 2 && c.atSpeed(rows[rows.size() - 2], rows.back());
    })) << controller.Output();
    controller.Send(c.request);
    bool const pause = std::string(c.request) == "6";
    ASSERT_TRUE(controller.WaitFor(pause ? "IPO:    Pausing Program" : "IPO:    Stopping Program by USER"))
        << controller.Output();
    // At rest for half a second.
    ASSERT_TRUE(WaitForRows([](std::vector<Row> const& rows) {
        return rows.size() > 50 &&
            std::all_of(rows.end() - 50, rows.end(), [&](Row const& r) { return r.joints == rows.back().joints; });
    })) << "does not come to rest\n"
        << controller.Output();
    std::vector<Row> rows = ReadLog(LogFile());
    // Stopped or paused once, by the operator.
    EXPECT_EQ(controller.Count(pause ? "IPO:    Pausing Program" : "IPO:    Stopping Program by USER"), 1u)
        << controller.Output();
    // The last motion.
    std::size_t last = rows.size() - 1;
    while (last > requested && rows[last].joints == rows[last - 1].joints) {
        --last;
    }
    // The speed when the request was sent, and the halt from the first cycle
    // that brakes (slower than that in a limited quantity) to the last motion.
    std::array<double, 6> const before =
        Magnitudes(Velocity(rows[requested - 2], rows[requested - 1], c.cartesian), c.cartesian);
    auto const brakes = [&](std::size_t i) {
        std::array<double, 6> const now = Magnitudes(Velocity(rows[i - 1], rows[i], c.cartesian), c.cartesian);
        for (std::size_t j = 0; j < 6; ++j) {
            if (now[j] < before[j] * 0.99 - 0.01) {
                return true;
            }
        }
        return false;
    };
    std::size_t onset = requested;
    while (onset < last && !brakes(onset)) {
        ++onset;
    }
    double needed = 0.0;
    for (std::size_t j = 0; j < 6; ++j) {
        needed = std::max(needed, before[j] / (c.cartesian ? CART_ACC : JOINT_ACC[j]));
    }
    // The acceleration ramps up and down at the jerk limit: a stop from
    // speed v takes at most v / a + a / j.
    double const ramps = c.cartesian ? CART_ACC / CART_JERK : JOINT_ACC[3] / JOINT_JERK;
    EXPECT_LE(last - onset, static_cast<std::size_t>(std::ceil((needed + ramps) / CYCLE)) + 5)
        << "braking from row " << onset << " to " << last;
    ASSERT_GT(needed, 0.1) << "not at speed when asked";
    EXPECT_GE(last - (requested - 1), static_cast<std::size_t>(std::floor(needed / CYCLE)) - 1);

    if (pause) {
        ASSERT_TRUE(EndTheLoop(controller)) << controller.Output();
        controller.Send("5");
        ASSERT_TRUE(controller.WaitFor("IPO: Program done")) << controller.Output();
        std::size_t const done = ReadLog(LogFile()).size();
        ASSERT_TRUE(controller.WaitForLines("positionLog.csv", done + 5)) << controller.Output();
        rows = ReadLog(LogFile());
        Row const& end = rows.back();
        for (std::size_t k = 0; k < (c.cartesian ? 3u : 6u); ++k) {
            EXPECT_NEAR(c.cartesian ? end.tcp[k] : end.joints[k], c.target[k], 1e-2) << k;
        }
    }
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();

    // Every cycle of the whole run within the joints' limits, both ways. The
    // tool's limits bind the Cartesian moves only: they start where the
    // joint move to the home pose has brought the robot there, a move whose
    // tool path the joints' limits alone shape (its tool jerk is many times
    // the tool's limit by design).
    std::size_t const home = FirstRowAt(rows, HOME_JOINTS);
    ASSERT_LT(home, rows.size()) << "never at the home pose";
    CheckLimits(rows, 0, false);
    if (c.cartesian) {
        CheckLimits(rows, home, true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HaltProcessTest,
    ::testing::Values(HaltCase{"JointStop",
                               false,
                               "7",
                               HOME + UNTIL_ACTED_BEGIN + FAR_JOINT + HOME + UNTIL_ACTED_END,
                               [](Row const& before, Row const& now) {
                                   // Outward, past the ramp (about 7 degrees), 80 degrees before the end.
                                   return now.joints[0] > 10.0 && now.joints[0] < 70.0 &&
                                       now.joints[0] - before.joints[0] > JOINT_VEL[0] * CYCLE * 0.95;
                               },
                               {150, 20, 70, 0, 60, 0}},
                      HaltCase{"LinearPause",
                               true,
                               "6",
                               HOME + UNTIL_ACTED_BEGIN + Linear(2, -200.0) + Linear(3, 200.0) + UNTIL_ACTED_END,
                               [](Row const& before, Row const& now) {
                                   // On a line (x and z fixed) either way, past its ramp (about 65 mm) and
                                   // 170 mm or more before the next ramp down.
                                   double const step = now.tcp[1] - before.tcp[1];
                                   double const along = step > 0.0 ? now.tcp[1] : -now.tcp[1];
                                   return std::fabs(now.tcp[0] - 532.6) < 0.01 && std::fabs(now.tcp[2] - 380.0) < 0.01 &&
                                       std::fabs(step) > CART_VEL * CYCLE * 0.95 && along > -130.0 && along < -40.0;
                               },
                               {532.6, 200.0, 380.0, 0, 0, 0}}),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
