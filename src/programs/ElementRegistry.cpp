/*
 * Maps program element names to factories that build the matching command, together with the
 * limits to apply to that command. RegisterProgramElements fills a registry through Add; a loader
 * then looks a name up with Find and calls the entry's factory with an ElementContext. Filling has
 * to be finished before the registry is shared, because nothing here takes a lock.
 */
#include "programs/ElementRegistry.h"

#include <utility>

#include "programs/CommandCircular.h"
#include "programs/CommandComment.h"
#include "programs/CommandDIO.h"
#include "programs/CommandGripper.h"
#include "programs/CommandJoint.h"
#include "programs/CommandLinear.h"
#include "programs/CommandMathFunction.h"
#include "programs/CommandMatrixDefinition.h"
#include "programs/CommandMatrixQuery.h"
#include "programs/CommandRelative.h"
#include "programs/CommandSetVelocity.h"
#include "programs/CommandStoreData.h"
#include "programs/CommandWait.h"

namespace Corvane::Programs {

void ElementRegistry::Add(std::string const& name, Factory create, ElementOptions options)
{
    // Assigning through the index overwrites an entry of the same name, so the last registration
    // wins. A pointer that Find gave out earlier then shows the new content.
    m_Entries[name] = Entry{std::move(create), options};
}

ElementRegistry::Entry const* ElementRegistry::Find(std::string const& name) const
{
    auto const it = m_Entries.find(name);
    // The pointer leads into the map itself and stays valid while further names are added, since
    // map nodes do not move.
    return it == m_Entries.end() ? nullptr : &it->second;
}

std::vector<std::string> ElementRegistry::Names() const
{
    std::vector<std::string> names;
    // The map is ordered by key, so the names come out sorted and not in the order of
    // registration.
    for (auto const& [name, entry] : m_Entries) {
        names.push_back(name);
    }
    return names;
}

namespace {

template <typename C> ElementRegistry::Factory Plain()
{
    // For commands that need nothing from the interpreter: the context is ignored and the default
    // constructor is used.
    return [](ElementContext const&) -> std::shared_ptr<Command> { return std::make_shared<C>(); };
}

} // namespace

void RegisterProgramElements(ElementRegistry& registry)
{
    ElementOptions const limitedMotion{true, true};
    registry.Add(
        "Linear",
        [](ElementContext const& c) -> std::shared_ptr<Command> {
            // The context's pointers are handed on, not the offsets behind them; they are null if
            // the caller left the context at its defaults.
            return std::make_shared<CommandLinear>(c.jointOffset, c.cartOffset, "#base");
        },
        limitedMotion);
    registry.Add("Circular", Plain<CommandCircular>(), limitedMotion);
    registry.Add(
        "Relative",
        [](ElementContext const& c) -> std::shared_ptr<Command> {
            return std::make_shared<CommandRelative>(c.jointOffset, c.cartOffset, "#base");
        },
        limitedMotion);
    registry.Add(
        "Joint",
        [](ElementContext const& c) -> std::shared_ptr<Command> {
            return std::make_shared<CommandJoint>(c.jointOffset, c.cartOffset);
        },
        ElementOptions{true, false});
    // Without a third argument both options are false, so neither maxima nor a cap are asked for.
    registry.Add("Comment", Plain<CommandComment>());
    registry.Add("Wait", Plain<CommandWait>());
    registry.Add("Store", Plain<CommandStoreData>());
    registry.Add("MathOperator", Plain<CommandMathFunction>());
    registry.Add("MatrixDefinition", Plain<CommandMatrixDefinition>());
    registry.Add("MatrixQuery", Plain<CommandMatrixQuery>());
    registry.Add("Output", Plain<CommandDIO>());
    registry.Add("Gripper", Plain<CommandGripper>());
    registry.Add("SetVel", Plain<CommandSetVelocity>(), ElementOptions{true, false});
}

} // namespace Corvane::Programs
