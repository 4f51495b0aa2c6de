#include "hardware/HardwareModule.h"

namespace Corvane::Hardware {

bool HardwareModule::is_enabled()
{
    return m_ErrorCode.load() == 0;
}

} // namespace Corvane::Hardware
