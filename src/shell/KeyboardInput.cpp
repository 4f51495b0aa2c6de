/*
 * Reads operator lines on a detached thread and turns them into atomic jog values, an override and
 * one pending command for the main loop. Each line is tried as a console word first, then as a
 * command line, then as a jog key, and is reported as unknown if nothing matches. Between lines
 * the reader waits a limited time for the pending command to be taken, so that the next line does
 * not overwrite it.
 */
#include "shell/KeyboardInput.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/Log.h"

namespace Corvane::Shell {

namespace {

// Lines that set the pending command code.
struct CommandLine {
    std::string_view line;
    int code;
};
// Compared with the whole line, so "poslog" alone or "5 " with a trailing space does not match. A
// text added here must not equal a word HandleLine tests earlier, or it is never reached.
constexpr CommandLine COMMAND_LINES[] = {
    {"dump", MainCommandCode::CAN_DUMP},
    {"poslog start", MainCommandCode::POSLOG_START},
    {"poslog stop", MainCommandCode::POSLOG_STOP},
    {"5", MainCommandCode::START_PROGRAM},
    {"6", MainCommandCode::PAUSE_PROGRAM},
    {"7", MainCommandCode::STOP_PROGRAM},
    {"1", MainCommandCode::RESET},
    {"2", MainCommandCode::RESET_AND_ENABLE},
    {"8", MainCommandCode::TOGGLE_MOTION_MODE},
    {"9", MainCommandCode::REFERENCE_ALL},
    {"0", MainCommandCode::SET_JOINTS_TO_ZERO},
};

// Which key layouts a jog key belongs to.
enum class Layouts { Both, German, Us };

constexpr char const* HELP_LINES[] = {
    "",
    "",
    "Keyboard Commands:",
    "1: Reset (set-points to the present joint values)",
    "2: Enable Motors",
    "567: Start/Pause/Stop",
    "8: Change motion mode Joint/Cart (Cart: the jog keys move X Y Z A B C)",
    "9: Reference All",
    "0: Set Joints to Zero",
    "qay: Joint 1 / X (qaz in US layout)",
    "wsx: Joint 2 / Y",
    "edc: Joint 3 / Z",
    "rfv: Joint 4 / A",
    "tgb: Joint 5 / B",
    "zhn: Joint 6 / C (yhn in US layout)",
    "ujm: Ext 1",
    "ol:  Override +/-",
    "",
    "\"help\": print this help",
    "\"us\": use US key layout",
    "\"de\": use GER key layout (default)",
    "\"dump\": write CAN dump (first call inits the dump)",
    "\"poslog start/stop\": start/stop position logging",
    "\"exit\": Shuts down the robot control software",
    "",
};

} // namespace

KeyboardInput::KeyboardInput(std::istream& in, std::ostream& out, std::function<void()> onExit, SleepFunction sleep)
    : m_In(in), m_Out(out), m_OnExit(std::move(onExit)), m_Sleep(std::move(sleep))
{
    if (!m_Sleep) {
        m_Sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    }
}

void KeyboardInput::Start()
{
    // The thread uses this object without owning it and is never joined, so nothing waits for it
    // when the object goes away.
    std::thread([this] { KeyboardLoop(); }).detach();
}

void KeyboardInput::KeyboardLoop()
{
    while (!m_Stop.load()) {
        std::string line;
        if (!std::getline(m_In, line)) {
            // The end of input (or a read error) stays: no later read could
            // return a line, so the thread ends instead of polling.
            return;
        }
        // An empty line skips the handling and the listener but still takes the pause below.
        if (!line.empty()) {
            HandleLine(line);
            if (m_OnLine) {
                m_OnLine();
            }
        }
        m_Sleep(READ_PAUSE);
        // With 1000 ms and 10 ms this makes at most 100 looks. It ends early once the code is 0 or
        // Stop was called; after the last look the next line is read even if the command is still
        // pending.
        for (int look = 0; look < TAKEN_WAIT / TAKEN_POLL && m_Pending.PeekCode() != 0 && !m_Stop.load(); ++look) {
            m_Sleep(TAKEN_POLL);
        }
    }
}

void KeyboardInput::HandleLine(std::string const& line)
{
    if (line.empty()) {
        return;
    }
    // Echoed before acting, so that any answer appears below the line it belongs to.
    Say("You entered: \"" + line + '"');

    if (line == "help") {
        PrintHelp();
    } else if (line == "us") {
        // Only the meaning of later y and z lines changes; jog values already set stay as they
        // are.
        m_KeyLayout.store(US);
        Log::addInfo("Keyboard layout changed to US");
    } else if (line == "de") {
        m_KeyLayout.store(GERMAN);
        Log::addInfo("Keyboard layout changed to GER");
    } else if (line == "exit") {
        if (m_OnExit) {
            m_OnExit();
        }
    } else if (line == "o") {
        ChangeOverride(+OVERRIDE_STEP);
    } else if (line == "l") {
        // The jog keys are tried only when no command line matched, and the message appears only
        // when both fail.
        ChangeOverride(-OVERRIDE_STEP);
    } else if (!HandleCommandLine(line) && !HandleJogKey(line)) {
        Say("Unknown command \"" + line + "\". Type \"help\" for the list of commands.");
    }
}

bool KeyboardInput::HandleCommandLine(std::string const& line)
{
    for (auto const& command : COMMAND_LINES) {
        if (line == command.line) {
            m_Pending.Set(command.code, 0, 0);
            return true;
        }
    }
    return false;
}

bool KeyboardInput::HandleJogKey(std::string const& line)
{
    struct JogKey {
        std::string_view key;
        Layouts layouts;
        int axis;
        JogAction action;
    };
    // The letters y and z appear twice with different layouts: z lowers axis 0 in the US layout
    // but raises axis 5 in the German one. Axes 7 and 8 have no key. The axis is used as an index
    // without a check, so it must stay below JOG_AXES.
    static constexpr JogKey JOG_KEYS[] = {
        {"q", Layouts::Both, 0, JogAction::Plus},    {"a", Layouts::Both, 0, JogAction::Zero},
        {"y", Layouts::German, 0, JogAction::Minus}, {"z", Layouts::Us, 0, JogAction::Minus},
        {"w", Layouts::Both, 1, JogAction::Plus},    {"s", Layouts::Both, 1, JogAction::Zero},
        {"x", Layouts::Both, 1, JogAction::Minus},   {"e", Layouts::Both, 2, JogAction::Plus},
        {"d", Layouts::Both, 2, JogAction::Zero},    {"c", Layouts::Both, 2, JogAction::Minus},
        {"r", Layouts::Both, 3, JogAction::Plus},    {"f", Layouts::Both, 3, JogAction::Zero},
        {"v", Layouts::Both, 3, JogAction::Minus},   {"t", Layouts::Both, 4, JogAction::Plus},
        {"g", Layouts::Both, 4, JogAction::Zero},    {"b", Layouts::Both, 4, JogAction::Minus},
        {"z", Layouts::German, 5, JogAction::Plus},  {"y", Layouts::Us, 5, JogAction::Plus},
        {"h", Layouts::Both, 5, JogAction::Zero},    {"n", Layouts::Both, 5, JogAction::Minus},
        {"u", Layouts::Both, 6, JogAction::Plus},    {"j", Layouts::Both, 6, JogAction::Zero},
        {"m", Layouts::Both, 6, JogAction::Minus},
    };
    Layouts const current = m_KeyLayout.load() == US ? Layouts::Us : Layouts::German;
    for (auto const& jog : JOG_KEYS) {
        // Both conditions must hold; a key of the other layout is passed over so that its second
        // entry further down can still match.
        if (line != jog.key || (jog.layouts != Layouts::Both && jog.layouts != current)) {
            continue;
        }
        std::atomic<float>& value = m_JogValues[jog.axis];
        switch (jog.action) {
        case JogAction::Plus:
            // Adds to the present value without a limit: eleven times "q" from 0 gives 110, and
            // the answer then names the speed that is really used.
            value.store(value.load() + JOG_STEP);
            break;
        case JogAction::Zero:
            value.store(0.0F);
            break;
        case JogAction::Minus:
            value.store(value.load() - JOG_STEP);
            break;
        }
        AnswerJogValue(jog.axis);
        return true;
    }
    return false;
}

void KeyboardInput::ChangeOverride(int delta)
{
    // At the ends the value stays put: 100 plus 10 gives 100 again. The command is still set and
    // the answer still printed.
    int const value = std::clamp(m_Override.load() + delta, OVERRIDE_MIN, OVERRIDE_MAX);
    m_Override.store(value);
    m_Pending.Set(MainCommandCode::OVERRIDE, 0, value);
    Say("Override: " + std::to_string(value) + " %");
}

void KeyboardInput::AnswerJogValue(int axis)
{
    int const value = static_cast<int>(m_JogValues[axis].load());
    bool cartesian = false;
    // The query is asked only for the robot's axes, since external axes are named by number in
    // either mode.
    if (axis < ROBOT_JOG_AXES) {
        // Held while the query runs, so the query must not call SetCartesianJogQuery itself: the
        // mutex is not recursive.
        std::lock_guard<std::mutex> const lock(m_CartesianJogLock);
        // Without a query the jogging counts as joint motion.
        cartesian = m_CartesianJog && m_CartesianJog();
    }
    std::string text;
    if (cartesian) {
        static constexpr char const* TOOL_AXES[ROBOT_JOG_AXES] = {"X", "Y", "Z", "A", "B", "C"};
        text = std::string("Jog ") + TOOL_AXES[axis];
    } else if (axis < ROBOT_JOG_AXES) {
        text = "Jog axis " + std::to_string(axis + 1);
    } else {
        // External axes count from 1 again: index 6 is external axis 1.
        text = "Jog external axis " + std::to_string(axis - ROBOT_JOG_AXES + 1);
    }
    text += ": " + std::to_string(value) + " %";
    // Exactly 100 gets no note; -120 reads "-120 % (moves at -100 %)".
    if (value > JOG_LIMIT || value < -JOG_LIMIT) {
        // The robot master takes at most the limit.
        text += " (moves at " + std::to_string(value > 0 ? JOG_LIMIT : -JOG_LIMIT) + " %)";
    }
    Say(text);
}

void KeyboardInput::SetCartesianJogQuery(std::function<bool()> query)
{
    // Waits for a query in progress, so the old function is not replaced while it runs.
    std::lock_guard<std::mutex> const lock(m_CartesianJogLock);
    m_CartesianJog = std::move(query);
}

void KeyboardInput::Say(std::string text)
{
    // One write for the whole line: the log writes to the same stream from
    // its own thread, and a line written in pieces could be cut by one of
    // its lines.
    text += '\n';
    m_Out << text << std::flush;
}

void KeyboardInput::PrintHelp()
{
    // Collected into one string for the same reason as in Say: a single write keeps log lines from
    // landing inside the help.
    std::string text;
    for (char const* line : HELP_LINES) {
        text += line;
        text += '\n';
    }
    m_Out << text << std::flush;
}

void KeyboardInput::ResetJogValues()
{
    // Clears the jog values silently; the override and a pending command are left as they are.
    for (auto& value : m_JogValues) {
        value.store(0.0F);
    }
}

std::array<float, KeyboardInput::JOG_AXES> KeyboardInput::GetJogValues() const
{
    // Each value is read atomically on its own, so a key handled meanwhile may show in one entry
    // and not yet in another; the array is not a snapshot of one moment.
    std::array<float, JOG_AXES> values{};
    for (int i = 0; i < JOG_AXES; ++i) {
        values[i] = GetJogValue(i);
    }
    return values;
}

} // namespace Corvane::Shell
