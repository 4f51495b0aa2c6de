#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "cri/CmdGroup.h"

namespace Corvane::Cri {

// The "CMD" sub-commands that copy files into and out of the data
// directory: an upload writes one file as text lines or Base64 chunks, a
// download streams one back from a thread of the connection. Every name
// must stay inside the data directory.
class CmdFileTransfer {
public:
    static std::span<CmdGroup::SubCommand const> Table();

    static CmdReply UploadFileInit(RequestContext& connection, Request const& request);
    static CmdReply UploadFileLine(RequestContext& connection, Request const& request);
    static CmdReply UploadFileChunk(RequestContext& connection, Request const& request);
    static CmdReply UploadFileFinish(RequestContext& connection, Request const& request);
    static CmdReply DownloadFile(RequestContext& connection, Request const& request);

    // A file name a client may give in any file request (upload, download,
    // load, delete, list): no control character, which would forge log
    // lines and break the line-based clients that are shown the name.
    static bool AcceptableFileName(std::string_view name);
    // Logs the refusal of such a name; the caller answers the request.
    static void LogRefusedFileName(std::string_view request, std::string_view name);

    // The longest upload file name.
    static constexpr std::size_t MAX_NAME = 511;
};

} // namespace Corvane::Cri
