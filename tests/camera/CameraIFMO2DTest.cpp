/*
 * Tests a sensor camera that speaks a ticketed line protocol, with a scripted peer in the sensor's
 * place. The first test checks the framing of requests without a connection. The others build a
 * camera with Make; Connect then starts it and answers its device query, after which a test sends
 * result or picture messages and polls Get until they show. Time-outs are cut to fractions of a
 * second so that silence and reconnection can be tested quickly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "camera/CameraIFMO2D.h"
#include "camera/FakePeer.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Test;
using Camera::CameraIFMO2D;
using testing::Contains;
using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// Filled with values no check expects, so an output the camera does not set is noticed.
struct IfmResult {
    bool valid = false;
    DataTypes::Vector3 position{9, 9, 9};
    DataTypes::Vector3 orientation{9, 9, 9};
    int model = 99;
};

IfmResult Get(CameraIFMO2D const& camera)
{
    IfmResult result;
    result.valid = camera.GetTargetPos(result.position, result.orientation, result.model);
    return result;
}

namespace {

// The length counts the repeated ticket, the text and the line end: for "t" that is 4 + 1 + 2 = 7,
// for "I01?" it is 4 + 4 + 2 = 10. Tickets have exactly four digits, so 999 and 10000 lie just
// outside the range and give an empty frame.
TEST(CameraIFMO2DFramingTest, RequestsCarryTicketLengthAndLineEnds)
{
    EXPECT_EQ(CameraIFMO2D::FrameMessage(1000, "t"), "1000L000000007\r\n1000t\r\n");
    EXPECT_EQ(CameraIFMO2D::FrameMessage(1003, "G?"), "1003L000000008\r\n1003G?\r\n");
    EXPECT_EQ(CameraIFMO2D::FrameMessage(9999, "I01?"), "9999L000000010\r\n9999I01?\r\n");
    for (int ticket : {999, 10000, -1}) {
        EXPECT_EQ(CameraIFMO2D::FrameMessage(ticket, "t"), "") << ticket;
    }
    CameraIFMO2D camera("Sensor");
    LogCapture infos(Logging::LogLevel::INFO);
    camera.SendMessage(999, "t");
    EXPECT_THAT(infos.Lines(), testing::ElementsAre("Camera IFM O2D 'Sensor': Bug while sending message 't' to IFM O2D "
                                                    "camera: ticket number 999 is out of range"));
}

class CameraIFMO2DTest : public testing::Test {
protected:
    // The keep-alive idle time of 150 ms lies well below the 400 ms time-outs, so a silent peer
    // gets to see a keep-alive request before the connection is ended.
    std::unique_ptr<CameraIFMO2D> Make()
    {
        CameraIFMO2D::Timing timing;
        timing.receiveTimeout = 400ms;
        timing.connectionTimeout = 400ms;
        timing.keepaliveIdleTime = 150ms;
        timing.keepaliveInterval = 50ms;
        timing.deviceInfoInterval = 30ms;
        timing.pictureInterval = 1000ms;
        timing.retryWait = 50ms;
        timing.pollWait = 20ms;
        auto camera = std::make_unique<CameraIFMO2D>("Sensor", timing);
        camera->SetAddress("127.0.0.1", m_Peer.Port());
        camera->SetGeometry(0, 0.5, 0.5, {100, 200, 300}, {0, 0, -1}, {1, 0, 0}, 250);
        camera->SetActive(true);
        return camera;
    }
    // Connects and answers the device information: an O2D200.
    void Connect(CameraIFMO2D& camera)
    {
        // The assertions in this helper return from the helper alone. A failure is recorded, but
        // the calling test runs on.
        camera.Start();
        ASSERT_TRUE(m_Peer.Accept());
        ASSERT_THAT(m_Peer.ReadUntil("1003G?\r\n"), HasSubstr("1003L000000008\r\n1003G?\r\n"));
        // The reply opens with 1003, the ticket of the request it answers. The type O2D222 in its
        // second field is what makes the camera report the O2D200 model.
        ASSERT_TRUE(m_Peer.Send("1003IFM ELECTRONIC\tO2D222\tV1\r\n"));
        ASSERT_TRUE(WaitUntil([&] { return camera.GetModel() == CameraIFMO2D::CameraModel::O2D200; }));
    }

    FakePeer m_Peer;
};

// Follows the result through its three states: invalid while offline, valid with model -1 and a
// zero position once connected, and a robot pose after a message.
TEST_F(CameraIFMO2DTest, TriggerSendsAndResultsBecomeRobotPoses)
{
    auto camera = Make();
    camera->TriggerImageRecognition();
    IfmResult const offline = Get(*camera);
    EXPECT_FALSE(offline.valid);
    EXPECT_EQ(offline.model, -1);

    Connect(*camera);
    camera->TriggerImageRecognition();
    IfmResult const waiting = Get(*camera);
    EXPECT_TRUE(waiting.valid);
    EXPECT_EQ(waiting.model, -1);
    EXPECT_EQ(waiting.position.x, 0.0f);
    // Other requests may have been sent before the trigger, so the check is on the end of what was
    // read.
    EXPECT_THAT(m_Peer.ReadUntil("1000t\r\n"), testing::EndsWith("1000L000000007\r\n1000t\r\n"));

    struct Pose {
        std::string message;
        float x, y, z, a;
        int model;
    };
    // Pixel (320, 240) is the image centre: origin + 250 along the view;
    // image x runs along up (+X), image y along view x up (-Y).
    for (Pose const& p : {Pose{"0000startPASS#1#1#3#320#240#270#90", 100, 200, 50, -90, 3},
                          Pose{"0000startPASS#1#1#4#420#240#-200#90", 150, 200, 50, 160, 4},
                          Pose{"0000startPASS#1#1#5#320#140#540#90", 100, 250, 50, 180, 5}}) {
        // Cleared for each message, so that the check at the end of the round proves that this
        // message set it.
        camera->m_NewResult.store(false);
        ASSERT_TRUE(m_Peer.Send(p.message + "\r\n"));
        ASSERT_TRUE(WaitUntil([&] { return Get(*camera).model == p.model; })) << p.message;
        IfmResult const r = Get(*camera);
        EXPECT_TRUE(r.valid);
        EXPECT_NEAR(r.position.x, p.x, 1e-3) << p.message;
        EXPECT_NEAR(r.position.y, p.y, 1e-3) << p.message;
        EXPECT_NEAR(r.position.z, p.z, 1e-3) << p.message;
        EXPECT_FLOAT_EQ(r.orientation.x, p.a) << p.message;
        EXPECT_TRUE(camera->m_NewResult.load());
    }
    EXPECT_EQ(camera->GetStatus(), CameraIFMO2D::STATUS_CONNECTED);
}

TEST_F(CameraIFMO2DTest, ResetMidMessageReconnectsAndSilenceTimesOut)
{
    auto camera = Make();
    Connect(*camera);
    ASSERT_TRUE(m_Peer.Send("0000startPASS#1#1#3#320#240#10#90\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Get(*camera).model == 3; }));
    ASSERT_TRUE(m_Peer.Send("0000startPA"));
    m_Peer.Reset();
    ASSERT_TRUE(m_Peer.Accept());
    // A result is invalid while offline, so waiting for a valid one also waits for the new
    // connection to be up.
    ASSERT_TRUE(WaitUntil([&] { return Get(*camera).valid; }));
    EXPECT_EQ(Get(*camera).model, 3) << "the last result survives the reconnection";

    // Silence: keep-alive requests, then the time-out ends the connection.
    LogCapture errors(Logging::LogLevel::ERROR);
    // From here on the peer sends nothing. The camera first asks with ticket 1001, then closes the
    // connection and, as the next Accept shows, connects again.
    EXPECT_THAT(m_Peer.ReadUntil("1001V?\r\n"), HasSubstr("1001L000000008\r\n1001V?\r\n"));
    ASSERT_TRUE(m_Peer.WaitClosed());
    EXPECT_THAT(errors.Lines(), Contains(HasSubstr("Camera IFM O2D 'Sensor'")));
    ASSERT_TRUE(m_Peer.Accept());

    auto const start = std::chrono::steady_clock::now();
    camera->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Unlike a broken connection, after which model 3 was still there, Stop leaves no model to
    // report.
    EXPECT_EQ(Get(*camera).model, -1);
}

TEST_F(CameraIFMO2DTest, PictureReplyOverTheLimitIsRefusedAndTheConnectionStays)
{
    auto camera = Make();
    camera->SetImageEnabled(true);
    Connect(*camera);
    LogCapture errors(Logging::LogLevel::ERROR);
    // The reply starts with ticket 1002, followed by the length in nine digits, 003000000. The
    // refusal has to come from that number, since just 20 bytes follow.
    ASSERT_TRUE(m_Peer.Send("1002003000000" + std::string(20, 'x')));
    ASSERT_TRUE(WaitUntil([&] { return !errors.Lines().empty(); }));
    EXPECT_THAT(errors.Lines(), testing::ElementsAre("Camera IFM O2D 'Sensor': Image data too large! 3000000 bytes"));
    // Sent without another Accept, so it travels over the same connection. Model 8 can arrive only
    // if the camera finds its way past the refused reply.
    ASSERT_TRUE(m_Peer.Send("0000startPASS#1#1#8#320#240#10#90\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Get(*camera).model == 8; }));
    camera->Stop();
}

TEST_F(CameraIFMO2DTest, ZeroViewDirectionNeverConnects)
{
    auto camera = Make();
    // Replaces the geometry from Make with one whose view direction has no length. No pose can be
    // computed from it, so the camera must give up with one error before it connects.
    camera->SetGeometry(0, 1, 1, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0);
    LogCapture errors(Logging::LogLevel::ERROR);
    camera->Start();
    ASSERT_TRUE(WaitUntil([&] { return !errors.Lines().empty(); }));
    EXPECT_THAT(errors.Lines(), testing::ElementsAre(HasSubstr("Camera IFM O2D 'Sensor' failed to initialize: ")));
    EXPECT_FALSE(m_Peer.Accept(100ms));
    EXPECT_EQ(camera->GetStatus(), CameraIFMO2D::STATUS_NOTCONNECTED);
}

} // namespace

} // namespace
