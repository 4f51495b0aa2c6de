#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Apps {
class AppManager;
}
namespace Corvane::Camera {
class CameraManager;
}
namespace Corvane {
class ProgramBrowser;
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
    // An operator message for every CRI client, with `display` also for the
    // pendant's display; a shell without a message route drops it.
    virtual void PostOperatorMessage(std::string const& /*text*/, bool /*display*/) {}
    // Enters the serious-failure state for the reason (every CRI client is
    // sent "Serious Failure <reason>"); a shell without a process state
    // does nothing.
    virtual void EnterSeriousFailure(std::string const& /*reason*/) {}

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
    // What a program error does to the main program: true stops it, false
    // pauses it.
    virtual bool ProgramStopOnError() const { return false; }
    virtual void SetProgramStopOnError(bool) {}

    // --- The Modbus server -------------------------------------------------------
    struct ModbusSettings {
        bool enabled = false; // the project's flag: the server runs
        int port = 0;
        unsigned maxConnections = 0;
    };
    // The project's flag with the server's port and connection limit;
    // nullopt when there is no Modbus server.
    virtual std::optional<ModbusSettings> GetModbus() const { return std::nullopt; }
    // Gives the server the port and limit, restarts it (enabled) or stops
    // it, and records the flag in the project. False when there is no
    // Modbus server (nothing changes).
    virtual bool SetModbus(ModbusSettings const&) { return false; }

    // --- The cloud client --------------------------------------------------------
    // A shell without a cloud client answers nullopt or false and changes
    // nothing.
    struct CloudInfo {
        bool enabled = false;
        bool credentialsSet = false;
        bool connected = false;
        std::string clientId;
        std::string robotName;
        std::string robotOwner;
        std::string cameraEnvironment;
        std::string cameraWorkarea;
    };
    struct CloudBroker {
        std::string broker;
        std::string caFile;
    };
    enum class CloudBrokerResult { Set, InvalidBroker, InvalidCaFile, NoCloud };
    virtual std::optional<CloudInfo> GetCloudInfo() const { return std::nullopt; }
    virtual std::optional<CloudBroker> GetCloudBroker() const { return std::nullopt; }
    // Switches the client on or off.
    virtual bool SetCloudEnabled(bool) { return false; }
    // The client's identity: it goes off, takes the client id, and with a
    // user and a password takes them and is switched as `enabled`; without
    // them its credentials are cleared and it stays off.
    virtual bool SetCloudConnection(bool /*enabled*/, std::string const& /*clientId*/, std::string const& /*user*/,
                                    std::string const& /*password*/)
    {
        return false;
    }
    virtual bool SetCloudInfo(std::string const& /*robotName*/, std::string const& /*robotOwner*/,
                              std::string const& /*cameraEnvironment*/, std::string const& /*cameraWorkarea*/)
    {
        return false;
    }
    // Empty texts stand for the defaults. A refused broker or CA file
    // changes nothing; an enabled client connects again to the new broker.
    virtual CloudBrokerResult SetCloudBroker(std::string const& /*broker*/, std::string const& /*caFile*/)
    {
        return CloudBrokerResult::NoCloud;
    }

    // --- The registries the program made ---------------------------------------
    // They live as long as the program; null when there are none (requests
    // on them are then refused or answered as empty).
    virtual Apps::AppManager* AppRegistry() const { return nullptr; }
    virtual Camera::CameraManager* Cameras() const { return nullptr; }
    // The operator's program browser, whose directory a client's
    // "LoadProgram" of a directory changes.
    virtual ProgramBrowser* Browser() const { return nullptr; }
};

// The registries of a connection's shell; null without a shell or registry.
inline Apps::AppManager* AppRegistryOf(std::shared_ptr<ControllerShell> const& shell)
{
    return shell ? shell->AppRegistry() : nullptr;
}
inline Camera::CameraManager* CamerasOf(std::shared_ptr<ControllerShell> const& shell)
{
    return shell ? shell->Cameras() : nullptr;
}

} // namespace Corvane::Cri
