/*
 * Carries out the clients' changes to the robot's set-up, from external axes, PLC and outputs to
 * the brake, joint limits and virtual box. A command typically checks its arguments, opens a
 * ViewPublisher::SetupChange, applies the change and marks it with Made() before it answers with a
 * CommandResult. The cycle's own axis records change through RunOnCycle, the kinematic model
 * through m_KinematicCopy, and the configuration and the robot file through the host. A command
 * refused by its argument checks has changed nothing.
 */
#include "robotmaster/SetupCommands.h"

#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/Log.h"
#include "robotmaster/ExternalAxes.h"
#include "robotmaster/KinematicCopy.h"
#include "robotmaster/PLCTriggerMailbox.h"
#include "robotmaster/RobotConfig.h"
#include "robotmaster/RobotFileSettings.h"
#include "robotmaster/ViewPublisher.h"

namespace Corvane {

namespace {

// A configured channel: 0 to 63, or -1 for none.
bool IsSetupChannel(int channel) { return channel >= -1 && channel <= 63; }

} // namespace

SetupCommands::SetupCommands(Parts parts, Host& host)
    : m_Protocol(parts.protocol), m_Model(parts.model), m_ExternalAxes(parts.externalAxes),
      m_KinematicCopy(parts.kinematicCopy), m_Triggers(parts.triggers), m_DOutReset(parts.dOutReset),
      m_DOutError(parts.dOutError), m_Views(parts.views), m_Cycle(parts.cycle), m_MaxTriggers(parts.maxTriggers),
      m_Host(host)
{
}

// The lambda captures nothing and gets the action back from the untyped pointer by a cast to its
// real type. Only the address of the action travels, and the callers here pass locals, so the
// action must be over by the time this returns.
template <typename Action> bool SetupCommands::RunOnCycle(char const* name, Action& action)
{
    return m_Cycle.RunOnCycle(
        name, [](void* argument) { (*static_cast<Action*>(argument))(); }, &action);
}

// Passes the edit as a plain function and a pointer, like RunOnCycle; the edit changes the record
// the host hands it, so fields it does not name keep their values.
template <typename Edit> void SetupCommands::ChangeConfig(Edit& edit)
{
    m_Host.ChangeConfig([](void* argument, RobotConfig& config) { (*static_cast<Edit*>(argument))(config); }, &edit);
}

template <typename Edit> void SetupCommands::ChangeRobotFile(Edit& edit)
{
    m_Host.ChangeRobotFile(
        [](void* argument, RobotFileSettings& settings) { (*static_cast<Edit*>(argument))(settings); }, &edit);
}

// --- External axes ---------------------------------------------------------------------------------

CommandResult SetupCommands::SetExternalAxis(Hardware::ExternalAxis const& axis)
{
    // Numbers run from 0 to 2 here, while the messages to people add one: axis 0 is reported as
    // external axis 1.
    if (axis.Number < 0 || axis.Number > 2) {
        Log::addError("RobotMaster: External axis number out of range");
        return CommandResult::InvalidParams("external axis number out of range");
    }
    int const n = axis.Number;
    // One client's check and change at a time: another client's change
    // can neither slip between them nor mix its records with these.
    ViewPublisher::SetupChange change(m_Views);
    // Taken after the set-up change, in the same order as in RemoveExternalAxis and
    // ClearExternalAxes; taking the two in opposite orders could leave two clients waiting for
    // each other.
    std::lock_guard<std::mutex> const lock(m_ExternalAxes.ChangeLock());
    bool const defined = m_ExternalAxes.Defined(n);
    // Sending the same axis again succeeds without touching the protocol or the cycle, and without
    // Made(), as the view has nothing new to show.
    if (defined && m_ExternalAxes.Record(n) == axis) {
        return CommandResult::Done();
    }
    Log::instance().addInternal(Logging::INFO, defined ? "Changing external axis: %s" : "Adding external axis: %s",
                                axis.ToString());
    // The protocol publishes its new lists itself (and may pause to switch
    // the motors off, so no lock of the cycle is held meanwhile); the
    // cycle's own records and the kinematic change between two cycles.
    // As for the tool: the copy is made here, the cycle swaps it in and the
    // record it replaces is released here; the log line is written here too.
    std::string const refusal = m_Protocol->AddExternalJoint(axis, n);
    if (!refusal.empty()) {
        // The kinematic and the records stay as they are: nothing would move
        // the axis.
        Log::addError("RobotMaster: External axis " + std::to_string(n + 1) + " refused: " + refusal);
        return CommandResult::Refused(refusal);
    }
    // Take works on this copy, so axis stays as the client gave it for the second edit and the log
    // line.
    Hardware::ExternalAxis incoming = axis;
    // The first edit stores the cycle's record and gives the model what Take returns, so both
    // change in one step. The second gives the copy the same axis and leaves the records alone.
    bool const applied = m_KinematicCopy.Edit(
        "SetExternalAxis",
        [this, n, &incoming](Kinematic::RobotKinematic& model) {
            model.TakeExternalAxis(m_ExternalAxes.Take(n, incoming));
        },
        [&axis](Kinematic::RobotKinematic& copy) { copy.TakeExternalAxis(axis); });
    if (applied) {
        Kinematic::RobotKinematic::LogExternalAxis(axis);
    }
    change.Made();
    return CommandResult::Done();
}

CommandResult SetupCommands::RemoveExternalAxis(int n)
{
    // The cast folds two checks into one: -1 becomes a huge unsigned value and fails like 3 does.
    if (static_cast<unsigned>(n) > 2) {
        return CommandResult::InvalidParams("external axis number out of range");
    }
    ViewPublisher::SetupChange change(m_Views);
    std::lock_guard<std::mutex> const lock(m_ExternalAxes.ChangeLock());
    // Removing an axis that is not defined counts as done, so a client may repeat the request.
    if (!m_ExternalAxes.Defined(n)) {
        return CommandResult::Done();
    }
    Log::instance().addInternal(Logging::INFO, "Removing external axis %d", n + 1);
    // The record goes before the protocol's joint, the reverse of SetExternalAxis, where the joint
    // comes first. Swapped, the cycle could find a record whose joint the protocol has already
    // dropped.
    auto removeRecord = [this, n] { m_ExternalAxes.Remove(n); };
    RunOnCycle("RemoveExternalAxis", removeRecord);
    m_Protocol->RemoveExternalJoint(n);
    // One edit serves both the model and the copy, as a removal needs only the index and no
    // record.
    auto const remove = [n](Kinematic::RobotKinematic& model) { model.RemoveExternalAxis(static_cast<unsigned>(n)); };
    m_KinematicCopy.Edit("RemoveExternalAxis", remove, remove);
    change.Made();
    return CommandResult::Done();
}

CommandResult SetupCommands::ClearExternalAxes()
{
    Log::addInfo("Clearing external axes");
    ViewPublisher::SetupChange change(m_Views);
    std::lock_guard<std::mutex> const lock(m_ExternalAxes.ChangeLock());
    auto clearRecords = [this] { m_ExternalAxes.Clear(); };
    RunOnCycle("ClearExternalAxes", clearRecords);
    // The protocol's count drives the loop, not the records, which are already cleared. Going down
    // from the last, with three axes 2, 1, 0, keeps the remaining indices valid even as the list
    // shrinks; with no axis the loop does not run.
    for (int i = m_Protocol->GetExternalAxisCount() - 1; i >= 0; --i) {
        m_Protocol->RemoveExternalJoint(i);
        auto const remove = [i](Kinematic::RobotKinematic& model) {
            model.RemoveExternalAxis(static_cast<unsigned>(i));
        };
        m_KinematicCopy.Edit("ClearExternalAxes", remove, remove);
    }
    change.Made();
    return CommandResult::Done();
}

// --- The robot file ------------------------------------------------------------------------------------

CommandResult SetupCommands::SetVariableJoints(double x0, double y0, double z)
{
    // The finite checks are needed beside the sign checks: a NaN compares false with 0.0 and would
    // pass, as would positive infinity. Zero is a valid length.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(z) || x0 < 0.0 || y0 < 0.0 || z < 0.0) {
        return CommandResult::InvalidParams("a length is negative or not a number");
    }
    ViewPublisher::SetupChange change(m_Views);
    // Only the robot file's settings take the lengths here; this command does not edit the
    // kinematic model itself.
    auto edit = [x0, y0, z](RobotFileSettings& settings) { settings.variableJointLengths = {x0, y0, z}; };
    ChangeRobotFile(edit);
    change.Made();
    return CommandResult::Done();
}

