#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "corvaneapp.grpc.pb.h"
#include "shell/ControllerProcess.h"
#include "support/TempDir.h"

// Program variables written through the app API of the real controller in
// simulation, by an app without executable the project enables: the test is
// its client.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char const* WRITER_APP = "Writer";

// The port the app API listens on, from its log line; -1 until it is out.
int AppVariablesApiPort(std::string const& output)
{
    static constexpr std::string_view LINE = "gRPC-Server listening on 0.0.0.0:";
    std::size_t const at = output.find(LINE);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + LINE.size());
}

std::string VariableName(std::size_t i)
{
    char text[16];
    std::snprintf(text, sizeof text, "w%05zu", i);
    return text;
}

class AppVariablesProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        fs::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(), fs::copy_options::recursive);
        fs::path const project = m_Dir / "Data/Projects/EmbeddedCtrl.prj";
        std::string text;
        {
            std::ifstream in(project);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::size_t const at = text.find("<Apps/>");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 7, std::string(R"(<Apps><App Name=")") + WRITER_APP +
                                R"(" Enabled="true" Splitscreen="false"/></Apps>)");
        std::ofstream(project, std::ios::trunc) << text;
        fs::create_directories(m_Dir / "Data/Apps/writer");
        std::ofstream(m_Dir / "Data/Apps/writer/cvapp.xml")
            << "<App name=\"" << WRITER_APP << "\"><function name=\"Ping\"/></App>";
    }

    static std::unique_ptr<grpc::ClientContext> Context(std::chrono::seconds limit)
    {
        auto context = std::make_unique<grpc::ClientContext>();
        context->set_deadline(std::chrono::system_clock::now() + limit);
        return context;
    }

    // The numbers of the named variables the controller has now.
    std::map<std::string, double> Read(corvaneapp::CorvaneApp::Stub& stub, std::vector<std::string> const& names)
    {
        corvaneapp::ProgramVariablesRequest request;
        request.set_app_name(WRITER_APP);
        for (std::string const& name : names) {
            request.add_variable_names(name);
        }
        auto context = Context(20s);
        auto reader = stub.GetProgramVariables(context.get(), request);
        std::map<std::string, double> values;
        corvaneapp::ProgramVariable variable;
        while (reader->Read(&variable)) {
            values[variable.name()] = variable.number();
        }
        reader->Finish();
        return values;
    }

    TempDir m_Dir;
};

namespace {

// A client that sends its variables in requests of 500, each after the
// reply to the one before, is never told the queue is full, however much
// faster it sends than the control cycle applies (32 a cycle): 10,000
// variables, the last 500 rewriting the first ones, all reach the program
// memory.
TEST_F(AppVariablesProcessTest, AClientThatWaitsForEachReplyWritesTenThousandVariablesInBatches)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    int const port = AppVariablesApiPort(controller.Output());
    ASSERT_GT(port, 0) << controller.Output();
    auto const stub = corvaneapp::CorvaneApp::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));

    constexpr std::size_t BATCH = 500;
    constexpr std::size_t BATCHES = 20;
    constexpr std::size_t NAMES = (BATCHES - 1) * BATCH;
    for (std::size_t b = 0; b < BATCHES; ++b) {
        corvaneapp::SetProgramVariablesRequest request;
        request.set_app_name(WRITER_APP);
        for (std::size_t i = 0; i < BATCH; ++i) {
            std::size_t const n = (b * BATCH + i) % NAMES;
            auto* variable = request.add_variables();
            variable->set_name(VariableName(n));
            variable->set_number(static_cast<double>(b * BATCH + i));
        }
        corvaneapp::SetProgramVariablesResponse none;
        grpc::Status const status = stub->SetProgramVariables(Context(60s).get(), request, &none);
        ASSERT_TRUE(status.ok()) << "request " << b + 1 << " of " << BATCHES << ": " << status.error_code() << " "
                                 << status.error_message();
    }
    // The queue drains: the last of each part holds the value written last.
    std::vector<std::string> const probes{VariableName(0), VariableName(BATCH - 1), VariableName(BATCH),
                                          VariableName(NAMES - 1)};
    std::map<std::string, double> const expected{{VariableName(0), static_cast<double>(NAMES)},
                                                 {VariableName(BATCH - 1), static_cast<double>(NAMES + BATCH - 1)},
                                                 {VariableName(BATCH), static_cast<double>(BATCH)},
                                                 {VariableName(NAMES - 1), static_cast<double>(NAMES - 1)}};
    std::map<std::string, double> values;
    auto const end = std::chrono::steady_clock::now() + 60s;
    while ((values = Read(*stub, probes)) != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(values, expected);
    EXPECT_EQ(controller.Count("waiting to be applied"), 0U) << controller.Output();
    EXPECT_EQ(controller.Count("not created"), 0U) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
}

} // namespace
} // namespace
} // namespace Corvane::Test
