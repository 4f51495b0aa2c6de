#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Cloud {
class MqttClient;
}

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

    // Writes the project file now, if a change is pending. Empty after a
    // save (or when nothing was pending); otherwise why nothing was written.
    virtual std::optional<std::string> SaveProject() = 0;
    // True once after each save of the project file, by whoever caused it;
    // the first connection that asks tells its client.
    virtual bool TakeProjectSavedNotice() { return false; }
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

    // --- The project's own settings ------------------------------------------
    // A shell without a project (the defaults) keeps nothing: names are
    // empty, flags false, and setters change nothing. Every setter that
    // changes a value queues a project save.
    enum class NameKind { Inputs, Outputs, GlobalSignals };
    virtual std::vector<std::string> Names(NameKind) const { return {}; }
    virtual void SetNames(NameKind, std::vector<std::string> const&) {}
    // Ground plate limits in mm.
    virtual void SetGroundPlate(double, double, double, double) {}
    virtual bool ShowGripperButtons() const { return false; }
    virtual void SetShowGripperButtons(bool) {}
    virtual bool ModbusServerEnabled() const { return false; }
    virtual void SetModbusServerEnabled(bool) {}
    // What a program error does to the main program: true stops it, false
    // pauses it.
    virtual bool ProgramStopOnError() const { return false; }
    virtual void SetProgramStopOnError(bool) {}
    // The cloud client; null when there is none.
    virtual std::shared_ptr<Cloud::MqttClient> CloudClient() const { return nullptr; }
};

} // namespace Corvane::Cri
