// Five PLCs at once while the server restarts and the control cycle reads
// the external-axis velocities they write.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "modbus/ModbusFixture.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

constexpr int CLIENTS = 5;
constexpr int REQUESTS = 60;
constexpr int RESTARTS = 3;

// Client k writes +-(k + 1) as E1 and E3: a register pair torn between two
// writes reads as none of these.
bool Written(float v)
{
    for (int k = 0; k < CLIENTS; ++k) {
        float const value = static_cast<float>(k + 1);
        if (std::fabs(v - value) < 1e-4F || std::fabs(v + value) < 1e-4F) {
            return true;
        }
    }
    return v == 0.0F;
}

class ModbusServerConcurrencyTest : public ModbusServerTest {};

namespace {

TEST_F(ModbusServerConcurrencyTest, FiveClientsRestartsAndTheControlCycle)
{
    // The robot master takes the velocities only while the motors are on.
    m_Master->Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    m_Server->Start();
    ASSERT_GT(WaitListening(), 0);
    std::atomic<bool> clientsDone{false};
    std::atomic<int> served{0};
    std::atomic<int> torn{0};

    std::vector<std::thread> clients;
    for (int k = 0; k < CLIENTS; ++k) {
        clients.emplace_back([&, k] {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::unique_ptr<Client> client;
            for (int i = 0; i < REQUESTS && std::chrono::steady_clock::now() < deadline;) {
                int const port = m_Server->BoundPort();
                if (!client || !client->Connected()) {
                    client = port > 0 ? std::make_unique<Client>(port) : nullptr;
                    if (!client || !client->Connected()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                }
                auto const value = static_cast<std::int32_t>((i % 2 == 0 ? 10 : -10) * (k + 1));
                std::uint16_t pair[6] = {};
                Modbus::RegisterEncoding::PutPair(pair, 0, value);
                Modbus::RegisterEncoding::PutPair(pair, 4, value);
                bool ok = modbus_write_registers(**client, 181, 6, pair) == 6;
                ok = ok && client->Input(0, 100)[0] == 980;
                ok = ok && client->m_Result == 100;
                if (ok) {
                    ++served;
                    ++i;
                } else {
                    // Dropped by a restart: connect again.
                    client.reset();
                }
            }
        });
    }
    // The control cycle: every cycle reads the three velocities; another
    // thread clears them now and then, as the robot master does.
    std::thread cycle([&] {
        while (!clientsDone.load()) {
            for (int e = 0; e < 3; ++e) {
                float v = 0.0F;
                m_Server->GetExternalJointVelocity(e, v);
                if (!Written(v)) {
                    ++torn;
                }
            }
            m_Master->tick();
        }
    });
    std::thread resets([&] {
        while (!clientsDone.load()) {
            m_Server->ResetExternalJointVelocities();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int r = 0; r < RESTARTS; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_Server->Restart();
        EXPECT_GT(WaitListening(), 0);
    }
    for (std::thread& client : clients) {
        client.join();
    }
    clientsDone.store(true);
    cycle.join();
    resets.join();

    EXPECT_EQ(served.load(), CLIENTS * REQUESTS);
    EXPECT_EQ(torn.load(), 0);
    // A restart is taken by the listener a moment after it was asked for,
    // and each one binds a new port: the last client reads from whichever
    // listener serves once the restarts are through, connecting again as the
    // clients above do.
    std::uint16_t value = 0;
    EXPECT_TRUE(WaitUntil([&] {
        Client last(m_Server->BoundPort());
        value = last.Connected() ? last.Input(0, 1)[0] : 0;
        return last.m_Result == 1 && value == 980;
    })) << value;
}

} // namespace

} // namespace
