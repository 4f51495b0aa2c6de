/*
 * Pins the exact CAMINFO text built from a result report and an image report.
 */
#include <gtest/gtest.h>

#include "cri/CameraInfoLines.h"

// The cameras' reports as the CRI clients read them.

namespace Corvane::Test {
namespace {

TEST(CameraInfoLinesTest, ResultAndImageLines)
{
    Camera::CameraManager::ResultReport result{
        "Scripted", "Cam1", "CONNECTED", {12.5f, -179.5f, 1e6f}, {0.25f, -0.0f, 3.0f}, 4};
    EXPECT_EQ(Cri::CameraInfoLines::Result(result),
              "CAMINFO CameraResult Scripted Cam1 CONNECTED 12.5 -179.5 1e+06 0.25 -0 3 4");
    // Fields left out of the report fall back to zeros for the six coordinates and -1 for the last
    // number.
    EXPECT_EQ(Cri::CameraInfoLines::Result({"Scripted", "cam2", "ERROR"}),
              "CAMINFO CameraResult Scripted cam2 ERROR 0 0 0 0 0 0 -1");
    // An empty image text is written as NOIMAGE.
    EXPECT_EQ(Cri::CameraInfoLines::Image({"Cam1", ""}), "CAMINFO CameraImage Cam1 NOIMAGE");
    EXPECT_EQ(Cri::CameraInfoLines::Image({"early", "4x2"}), "CAMINFO CameraImage early 4x2");
}

} // namespace
} // namespace Corvane::Test
