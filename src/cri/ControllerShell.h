#pragma once

#include <optional>
#include <string>

namespace Corvane::Cri {

// What the CRI server needs of the program around it (the project file and
// the ways to end the program), bound by the start-up code.
class ControllerShell {
public:
    // The shutdown requests a client or the connection manager may make.
    enum class ShutdownCode : int {
        Software = 99, // orderly shutdown of the program, project saved
        System = 100,  // orderly shutdown of the controller
        Restart = 101, // orderly shutdown, then a reboot
    };

    virtual ~ControllerShell() = default;

    // Writes the project file now, if a change is pending.
    virtual void SaveProject() = 0;
    // Asks for a deferred save of the project file.
    virtual void QueueProjectSave() = 0;
    // Runs the shutdown on the caller's thread; it normally ends the process.
    virtual void Shutdown(ShutdownCode code) = 0;
    // Ends the process at once with the status (no orderly shutdown).
    virtual void Exit(int status) = 0;

    // The project's descriptive texts.
    struct ProjectInfo {
        std::string robotName;
        std::string configAuthor;
    };
    // The project file as the program opened it ("Data/Projects/<name>");
    // empty when there is no project. The same for the texts below.
    virtual std::optional<std::string> ProjectFile() const { return std::nullopt; }
    virtual std::optional<ProjectInfo> GetProjectInfo() const { return std::nullopt; }
    // Each given text replaces the project's and queues a save when it
    // changes; false when there is no project.
    virtual bool SetProjectInfo(std::optional<std::string> const& /*robotName*/,
                                std::optional<std::string> const& /*configAuthor*/)
    {
        return false;
    }
};

} // namespace Corvane::Cri