// --- PLC ----------------------------------------------------------------------------------------------------

CommandResult SetupCommands::AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger)
{
    ViewPublisher::SetupChange change(m_Views);
    // Add decides whether there is room; m_MaxTriggers only words the message. A refused trigger
    // returns before Made().
    if (!m_Triggers.Add(trigger)) {
        Log::instance().addInternal(Logging::INFO, "Can not add more than %d PLC triggers", m_MaxTriggers);
        return CommandResult::Refused("no more than " + std::to_string(m_MaxTriggers) + " PLC triggers");
    }
    change.Made();
    return CommandResult::Done();
}

CommandResult SetupCommands::ClearPLCTriggers()
{
    ViewPublisher::SetupChange change(m_Views);
    m_Triggers.Clear();
    change.Made();
    return CommandResult::Done();
}

CommandResult SetupCommands::SetPLCChannels(PLCInterface::Channels const& channels)
{
    ViewPublisher::SetupChange change(m_Views);
    // The whole set is replaced, so the caller must fill in the channels it wants to keep as well.
    auto edit = [&channels](RobotConfig& config) { config.plc = channels; };
    ChangeConfig(edit);
    change.Made();
    return CommandResult::Done();
}

// --- Outputs and brake ---------------------------------------------------------------------------------

CommandResult SetupCommands::SetDOutTargets(Commands::SetDOutTargets const& targets)
{
    ViewPublisher::SetupChange change(m_Views);
    for (std::size_t n = 0; n < m_DOutReset.size(); ++n) {
        // The test is for presence, not for the value: a target given as off is stored, while one
        // left out keeps what the channel had.
        if (targets.reset[n]) {
            m_DOutReset[n].store(*targets.reset[n]);
        }
        if (targets.error[n]) {
            m_DOutError[n].store(*targets.error[n]);
        }
    }
    change.Made();
    return CommandResult::Done();
}

