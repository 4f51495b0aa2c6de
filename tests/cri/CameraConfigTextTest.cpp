/*
 * Checks the CONFIG text of cameras in both directions. FromProject builds a camera from project
 * XML, and its line is compared word for word; ReadRequest turns the fields of a SetCamera request
 * into settings, which are applied to a fresh camera whose line must match again. Both helpers
 * look the kind up by its type word before anything else, and the last test pins the table of
 * kinds that this lookup relies on. Expected texts are written out in full, so a change of field
 * order, defaults or number format fails here.
 */
#include "cri/CameraConfigText.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/CameraKinds.h"
#include "cri/Request.h"

namespace Corvane::Cri {
namespace {

// A camera as the project reader builds it from its entry.
std::shared_ptr<Camera::CameraInterface> FromProject(char const* xml)
{
    // The document owns the element and ends with this function, so the returned camera must not
    // keep pointers into the XML.
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS) << xml;
    tinyxml2::XMLElement const& element = *document.RootElement();
    Camera::CameraKind const* const kind = Camera::CameraKinds::Find(element.Attribute("Type"));
    EXPECT_NE(kind, nullptr) << xml;
    // EXPECT_NE records the failure but goes on, and the ASSERT macros cannot be used in a
    // function that returns a value, so the null is handed back for the caller to check.
    if (kind == nullptr) {
        return nullptr;
    }
    std::shared_ptr<Camera::CameraInterface> camera = kind->make(element.Attribute("Name"));
    EXPECT_EQ(camera->Read(element), 0) << xml;
    return camera;
}

// Each kind's line from its project entry: the fields in the kind's order,
// flags as True or False, reals with three decimals.
TEST(CameraConfigTextTest, LineOfEachKind)
{
    struct Case {
        char const* entry;
        // The number written after "Camera"; it is passed in by the caller and does not come from
        // the entry.
        int count;
        std::string line;
    };
    // The entries also show what is tolerated or left out: "xTRUEx" counts as True and "no" as
    // False, descriptions never reach the line, and Sim ends after its name whatever else the
    // entry holds. Reals lose their further digits, so 0.1234 becomes 0.123. In the last entry the
    // missing scales come out as 1.000 and the other missing reals as 0.000; its final 0 stands
    // for image coordinates, where robot coordinates give 1.
    Case const cases[] = {
        {R"(<HwCamera Type="Sim" Name="Cam2" X="abc" Y="7" A="10" Model="5" ImageEnabled="true"/>)", 3,
         "CONFIG Camera 3 Sim Cam2"},
        {R"(<HwCamera Type="USB" Name="cam1" Active="xTRUEx" ImageEnabled="no" Description="door" DeviceNum="3"/>)", 2,
         "CONFIG Camera 2 USB cam1 True 3 False"},
        {R"(<HwCamera Type="SolutionBinPicking" Name="Bin2" Active="TRUE" ImageEnabled="no" Description="left bin"
            IP="10.1.2.3" Port="4001" OriginX="1.5" OriginY="2" OriginZ="3" LookX="0" LookY="0" LookZ="-1" UpX="1"
            UpY="0" UpZ="0" ZDistance="250.5"/>)",
         2,
         "CONFIG Camera 2 SolutionBinPicking Bin2 True 10.1.2.3 4001 1.500 2.000 3.000 0.000 0.000 -1.000 1.000 "
         "0.000 0.000 250.500 False"},
        {R"(<HwCamera Type="IFMO2D" Name="o2d" Active="False" ImageEnabled="True" IP="192.168.0.49" Port="50010"
            CoordinateType="RobotCoordinates" ScaleX="0.25" ScaleY="-1.0005" OriginX="100" OriginY="-2.5"
            OriginZ="0.1234" LookX="0" LookY="0" LookZ="-1" UpX="0" UpY="1" UpZ="0" ZDistance="400"/>)",
         1,
         "CONFIG Camera 1 IFMO2D o2d False 192.168.0.49 50010 0.250 -1.000 100.000 -2.500 0.123 0.000 0.000 -1.000 "
         "0.000 1.000 0.000 400.000 True 1"},
        {R"(<HwCamera Type="IFMO2D" Name="img" IP="h" Port="1" CoordinateType="ImageCoordinates"/>)", 1,
         "CONFIG Camera 1 IFMO2D img False h 1 1.000 1.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 "
         "0.000 False 0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.entry);
        std::shared_ptr<Camera::CameraInterface> const camera = FromProject(c.entry);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(CameraConfigText::Line(*camera, c.count), c.line);
    }
}

TEST(CameraConfigTextTest, LinesCountTheCamerasAndLongLinesAreCut)
{
    // Both lines must carry 2, the size of the list, and keep the order of the list.
    std::vector<std::shared_ptr<Camera::CameraInterface>> const cameras = {
        FromProject(R"(<HwCamera Type="Sim" Name="a"/>)"),
        FromProject(R"(<HwCamera Type="USB" Name="b" Active="True" DeviceNum="0"/>)"),
    };
    EXPECT_EQ(CameraConfigText::Lines(cameras),
              (std::list<std::string>{"CONFIG Camera 2 Sim a", "CONFIG Camera 2 USB b True 0 False"}));
    EXPECT_TRUE(CameraConfigText::Lines({}).empty());

    // The words before the address take 45 characters, so the expected text below has 645 before
    // it is cut. It holds nothing that follows the address, so the comparison works only while
    // MAX_LINE is at most 645.
    std::string const address(600, 'h');
    std::shared_ptr<Camera::CameraInterface> const far =
        FromProject(("<HwCamera Type=\"SolutionBinPicking\" Name=\"far\" IP=\"" + address + "\" Port=\"1\"/>").c_str());
    std::string const line = CameraConfigText::Line(*far, 1);
    EXPECT_EQ(line.size(), CameraConfigText::MAX_LINE);
    EXPECT_EQ(line, ("CONFIG Camera 1 SolutionBinPicking far False " + address).substr(0, CameraConfigText::MAX_LINE));
}

