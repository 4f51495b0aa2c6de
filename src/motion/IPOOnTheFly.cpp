// On-the-fly commands: wait, gripper, output, joint, relative and linear
// commands appended to the running program.
#include "motion/IPO.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "foundation/Log.h"
#include "motion/IPOInternal.h"
#include "motion/ProgramLoader.h"
#include "programs/CommandDIO.h"
#include "programs/CommandGripper.h"
#include "programs/CommandJoint.h"
#include "programs/CommandLinear.h"
#include "programs/CommandRelative.h"
#include "programs/CommandWait.h"

namespace Corvane::Programs {

using namespace IPOInternal;

// --- On-the-fly commands -------------------------------------------------------

namespace {

// Builds single commands at run time and appends each one to the end of the main program, the
// first entry of the program list. A motion request is first checked for finite numbers and a
// velocity above 0, an output request for its channel; a refused request is logged and leaves the
// program unchanged. Accepted commands get their number and speed, then go through one shared
// append step, which fills in the loader settings, links the command to its predecessor and
// publishes the change under the locks.
constexpr float ON_THE_FLY_ACCELERATION = 40.0f;
constexpr float ON_THE_FLY_SMOOTH = 20.0f;
constexpr float LINEAR_PERCENT_BASE = 150.0f; // mm/s at 100 %

// The caller folds its finiteness check of the coordinates into the flag, so one message covers
// both causes of refusal.
bool UsableMotion(std::string const& name, float velocity, bool finite)
{
    // The velocity needs its own finiteness test: NaN compares false with everything, so "<= 0"
    // alone would let it pass, and so would positive infinity.
    if (!finite || !std::isfinite(velocity) || velocity <= 0.0f) {
        Log::instance().addInternal(Logging::ERROR,
                                    "%s: Refused on-the-fly motion: velocity not above 0 or a value not finite", name);
        return false;
    }
    return true;
}

// Takes at most ten values, and the format must not consume more than ten doubles.
std::string OnTheFlyFormat(char const* format, std::initializer_list<double> values)
{
    // Slots without a value stay 0. All ten are passed on each call, and snprintf ignores the
    // arguments the format does not use, so three values work with a three-field format.
    std::array<double, 10> v{};
    std::copy(values.begin(), values.end(), v.begin());
    // Longer text is cut to 255 characters plus the terminator.
    char text[256];
    std::snprintf(text, sizeof text, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    return text;
}

// The label becomes part of the format string, so it must not contain a percent sign. The joined
// string lives until the call returns, which keeps the c_str() pointer valid.
std::string JointsText(char const* what, std::array<float, 9> const& j)
{
    return OnTheFlyFormat(
        (std::string("IPO:     Added ") + what + " %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext %.1lf %.1lf %.1lf").c_str(),
        {j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8]});
}

} // namespace

// Gives a command built here its owner, memory and user frames. Joint velocity limits are set only
// for commands that are not of type LOGIC.
void IPO::PrepareBuiltCommand(Command& command, Motion::LoaderSettings const& settings) const
{
    command.m_Ipo = settings.owner;
    command.m_Memory = settings.memory;
    command.m_UserFrames = settings.services.userFrames;
    command.m_InLogicProgram = settings.logicProgram;
    if (command.m_Type != Command::LOGIC) {
        command.InitJointMaxVelocities(settings.jointVelocityMax.data());
    }
}

// Common last step for all the Add methods. Number and speed must be set before the call, because
// a step may read the command as soon as the locks are released.
void IPO::AppendOnTheFly(std::shared_ptr<Command> command, std::string const& logLine)
{
    // Held to the end, so the settings copied next cannot be replaced by a load before the command
    // is in the list. Lock order is load, step, programs; taking them in another order elsewhere
    // could deadlock.
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    Motion::LoaderSettings const settings = CopyLoaderSettings();
    PrepareBuiltCommand(*command, settings);
    // Motions get fixed acceleration and smoothing, replacing whatever the constructor set.
    if (command->m_Type != Command::LOGIC) {
        command->m_Acceleration = ON_THE_FLY_ACCELERATION;
        command->m_Smooth = ON_THE_FLY_SMOOTH;
    }
    {
        // The step reads the program list under m_StepMutex: it never sees
        // a half-linked command.
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
        // With nothing loaded, an empty main program is created so that index 0 exists.
        if (m_Programs.empty()) {
            m_Programs.emplace_back("new.xml");
            m_MainProgramFile = "new.xml";
        }
        auto& commands = m_Programs[0].m_Commands;
        commands.push_back(std::move(command));
        std::size_t const n = commands.size();
        // Links both ways by index. With three commands present the new one gets index 3: command
        // 2 gets successor 3, and command 3 gets predecessor 2. A first command has no neighbour
        // to link.
        if (n >= 2) {
            commands[n - 2]->m_Successor[0] = static_cast<int>(n - 1);
            commands[n - 1]->m_Pre = static_cast<int>(n - 2);
        }
        // Counted after the list is complete; the release order lets a reader that acquires the
        // new count see the finished change.
        m_ProgramListChanges.fetch_add(1, std::memory_order_release);
        m_LoadedPrograms.store(m_Programs.size(), std::memory_order_release);
    }
    Log::addInfo(logLine);
}

void IPO::AddCommandWait(int nr, long ms)
{
    // Keeps the later cast to int in range: -5 becomes 0, and 2147483647 becomes 2147483646.
    long const bounded = std::clamp<long>(ms, 0, std::numeric_limits<std::int32_t>::max() - 1);
    auto command = std::make_shared<CommandWait>(static_cast<int>(bounded));
    command->m_CommandNumber = nr;
    char text[96];
    std::snprintf(text, sizeof text, "IPO:     Added CommandWait %ld ms", ms);
    AppendOnTheFly(command, text);
}

void IPO::AddCommandGripper(int nr, std::array<float, 3> const& values)
{
    auto command = std::make_shared<CommandGripper>(values[0], values[1], values[2]);
    command->m_CommandNumber = nr;
    AppendOnTheFly(
        command, OnTheFlyFormat("IPO:     Added CommandGripper %.1lf %.1lf %.1lf", {values[0], values[1], values[2]}));
}

void IPO::AddCommandDIO(int nr, int channel, bool state)
{
    // Checked before construction, so a command for a channel out of range never enters the
    // program.
    if (!CommandDIO::ChannelInRange(channel, false)) {
        Log::instance().addInternal(Logging::ERROR, "%s: Refused output command, channel %d does not exist", GetName(),
                                    channel);
        return;
    }
    auto command = std::make_shared<CommandDIO>(channel, state, false);
    command->m_CommandNumber = nr;
    char text[96];
    std::snprintf(text, sizeof text, "IPO:     Added CommandDIO ch: %d state: %d", channel, static_cast<int>(state));
    AppendOnTheFly(command, text);
}

// The joint count is ignored: all nine entries must be finite, including those of axes the robot
// does not use.
void IPO::AddCommandJoint(int nr, int /*jointCount*/, std::array<float, 9> const& joints, float velPercent)
{
    if (!UsableMotion(GetName(), velPercent, AllFinite(joints))) {
        return;
    }
    auto command = std::make_shared<CommandJoint>(&m_JointOffset, &m_CartOffset, joints);
    command->m_CommandNumber = nr;
    command->m_VelPercent = velPercent;
    AppendOnTheFly(command, JointsText("joint motion", joints));
}

void IPO::AddCommandRelativeJoint(int nr, int /*jointCount*/, std::array<float, 9> const& deltas, float velPercent)
{
    if (!UsableMotion(GetName(), velPercent, AllFinite(deltas))) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, deltas);
    command->m_CommandNumber = nr;
    command->m_VelPercent = velPercent;
    AppendOnTheFly(command, JointsText("relative joint motion", deltas));
}

