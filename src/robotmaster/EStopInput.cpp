#include "robotmaster/EStopInput.h"

#include "foundation/Log.h"

namespace Corvane {

EStopInput::EStopInput(int channel, bool simulation) : m_Channel(channel), m_Simulation(simulation) {}

bool EStopInput::IsMonitored() const { return m_Channel >= 0 && m_Channel < 64; }

EStopInput::Edge EStopInput::Update(bool const (&inputs)[64])
{
    if (!IsMonitored()) {
        return Edge::None;
    }
    bool const level = inputs[m_Channel];
    if (level == m_InputHigh) {
        return Edge::None;
    }
    m_InputHigh = level;
    if (level) {
        return Edge::Released;
    }
    Log::addInfo("RobotMaster: ***** ESTOP DETECTED! ***** Resetting outputs and applying brake!");
    return Edge::Pressed;
}

bool EStopInput::IsDetected() const { return IsMonitored() && !m_InputHigh && !m_Simulation; }

void EStopInput::AddRMErrorCodes(std::string& errorText) const
{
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
