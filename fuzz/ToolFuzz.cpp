// The tool file reader: the input is a tool file of Data/Tools. A tool that
// was read is then driven: targets, jogging, control-cycle steps and
// hardware positions, all of which compute with the values read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kinematics/Tool.h"
#include "kinematics/KinematicServices.h"

using namespace Corvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    Fuzz::WriteFile(Fuzz::WorkDirectory::Path() / "Data" / "Tools" / "Fuzz.xml", Fuzz::Text(data, size));

    bool failed = false;
    Tool tool;
    tool.services.directories.root = Fuzz::WorkDirectory::Path();
    tool.services.failures.seriousFailure = [&failed](std::string const&) { failed = true; };
    tool.Init("Fuzz.xml");
    if (failed) {
        return 0;
    }
    tool.SetTargetValue(75.0F);
    for (int i = 0; i < 5; ++i) {
        tool.Update();
    }
    tool.JogGripper(-1.0F);
    tool.Update();
    tool.UpdateNoVel();
    tool.SetHWPosition(tool.motionMax);
    tool.SetHWPosition(-1.0e6F);
    tool.Update();
    Tool copy;
    copy = tool;
    copy.UpdateNoVel();
    return 0;
}
