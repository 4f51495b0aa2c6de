#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Corvane::Display {

// What the serial display drivers use of the process: the sleeps between
// frames and during the port probe, the steady clock, the texts the pendant
// shows and the ports it searches. Empty members take the defaults
// (WithDefaults); tests hand in their own clock, sleep and texts.
struct DisplayServices {
    std::function<void(std::chrono::microseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    // The operator message due now / a program file name new since the last
    // call; false when there is none (main hands in its PendantMessageQueue).
    std::function<bool(std::string*)> takeMessage;
    std::function<bool(std::string*)> takeFilename;
    // The ports the pendant tries, in order, when the configured one does
    // not answer.
    std::vector<std::string> candidatePorts;

    static std::vector<std::string> DefaultCandidatePorts();

    // A copy with every empty member filled: the real sleep and steady
    // clock, no texts, the fixed candidate ports.
    DisplayServices WithDefaults() const;
};

} // namespace Corvane::Display
