#pragma once

#include <atomic>
#include <functional>

namespace Corvane {

// The motion-limit mode of the robot.
enum class OpMode : int { NoLimit = 0, VelocityLimited = 1, NoMotion = 2 };

// The operation mode from the safety inputs: the automatic-mode input wins
// (NoLimit); else the manual-motion enable input gives VelocityLimited; with
// neither channel configured (both negative) the robot is VelocityLimited as
// well; anything else is NoMotion. A change is logged, sets or lifts the
// interpreters' velocity limit, and resets a robot that is referencing.
class OperationModeSelector {
public:
    // How a configured channel's input stands; a channel outside 0..63 is
    // not configured, but only a negative one counts as absent.
    enum class Channel { Absent, Unusable, Low, High };

    // What a mode change does to the rest of the robot; an empty one is left out.
    struct Actions {
        // Lifts the velocity limit of the main and the direct-move interpreter.
        std::function<void()> disableVelocityLimit;
        // Sets it (mm/s) on both.
        std::function<void(float)> setVelocityLimit;
        // A reference-all sequence runs or the hardware is referencing.
        std::function<bool()> referencing;
        std::function<void()> reset;
    };

    struct Settings {
        bool active = false;
        float manualModeMaxVel = 250.0F;
        int autoChannel = -1;
        int enableManualChannel = -1;
    };

    OperationModeSelector(Settings settings, Actions actions);
    // Replaces settings, actions and mode (the robot master rebuilds its
    // selector when the project is read).
    OperationModeSelector(OperationModeSelector const& other);
    OperationModeSelector& operator=(OperationModeSelector const& other);

    // The mode the table gives for two channel states.
    static OpMode Decide(Channel autoInput, Channel enableInput);
    static Channel ChannelState(int channel, bool const (&inputs)[64]);

    // One control cycle with the inputs as the previous cycle read them;
    // returns the mode in force (NoLimit while the modes are not active).
    OpMode Update(bool const (&inputs)[64]);
    // Safe from any thread: the main loop's printouts read it while the
    // control cycle updates it.
    OpMode Current() const { return m_Mode.load(std::memory_order_relaxed); }

private:
    void Change(OpMode mode);

    Settings m_Settings;
    Actions m_Actions;
    // NoMotion until the first cycle, so that cycle logs what it finds.
    std::atomic<OpMode> m_Mode{OpMode::NoMotion};
};

} // namespace Corvane
