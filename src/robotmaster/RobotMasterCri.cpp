#include "robotmaster/RobotMaster.h"

namespace Corvane {

std::unique_ptr<Kinematic::RobotKinematic> RobotMaster::CloneKinematic() const
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    return m_Kinematic ? m_Kinematic->clone() : nullptr;
}

} // namespace Corvane
