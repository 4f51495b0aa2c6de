// The CRI command interpreter: the input is what a client sends, cut into
// messages as a connection's reader cuts it, each carried out by
// ParseMessage on a connection of a robot master in simulation (no control
// cycle). A request that fails throws by design (the reader would end the
// connection); everything else must be answered or ignored.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>

#include "FuzzSupport.h"
#include "cri/CRIServer.h"
#include "cri/FrameReader.h"
#include "foundation/Timer.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/StateSingleton.h"
#include "robotmaster/UserFramesSingleton.h"

using namespace Corvane;

namespace {

class StillTimer : public Timer {
public:
    explicit StillTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

struct Fixture {
    Fixture()
    {
        std::filesystem::path const root = Fuzz::WorkDirectory::Path();
        std::filesystem::create_directories(root / "Data/Programs/sub");
        std::ofstream(root / "Data/Programs/a.xml") << "<Program/>";
        StateSingleton::m_Instance.m_RootPath = root;
        // User-frame requests rewrite the frame file: keep it in the work directory.
        UserFramesSingleton::SetRootPath(root / "Data");
        RobotMasterServices services;
        services.createTimer = [](std::function<void()> callback) {
            return std::make_shared<StillTimer>(std::move(callback));
        };
        robot = std::make_shared<RobotMaster>(true, services);
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            std::abort();
        }
        // Never started: replies stay queued (the queue keeps its bound).
        connection = std::make_unique<CRIServer>(robot, std::weak_ptr<Cri::ControllerShell>(), fds[0]);
        peer = fds[1];
    }

    std::shared_ptr<RobotMaster> robot;
    std::unique_ptr<CRIServer> connection;
    int peer = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Fixture fixture;
    Cri::FrameReader frames;
    for (std::size_t i = 0; i < size; ++i) {
        if (frames.Feed(static_cast<char>(data[i])) != Cri::FrameReader::Result::Message) {
            continue;
        }
        try {
            fixture.connection->ParseMessage(frames.Message());
        } catch (std::exception const&) {
            // A failing request: the connection would end here.
        }
    }
    return 0;
}
