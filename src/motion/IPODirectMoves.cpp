// Direct moves: one joint, relative or linear move loaded as a program of its
// own.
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

constexpr float DIRECT_MOVE_MIN_VELOCITY = 0.001f;

bool Finite(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc, std::array<float, 3> const& external)
{
    return AllFinite({position.x, position.y, position.z, abc.x, abc.y, abc.z, external[0], external[1], external[2]});
}

float CappedVelocity(float vel, Motion::LoaderSettings const& settings)
{
    return static_cast<float>(std::min(static_cast<double>(vel), settings.cartVelocityMax));
}

} // namespace

void IPO::LoadDirectMove(float velocity,
                         std::function<std::shared_ptr<Command>(Motion::LoaderSettings const&)> build)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    DeleteAll();
    // NaN fails this test too.
    if (!(velocity > DIRECT_MOVE_MIN_VELOCITY)) {
        return;
    }
    Motion::LoaderSettings const settings = CopyLoaderSettings();
    std::shared_ptr<Command> command = build(settings);
    if (!command) {
        return;
    }
    if (settings.robotJoints >= 0) {
        command->m_NrRobotJoints = settings.robotJoints;
        command->m_NrExternalJoints = settings.externalJoints;
    }
    PrepareBuiltCommand(*command, settings);
    RobotProgram program;
    program.m_Commands.push_back(std::move(command));
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
    m_Programs.push_back(std::move(program));
    m_ProgramListChanges.fetch_add(1, std::memory_order_release);
    m_LoadedPrograms.store(m_Programs.size(), std::memory_order_release);
    m_ActiveProgram = 0;
    m_CurrentCommand = -1;
}

void IPO::MoveJoint(std::array<float, 9> const& joints, float velPercent)
{
    LoadDirectMove(AllFinite(joints) ? velPercent : 0.0f, [&](Motion::LoaderSettings const&) {
        auto command = std::make_shared<CommandJoint>(&m_JointOffset, &m_CartOffset, joints);
        command->m_VelPercent = std::min(velPercent, 100.0f);
        return command;
    });
}

void IPO::MoveRelativeJoint(std::array<float, 9> const& deltas, float velPercent)
{
    LoadDirectMove(AllFinite(deltas) ? velPercent : 0.0f, [&](Motion::LoaderSettings const&) {
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, deltas);
        command->m_VelPercent = velPercent;
        return command;
    });
}

void IPO::MoveLinear(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                     std::array<float, 3> const& external, float vel, std::string const& userFrame)
{
    LoadDirectMove(Finite(position, abc, external) ? vel : 0.0f, [&](Motion::LoaderSettings const& settings) {
        auto command = std::make_shared<CommandLinear>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                       userFrame);
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

void IPO::MoveRelativeBase(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                           std::array<float, 3> const& external, float vel, std::string const& userFrame)
{
    LoadDirectMove(Finite(position, abc, external) ? vel : 0.0f, [&](Motion::LoaderSettings const& settings) {
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                         CommandRelative::CARTBASE, userFrame);
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

void IPO::MoveRelativeTool(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                           std::array<float, 3> const& external, float vel)
{
    LoadDirectMove(Finite(position, abc, external) ? vel : 0.0f, [&](Motion::LoaderSettings const& settings) {
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                         CommandRelative::CARTTOOL, "#base");
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

} // namespace Corvane::Programs
