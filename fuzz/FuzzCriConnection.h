#pragma once

// What the CRI fuzz targets share: a robot master in simulation without a
// control cycle, one connection of it that is never started (replies stay
// queued, within the queue's bound), and the client's bytes cut into
// messages as a connection's reader cuts them.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include "apps/AppManager.h"
#include "camera/CameraManager.h"
#include "cri/CriClient.h"
#include "cri/ControllerShell.h"
#include "cri/FrameReader.h"
#include "foundation/Timer.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Fuzz {

class StillTimer : public Timer {
public:
    explicit StillTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

// The program around the connection: an app registry and cameras of their
// own, no project, and shutdowns that do nothing.
class FuzzShell : public Cri::ControllerShell {
public:
    explicit FuzzShell(std::filesystem::path const& root) : m_Apps(root / "Data" / "Apps") {}
    std::optional<std::string> SaveProject() override { return std::nullopt; }
    void QueueProjectSave() override {}
    void Shutdown(ShutdownCode) override {}
    void Exit(int) override {}
    Apps::AppManager* AppRegistry() const override { return &m_Apps; }
    Camera::CameraManager* Cameras() const override { return &m_Cameras; }

private:
    mutable Apps::AppManager m_Apps;
    mutable Camera::CameraManager m_Cameras;
};

struct CriConnection {
    // The working directory is root: the data tree and the user-frame file
    // (which frame requests rewrite) live below it.
    explicit CriConnection(std::filesystem::path const& root)
    {
        auto const frames = std::make_shared<UserFrameStore>();
        frames->Open(root / "Data");
        RobotMasterServices services;
        services.rootPath = root;
        services.userFrames = frames;
        services.createTimer = [](std::function<void()> callback) {
            return std::make_shared<StillTimer>(std::move(callback));
        };
        robot = std::make_shared<RobotMaster>(true, services);
        shell = std::make_shared<FuzzShell>(root);
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            std::abort();
        }
        Cri::CriClient::Settings settings;
        settings.userFrames = frames;
        connection = std::make_unique<Cri::CriClient>(robot, shell, fds[0], settings);
        peer = fds[1];
    }

    // Carries out every message of the bytes. A request that fails throws
    // by design (the reader would end the connection there).
    void Feed(std::uint8_t const* data, std::size_t size) const
    {
        Cri::FrameReader frames;
        for (std::size_t i = 0; i < size; ++i) {
            if (frames.Feed(static_cast<char>(data[i])) != Cri::FrameReader::Result::Message) {
                continue;
            }
            try {
                connection->ParseMessage(frames.Message());
            } catch (std::exception const&) {
            }
        }
    }

    std::shared_ptr<RobotMaster> robot;
    std::shared_ptr<FuzzShell> shell;
    std::unique_ptr<Cri::CriClient> connection;
    int peer = -1;
};

} // namespace Corvane::Fuzz
