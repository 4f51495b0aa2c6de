#include "robotmaster/RobotParts.h"

#include <utility>

namespace Corvane {

RobotParts::RobotParts(RobotMaster& master, bool simulation, RobotMasterServices services)
    : m_Master(master),
      m_Simulation(simulation),
      m_Services(std::move(services.WithDefaults())),
      m_Mailbox({.owner = &m_Applier,
                 .apply = [](void* a, CycleCommand const& c) { static_cast<CycleCommandApplier*>(a)->Apply(c); },
                 .report = [](void*, char const* what) { ControlCycle::ReportLoopException(what); }},
                m_CycleTimeMS)
{
}

} // namespace Corvane
