// The control cycle is the program variables' only writer, and it takes the
// main interpreter's step lock when the logic program pauses the main one.
// A client's load of the main program changes the variables (its run state,
// the Clear) while the cycle runs: it must never wait for the cycle under
// that lock, or the cycle waits in turn until the client's change gives up.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "robotmaster/RobotMasterFixture.h"
#include "support/LogCapture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class RobotMasterVariableWriterTest : public RobotMasterTest {};

// Loads of the main program on a client thread while the cycle runs and the
// logic program pauses the main one in every pass: every change the loads
// hand the cycle is taken (none is given up), and the run states are right.
TEST_F(RobotMasterVariableWriterTest, LoadsWhileTheLogicProgramPausesTheMainOneLoseNoChange)
{
    RobotMaster& master = StartArm();
    Tick();
    WriteProgram("main.xml", JointMove(1, {30, 10, 10, 0, 10, 0, 0, 0, 0}, 20.0F));
    WriteProgram("logic.xml", R"(<Loop Nr="0" Mode="Count" Times="1000000"/><Pause Nr="1"/><EndLoop/>)");
    ASSERT_EQ(RobotMasterProbe(master).Programs().LoadLogicProgramAndStart("logic.xml"), 0);
    Programs::IPO& main = RobotMasterProbe(master).MainIPO();
    ASSERT_EQ(main.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    Tick(3);
    TakeLogLines();

    constexpr int LOADS = 5;
    std::atomic<int> loaded{0};
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int i = 0; i < LOADS; ++i) {
            if (main.LoadProgramSynchronous("main.xml", true) == Motion::IpoResult::Ok) {
                ++loaded;
            }
        }
        done = true;
    });
    while (!done) {
        Tick();
    }
    client.join();
    Tick();

    EXPECT_EQ(loaded.load(), LOADS);
    int givenUp = 0;
    for (std::string const& text : TakeLogTexts(Logging::ERROR)) {
        givenUp += text.find("not applied") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(givenUp, 0) << "changes the cycle did not take";
    Programs::ProgramMemory const& memory = RobotMasterProbe(master).ProgramMemory();
    EXPECT_EQ(memory.GetVariable("#programrunning").value, 0.0);
    EXPECT_EQ(memory.GetVariable("#logicprogramrunning").value, 1.0);
}

} // namespace
