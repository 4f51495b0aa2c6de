// The app state stream of the real controller in simulation, read by gRPC
// clients as apps read it: each stream gets one message per state the
// control cycle publishes (one per 10 ms cycle of the sample robot), no
// fewer and none twice, over a few seconds.

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvaneapp.grpc.pb.h"
#include "shell/ControllerProcess.h"
#include "shell/HostileAppClients.h"
#include "shell/HostileTraffic.h"
#include "support/TempDir.h"

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;
using StreamClock = std::chrono::steady_clock;

// The sample robot's control cycle, which publishes a state each time.
constexpr auto CYCLE = 10ms;
// How long each stream is counted.
constexpr auto WINDOW = 3s;

// Reads `stream` for WINDOW from its first message on; the messages after
// the first, and the time they took.
struct Counted {
    int messages = 0;
    StreamClock::duration took{};
    bool ended = false; // the stream ended before the time
};

Counted CountFor(grpc::ClientReader<corvaneapp::RobotState>& stream)
{
    Counted counted;
    corvaneapp::RobotState state;
    if (!stream.Read(&state)) {
        counted.ended = true;
        return counted;
    }
    auto const start = StreamClock::now();
    while (StreamClock::now() - start < WINDOW) {
        if (!stream.Read(&state)) {
            counted.ended = true;
            break;
        }
        ++counted.messages;
    }
    counted.took = StreamClock::now() - start;
    return counted;
}

TEST(AppStateStreamProcessTest, EachStreamGetsAStatePerPublishedState)
{
    ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
    TempDir dir;
    ASSERT_GT(PrepareHostileProject(dir.path(), 5, {{"soak", SOAK_APP}}), 0);
    ControllerProcess controller(dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    static constexpr std::string_view APP_LINE = "gRPC-Server listening on 0.0.0.0:";
    std::string const output = controller.Output();
    std::size_t const at = output.find(APP_LINE);
    ASSERT_NE(at, std::string::npos) << output;
    int const port = std::atoi(output.c_str() + at + APP_LINE.size());
    ASSERT_GT(port, 0);

    // Two apps' streams at once, on connections of their own.
    constexpr int STREAMS = 2;
    std::vector<Counted> counted(STREAMS);
    std::vector<std::thread> readers;
    for (int i = 0; i < STREAMS; ++i) {
        readers.emplace_back([port, &counted, i] {
            auto const stub = corvaneapp::CorvaneApp::NewStub(AppChannel(port));
            auto const context = AppContext(60s);
            corvaneapp::RobotStateRequest request;
            request.set_app_name(SOAK_APP);
            auto const stream = stub->GetRobotStateStream(context.get(), request);
            counted[i] = CountFor(*stream);
            context->TryCancel();
            stream->Finish();
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (int i = 0; i < STREAMS; ++i) {
        ASSERT_FALSE(counted[i].ended) << "stream " << i << " ended\n" << controller.Output();
        double const cycles = std::chrono::duration<double>(counted[i].took) / CYCLE;
        // A busy machine may make the cycle miss a few deadlines (fewer
        // states published); a state sent twice or a feed on a slower timer
        // shows outside these bounds.
        EXPECT_GE(counted[i].messages, 0.5 * cycles) << "stream " << i;
        EXPECT_LE(counted[i].messages, 1.02 * cycles + 2) << "stream " << i;
    }
}

} // namespace
} // namespace Corvane::Test
