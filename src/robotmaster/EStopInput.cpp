/*
 * Turns the level of one digital input into emergency-stop edges and into a mark in the error
 * text. Update stores the level once per cycle, and IsDetected and AddRMErrorCodes answer from
 * that stored level without reading the inputs themselves.
 */
#include "robotmaster/EStopInput.h"

#include "foundation/Log.h"

namespace Corvane {

EStopInput::EStopInput(int channel, bool simulation) : m_Channel(channel), m_Simulation(simulation) {}

// std::atomic can't be copied, so each value is loaded on its own. The last level goes along, so a
// copy doesn't report an edge its source has already reported.
EStopInput::EStopInput(EStopInput const& other)
    : m_Channel(other.m_Channel.load(std::memory_order_relaxed)),
      m_Simulation(other.m_Simulation.load(std::memory_order_relaxed)),
      m_InputHigh(other.m_InputHigh.load(std::memory_order_relaxed))
{
}

EStopInput& EStopInput::operator=(EStopInput const& other)
{
    m_Channel.store(other.m_Channel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_Simulation.store(other.m_Simulation.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_InputHigh.store(other.m_InputHigh.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

bool EStopInput::IsMonitored() const
{
    int const channel = m_Channel.load(std::memory_order_relaxed);
    return channel >= 0 && channel < 64;
}

EStopInput::Edge EStopInput::Update(bool const (&inputs)[64])
{
    // Loaded once, so the range check and the index below use the same channel even if an
    // assignment replaces it meanwhile.
    int const channel = m_Channel.load(std::memory_order_relaxed);
    if (channel < 0 || channel >= 64) {
        return Edge::None;
    }
    bool const level = inputs[channel];
    // The levels low, high, high, low give None, Released, None, Pressed.
    if (level == m_InputHigh.load(std::memory_order_relaxed)) {
        return Edge::None;
    }
    m_InputHigh.store(level, std::memory_order_relaxed);
    if (level) {
        return Edge::Released;
    }
    Log::addInfo("RobotMaster: ***** ESTOP DETECTED! ***** Resetting outputs and applying brake!");
    return Edge::Pressed;
}

bool EStopInput::IsDetected() const
{
    return IsMonitored() && !m_InputHigh.load(std::memory_order_relaxed) && !m_Simulation.load(std::memory_order_relaxed);
}

void EStopInput::AddRMErrorCodes(std::string& errorText) const
{
    // The search for "ESTOP" keeps repeated calls from appending the mark again.
    if (!IsDetected() || errorText.find("ESTOP") != std::string::npos) {
        return;
    }
    if (errorText == "NoError") {
        errorText = "ESTOP";
    } else {
        errorText += "_ESTOP";
    }
}

} // namespace Corvane
