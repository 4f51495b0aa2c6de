/*
 * Builds the table from which commands are created by element name, and supplies a shared default
 * to services that were given none.
 */
#include "motion/StandardElements.h"

#include "motion/CommandPause.h"
#include "motion/CommandStop.h"
#include "motion/IpoServices.h"

namespace Corvane::Motion {

// Each call builds a separate registry, so elements added to one result don't appear in another.
std::shared_ptr<Programs::ElementRegistry> StandardElements()
{
    auto registry = std::make_shared<Programs::ElementRegistry>();
    Programs::RegisterProgramElements(*registry);
    registry->Add("Pause", [](Programs::ElementContext const&) -> std::shared_ptr<Programs::Command> {
        return std::make_shared<Programs::CommandPause>();
    });
    registry->Add("Stop", [](Programs::ElementContext const&) -> std::shared_ptr<Programs::Command> {
        return std::make_shared<Programs::CommandStop>();
    });
    return registry;
}

std::shared_ptr<Programs::ElementRegistry const> IpoServices::Elements() const
{
    if (elements) {
        return elements;
    }
    // Built on the first call that needs it, then shared by all later ones.
    static std::shared_ptr<Programs::ElementRegistry const> const standard = StandardElements();
    return standard;
}

} // namespace Corvane::Motion
