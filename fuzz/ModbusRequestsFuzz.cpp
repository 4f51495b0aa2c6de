// The Modbus TCP server's requests: the input is a run of request frames
// (unit id, PDU length, PDU) sent by a client on 127.0.0.1 to the real
// listener, which gathers them, answers them with its dispatcher and register
// map and commands a robot master in simulation (no control cycle).
//
// Every request's reply is followed by a plain read (the sync request) on the
// same connection: the listener serves a connection in order, so once the
// sync reply is in, the request and all it did are over. A reply must be well
// formed (header echoes the transaction and unit, length field matches, the
// function code echoed, or with 0x80 set and a valid exception code, and the
// data as long as the request asked), and a refused request must leave the
// robot's commanded state as it was.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/Timer.h"
#include "modbus/ModbusServer.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/UserFrameStore.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using Corvane::Test::RobotMasterProbe;

namespace {

constexpr int HEADER_LENGTH = 7;
constexpr std::size_t MAX_PDU = 253;
constexpr std::size_t MAX_FRAMES = 32;
constexpr std::uint16_t SYNC_TRANSACTION = 0xFFFF;
constexpr auto REPLY_DEADLINE = std::chrono::seconds(5);

[[noreturn]] void Fail(char const* what)
{
    std::fprintf(stderr, "ModbusRequestsFuzz: %s\n", what);
    std::abort();
}

class StillTimer : public Timer {
public:
    explicit StillTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

// What a refused request must not change.
struct Commanded {
    float override = 0.0F;
    int motionType = 0;
    bool zeroTorque = false;
    float velocities[3] = {};

