#include "robotmaster/RobotParts.h"

#include <utility>

#include "foundation/Log.h"

namespace Corvane {

namespace {

// A hardware command that failed: reported as an exception of the cycle's
// steps, where such a command ran before; a reference-all waiting for it
// stops where it is.
void ReportFailedCommand(Referencing& referencing, std::string const& command, std::string const& error)
{
    ControlCycle::ReportLoopException(error.c_str());
    Log::instance().addInternal(Logging::ERROR, "RobotMaster: Command %s failed", command);
    referencing.AbandonReferenceAll();
}

} // namespace

RobotParts::RobotParts(bool simulation, RobotMasterServices services)
    : m_Simulation(simulation),
      m_Mailbox({.owner = &m_Applier,
                 .apply = [](void* a, CycleCommand const& c) { static_cast<CycleCommandApplier*>(a)->Apply(c); },
                 .report = [](void*, char const* what) { ControlCycle::ReportLoopException(what); }},
                m_CycleTimeMS),
      m_Services(std::move(services.WithDefaults())),
      m_Commands([this](std::string const& command, std::string const& error) {
          ReportFailedCommand(m_Referencing, command, error);
      })
{
}

} // namespace Corvane
