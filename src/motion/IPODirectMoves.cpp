// Direct moves: one joint, relative or linear move built as a program of its
// own on the client's thread, and started by the thread that steps the
// interpreter.
#include "motion/IPO.h"

#include <algorithm>
#include <utility>

#include "foundation/Log.h"
#include "motion/IPOInternal.h"
#include "motion/ProgramLoader.h"
#include "programs/CommandJoint.h"
#include "programs/CommandLinear.h"
#include "programs/CommandRelative.h"

namespace Corvane::Programs {

using namespace IPOInternal;

// --- Direct moves ---------------------------------------------------------------------

namespace {

// The bound is exclusive, so a velocity of exactly 0.001 is refused. The same number is used for a
// joint move's percentage and for a Cartesian velocity.
constexpr float DIRECT_MOVE_MIN_VELOCITY = 0.001f;

bool Finite(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc, std::array<float, 3> const& external)
{
    return AllFinite({position.x, position.y, position.z, abc.x, abc.y, abc.z, external[0], external[1], external[2]});
}

// Lowers a velocity to the configured maximum and never raises it: 500 with a maximum of 250 gives
// 250, while 100 stays 100.
float CappedVelocity(float vel, Motion::LoaderSettings const& settings)
{
    return static_cast<float>(std::min(static_cast<double>(vel), settings.cartVelocityMax));
}

} // namespace

// Refuses bad numbers before build runs, so the builders only ever see finite targets and a
// velocity above the minimum. On a refusal the text is set and programs stays empty; otherwise
// programs holds one program with one command, ready for StartDirectMove.
IPO::DirectMove IPO::BuildDirectMove(
    bool finite, float velocity, std::function<std::shared_ptr<Command>(Motion::LoaderSettings const&)> const& build)
{
    DirectMove move;
    if (!finite) {
        move.refusal = "invalid move numbers";
        return move;
    }
    // NaN fails this test too.
    if (!(velocity > DIRECT_MOVE_MIN_VELOCITY)) {
        move.refusal = "invalid move velocity";
        return move;
    }
    // One copy serves both the builder and the preparation below, so a setting changed meanwhile
    // cannot give the two different limits.
    Motion::LoaderSettings const settings = CopyLoaderSettings();
    std::shared_ptr<Command> command = build(settings);
    if (!command) {
        move.refusal = "invalid move command";
        return move;
    }
    // A negative count leaves the command with the joint counts it was constructed with.
    if (settings.robotJoints >= 0) {
        command->m_NrRobotJoints = settings.robotJoints;
        command->m_NrExternalJoints = settings.externalJoints;
    }
    // Has to come before the move into the list, which leaves command empty.
    PrepareBuiltCommand(*command, settings);
    move.programs.emplace_back();
    move.programs.back().m_Commands.push_back(std::move(command));
    return move;
}

// Only tries its locks, so the stepping thread never waits here. On Busy or Halting the caller's
// list is untouched and can be handed in again. On Started it holds the previous programs, which
// are thus not destroyed under the step lock.
IPO::DirectMoveStart IPO::StartDirectMove(std::vector<RobotProgram>& programs)
{
    std::unique_lock<std::recursive_mutex> const step(m_StepMutex, std::try_to_lock);
    if (!step.owns_lock()) {
        return DirectMoveStart::Busy;
    }
    if (m_Running) {
        // A move under way comes to rest along its path first (at once when
        // it stands); a halt already on its way goes on.
        if (m_HaltKind == HaltKind::None) {
            ApplyStop(USER, {});
        }
        // Looked at again because the stop may have ended the run at once, and then the new move
        // starts in this same call. While a ramp still runs, the old programs must stay, since the
        // path belongs to them.
        if (m_Running) {
            return DirectMoveStart::Halting;
        }
    }
    {
        std::unique_lock<std::mutex> const guard(m_ProgramsMutex, std::try_to_lock);
        if (!guard.owns_lock()) {
            return DirectMoveStart::Busy;
        }
        // List, file name, change count and size change together under the list's lock, as in
        // ApplyListChange.
        m_Programs.swap(programs);
        m_MainProgramFile.clear();
        m_ProgramListChanges.fetch_add(1, std::memory_order_release);
        m_LoadedPrograms.store(m_Programs.size(), std::memory_order_release);
    }
    // The old indices belong to the list just swapped out. With -1 the run begins before the first
    // command.
    m_ActiveProgram = 0;
    m_CurrentCommand = -1;
    BeginRun();
    m_Running = true;
    ExpectPlanning();
    return DirectMoveStart::Started;
}

IPO::DirectMove IPO::BuildMoveJoint(std::array<float, 9> const& joints, float velPercent)
{
    // All nine values are checked, also those of axes the robot may not have: one NaN refuses the
    // whole move.
    return BuildDirectMove(AllFinite(joints), velPercent, [&](Motion::LoaderSettings const&) {
        auto command = std::make_shared<CommandJoint>(&m_JointOffset, &m_CartOffset, joints);
        // A request of 150 percent runs at 100.
        command->m_VelPercent = std::min(velPercent, 100.0f);
        return command;
    });
}

IPO::DirectMove IPO::BuildMoveRelativeJoint(std::array<float, 9> const& deltas, float velPercent)
{
    return BuildDirectMove(AllFinite(deltas), velPercent, [&](Motion::LoaderSettings const&) {
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, deltas);
        command->m_VelPercent = velPercent;
        return command;
    });
}

IPO::DirectMove IPO::BuildMoveLinear(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                                     std::array<float, 3> const& external, float vel, std::string const& userFrame)
{
    // The lambda captures by reference, which holds because BuildDirectMove calls it before
    // returning.
    return BuildDirectMove(Finite(position, abc, external), vel, [&](Motion::LoaderSettings const& settings) {
        auto command = std::make_shared<CommandLinear>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                       userFrame);
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

IPO::DirectMove IPO::BuildMoveRelativeBase(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                                           std::array<float, 3> const& external, float vel,
                                           std::string const& userFrame)
{
    return BuildDirectMove(Finite(position, abc, external), vel, [&](Motion::LoaderSettings const& settings) {
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                         CommandRelative::CARTBASE, userFrame);
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

IPO::DirectMove IPO::BuildMoveRelativeTool(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                                           std::array<float, 3> const& external, float vel)
{
    return BuildDirectMove(Finite(position, abc, external), vel, [&](Motion::LoaderSettings const& settings) {
        // A tool move takes no user frame from the caller; "#base" is always passed in its place.
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                         CommandRelative::CARTTOOL, "#base");
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

} // namespace Corvane::Programs
