#include <gtest/gtest.h>

#include <memory>

#include "shell/ProgramElementsStartup.h"
#include "apps/AppManager.h"
#include "camera/CameraManager.h"
#include "programs/ElementRegistry.h"
#include "support/TempDir.h"

using namespace Corvane;

namespace {

// The shell's registry knows the standard elements and those of the apps and
// the cameras, built on the registries it is given (no process-wide ones).
TEST(ProgramElementsStartupTest, KnowsTheStandardAppAndCameraElements)
{
    Corvane::Test::TempDir dir;
    Apps::AppManager apps(dir.path() / "Apps");
    Camera::CameraManager cameras;
    std::shared_ptr<Programs::ElementRegistry const> const elements = Shell::ComposeProgramElements(apps, cameras);
    ASSERT_NE(elements, nullptr);
    for (char const* element : {"App", "Camera", "CameraTrigger", "Linear", "Output"}) {
        EXPECT_NE(elements->Find(element), nullptr) << element;
    }
    EXPECT_EQ(elements->Find("NoSuchElement"), nullptr);
}

} // namespace