// Takes the fields through the same splitting as a real request. An unknown type also gives
// nullopt, which would look like a refusal, so the expectation on the kind makes such a mistake in
// a case visible.
std::optional<Camera::CameraSettings> ReadRequest(std::string const& fields, std::string const& type)
{
    // The request's words point into the text, which outlives it here.
    std::string const text = "CRISTART 1 CONFIG SetCamera cam " + type + " " + fields + " CRIEND";
    Request request;
    request.Split(text);
    Camera::CameraKind const* const kind = Camera::CameraKinds::Find(type);
    EXPECT_NE(kind, nullptr);
    return kind ? CameraConfigText::Read(*kind, request, 2) : std::nullopt;
}

// A client sets a camera with the fields of its line: the camera built from
// them gives that line back (active, whatever the request said).
TEST(CameraConfigTextTest, SetCameraFieldsGiveTheLineBack)
{
    struct Case {
        char const* type;
        char const* fields;
        char const* line; // the fields of the line, when they differ
    };
    // A null line means that the fields must come back unchanged. Otherwise the text is
    // normalised: a first word of "False" or "x" returns as True, and a plain 1 as 1.000.
    Case const cases[] = {
        {"USB", "True 4 True", nullptr},
        {"USB", "False 0 false", "True 0 False"},
        // The image word may be the closing word: off.
        {"USB", "True 2", "True 2 False"},
        {"SolutionBinPicking", "True 10.0.0.2 7 1.500 2.000 3.000 0.000 0.000 -1.000 1.000 0.000 0.000 250.500 TRUE",
         "True 10.0.0.2 7 1.500 2.000 3.000 0.000 0.000 -1.000 1.000 0.000 0.000 250.500 True"},
        {"IFMO2D",
         "True 10.0.0.9 50010 0.250 0.500 1.000 2.000 3.000 0.000 0.000 -1.000 0.000 1.000 0.000 400.000 "
         "True 1",
         nullptr},
        // The coordinate word: only "1" is robot coordinates; it may be missing.
        {"IFMO2D", "x h 1 1 1 0 0 0 0 0 0 0 0 0 0 no 2",
         "True h 1 1.000 1.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 False 0"},
        {"IFMO2D", "x h 1 1 1 0 0 0 0 0 0 0 0 0 0 no",
         "True h 1 1.000 1.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 False 0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.fields);
        std::optional<Camera::CameraSettings> const settings = ReadRequest(c.fields, c.type);
        ASSERT_TRUE(settings.has_value());
        // Find needs no null check here: settings exist only if ReadRequest found the same type.
        // The camera is new, so the fields after its name come from the applied settings or its
        // own defaults.
        std::shared_ptr<Camera::CameraInterface> const camera = Camera::CameraKinds::Find(c.type)->make("cam");
        camera->ApplySettings(*settings);
        EXPECT_EQ(CameraConfigText::Line(*camera, 1),
                  std::string("CONFIG Camera 1 ") + c.type + " cam " + (c.line ? c.line : c.fields));
    }
}

TEST(CameraConfigTextTest, SetCameraRefusesMissingOrMalformedFields)
{
    struct Case {
        char const* type;
        char const* fields;
    };
    // The longer rows each break one place: the first SolutionBinPicking and IFMO2D rows stop
    // after the nine vector numbers, so the distance is missing, while the others put a word where
    // the port or the distance belongs.
    Case const cases[] = {
        {"USB", "True"},           // no device
        {"USB", "True -1 True"},   // no such device
        {"USB", "True four True"}, // no number
        {"SolutionBinPicking", "True 10.0.0.2 7 1 2 3 0 0 -1 1 0 0"},
        {"SolutionBinPicking", "True 10.0.0.2 port 1 2 3 0 0 -1 1 0 0 250 True"},
        {"IFMO2D", "x 10.0.0.9 50010 1 1 0 0 0 0 0 1 0 1 0"},
        {"IFMO2D", "x 10.0.0.9 50010 1 1 0 0 0 0 0 1 0 1 0 nan? True"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.fields);
        EXPECT_FALSE(ReadRequest(c.fields, c.type).has_value());
    }
}

// Every kind is found by its exact type word; only the simulated camera is
// not configured by clients.
TEST(CameraConfigTextTest, KindsByTypeWord)
{
    std::vector<std::string> types;
    for (Camera::CameraKind const& kind : Camera::CameraKinds::All()) {
        types.emplace_back(kind.type);
        std::shared_ptr<Camera::CameraInterface> const camera = kind.make("n");
        EXPECT_EQ(camera->GetType(), kind.type);
        EXPECT_EQ(kind.clientConfigured, kind.type != "Sim") << kind.type;
        // Compares addresses, so Find must return the entry of the table itself and not an equal
        // copy.
        EXPECT_EQ(Camera::CameraKinds::Find(kind.type), &kind);
    }
    // The order counts too; a new kind has to be added here at its place in the table.
    EXPECT_EQ(types, (std::vector<std::string>{"Sim", "USB", "SolutionBinPicking", "IFMO2D"}));
    EXPECT_EQ(Camera::CameraKinds::Find("usb"), nullptr);
    EXPECT_EQ(Camera::CameraKinds::Find("None"), nullptr);
}

} // namespace
} // namespace Corvane::Cri
