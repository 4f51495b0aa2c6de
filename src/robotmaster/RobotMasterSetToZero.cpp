// RobotMaster: what set-to-zero leaves in the working state.

#include <algorithm>
#include <iterator>
#include <mutex>

#include "robotmaster/RobotMaster.h"

namespace Corvane {

void RobotMaster::TakeZeroAsPresentJoints()
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    std::fill(std::begin(m_State.jointPositions), std::end(m_State.jointPositions), 0.0F);
    std::fill(std::begin(m_State.platformPositions), std::end(m_State.platformPositions), 0.0F);
}

} // namespace Corvane
