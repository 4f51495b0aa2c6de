#include "robotmaster/RobotMaster.h"

namespace Corvane {

Timer const* RobotMaster::CycleTimer() const { return m_Timer.get(); }

} // namespace Corvane
