#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/ControllerProcess.h"
#include "camera/BinPickingTestSupport.h"
#include "camera/FakePeer.h"
#include "foundation/Filesystem.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

// The controller in simulation with a bin-picking camera in its project and
// a scripted system on loopback: a program triggers the camera, copies its
// result into a variable and moves there.

namespace {

using namespace std::chrono_literals;
using Corvane::Test::ControllerProcess;
using Corvane::Test::FakePeer;
using Corvane::Test::WaitUntil;

// The ceiling of every wait: generous, since a controller on a machine busy
// with other work starts, connects and moves late, and a wait that is met
// ends at once.
constexpr auto PATIENCE = 120s;

// Serves the controller's requests on its own thread: every "REQUEST" is
// answered with the same result.
class BinPickingSystem {
public:
    explicit BinPickingSystem(std::string answer)
        : m_Answer(std::move(answer)), m_Thread([this] { Serve(); })
    {
    }
    ~BinPickingSystem()
    {
        m_Running.store(false);
        m_Thread.join();
    }
    int Port() const { return m_Port.load(); }
    int Answered() const { return m_Answered.load(); }

private:
    void Serve()
    {
        FakePeer peer;
        m_Port.store(peer.Port());
        while (m_Running.load()) {
            if (!peer.Accept(100ms)) {
                continue;
            }
            while (m_Running.load()) {
                std::string const request = peer.ReadUntil("REQUEST", 100ms);
                if (request.find("REQUEST") != std::string::npos) {
                    peer.Send(m_Answer);
                    ++m_Answered;
                } else if (peer.WaitClosed(1ms)) {
                    break;
                }
            }
        }
    }

    std::string const m_Answer;
    std::atomic<bool> m_Running{true};
    std::atomic<int> m_Port{0};
    std::atomic<int> m_Answered{0};
    std::thread m_Thread;
};

// The last pose of the position log: X, Y, Z, A, B, C.
std::vector<double> LastLoggedPose(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            last = line;
        }
    }
    // Fields separated by ';', decimal commas.
    for (char& c : last) {
        if (c == ';') {
            c = ' ';
        } else if (c == ',') {
            c = '.';
        }
    }
    std::istringstream fields(last);
    std::vector<double> pose;
    double value = 0;
    fields >> value; // time
    while (pose.size() < 6 && fields >> value) {
        pose.push_back(value);
    }
    return pose;
}

bool Near(std::vector<double> const& pose, std::vector<double> const& expected, double tolerance)
{
    if (pose.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pose.size(); ++i) {
        double difference = std::fabs(pose[i] - expected[i]);
        if (i >= 3) {
            difference = std::fmod(difference, 360.0);
            difference = std::min(difference, 360.0 - difference);
        }
        if (difference > tolerance) {
            return false;
        }
    }
    return true;
}

TEST(BinPickingProcessTest, ProgramMovesToThePoseTheSystemReported)
{
    ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
    Corvane::Test::TempDir dir;
    std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", dir.path(), std::filesystem::copy_options::recursive);
    // Angle 390 reaches programs as 30 degrees; model 5.
    BinPickingSystem system(Corvane::Test::BinPickingPass("390", 5));
    ASSERT_TRUE(WaitUntil([&] { return system.Port() != 0; }, PATIENCE));

    std::filesystem::path const project = dir.path() / "Data/Projects/EmbeddedCtrl.prj";
    std::string text = Corvane::Filesystem::ReadFile(project.string());
    auto replace = [&text](std::string const& from, std::string const& to) {
        std::size_t const at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("File=\"SamplePickPlace.xml\"", "File=\"CameraPick.xml\"");
    replace("<Cameras/>", "<Cameras><HwCamera Type=\"SolutionBinPicking\" Name=\"Bin1\" Active=\"True\" "
                          "ImageEnabled=\"False\" IP=\"127.0.0.1\" Port=\"" +
                              std::to_string(system.Port()) +
                              "\" OriginX=\"0\" OriginY=\"0\" OriginZ=\"0\" LookX=\"0\" LookY=\"0\" LookZ=\"-1\" "
                              "UpX=\"1\" UpY=\"0\" UpZ=\"0\" ZDistance=\"0\"/></Cameras>");
    {
        std::ofstream(project) << text;
        // The frame the result is given in: origin (500, 0, 400), its Z axis
        // pointing down.
        std::filesystem::path const frames = dir.path() / "Data/userFrames.xml";
        std::string framesText = Corvane::Filesystem::ReadFile(frames.string());
        framesText.replace(framesText.find("</UserFrames>"), 13,
                           "<UserFrame Name=\"BinFrame\"><PointA X=\"500\" Y=\"0\" Z=\"400\"/>"
                           "<PointB X=\"600\" Y=\"0\" Z=\"400\"/><PointC X=\"500\" Y=\"-100\" Z=\"400\"/>"
                           "</UserFrame></UserFrames>");
        std::ofstream(frames) << framesText;
        std::ofstream(dir.path() / "Data/Programs/CameraPick.xml")
            << R"(<?xml version="1.0" encoding="UTF-8"?>
<Program>
  <Header Software="Corvane" RobotType="SimArm6" RobotName="SimArm" GripperType="SimGripper.xml" VelocitySetting="0"/>
  <Store Nr="1" Type="position" Name="target"/>
  <Store Nr="2" Type="number" Name="model"/>
  <CameraTrigger Nr="3" CameraName="bin1"/>
  <Camera Nr="4" CameraName="Bin1" VarTargetPos="target" VarModelClass="model"/>
  <Linear Nr="5" UserFrame="BinFrame" Source="variable" VariableName="target" vel="200" acc="100" smooth="0" AbortCondition="false"/>
</Program>
)";
    }

    ControllerProcess controller(dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    ASSERT_TRUE(controller.WaitFor("Camera BinPicking 'Bin1' connected")) << controller.Output();
    ASSERT_TRUE(WaitUntil([&] { return system.Answered() > 0; }, PATIENCE)) << controller.Output();
    controller.Send("poslog start");
    // Typed again when it meets the project's program still loading.
    ASSERT_TRUE(controller.StartProgram("Starting Program")) << controller.Output();
    // Base frame: the frame's origin; the frame's rotation (180 degrees
    // about X) after the reported 30 degrees about Z.
    std::vector<double> const expected{500, 0, 400, -30, 0, 180};
    std::vector<double> pose;
    // The move takes seconds, longer on a busy machine.
    for (auto const end = std::chrono::steady_clock::now() + PATIENCE; std::chrono::steady_clock::now() < end;) {
        pose = LastLoggedPose(dir.path() / "positionLog.csv");
        if (Near(pose, expected, 0.5)) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::ostringstream shown;
    for (double v : pose) {
        shown << v << ' ';
    }
    EXPECT_TRUE(Near(pose, expected, 0.5)) << shown.str() << "\n" << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    EXPECT_EQ(controller.Output().find("MAIN LOOP EXCEPTION"), std::string::npos);
}

} // namespace
