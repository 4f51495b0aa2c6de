#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

#include "shell/MainCommandCode.h"
#include "shell/PendingCommand.h"

namespace Corvane::Shell {

// The operator's console: one line at a time from an input stream (the
// process's standard input), turned into jog values and a pending main
// command that the main loop takes. Every line read is echoed; lines are
// compared exactly (case-sensitive, no trimming). Keys whose effect cannot
// be seen answer with one line: the override keys with the new override,
// the jog keys with the axis' new jog value (joints numbered from 1, the
// tool's axes by letter while jogging is Cartesian); a line that is no command says
// so and points to the help.
class KeyboardInput {
public:
    enum KeyLayout : int { GERMAN = 0, US = 1 };

    static constexpr int JOG_AXES = 9;
    static constexpr float JOG_STEP = 10.0F;
    // Jog entries 0 to 5 are the robot's axes, 6 to 8 the external axes.
    static constexpr int ROBOT_JOG_AXES = 6;
    // The robot master limits jog values to this (percent, either sign).
    static constexpr int JOG_LIMIT = 100;
    static constexpr int OVERRIDE_START = 40;
    static constexpr int OVERRIDE_STEP = 10;
    static constexpr int OVERRIDE_MIN = 10;
    static constexpr int OVERRIDE_MAX = 100;
    static constexpr std::chrono::milliseconds READ_PAUSE{100};
    // How often the reading loop looks whether the main loop took the
    // command of the line before, and how long it waits for that at most
    // (the main loop takes no command while a serious failure stands, and
    // "exit" must still be read then).
    static constexpr std::chrono::milliseconds TAKEN_POLL{10};
    static constexpr std::chrono::milliseconds TAKEN_WAIT{1000};

    using SleepFunction = std::function<void(std::chrono::milliseconds)>;

    // in and out must outlive the reader. onExit runs the orderly shutdown
    // for the line "exit" on the reading thread. sleep is the pause after
    // every read (std::this_thread::sleep_for when empty).
    KeyboardInput(std::istream& in, std::ostream& out, std::function<void()> onExit, SleepFunction sleep = {});
    virtual ~KeyboardInput() = default;
    KeyboardInput(KeyboardInput const&) = delete;
    KeyboardInput& operator=(KeyboardInput const&) = delete;

    // Starts the reading thread (KeyboardLoop) and detaches it. The object
    // must then live as long as the process; call it once.
    void Start();
    // Reads and acts on lines until Stop or the end of input: after each
    // line read (an empty one does nothing) it pauses READ_PAUSE, and it
    // reads the next line only once the main loop has taken the command of
    // the one before (looking every TAKEN_POLL, for up to TAKEN_WAIT), so a
    // line typed while the main loop is slow does not replace a command not
    // yet acted on (a stop followed by a start stays a stop and a start). At
    // the end of input (standard input closed or /dev/null) it returns at
    // once.
    void KeyboardLoop();
    // Ends KeyboardLoop after its current read and pause.
    void Stop() { m_Stop.store(true); }

    // Echoes a non-empty line and acts on it.
    void HandleLine(std::string const& line);

    void PrintHelp();
    void ResetJogValues();

    float GetJogValue(int axis) const { return m_JogValues[axis].load(std::memory_order_relaxed); }
    std::array<float, JOG_AXES> GetJogValues() const;
    // The pending command, cleared; code 0 when none.
    MainCommandCode TakeCommand() { return m_Pending.Take(); }
    int GetOverride() const { return m_Override.load(); }
    KeyLayout GetKeyLayout() const { return m_KeyLayout.load(); }

    // Tells whether the jog keys move the tool (Cartesian jogging) at the
    // moment of the key; the answers then name X, Y, Z, A, B, C instead of
    // the joints. Any thread, also while the reader runs.
    void SetCartesianJogQuery(std::function<bool()> query);
    // Called on the reading thread after each non-empty line it acted on
    // (the main loop's wake-up); before Start.
    void SetLineListener(std::function<void()> listener) { m_OnLine = std::move(listener); }

private:
    // What a jog key does to its axis.
    enum class JogAction { Plus, Zero, Minus };
    bool HandleCommandLine(std::string const& line);
    bool HandleJogKey(std::string const& line);
    // Writes text as one line of the console's output, in one piece.
    void Say(std::string text);
    void ChangeOverride(int delta);
    void AnswerJogValue(int axis);

    std::istream& m_In;
    std::ostream& m_Out;
    std::function<void()> m_OnExit;
    std::function<void()> m_OnLine;
    SleepFunction m_Sleep;
    std::array<std::atomic<float>, JOG_AXES> m_JogValues{};
    PendingCommand m_Pending;
    std::atomic<int> m_Override{OVERRIDE_START};
    std::atomic<bool> m_Stop{false};
    std::atomic<KeyLayout> m_KeyLayout{GERMAN};
    // The query of SetCartesianJogQuery; the lock is held only to replace
    // or ask it (the console thread and start-up, never the control cycle).
    std::mutex m_CartesianJogLock;
    std::function<bool()> m_CartesianJog;
};

} // namespace Corvane::Shell
