#include "robotmaster/PLCInterfaceTrigger.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace Corvane::PLCTrigger {

namespace {

// Removes everything up to and including the last occurrence of marker.
// The last, not the first: the name is saved in the project as it is left
// here and cut again at the next start, so what is left must not contain
// the marker any more (a/Programs/b.xml would turn into b.xml there).
void CutThrough(std::string& name, std::string_view marker)
{
    std::size_t const at = name.rfind(marker);
    if (at != std::string::npos) {
        name.erase(0, at + marker.size());
    }
}

} // namespace

char OpReplaceBackslashWithSlash(char c) { return c == '\\' ? '/' : c; }

PLCInterfaceTrigger::PLCInterfaceTrigger(bool active, SignalType signalType, int channel, TargetType targetType,
                                         std::string fileName)
    : m_Active(active), m_SignalType(signalType), m_Channel(channel), m_TargetType(targetType),
      m_FileName(std::move(fileName))
{
    Validate();
}

void PLCInterfaceTrigger::Validate()
{
    if (m_Channel < 0 || (m_SignalType == DIn && m_Channel >= DIN_CHANNELS) ||
        (m_SignalType == GSig && m_Channel >= GSIG_CHANNELS) || m_FileName.empty()) {
        m_Active = false;
        return;
    }
    std::transform(m_FileName.begin(), m_FileName.end(), m_FileName.begin(), OpReplaceBackslashWithSlash);
    CutThrough(m_FileName, "/Programs/");
    CutThrough(m_FileName, "/Missions/");
}

std::string PLCInterfaceTrigger::ToString() const
{
    return std::string("Active=") + (m_Active ? "True" : "False") +
        ", SignalType=" + (m_SignalType == DIn ? "DIn" : "GSig") + ", Channel=" + std::to_string(m_Channel) +
        ", TargetType=" + (m_TargetType == Program ? "Program" : "Mission") + ", FileName=" + m_FileName;
}

} // namespace Corvane::PLCTrigger
