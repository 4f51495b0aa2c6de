#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriClient.h"
#include "cri/ControllerShell.h"
#include "cri/CriTestClient.h"
#include "foundation/Timer.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProgramBrowser.h"
#include "robotmaster/ProcessState.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace Corvane::Test {

// A timer that never runs: no control cycle.
class StillTimer : public Timer {
public:
    explicit StillTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

// Records what the CRI server asked of the program; operator messages and
// the serious failure go to the route and the process state set, as the
// program's shell hands them on.
class RecordingShell : public Cri::ControllerShell {
public:
    void PostOperatorMessage(std::string const& text, bool display) override
    {
        if (messages != nullptr && display) {
            messages->ToDisplayAndClients(text);
        } else if (messages != nullptr) {
            messages->ToClients(text);
        }
    }
    void EnterSeriousFailure(std::string const& reason) override
    {
        if (process != nullptr) {
            process->EnterSeriousFailure(reason);
        }
    }
    OperatorMessageRoute* messages = nullptr;
    ProcessState* process = nullptr;

    std::optional<std::string> SaveProject() override
    {
        ++saves;
        std::lock_guard<std::mutex> lock(m_Lock);
        return saveFailure;
    }
    bool TakeProjectSavedNotice() override { return savedNotice.exchange(false); }
    void QueueProjectSave() override { ++queuedSaves; }
    void Shutdown(ShutdownCode code) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        shutdowns.push_back(code);
    }
    void Exit(int status) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        exits.push_back(status);
    }
    std::optional<std::string> ProjectFile() const override { return projectFile; }
    ProgramBrowser* Browser() const override { return browser; }
    std::optional<ProjectInfo> GetProjectInfo() const override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return projectInfo;
    }
    bool SetProjectInfo(std::optional<std::string> const& name, std::optional<std::string> const& author) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!projectInfo) {
            return false;
        }
        projectInfo->robotName = name.value_or(projectInfo->robotName);
        projectInfo->configAuthor = author.value_or(projectInfo->configAuthor);
        return true;
    }
    std::size_t ShutdownCount()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return shutdowns.size();
    }
    ShutdownCode FirstShutdown()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return shutdowns.at(0);
    }

    std::atomic<int> saves{0};
    // What SaveProject reports; empty: saved.
    std::optional<std::string> saveFailure;
    // Set by a test for a save the shell announces.
    std::atomic<bool> savedNotice{false};
    std::atomic<int> queuedSaves{0};
    std::vector<ShutdownCode> shutdowns;
    std::vector<int> exits;
    // Empty: the program has no project.
    std::optional<std::string> projectFile;
    std::optional<ProjectInfo> projectInfo;
    // The operator's program browser; null: none.
    ProgramBrowser* browser = nullptr;

private:
    mutable std::mutex m_Lock;
};

// A robot master in simulation on fake hardware (six referenced axes, no
// control cycle), files in a temporary working directory.
inline std::shared_ptr<RobotMaster> FakeRobotMaster(bool simulation = true, RobotMasterServices services = {})
{
    services.createTimer = [](std::function<void()> callback) {
        return std::make_shared<StillTimer>(std::move(callback));
    };
    services.createProtocol = [](ProtocolKind, std::shared_ptr<Hardware::CANInterface>) {
        return std::make_unique<FakeHardwareProtocol>();
    };
    return std::make_shared<RobotMaster>(simulation, services);
}

// One CRI connection on a socket pair: the server's end and a test client
// on the other.
class CriClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_Dir / "Data/Programs");
        m_Robot = FakeRobotMaster(true, Owners());
        m_Shell->messages = m_MessageRoute.get();
        m_Shell->process = m_Process.get();
        m_Shell->browser = &m_Browser;
        TakeLogLines();
    }

    void TearDown() override
    {
        m_Server.reset();
        m_Client.reset();
        m_Robot.reset();
    }

    // The robot master's root, message route and process state: the test's.
    RobotMasterServices Owners()
    {
        RobotMasterServices services;
        services.rootPath = m_Dir.path();
        services.messages = m_MessageRoute;
        services.process = m_Process;
        return services;
    }

    // A connection that is not started yet.
    void Connect(Cri::CriClient::Settings settings = {})
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_Server = std::make_shared<Cri::CriClient>(m_Robot, m_Shell, fds[0], std::move(settings));
        m_Client = std::make_unique<CriTestClient>(fds[1]);
    }

    void Start(Cri::CriClient::Settings settings = {})
    {
        Connect(std::move(settings));
        m_Server->StartServer();
    }

    // Runs cycles, each followed by the main loop's pass, until the status a
    // cycle publishes shows no hardware command running or waiting (the
    // first cycle publishes one a request queued just before); false when
    // one still runs after 5000 cycles.
    bool RunHardwareCommands()
    {
        for (int i = 0; i < 5000; ++i) {
            m_Robot->tick();
            // As the main loop's pass: the cycle wakes no thread.
            m_Robot->ServeCycleHandOvers();
            if (!m_Robot->Status().commandRunning) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Sends the request and returns the next reply that is not a log line;
    // empty when none comes.
    std::optional<CriTestClient::Frame> Ask(int id, std::string const& body)
    {
        EXPECT_TRUE(m_Client->Request(id, body));
        return m_Client->NextReply();
    }

    // Sends the request, then a version query: true when the version answer
    // is the next reply, so the request was not answered.
    bool Unanswered(int id, std::string const& body)
    {
        EXPECT_TRUE(m_Client->Request(id, body));
        EXPECT_TRUE(m_Client->Request(999, "CMD GetVersion"));
        std::optional<CriTestClient::Frame> const next = m_Client->NextReply();
        return next && next->text == "INFO Version Corvane 17";
    }

    TempDir m_Dir;
    // The robot master's operator message route and process state.
    std::shared_ptr<OperatorMessageRoute> m_MessageRoute = std::make_shared<OperatorMessageRoute>();
    std::shared_ptr<ProcessState> m_Process = std::make_shared<ProcessState>(*m_MessageRoute);
    std::shared_ptr<RobotMaster> m_Robot;
    // Switches the process's operation state as the robot master does: the
    // live view shows it at once.
    void SetProcessMode(OperationMode mode)
    {
        m_Process->SetMode(mode);
        m_Robot->PublishLive();
    }
    std::shared_ptr<RecordingShell> m_Shell = std::make_shared<RecordingShell>();
    ProgramBrowser m_Browser{{m_Dir / "Data/Programs", {}}};
    std::shared_ptr<Cri::CriClient> m_Server;
    std::unique_ptr<CriTestClient> m_Client;
};

} // namespace Corvane::Test
