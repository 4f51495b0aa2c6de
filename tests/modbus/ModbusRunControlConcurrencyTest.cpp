// A PLC starts, pauses and stops the main program by its coils while the
// control cycle runs on a thread of its own: the read sent right after each
// reply shows the new run state in every register that tells it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CycleThread.h"
#include "modbus/ModbusFixture.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::IPO;

namespace {

class ModbusRunControlConcurrencyTest : public ModbusServerTest {
protected:
    void SetUp() override
    {
        ModbusServerTest::SetUp();
        // The cycle runs on its own thread below, not while a write waits.
        Client::whileWriting = nullptr;
    }
};

TEST_F(ModbusRunControlConcurrencyTest, TheReadAfterEachRunControlWriteShowsTheNewState)
{
    constexpr int ROUNDS = 100;
    m_Master->Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    // A program that stands (the cycles below keep the clock still): a pause
    // or a stop takes effect at once, with no ramp to come to rest.
    LoadMain(R"(<Wait Nr="1" Type="Time" Seconds="600"/>)");
    Client client(StartServer());
    ASSERT_TRUE(client.Connected());
    std::atomic<bool> done{false};
    std::thread cycle([&] {
        while (!done.load()) {
            m_Master->tick();
            Foundation::CycleThread::Leave();
            m_Master->ServeCycleHandOvers();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    struct Join {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join()
        {
            done.store(true);
            thread.join();
        }
    } const join{done, cycle};

    struct Step {
        char const* what;
        std::vector<std::uint8_t> coils; // 122 start, 123 pause, 124 stop: the one rising
        IPO::RunState state;
    };
    Step const steps[] = {{"start", {1, 0, 0}, IPO::RUNNING},
                          {"pause", {0, 1, 0}, IPO::PAUSED},
                          {"resume", {1, 0, 0}, IPO::RUNNING},
                          {"stop", {0, 0, 1}, IPO::STOPPED}};
    int stale = 0;
    std::ostringstream first;
    for (int round = 0; round < ROUNDS; ++round) {
        for (Step const& step : steps) {
            ASSERT_EQ(client.WriteCoils(122, step.coils), 3) << step.what << " in round " << round;
            std::vector<std::uint8_t> const bits = client.Coils(120, 5);
            std::vector<std::uint16_t> const run = client.Holding(260, 1);
            std::vector<std::uint16_t> const program = client.Input(262, 5);
            std::vector<std::uint8_t> const expectedBits{1, 0, step.state == IPO::RUNNING, step.state == IPO::PAUSED,
                                                         step.state == IPO::STOPPED};
            // One program of one command; the command under way and the
            // stop reason once a pause or a stop by Modbus was published.
            bool fresh = bits == expectedBits && run[0] == Modbus::RegisterEncoding::FromRunState(step.state) &&
                program[0] == 1 && program[1] == 0 && program[2] == 1;
            if (step.state != IPO::RUNNING) {
                std::uint16_t const command = step.state == IPO::PAUSED ? 0 : 0xFFFF;
                fresh = fresh && program[3] == command &&
                    program[4] == Modbus::RegisterEncoding::FromIPOStopReason(IPO::MODBUS);
            }
            if (!fresh && stale++ == 0) {
                first << step.what << " in round " << round << ": coils 120-124";
                for (std::uint8_t const bit : bits) {
                    first << ' ' << int{bit};
                }
                first << ", register 260 " << run[0] << ", registers 262-266";
                for (std::uint16_t const value : program) {
                    first << ' ' << value;
                }
            }
        }
    }
    EXPECT_EQ(stale, 0) << "of " << 4 * ROUNDS << " reads right after a write; the first: " << first.str();
}

} // namespace