CommandResult SetupCommands::SetBrakeConfig(int brakeDOut, std::optional<int> brakeDelayMS, int eStopDIn)
{
    // Both channels and the delay are checked before the first change, so a bad argument cannot
    // leave the configuration and the robot file with different values.
    if (!IsSetupChannel(brakeDOut) || !IsSetupChannel(eStopDIn)) {
        return CommandResult::InvalidParams("channel outside -1 to 63");
    }
    if (brakeDelayMS && *brakeDelayMS < 0) {
        return CommandResult::InvalidParams("negative brake delay");
    }
    ViewPublisher::SetupChange change(m_Views);
    auto config = [=](RobotConfig& c) {
        c.brakeDOut = brakeDOut;
        // Without a delay from the client the present one stays: 200 remains 200. The robot file's
        // edit below falls back on its own stored delay in the same way.
        c.brakeDelayMS = brakeDelayMS.value_or(c.brakeDelayMS);
        c.eStopDIn = eStopDIn;
    };
    ChangeConfig(config);
    // The robot file keeps them (the set-up lock orders the two changes).
    auto robotFile = [=](RobotFileSettings& settings) {
        settings.brakeDOut = brakeDOut;
        settings.brakeDelayMS = brakeDelayMS.value_or(settings.brakeDelayMS);
        settings.eStopDIn = eStopDIn;
    };
    ChangeRobotFile(robotFile);
    change.Made();
    return CommandResult::Done();
}

CommandResult SetupCommands::SetDigitalIOModules(std::vector<int> const& ids)
{
    if (!m_Protocol) {
        return CommandResult::Refused("the robot has no hardware protocol");
    }
    // Declared outside the block because it is read after the set-up change has ended, which has
    // to happen before PublishLive runs.
    std::string refusal;
    {
        // The view holds the modules' CAN ids.
        ViewPublisher::SetupChange change(m_Views);
        refusal = m_Protocol->SetDIOModules(ids);
        // Called after a refusal too, since the modules ahead of the refused one stay and the view
        // must show them.
        change.Made();
    }
    // The client reads the modules as they are now with its reply, those
    // before a refused one kept; a failing read ends the request.
    m_Views.PublishLive();
    if (!refusal.empty()) {
        Log::addError("RobotMaster: DIO module refused: " + refusal);
        return CommandResult::Refused(refusal);
    }
    return CommandResult::Done();
}

// --- The kinematic model ----------------------------------------------------------------------------------

CommandResult SetupCommands::SetJointLimits(std::array<std::array<float, 2>, 9> const& limits)
{
    if (!m_Model) {
        return CommandResult::Refused("the robot has no kinematic model");
    }
    auto const set = [&limits](Kinematic::RobotKinematic& model) { model.SetMinMaxValues(limits); };
    // A call from the cycle must not wait for the set-up lock: a client could hold it while
    // waiting for the cycle to take its own edit, and neither would go on.
    if (m_Cycle.OnCycle()) {
        // No lock on the cycle: the next set-up change publishes them.
        return m_KinematicCopy.Edit("SetJointLimits", set, set) ? CommandResult::Done()
                                                                : CommandResult::Busy("the cycle did not take them");
    }
    ViewPublisher::SetupChange change(m_Views);
    bool const applied = m_KinematicCopy.Edit("SetJointLimits", set, set);
    change.Made();
    return applied ? CommandResult::Done() : CommandResult::Busy("the cycle did not take them");
}

CommandResult SetupCommands::SetVirtualBox(VirtualBox const& box)
{
    DataTypes::Vector3 const& min = box.min;
    DataTypes::Vector3 const& max = box.max;
    // The corners are checked even for an inactive box, as they are stored in the model either
    // way.
    for (float const value : {min.x, min.y, min.z, max.x, max.y, max.z}) {
        if (!std::isfinite(value)) {
            return CommandResult::InvalidParams("a corner of the virtual box is no number");
        }
    }
    if (!m_Model) {
        return CommandResult::Refused("the robot has no kinematic model");
    }
    // The flag and both corners travel in one edit, so the model does not pair a newly active box
    // with its former corners.
    auto const set = [&box](Kinematic::RobotKinematic& model) {
        model.virtualBoxActive = box.active;
        model.virtualBoxMin = box.min;
        model.virtualBoxMax = box.max;
    };
    ViewPublisher::SetupChange change(m_Views);
    m_KinematicCopy.Edit("SetVirtualBox", set, set);
    change.Made();
    return CommandResult::Done();
}

} // namespace Corvane
