// Hardware commands: queueing them, and the frozen motion
// of the cycles while one runs.
#include "robotmaster/RobotParts.h"

#include <algorithm>
#include <exception>
#include <string>

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

void RobotMaster::EndProgramLoads() { m_Parts->m_Loads.End(); }

void RobotMaster::StopCycleAndCommands()
{
    if (m_Parts->m_Timer) {
        m_Parts->m_Timer->Stop();
    }
    m_Parts->m_Commands.Stop();
    EndProgramLoads();
    if (m_Parts->m_Services.planningPool) {
        m_Parts->m_Services.planningPool->Stop();
    }
}

void RobotMaster::ServeCycleHandOvers()
{
    Log::WakeForCycleLines();
    m_Parts->m_Services.messages->DeliverCycleMessages();
    m_Parts->m_Writer->ServeRequests();
    m_Parts->m_Referencing.ServeReferenceAllJoint();
    m_Parts->m_Commands.WakeWorkerIfMarked();
    m_Parts->m_Referencing.ServeProgram();
    for (Programs::IPO* ipo : {&m_Parts->m_MainIPO, &m_Parts->m_LogicIPO, &m_Parts->m_MoveToIPO}) {
        ipo->WakePlannerIfMarked();
    }
    ModuleCounts const modules = m_Parts->m_LiveSource.Modules();
    m_Parts->m_PublishedRobotAxes.store(modules.robot, std::memory_order_relaxed);
    m_Parts->m_PublishedExternalAxes.store(modules.external, std::memory_order_relaxed);
    // A protocol that fails its module reads must not end the main loop:
    // the live view stays as published last, the failure is logged once.
    m_Parts->m_Views.PublishLivePass();
}

} // namespace Corvane
