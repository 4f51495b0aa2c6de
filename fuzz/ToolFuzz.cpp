// The tool file reader: the input is a tool file of Data/Tools. A tool that
// was read is then driven: targets, jogging, control-cycle steps and
// hardware positions, all of which compute with the values read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kinematics/Tool.h"
#include "robotmaster/StateSingleton.h"

using namespace Corvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static bool const ready = (StateSingleton::m_Instance.m_RootPath = Fuzz::WorkDirectory::Path(), true);
    (void)ready;
    Fuzz::WriteFile(Fuzz::WorkDirectory::Path() / "Data" / "Tools" / "Fuzz.xml", Fuzz::Text(data, size));

    StateSingleton::m_Instance.m_OperationMode.store(0);
    StateSingleton::SetSeriousFailReason("");
    Tool tool;
    tool.Init("Fuzz.xml");
    if (!StateSingleton::GetSeriousFailReason().empty()) {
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
