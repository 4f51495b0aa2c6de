/*
 * Derives a motion-limit mode from two configured inputs and runs the actions that belong to a
 * change of mode. Update converts both channels with ChannelState, has Decide look the pair up in
 * an ordered table, and calls Change only when the result differs from the stored mode. That mode
 * is atomic, so it can be read while Update is storing a new one.
 */
#include "robotmaster/OperationModeSelector.h"

#include <utility>

#include "foundation/Log.h"

namespace Corvane {

namespace {

using Channel = OperationModeSelector::Channel;

struct Row {
    OpMode mode;
    bool (*applies)(Channel autoInput, Channel enableInput);
};

// First matching row wins.
constexpr Row TABLE[] = {
    {OpMode::NoLimit, [](Channel a, Channel) { return a == Channel::High; }},
    {OpMode::VelocityLimited, [](Channel, Channel e) { return e == Channel::High; }},
    {OpMode::VelocityLimited, [](Channel a, Channel e) { return a == Channel::Absent && e == Channel::Absent; }},
    {OpMode::NoMotion, [](Channel, Channel) { return true; }},
};

} // namespace

OperationModeSelector::OperationModeSelector(Settings settings, Actions actions)
    : m_Settings(settings), m_Actions(std::move(actions))
{
}

OpMode OperationModeSelector::Decide(Channel autoInput, Channel enableInput)
{
    // Row order carries the priority: Low and High pass the first row and give VelocityLimited,
    // while Unusable and Absent fall through to the last row, NoMotion.
    for (Row const& row : TABLE) {
        if (row.applies(autoInput, enableInput)) {
            return row.mode;
        }
    }
    // Not reached while the last table row matches everything.
    return OpMode::NoMotion;
}

OperationModeSelector::Channel OperationModeSelector::ChannelState(int channel, bool const (&inputs)[64])
{
    if (channel < 0) {
        return Channel::Absent;
    }
    // Kept apart from Absent: channels 64 and -1 give NoMotion, whereas -1 and -1 give
    // VelocityLimited.
    if (channel > 63) {
        return Channel::Unusable;
    }
    return inputs[channel] ? Channel::High : Channel::Low;
}

OpMode OperationModeSelector::Update(bool const (&inputs)[64])
{
    // Leaves m_Mode untouched, so Current() can differ from the NoLimit returned here.
    if (!m_Settings.active) {
        return OpMode::NoLimit;
    }
    OpMode const mode =
        Decide(ChannelState(m_Settings.autoChannel, inputs), ChannelState(m_Settings.enableManualChannel, inputs));
    if (mode != m_Mode) {
        Change(mode);
    }
    return m_Mode;
}

// Written out because std::atomic cannot be copied; the mode goes through a load.
OperationModeSelector::OperationModeSelector(OperationModeSelector const& other)
    : m_Settings(other.m_Settings), m_Actions(other.m_Actions), m_Mode(other.m_Mode.load())
{
}

OperationModeSelector& OperationModeSelector::operator=(OperationModeSelector const& other)
{
    m_Settings = other.m_Settings;
    m_Actions = other.m_Actions;
    m_Mode.store(other.m_Mode.load());
    return *this;
}

void OperationModeSelector::Change(OpMode mode)
{
    // Stored before the actions run, so an action that asks for Current() gets the new mode.
    m_Mode.store(mode);
    switch (mode) {
    case OpMode::NoLimit:
        Log::addInfo("Operation mode changed to not limited");
        if (m_Actions.disableVelocityLimit) {
            m_Actions.disableVelocityLimit();
        }
        break;
    case OpMode::VelocityLimited:
        Log::instance().addInternal(Logging::INFO, "Operation mode changed to velocity limited (%.1f mm/s)",
                                    m_Settings.manualModeMaxVel);
        if (m_Actions.setVelocityLimit) {
            m_Actions.setVelocityLimit(m_Settings.manualModeMaxVel);
        }
        break;
    case OpMode::NoMotion:
        Log::addInfo("Operation mode changed to no motion");
        break;
    }
    if (m_Actions.referencing && m_Actions.referencing()) {
        Log::addInfo("Resetting since operation mode changed while referencing is in progress");
        if (m_Actions.reset) {
            m_Actions.reset();
        }
    }
}

} // namespace Corvane
