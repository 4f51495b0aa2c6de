#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "corvaneapp.pb.h"
#include "programs/Command.h"

namespace Corvane::Apps {
class AppManager;
}

namespace Corvane::Programs {

// Program element "App": calls a function of an installed app and holds the
// program on this command until the app reports the function finished; then
// applies the program variables the app has set and continues. An aborted
// function, or an app that is uninstalled or stops while the command waits,
// ends the program with an exception.
class CommandApp : public Command {
public:
    enum RunState : std::uint8_t { READY = 1, RUNNING = 2, DONE = 3, ABORTED = 4 };

    explicit CommandApp(Apps::AppManager& apps);

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    // Back to READY: a call still in flight is abandoned, its completion
    // ignored.
    void Init() override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    RunState CurrentRunState() const;
    // The id the app gave the latest call; 0 before the first.
    long LastCallId() const { return m_CallId; }

    std::string m_AppName;
    std::shared_ptr<corvaneapp::AppFunction const> m_Function;

private:
    // The run state and the number of the call it belongs to, in one atomic
    // word shared with the completion callbacks: a callback changes it only
    // while it still holds its own call as RUNNING, so the late completion of
    // an abandoned call never completes a newer one.
    using RunCell = std::atomic<std::uint64_t>;
    static std::uint64_t Pack(std::uint64_t callNumber, RunState state) { return callNumber << 8 | state; }
    static RunState StateOf(std::uint64_t word) { return static_cast<RunState>(word & 0xFF); }

    void Store(RunState state);

    Apps::AppManager* m_Apps;
    std::shared_ptr<RunCell> m_RunState;
    std::uint64_t m_CallNumber = 0; // numbers this command's calls
    long m_CallId = 0;
};

} // namespace Corvane::Programs
