#pragma once

#include <filesystem>
#include <span>

#include "cri/CmdGroup.h"

namespace Corvane::Cri {

// The "CMD" sub-commands that copy files into and out of the data
// directory: an upload writes one file as text lines or Base64 chunks, a
// download streams one back from a thread of the connection. Every name
// must stay inside the data directory.
class CmdFileTransfer {
public:
    static std::span<CmdGroup::SubCommand const> Table();

    static void UploadFileInit(RequestContext& connection, Request const& request);
    static void UploadFileLine(RequestContext& connection, Request const& request);
    static void UploadFileChunk(RequestContext& connection, Request const& request);
    static void UploadFileFinish(RequestContext& connection, Request const& request);
    static void DownloadFile(RequestContext& connection, Request const& request);

    // The longest upload file name.
    static constexpr std::size_t MAX_NAME = 511;
    // The watchdog value a chunk sets, as a jog message does.
    static constexpr int WATCHDOG_ARMED = 100;
};

} // namespace Corvane::Cri
