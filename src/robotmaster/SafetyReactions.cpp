#include "robotmaster/SafetyReactions.h"

#include "robotmaster/ErrorTextJudge.h"

namespace Corvane {

SafetyReactions::Reaction SafetyReactions::Step(Inputs const& in)
{
    Reaction reaction;
    if (in.debugMode || ErrorTextJudge::AllowsMotion(in.errorText)) {
        // The hardware is back: the first set-points are where the axes are
        // now, not where they were told to be before the error.
        reaction.followActual = m_HardwareErrorHeld;
        m_HardwareErrorHeld = false;
        reaction.hold = in.brakeApplied ? Hold::Brake : Hold::None;
        return reaction;
    }
    // Motors off or an error, also before the hardware was ever ready: the
    // set-points stay with the axes, so enabling starts where they stand.
    // Not before the hardware's first report (the text it starts with): the
    // positions are not known then.
    if (in.errorText != NOT_REPORTED_TEXT) {
        m_HardwareErrorHeld = true;
        reaction.followActual = true;
    }
    reaction.hold = Hold::HardwareError;
    return reaction;
}

} // namespace Corvane
