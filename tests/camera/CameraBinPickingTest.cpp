/*
 * Drives a bin-picking camera against a scripted peer on loopback. A test builds the camera with
 * Make, starts it, accepts its connection on the peer, waits for the word REQUEST and sends back a
 * hand-written message. The outcome is read through Get, the status or captured log lines. The
 * camera works in the background while the test goes on, so m_NewResult ties the two sides
 * together: it is cleared before an answer is sent and awaited afterwards. The settings test at
 * the end needs no connection.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/BinPickingTestSupport.h"
#include "camera/CameraBinPicking.h"
#include "camera/FakePeer.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Test;
using Camera::CameraBinPicking;
using testing::Contains;
using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// The 9s and the 99 are values no check here expects, so an output that GetTargetPos leaves
// untouched shows up as a failed comparison.
struct Result {
    bool valid = false;
    DataTypes::Vector3 position{9, 9, 9};
    DataTypes::Vector3 orientation{9, 9, 9};
    int model = 99;
};

// The peer is a member and the cameras are locals of the test bodies, so a camera is destroyed
// before the peer it talks to, even when an assertion ends a test early.
class CameraBinPickingTest : public testing::Test {
protected:
    // Fast intervals: the tests wait on conditions, not on the clock.
    static CameraBinPicking::Timing Fast()
    {
        CameraBinPicking::Timing timing;
        timing.retryWait = 50ms;
        timing.pollWait = 10ms;
        timing.polls = 10;
        // Sets how long the silent-peer test has to wait until the camera gives up its connection.
        timing.dataTimeout = 300ms;
        return timing;
    }

    // Returns the camera configured but not started, so a test can still replace the frame before
    // it calls Start.
    std::unique_ptr<CameraBinPicking> Make(bool images, CameraBinPicking::Timing timing = Fast())
    {
        auto camera = std::make_unique<CameraBinPicking>("Bin1", timing);
        camera->SetAddress("127.0.0.1", m_Peer.Port());
        camera->SetFrame({100, 0, 500}, {0, 0, -1}, {1, 0, 0}, 250);
        camera->SetActive(true);
        camera->SetImageEnabled(images);
        return camera;
    }

    // Puts the return value and the three output arguments into one object, so that the checks on
    // a result look at a single call and not at values from two different messages.
    static Result Get(CameraBinPicking const& camera)
    {
        Result result;
        result.valid = camera.GetTargetPos(result.position, result.orientation, result.model);
        return result;
    }

    // Answers the next "REQUEST" with bytes.
    bool Answer(std::string const& bytes) { return m_Peer.ReadUntil("REQUEST") == "REQUEST" && m_Peer.Send(bytes); }

    // Answers until the camera has taken a new result.
    bool AnswerUntilNewResult(CameraBinPicking& camera, std::string const& bytes)
    {
        // The flag has to be cleared before the answer goes out. Cleared later, it could wipe out
        // the very result being waited for; not cleared at all, an earlier result would end the
        // wait at once.
        camera.m_NewResult.store(false);
        return Answer(bytes) && WaitUntil([&] { return camera.m_NewResult.load(); });
    }

    FakePeer m_Peer;
};

namespace {

// Takes one connection through a failed pass, a good one, one that arrives in pieces and one with
// an unreadable number, then stops the camera. The order matters: the later steps check what is
// left of the result before them.
TEST_F(CameraBinPickingTest, RequestsAndTakesResults)
{
    auto camera = Make(false);
    EXPECT_EQ(camera->GetStatus(), CameraBinPicking::STATUS_NOTCONNECTED);
    camera->Start();
    ASSERT_TRUE(m_Peer.Accept());
    ASSERT_TRUE(WaitUntil([&] { return camera->GetStatus() == CameraBinPicking::STATUS_CONNECTED; }));

    // Two stray bytes stand in front of the marker and must not spoil the message. The literal is
    // split because a hex escape takes in as many hex digits as follow, so the zeros would
    // otherwise become part of \x02.
    ASSERT_TRUE(AnswerUntilNewResult(*camera, "\x01\x02" "0000startFAILstop"));
    Result failed = Get(*camera);
    EXPECT_FALSE(failed.valid);
    EXPECT_EQ(failed.model, -1);

    // The angle is brought into the half turn on either side of zero: 190 - 360 = -170. The 10 and
    // 20 that BinPickingPass puts before the angle do not show up in the position, whose x and z
    // read 0.
    ASSERT_TRUE(AnswerUntilNewResult(*camera, BinPickingPass("190.0")));
    Result const pass = Get(*camera);
    EXPECT_TRUE(pass.valid);
    EXPECT_EQ(pass.model, 7);
    EXPECT_FLOAT_EQ(pass.orientation.x, -170.0f);
    EXPECT_EQ(pass.orientation.y, 0.0f);
    EXPECT_EQ(pass.position.x, 0.0f);
    EXPECT_EQ(pass.position.z, 0.0f);

    // Byte by byte: the message counts once its "stop" is in.
    camera->m_NewResult.store(false);
    ASSERT_EQ(m_Peer.ReadUntil("REQUEST"), "REQUEST");
    // The marker itself must come in one piece while the buffer is empty.
    ASSERT_TRUE(m_Peer.Send("0000start"));
    // The third field after PASS is the model and the sixth the angle, so this text has to yield
    // model 3 and 45.5 degrees.
    for (char c : std::string("PASS#1#1#3#1#1#45.5#1stop")) {
        ASSERT_TRUE(m_Peer.Send(std::string(1, c)));
    }
    ASSERT_TRUE(WaitUntil([&] { return Get(*camera).model == 3; }));
    EXPECT_FLOAT_EQ(Get(*camera).orientation.x, 45.5f);

    // Garbage numbers: an error line, the last good result stays.
    LogCapture errors(Logging::LogLevel::ERROR);
    // Plain Answer is used here and the wait is on the error line, because a rejected message
    // leaves model 3 in place and so gives no new value to wait for.
    ASSERT_TRUE(Answer("0000startPASS#1#1#zz#1#1#10#1stop"));
    ASSERT_TRUE(WaitUntil([&] { return !errors.Lines().empty(); }));
    EXPECT_THAT(errors.Lines(),
                testing::ElementsAre("Camera BinPicking 'Bin1': invalid result: 0000startPASS#1#1#zz#1#1#10#1"));
    EXPECT_EQ(Get(*camera).model, 3);
    EXPECT_TRUE(Get(*camera).valid);

    camera->Stop();
    EXPECT_EQ(camera->GetStatus(), CameraBinPicking::STATUS_NOTCONNECTED);
    EXPECT_FALSE(Get(*camera).valid) << "reported only while connected";
}

// Sends the same message, picture included, to a camera with images on and to one with images off.
// The numbers must be taken in both cases; the picture must be kept in the first one alone.
TEST_F(CameraBinPickingTest, PictureOnlyWithImagesOn)
{
    for (bool images : {true, false}) {
        auto camera = Make(images);
        camera->Start();
        ASSERT_TRUE(m_Peer.Accept());
        ASSERT_TRUE(AnswerUntilNewResult(*camera, BinPickingPassWithImage("-20", 4)));
        EXPECT_EQ(Get(*camera).model, 4);
        auto const image = camera->GetImage();
        if (images) {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->GetWidth(), 640U);
            EXPECT_EQ(image->GetHeight(), 480U);
        } else {
            EXPECT_EQ(image, nullptr);
        }
        // Ends this connection before the next round, so that the next Accept on the shared peer
        // belongs to the new camera.
        camera->Stop();
    }
}

// The message claims a picture of 4000000 bytes but brings 308285. The claim has to be checked
// against what was received: the picture is dropped with a log line, while model 5 from the same
// message still counts and the connection stays up.
TEST_F(CameraBinPickingTest, HostileImageLengthIsRefusedAndKeepsTheConnection)
{
    auto camera = Make(true);
    camera->Start();
    ASSERT_TRUE(m_Peer.Accept());
    LogCapture infos(Logging::LogLevel::INFO);
    // A whole picture's worth follows, so the message is evaluated.
    ASSERT_TRUE(AnswerUntilNewResult(*camera, "0000startPASS#1#1#5#1#1#10#1#BMP#4000000#BM6" +
                                                  std::string(Camera::BinPickingFraming::IMAGE_SIZE, 'x') + "stop"));
    EXPECT_EQ(camera->GetImage(), nullptr);
    EXPECT_EQ(Get(*camera).model, 5);
    EXPECT_THAT(infos.Lines(), Contains("Camera BinPicking 'Bin1': parsing image failed: image length 4000000 "
                                        "exceeds the 308285 bytes received"));
    EXPECT_EQ(camera->GetStatus(), CameraBinPicking::STATUS_CONNECTED);

}

// A connection that breaks in the middle of a message must neither lose the last complete result
// nor carry the fragment over into the next connection.
TEST_F(CameraBinPickingTest, ResetMidMessageKeepsTheLastResultAndReconnects)
{
    auto camera = Make(false);
    camera->Start();
    ASSERT_TRUE(m_Peer.Accept());
    ASSERT_TRUE(AnswerUntilNewResult(*camera, BinPickingPass("30", 2)));
    ASSERT_TRUE(Answer("0000startPASS#1#1#9#1"));
    m_Peer.Reset();
    ASSERT_TRUE(m_Peer.Accept());
    ASSERT_TRUE(WaitUntil([&] { return camera->GetStatus() == CameraBinPicking::STATUS_CONNECTED; }));
    // Model 2 comes from the complete message; the 9 in the fragment must not have been taken.
    Result const kept = Get(*camera);
    EXPECT_TRUE(kept.valid);
    EXPECT_EQ(kept.model, 2);
    // The half message is gone: the new connection starts a fresh buffer.
    ASSERT_TRUE(AnswerUntilNewResult(*camera, "#1#1#1stop" + BinPickingPass("40", 6)));
    EXPECT_EQ(Get(*camera).model, 6);
}

// Covers two ways of failing: a peer that accepts but never answers, and a port where nobody
// listens any more. The log is captured before Start so that the first connection attempt is
// counted too.
TEST_F(CameraBinPickingTest, SilentPeerTimesOutAndRefusedConnectsAreRetried)
{
    auto camera = Make(false);
    LogCapture infos(Logging::LogLevel::INFO);
    camera->Start();
    ASSERT_TRUE(m_Peer.Accept());
    // The peer reads the requests and never answers.
    ASSERT_TRUE(m_Peer.WaitClosed());
    EXPECT_THAT(infos.Lines(), Contains("Camera BinPicking 'Bin1' timeout"));
    EXPECT_THAT(infos.Lines(), Contains("Camera BinPicking failed to receive data!"));
    ASSERT_TRUE(m_Peer.Accept());
    m_Peer.Close();
    m_Peer.StopListening();
    // Two connections have been accepted by now, so a count of four needs further attempts after
    // the peer closed.
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::string> const lines = infos.Lines();
        return std::count(lines.begin(), lines.end(), "Camera BinPicking 'Bin1' connecting") >= 4;
    }));
    auto const start = std::chrono::steady_clock::now();
    camera->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_THAT(infos.Lines(), Contains("Camera BinPicking 'Bin1' stopped"));
}

TEST_F(CameraBinPickingTest, StopReturnsPromptlyWhileThePeerStalls)
{
    // With a data time-out of 60 s, a Stop that waited for it would miss the 2 s limit by far.
    // Reading the request first makes sure the camera is already waiting for its answer.
    CameraBinPicking::Timing slow = Fast();
    slow.pollWait = 100ms;
    slow.dataTimeout = 60s;
    auto camera = Make(false, slow);
    camera->Start();
    ASSERT_TRUE(m_Peer.Accept());
    ASSERT_EQ(m_Peer.ReadUntil("REQUEST"), "REQUEST");
    auto const start = std::chrono::steady_clock::now();
    camera->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(CameraBinPickingTest, ZeroFrameVectorEndsTheThreadBeforeConnecting)
{
    auto camera = Make(false);
    // The second vector is the view direction. At zero length it gives no direction, so the camera
    // must report one error and never reach the peer.
    camera->SetFrame({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0);
    LogCapture errors(Logging::LogLevel::ERROR);
    camera->Start();
    ASSERT_TRUE(WaitUntil([&] { return !errors.Lines().empty(); }));
    EXPECT_THAT(errors.Lines(), testing::ElementsAre(HasSubstr("Camera BinPicking 'Bin1' failed to initialize: ")));
    EXPECT_FALSE(m_Peer.Accept(100ms));
    EXPECT_EQ(camera->GetStatus(), CameraBinPicking::STATUS_NOTCONNECTED);
}

// Reading accepts loose spellings, "TRUE" and "no", and writing gives back "True" and "False". The
// name "x" from the constructor is replaced by the one in the entry.
TEST_F(CameraBinPickingTest, SettingsRoundTripThroughTheProjectEntry)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<HwCamera Type="SolutionBinPicking" Name="Bin2" Active="TRUE" ImageEnabled="no"
        Description="left bin" IP="10.1.2.3" Port="4001" OriginX="1.5" OriginY="2" OriginZ="3" LookX="0" LookY="0"
        LookZ="-1" UpX="1" UpY="0" UpZ="0" ZDistance="250.5"/>)"),
              tinyxml2::XML_SUCCESS);
    CameraBinPicking camera("x");
    EXPECT_EQ(camera.Read(*document.RootElement()), 0);
    EXPECT_EQ(camera.GetName(), "Bin2");
    EXPECT_TRUE(camera.IsActive());
    EXPECT_FALSE(camera.IsImageEnabled());
    Camera::CameraSettings const settings = camera.GetSettings();
    EXPECT_EQ(settings.address, "10.1.2.3");
    EXPECT_EQ(settings.port, 4001);
    auto const xyz = [](DataTypes::Vector3 const& v) { return std::vector<float>{v.x, v.y, v.z}; };
    EXPECT_EQ(xyz(settings.origin), (std::vector<float>{1.5f, 2, 3}));
    EXPECT_EQ(xyz(settings.look), (std::vector<float>{0, 0, -1}));
    EXPECT_EQ(xyz(settings.up), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(settings.zDistance, 250.5);
    // The compact mode prints without line breaks or indentation. The text is compared as a whole,
    // so the order of the attributes and the number format, such as 2 and 250.5, are fixed by this
    // test as well.
    tinyxml2::XMLPrinter printer(nullptr, true);
    camera.Write(document)->Accept(&printer);
    EXPECT_STREQ(printer.CStr(),
                 R"(<HwCamera Type="SolutionBinPicking" Name="Bin2" Active="True" ImageEnabled="False" )"
                 R"(Description="left bin" IP="10.1.2.3" Port="4001" OriginX="1.5" OriginY="2" OriginZ="3" )"
                 R"(LookX="0" LookY="0" LookZ="-1" UpX="1" UpY="0" UpZ="0" ZDistance="250.5"/>)");
}

} // namespace

} // namespace
