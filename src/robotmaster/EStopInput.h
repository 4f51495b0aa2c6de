#pragma once

#include <atomic>
#include <string>

namespace Corvane {

// The monitored emergency-stop input (active low) and what it means for the
// rest of the cycle. The input counts as low until it has been seen high
// once, without an edge: an input already low at start gives no emergency
// stop reaction until it has been high. The cycle updates and replaces it;
// clients may ask it at any time (each answer from one moment's values).
class EStopInput {
public:
    enum class Edge { None, Pressed, Released };

    // channel: digital input (0-based); outside 0..63 nothing is monitored.
    EStopInput(int channel, bool simulation);
    EStopInput(EStopInput const& other);
    EStopInput& operator=(EStopInput const& other);

    bool IsMonitored() const;
    // One cycle with the inputs just read. Pressed is the falling edge
    // (log, outputs to their error state, brake applied); Released only
    // updates the level.
    Edge Update(bool const (&inputs)[64]);
    bool IsInputHigh() const { return m_InputHigh.load(std::memory_order_relaxed); }
    // The emergency stop counts: monitored, input low, not simulated.
    bool IsDetected() const;
    // Marks the error text while an emergency stop is detected: "NoError"
    // becomes "ESTOP", other texts get "_ESTOP" appended, a text that
    // already holds "ESTOP" stays as it is.
    void AddRMErrorCodes(std::string& errorText) const;

private:
    std::atomic<int> m_Channel;
    std::atomic<bool> m_Simulation;
    std::atomic<bool> m_InputHigh{false};
};

} // namespace Corvane