    static Commanded Of(RobotMaster const& robot)
    {
        Commanded c;
        c.override = robot.Override();
        c.motionType = RobotMasterProbe::MotionMode(robot);
        c.zeroTorque = RobotMasterProbe::ZeroTorqueMode(robot);
        robot.GetVelocities(c.velocities[0], c.velocities[1], c.velocities[2]);
        return c;
    }
    bool operator==(Commanded const& other) const
    {
        return override == other.override && motionType == other.motionType && zeroTorque == other.zeroTorque &&
            velocities[0] == other.velocities[0] && velocities[1] == other.velocities[1] &&
            velocities[2] == other.velocities[2];
    }
};

struct Reply {
    std::vector<std::uint8_t> bytes;
    int Transaction() const { return (bytes[0] << 8) | bytes[1]; }
};

struct Fixture {
    Fixture()
    {
        std::filesystem::path const root = Fuzz::WorkDirectory::Path();
        std::filesystem::create_directories(root / "Data/Programs/sub");
        std::ofstream(root / "Data/Programs/a.xml") << "<Program/>";
        RobotMasterServices services;
        services.rootPath = root;
        services.userFrames = std::make_shared<UserFrameStore>();
        services.userFrames->Open(root / "Data");
        services.createTimer = [](std::function<void()> callback) {
            return std::make_shared<StillTimer>(std::move(callback));
        };
        robot = std::make_shared<RobotMaster>(true, services);
        server.Init(
            robot, [] { return false; }, [](bool) {});
        server.SetInterface("127.0.0.1");
        server.SetPort(0);
        server.Start();
        auto const deadline = std::chrono::steady_clock::now() + REPLY_DEADLINE;
        while (server.BoundPort() == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                Fail("server did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Connects when there is no connection (the server drops a client it
    // cannot read on).
    void Connect()
    {
        if (client >= 0) {
            return;
        }
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server.BoundPort()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            Fail("cannot connect");
        }
        int const one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }

    void Disconnect()
    {
        if (client >= 0) {
            ::close(client);
            client = -1;
        }
    }

    void Send(std::vector<std::uint8_t> const& frame)
    {
        std::size_t sent = 0;
        while (sent < frame.size()) {
            ssize_t const n = ::send(client, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                Fail("send failed");
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // False when the server closed the connection.
    bool ReadExactly(std::uint8_t* into, std::size_t count)
    {
        auto const deadline = std::chrono::steady_clock::now() + REPLY_DEADLINE;
        std::size_t have = 0;
        while (have < count) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    Fail("no reply in time");
                }
                continue;
            }
            ssize_t const n = ::recv(client, into + have, count - have, 0);
            if (n <= 0) {
                return false;
            }
            have += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next reply; false when the connection ended.
    bool Receive(Reply& reply)
    {
        reply.bytes.assign(HEADER_LENGTH, 0);
        if (!ReadExactly(reply.bytes.data(), HEADER_LENGTH)) {
            return false;
        }
        int const length = (reply.bytes[4] << 8) | reply.bytes[5];
        if (reply.bytes[2] != 0 || reply.bytes[3] != 0 || length < 2 || HEADER_LENGTH - 1 + length > 260) {
            Fail("reply header malformed");
        }
        reply.bytes.resize(static_cast<std::size_t>(HEADER_LENGTH - 1 + length));
        return ReadExactly(reply.bytes.data() + HEADER_LENGTH, reply.bytes.size() - HEADER_LENGTH);
    }

    std::shared_ptr<RobotMaster> robot;
    Modbus::ModbusServer server;
    int client = -1;
};

std::vector<std::uint8_t> Frame(std::uint16_t transaction, std::uint8_t unit, std::uint8_t const* pdu,
                                std::size_t length)
{
    std::size_t const field = length + 1;
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(transaction >> 8),
                                    static_cast<std::uint8_t>(transaction),
                                    0,
                                    0,
                                    static_cast<std::uint8_t>(field >> 8),
                                    static_cast<std::uint8_t>(field),
                                    unit};
    for (std::size_t i = 0; i < length; ++i) {
        frame.push_back(pdu[i]);
    }
    return frame;
}

int Word(std::uint8_t const* bytes, std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }

// A normal reply's data as long as the request asked.
void CheckNormalReply(std::vector<std::uint8_t> const& request, Reply const& reply)
{
    std::uint8_t const* const pdu = request.data() + HEADER_LENGTH;
    std::size_t const pduLength = request.size() - HEADER_LENGTH;
    std::uint8_t const* const answer = reply.bytes.data() + HEADER_LENGTH;
    std::size_t const answerLength = reply.bytes.size() - HEADER_LENGTH;
    auto const require = [](bool ok, char const* what) {
        if (!ok) {
            Fail(what);
        }
    };
    switch (pdu[0]) {
    case 1:
    case 2:
        require(pduLength == 5, "bit read answered despite its length");
        require(answerLength == 2 + static_cast<std::size_t>((Word(pdu, 3) + 7) / 8) &&
                    answer[1] == answerLength - 2,
                "bit read reply length");
        break;
    case 3:
    case 4:
        require(pduLength == 5, "register read answered despite its length");
        require(answerLength == 2 + 2 * static_cast<std::size_t>(Word(pdu, 3)) && answer[1] == answerLength - 2,
                "register read reply length");
        break;
    case 23:
        require(answerLength == 2 + 2 * static_cast<std::size_t>(Word(pdu, 3)) && answer[1] == answerLength - 2,
                "write-and-read reply length");
        break;
    case 5:
    case 6:
    case 22:
        require(answerLength == pduLength && std::equal(answer, answer + answerLength, pdu),
                "single write reply is not the request");
        break;
    case 15:
    case 16:
        require(answerLength == 5 && std::equal(answer, answer + 5, pdu), "multiple write reply");
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Fixture fixture;
    // The sync request: read discrete input 0.
    static std::uint8_t const syncPdu[] = {2, 0, 0, 0, 1};
    std::uint16_t transaction = 0;
    std::size_t at = 0;
    for (std::size_t frames = 0; frames < MAX_FRAMES && at + 2 <= size; ++frames) {
        std::uint8_t const unit = data[at];
        std::size_t length = 1 + data[at + 1] % MAX_PDU;
        at += 2;
        length = std::min(length, size - at);
        if (length == 0) {
            break;
        }
        std::vector<std::uint8_t> const request = Frame(++transaction, unit, data + at, length);
        at += length;

        fixture.Connect();
        Commanded const before = Commanded::Of(*fixture.robot);
        std::vector<std::uint8_t> const sync = Frame(SYNC_TRANSACTION, 1, syncPdu, sizeof(syncPdu));
        // One send each way at a time: the server's small replies are not
        // held back waiting for an acknowledgement.
        bool const expectsReply = request[HEADER_LENGTH] < 0x80U;
        bool syncSent = !expectsReply;
        if (expectsReply) {
            fixture.Send(request);
        } else {
            std::vector<std::uint8_t> batch = request;
            batch.insert(batch.end(), sync.begin(), sync.end());
            fixture.Send(batch);
        }
        bool answered = false;
        bool refused = false;
        Reply reply;
        for (;;) {
            if (!fixture.Receive(reply)) {
                // Only a frame the server cannot read on ends the connection,
                // and every frame here has a sound header.
                Fail("server closed the connection");
            }
            if (reply.Transaction() == SYNC_TRANSACTION) {
                break;
            }
            if (reply.Transaction() != transaction || answered) {
                Fail("reply to no request");
            }
            answered = true;
            if (reply.bytes[6] != unit) {
                Fail("reply does not echo the unit");
            }
            std::uint8_t const function = reply.bytes[HEADER_LENGTH];
            if (function == (request[HEADER_LENGTH] | 0x80U) && request[HEADER_LENGTH] < 0x80U) {
                refused = true;
                // Codes 1 to 4, or 6 (busy) for a write the control cycle
                // did not apply in time (no cycle runs here).
                std::uint8_t const code = reply.bytes.size() == HEADER_LENGTH + 2 ? reply.bytes[HEADER_LENGTH + 1] : 0;
                if (code < 1 || (code > 4 && code != 6)) {
                    Fail("exception reply malformed");
                }
            } else if (function != request[HEADER_LENGTH]) {
                Fail("reply does not echo the function code");
            } else {
                CheckNormalReply(request, reply);
            }
            if (!syncSent) {
                fixture.Send(sync);
                syncSent = true;
            }
        }
        // Every request is answered; a frame with the exception bit is none.
        if (answered != expectsReply) {
            Fail(answered ? "an exception frame was answered" : "a request got no reply");
        }
        if (reply.bytes.size() != HEADER_LENGTH + 3 || reply.bytes[HEADER_LENGTH] != 2) {
            Fail("sync reply malformed");
        }
        if (refused && !(Commanded::Of(*fixture.robot) == before)) {
            Fail("a refused request changed the robot's commanded state");
        }
    }
    return 0;
}
