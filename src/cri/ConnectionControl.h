#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "robotmaster/CommandResult.h"

namespace Corvane::Kinematic {
class RobotKinematic;
}

namespace Corvane::Cri {

class FileUpload;

// What a request handler asks of the client's connection beyond its replies:
// the role and the connection's end, operator messages, the file transfers
// and what the connection keeps of its own. The connection implements it.
class ConnectionControl {
public:
    virtual ~ConnectionControl() = default;

    // The client asked to disconnect.
    virtual void Quit() = 0;
    // Asks the server for the active or the passive role.
    virtual void RequestActivate(bool active) = 0;
    // The client asked for the project file or the axes (no legacy warning).
    virtual void SetModernClientSeen() = 0;
    // Queues an operator message ("ErrorMsg", "Serious Failure") for the client.
    virtual void ShowErrorDialog(std::string const& text, bool serious) = 0;
    // The upload in progress (reader thread only) and the largest file one
    // upload may write.
    virtual FileUpload& Upload() = 0;
    virtual std::uint64_t MaxUploadBytes() const = 0;
    // Checks a file below the data directory and queues its transfer: a
    // refusal is returned with its reason; an accepted transfer calls
    // `accepted` before its first line is queued, and returns Done.
    virtual CommandResult HandleDownload(int mode, std::string const& name,
                                         std::function<void()> const& accepted) = 0;
    // The connection's own copy of the kinematic model; null without one.
    virtual Kinematic::RobotKinematic* Kinematic() const = 0;
    // The port the CRI server listens on; 0 when unknown.
    virtual int ServerPort() const = 0;
    // Sends a text to this client later from any thread, as long as the
    // connection still lives: false (nothing sent) once it has gone.
    virtual std::function<bool(std::string)> LaterSender() = 0;
};

} // namespace Corvane::Cri
