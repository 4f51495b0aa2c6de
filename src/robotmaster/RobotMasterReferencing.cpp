// Referencing: all joints (with or without a program), single joints, and the
// referencing settings; carried out by m_Referencing.
#include "robotmaster/RobotMaster.h"

#include <utility>

#include "foundation/Log.h"

namespace Corvane {

// --- Referencing -------------------------------------------------------------------------------------

void RobotMaster::ReferenceAllJoints(bool withProgram) { m_Referencing.ReferenceAllJoints(withProgram); }

CommandResult RobotMaster::ReferenceAllWithProgram() { return m_Referencing.ReferenceAllWithProgram(); }

std::shared_ptr<Hardware::AxisModule> RobotMaster::AxisOfType(int type, unsigned index) const
{
    return Referencing::AxisOfType(*m_Protocol, type, index);
}

void RobotMaster::ReferenceJoint(int type, unsigned index) { m_Referencing.ReferenceJoint(type, index); }


void RobotMaster::SetReferencingMandatory(bool mandatory)
{
    Log::instance().addInternal(Logging::INFO, "Setting referencing mandatory: %s", mandatory ? "true" : "false");
    m_Protocol->m_ReferencingMandatory = mandatory;
}

} // namespace Corvane