// The velocity is stored as given, without the percent scaling of the absolute linear command.
// Only the three offsets are set; the second vector and the three extra values stay zero.
void IPO::AddCommandRelativeLinear(int nr, float dx, float dy, float dz, float vel, std::string const& userFrame)
{
    if (!UsableMotion(GetName(), vel, AllFinite({dx, dy, dz}))) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, DataTypes::Vector3{dx, dy, dz},
                                                     DataTypes::Vector3{}, std::array<float, 3>{},
                                                     CommandRelative::CARTBASE, userFrame);
    command->m_CommandNumber = nr;
    command->m_Velocity = vel;
    AppendOnTheFly(command, OnTheFlyFormat("IPO:     Added relative linear motion %.1lf %.1lf %.1lf", {dx, dy, dz}));
}

// Differs from the relative linear command in using CARTTOOL and a fixed "#base" frame, so the
// caller passes no frame.
void IPO::AddCommandRelativeTool(int nr, float dx, float dy, float dz, float vel)
{
    if (!UsableMotion(GetName(), vel, AllFinite({dx, dy, dz}))) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, DataTypes::Vector3{dx, dy, dz},
                                                     DataTypes::Vector3{}, std::array<float, 3>{},
                                                     CommandRelative::CARTTOOL, "#base");
    command->m_CommandNumber = nr;
    command->m_Velocity = vel;
    AppendOnTheFly(command, OnTheFlyFormat("IPO:     Added relative linear motion %.1lf %.1lf %.1lf", {dx, dy, dz}));
}

void IPO::AddCommandLinear(int nr, float x, float y, float z, float a, float b, float c, float e1, float e2, float e3,
                           float vel, std::string const& userFrame)
{
    // The speed arrives in percent and is stored in mm/s: 50 gives 50 / 100 * 150 = 75 mm/s.
    // Values above 100 are not capped here.
    float const velocity = vel / 100.0f * LINEAR_PERCENT_BASE;
    if (!UsableMotion(GetName(), velocity, AllFinite({x, y, z, a, b, c, e1, e2, e3}))) {
        return;
    }
    auto command = std::make_shared<CommandLinear>(&m_JointOffset, &m_CartOffset, DataTypes::Vector3{x, y, z},
                                                   DataTypes::Vector3{a, b, c}, std::array<float, 3>{e1, e2, e3},
                                                   userFrame);
    command->m_CommandNumber = nr;
    command->m_Velocity = velocity;
    AppendOnTheFly(command,
                   OnTheFlyFormat("IPO:     Added Command Linear: %.1lf %.1lf %.1lf --  %.1lf %.1lf %.1lf  with "
                                  "%.1lf mm/s",
                                  {x, y, z, a, b, c, velocity}));
}

} // namespace Corvane::Programs
