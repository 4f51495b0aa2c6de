#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "robotmaster/OperationMode.h"

namespace Corvane {

class OperatorMessageRoute;

// The operation state of one controller (normal, serious failure, CAN
// bridge) and the reason of its serious failure. Built by main and handed
// to the robot master, the project manager and the hardware protocols. The
// mode is read without a lock on every cycle and every bus frame.
class ProcessState {
public:
    // A serious-failure reason goes to the CRI clients through messages,
    // which must outlive this object.
    explicit ProcessState(OperatorMessageRoute const& messages);
    ProcessState(ProcessState const&) = delete;
    ProcessState& operator=(ProcessState const&) = delete;

    OperationMode Mode() const { return m_Mode.load(); }
    void SetMode(OperationMode mode) { m_Mode.store(mode); }
    // Changes the mode from `from` to `to` only while it is `from`; false
    // (and found set to the mode there is) otherwise.
    bool SwitchMode(OperationMode from, OperationMode to, OperationMode* found = nullptr);

    // Stores the reason of a serious failure ("41 Tool Ini file not found"),
    // replacing an earlier one, and sends "Serious Failure " + reason to the
    // CRI clients when the reason is not empty. Leaves the mode.
    void SetSeriousFailReason(std::string const& reason);
    // Stores the reason as SetSeriousFailReason does, then sets the mode to
    // SeriousFailure.
    void EnterSeriousFailure(std::string const& reason);
    // Logs the reason at FATAL ("Serious failure occured: ..."), sets the
    // mode to SeriousFailure and stores the reason.
    void SetOpModeSeriousFail(std::string const& reason);
    // A copy of the current reason; safe against a writer on another thread.
    std::string SeriousFailReason() const;

private:
    OperatorMessageRoute const& m_Messages;
    std::atomic<OperationMode> m_Mode{OperationMode::Normal};
    mutable std::mutex m_ReasonLock;
    std::string m_Reason;
};

} // namespace Corvane
