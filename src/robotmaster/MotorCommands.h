#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/HardwareCommandQueue.h"
#include "robotmaster/Jogging.h"
#include "robotmaster/RobotConfig.h"

namespace Corvane {

namespace Programs {
class IPO;
}
class CycleMailbox;
class OperatorMessageRoute;
class PlcIO;
class ReferenceAllSequence;

// The motor commands (reset, enabling, aligning, setting the joints to
// zero): builds them as hardware commands and queues them, with the steps
// they take on the cycle (reset's set-points from the actual joints, the
// brake, the outputs and the velocities handed to the cycle, setting the
// joints to zero with its read-back pause and its check), and keeps the
// brake's delayed release.
//
// The operations (Reset, EnableMotors, ...) and Submit from any thread but
// the cycle's; the cycle steps of the commands it builds, and
// StepDelayedBrakeRelease, on the control cycle; RequestDelayedBrakeRelease
// where the cycle's state is written (the cycle, or a client applying its
// record while no cycle runs).
class MotorCommands {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Handed by the owner, they outlive it; the protocol and the model may
    // be replaced while no command runs, so they are held by their owning
    // pointers.
    struct Parts {
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        std::unique_ptr<Kinematic::RobotKinematic> const& kinematic;
        DataTypes::RobotState& state;
        RobotConfig const& config;
        Jogging& jogging;
        HardwareCommandQueue& commands;
        Clock const& clock;
        int const& cycleTimeMS;
        // The cycle's brake, outputs and velocities are changed through it.
        CycleMailbox& mailbox;
        // Leaves its error state on a reset and goes on once enabled.
        Programs::IPO& main;
        // Abandoned by a reset.
        ReferenceAllSequence& referenceAll;
        // Its emergency-stop input holds the motors.
        PlcIO const& plc;
        OperatorMessageRoute& messages;
        // The velocities other servers keep for the external axes.
        std::function<void()> const& resetExternalVelocities;
    };

    // A joint reads zero within this much after setting to zero.
    static constexpr float ZERO_TOLERANCE = 1e-3F;

    explicit MotorCommands(Parts parts) : m_Parts(parts) {}

    // --- Operations --------------------------------------------------------------
    // Resets the hardware errors: once queued, the main program leaves its
    // error state and the velocities are reset at once; the command then
    // abandons a reference-all, takes the actual joints as set-points,
    // resets the modules' errors, the outputs to their reset state and
    // applies the brake. False (logged), with nothing changed, when the
    // queue of waiting commands is full.
    bool Reset();
    // Enables the motors (not while the emergency-stop input holds them:
    // logged, nothing queued) and releases the brake after its delay, or
    // stops the velocities, applies the brake and disables them.
    void EnableMotors(bool on);
    void AlignMotors();
    // Sets every joint to zero (ResetAllJointsToZeroCommand) after stopping
    // the velocities and applying the brake.
    void ResetAllJointsToZero();
    // Every joint's set-point velocity to 0, and the external axes'
    // velocities the servers keep.
    void ResetVelocities();

    // Queues the command; false (logged) when the queue of waiting commands
    // is full.
    bool Submit(HardwareCommandQueue::Command command);

    // Reset's cycle part: the set-points (and the kinematic model) take the
    // actual joint values; an external axis in velocity mode gets 0.
    void TakeActualJointsAsSetPoints();

    // The command that sets every joint to zero: stopMotion runs on the
    // cycle first, then the drives lose their torque, the modules take
    // their zero, and the joints must read zero after ZeroReadBackPause
    // (the command fails naming those that do not).
    HardwareCommandQueue::Command ResetAllJointsToZeroCommand(std::function<void()> stopMotion);

    // Some module still has its motor on.
    bool AnyAxisEnabled() const;
    // Throws, naming every joint (and its node) whose reported position is
    // not zero within ZERO_TOLERANCE; external axes in velocity mode are not
    // checked.
    void ThrowUnlessJointsAtZero() const;
    // Three cycles: the modules' answers to the last frames have arrived.
    std::chrono::milliseconds ZeroReadBackPause() const;

    // The brake is to be released after the configured delay.
    void RequestDelayedBrakeRelease();
    // The brake was applied: a release asked for and not yet due is void.
    void CancelDelayedBrakeRelease() { m_BrakeReleasePending = false; }
    // True once, when a requested release is due at t0: its delay has
    // passed and the error text allows the enabled time.
    // Inline: the cycle's usual case, nothing pending, costs one load.
    bool StepDelayedBrakeRelease(std::chrono::steady_clock::time_point t0)
    {
        return m_BrakeReleasePending.load() && TakeDueBrakeRelease(t0);
    }
    // Info line when the brake changes, debug line when it stays.
    static void LogBrake(bool changes, char const* changeText, char const* sameText);

private:
    // The brake as the cycle's command: applied, released now or after its delay.
    void SetBrake(bool release, bool now);
    bool TakeDueBrakeRelease(std::chrono::steady_clock::time_point t0);

    Parts m_Parts;
    std::atomic<bool> m_BrakeReleasePending{false};
    std::atomic<std::chrono::steady_clock::time_point> m_BrakeReleaseRequestTime{};
};

} // namespace Corvane
