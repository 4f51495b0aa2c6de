/*
 * Checks the simulated camera from its project entry to its outputs: the fixed target it reports,
 * the entry it writes back and the blank picture it offers. Most tests parse a piece of XML into a
 * camera and then query it directly, without starting it. The picture test does start it and has
 * to poll, because the image appears some time after Start returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "camera/CameraSimulated.h"
#include "imaging/ImageYUV.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Test;
using Camera::CameraSimulated;

namespace {

using namespace std::chrono_literals;

// The name given to the constructor is a placeholder that the entry's Name replaces. Failures are
// recorded with EXPECT, so a camera is returned even when parsing or reading failed.
std::unique_ptr<CameraSimulated> Read(char const* xml)
{
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS);
    auto camera = std::make_unique<CameraSimulated>("cam1");
    EXPECT_EQ(camera->Read(*document.RootElement()), 0);
    return camera;
}

std::string Written(CameraSimulated const& camera)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLPrinter printer(nullptr, true);
    camera.Write(document)->Accept(&printer);
    return printer.CStr();
}

// Angles as written in the entry and as expected from GetTargetPos, in the order A, B, C.
struct Orientation {
    float in[3];
    float out[3];
};

TEST(CameraSimulatedTest, ReportsItsFixedTargetWithAnglesBroughtIntoRangeOnce)
{
    // One turn of 360 is added or removed at most once: 270 becomes -90 and -200 becomes 160, but
    // 900 becomes 540 and stays outside the range. The limits 180 and -180 themselves are left
    // alone.
    for (Orientation const& c :
         {Orientation{{270, -200, 90}, {-90, 160, 90}}, Orientation{{540, 900, -540}, {180, 540, -180}},
          Orientation{{180, -180, 0}, {180, -180, 0}}}) {
        std::string const xml = "<HwCamera Type=\"Sim\" Name=\"cam1\" X=\"1.5\" Y=\"-2\" Z=\"300\" A=\"" +
            std::to_string(c.in[0]) + "\" B=\"" + std::to_string(c.in[1]) + "\" C=\"" + std::to_string(c.in[2]) +
            "\"/>";
        auto const camera = Read(xml.c_str());
        DataTypes::Vector3 position;
        DataTypes::Vector3 orientation;
        int model = -1;
        EXPECT_TRUE(camera->GetTargetPos(position, orientation, model));
        EXPECT_EQ(position.x, 1.5f);
        EXPECT_EQ(position.z, 300.0f);
        // Exact comparison works because these whole angles, and their shifts by 360, are
        // represented exactly as floats.
        EXPECT_EQ(orientation.x, c.out[0]) << xml;
        EXPECT_EQ(orientation.y, c.out[1]) << xml;
        EXPECT_EQ(orientation.z, c.out[2]) << xml;
        EXPECT_EQ(model, 1);
        EXPECT_EQ(camera->GetStatus(), Camera::CameraInterface::STATUS_CONNECTED);
    }
}

// A number that cannot be parsed ("abc") reads as 0 without failing the entry. Model is not taken
// from the entry: it is missing from the written text, and the reported model stays 1.
TEST(CameraSimulatedTest, EntryIsReadLenientlyAndWrittenBack)
{
    LogCapture info(Logging::INFO);
    auto const camera =
        Read(R"(<HwCamera Type="Sim" Name="Cam2" X="abc" Y="7" A="10" Model="5" ImageEnabled="true"/>)");
    EXPECT_EQ(camera->GetName(), "Cam2");
    EXPECT_EQ(Written(*camera),
              R"(<HwCamera Type="Sim" Name="Cam2" X="0" Y="7" Z="0" A="10" B="0" C="0" ImageEnabled="True"/>)");
    EXPECT_THAT(info.Lines(),
                testing::ElementsAre("Camera Sim: Loading configuration",
                                     "Camera Simulated 'Cam2': Configuration loaded: Pos=(0.0, 7.0, "
                                     "0.0) Ori=(10.0, 0.0, 0.0)"));
    DataTypes::Vector3 position;
    DataTypes::Vector3 orientation;
    int model = 0;
    camera->GetTargetPos(position, orientation, model);
    EXPECT_EQ(model, 1);
    // A boolean in any of tinyxml2's forms.
    EXPECT_THAT(Written(*Read(R"(<HwCamera Type="Sim" Name="c" ImageEnabled="1"/>)")),
                testing::HasSubstr(R"(ImageEnabled="True")"));
    // "yes" is not a boolean tinyxml2 recognises, so the setting stays off and no error is
    // returned.
    EXPECT_THAT(Written(*Read(R"(<HwCamera Type="Sim" Name="c" ImageEnabled="yes"/>)")),
                testing::HasSubstr(R"(ImageEnabled="False")"));
}

TEST(CameraSimulatedTest, PublishesABlankPictureOnlyWithImagesEnabled)
{
    auto const quiet = Read(R"(<HwCamera Type="Sim" Name="cam1" ImageEnabled="False"/>)");
    // Start and Stop follow each other directly, so a disabled camera must cope with being stopped
    // at once.
    quiet->Start();
    quiet->Stop();
    EXPECT_EQ(quiet->GetImage(), nullptr);

    auto const camera = Read(R"(<HwCamera Type="Sim" Name="cam1" ImageEnabled="True"/>)");
    camera->Start();
    // A real-time deadline turns a picture that does not come into a failed assertion instead of a
    // hang.
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!camera->GetImage() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    auto const image = camera->GetImage();
    ASSERT_NE(image, nullptr);
    auto const* yuv = dynamic_cast<Imaging::ImageYUV const*>(image.get());
    ASSERT_NE(yuv, nullptr);
    EXPECT_EQ(yuv->GetWidth(), 640u);
    EXPECT_EQ(yuv->GetHeight(), 480u);
    // Three bytes per pixel, 640 * 480 * 3 = 921600 in all, and each of them zero.
    EXPECT_EQ(yuv->GetData(), std::vector<unsigned char>(640 * 480 * 3, 0));
    camera->Stop();
    // It never encodes for CRI clients.
    EXPECT_FALSE(camera->m_CRIImageReady.load());
}

} // namespace
