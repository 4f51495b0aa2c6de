// File downloads of a CRI connection: the check on the reader thread, the
// transfers on the connection's download thread.

#include <fstream>
#include <string>

#include "cri/CRIServer.h"
#include "foundation/Base64.h"
#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane {

namespace {

constexpr int TEXT_MODE = 0;
constexpr int BASE64_MODE = 1;
// Longest wait for the writer before the connection is looked at again.
constexpr std::chrono::milliseconds ROOM_POLL{100};
constexpr std::size_t READ_BLOCK = 65'536;

} // namespace

// Settles the path first and answers once: an error for each refused status, or the
// acknowledgement when the file lies inside the data directory. The transfer is posted only after
// the acknowledgement, so the download thread cannot begin this file's messages before SendCmdAck
// has been called.
void CRIServer::HandleDownload(int id, int mode, std::string const& name)
{
    std::filesystem::path const data = StateSingleton::m_Instance.m_RootPath / "Data";
    // Serves the log texts only; the file that gets opened is resolved.path. Joining an absolute
    // name yields that name alone, so this string may lie outside the data directory.
    std::string const full = (data / name).string();
    Foundation::ResolvedPath const resolved =
        Foundation::ResolveInside(data, name, Foundation::PathKind::RegularFile);
    switch (resolved.status) {
    case Foundation::Containment::Inside:
        break;
    case Foundation::Containment::Missing:
        Log::addWarn("Download failed: could not find " + full);
        SendCmdError(id, "File \"" + name + "\" not found.");
        return;
    case Foundation::Containment::NotRegularFile:
        Log::addWarn("Download failed: no regular file " + full);
        SendCmdError(id, "File \"" + name + "\" is no regular file.");
        return;
    case Foundation::Containment::Outside:
        Log::addWarn("Download failed: path outside the data directory " + full);
        SendCmdError(id, "Invalid file name");
        return;
    }
    SendCmdAck(id);
    std::string const path = resolved.path.string();
    if (mode == TEXT_MODE) {
        // The job can run after this method has returned, so it holds its own copy of path. It
        // also holds this, so the server object has to outlive the posted jobs.
        m_Downloads.Post([this, path] { DownloadText(path); });
    } else if (mode == BASE64_MODE) {
        m_Downloads.Post([this, path] { DownloadBase64(path); });
    }
}

// Blocks the caller until the text is queued, which holds a transfer back to the pace of the
// writer instead of filling memory with the whole file. False means that m_Running was cleared,
// and the text was not queued.
bool CRIServer::QueueDownloadMessage(std::string text)
{
    for (;;) {
        if (!m_Running.load()) {
            return false;
        }
        // The backlog is tested first, so a send is tried only when there is room. The text is
        // passed without being moved, because a refused send is repeated with it in the next
        // round.
        if (m_Queue.LowPrioBacklog() <= DOWNLOAD_BACKLOG && SendToClientLowPrio(-1, text)) {
            return true;
        }
        m_Queue.WaitForLowPrioRoom(DOWNLOAD_BACKLOG, ROOM_POLL);
    }
}

// Init goes out through SendToClient, the chunks and Finished through the low-priority queue.
// Without this wait the Init of a second download could overtake chunks of the first that are
// still queued.
bool CRIServer::WaitForDownloadsSent()
{
    while (m_Queue.LowPrioBacklog() > 0) {
        if (!m_Running.load()) {
            return false;
        }
        m_Queue.WaitForLowPrioRoom(0, ROOM_POLL);
    }
    return true;
}

// Reads blocks and cuts them at '\n'; line carries an unfinished piece into the next block. Blocks
// "ab\nc" and "d\n" give chunk 0 "ab", chunk 1 "cd" and Finished 2. Binary mode leaves a '\r' in
// the line.
void CRIServer::DownloadText(std::string const& path)
{
    if (!WaitForDownloadsSent()) {
        return;
    }
    std::ifstream file(path, std::ios::binary);
    SendToClient("CMD DownloadFileInit 0");
    long long index = 0;
    std::string line;
    bool failed = false;
    // Takes READ_BLOCK bytes of the download thread's stack, so a larger block needs a larger
    // stack.
    char block[READ_BLOCK];
    // The index moves on only after the line is queued, so it is also the number of chunks sent,
    // which Finished reports.
    auto const sendLine = [&] {
        if (!QueueDownloadMessage("CMD DownloadFileChunk " + std::to_string(index) + " " + line)) {
            return false;
        }
        ++index;
        line.clear();
        return true;
    };
    while (file && !failed) {
        // The last, short read sets the stream's fail state but still delivers bytes, so gcount is
        // used before the loop tests the stream again.
        file.read(block, sizeof block);
        std::string_view rest(block, static_cast<std::size_t>(file.gcount()));
        while (!rest.empty()) {
            std::size_t const end = rest.find('\n');
            line.append(rest.substr(0, end));
            // Tested after each append, so line never outgrows the limit by more than one block,
            // even in a file without line ends. The client still gets Finished, with the count of
            // lines sent before.
            if (line.size() > DOWNLOAD_LINE_MAX) {
                Log::instance().addInternal(Logging::ERROR,
                                            "CRI-Server: Download of %s stopped: line %lld is longer than %lld bytes",
                                            path, index + 1, static_cast<long long>(DOWNLOAD_LINE_MAX));
                failed = true;
                break;
            }
            if (end == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(end + 1);
            if (!sendLine()) {
                Log::addError("CRI-Server: Lost connection during file download");
                return;
            }
        }
    }
    if (file.bad()) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Download of %s stopped: read error", path);
    } else if (!failed && !line.empty() && !sendLine()) {
        Log::addError("CRI-Server: Lost connection during file download");
        return;
    }
    if (!QueueDownloadMessage("CMD DownloadFileFinished " + std::to_string(index))) {
        Log::addError("CRI-Server: Lost connection during file download");
    }
}

void CRIServer::DownloadBase64(std::string const& path)
{
    if (!WaitForDownloadsSent()) {
        return;
    }
    std::ifstream file(path, std::ios::binary);
    SendToClient("CMD DownloadFileInit 1");
    long long index = 0;
    std::string bytes(DOWNLOAD_CHUNK, '\0');
    // Ends at the end of the file, and at a read failure (a file that cannot
    // be opened sends one empty chunk).
    bool more = true;
    while (more) {
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        auto const count = static_cast<unsigned>(file.gcount());
        // A full read leaves the stream good even at the exact end of the file. A file of exactly
        // DOWNLOAD_CHUNK bytes therefore sends chunk 0, then an empty chunk 1, and Finished 2.
        more = static_cast<bool>(file);
        if (file.bad()) {
            Log::instance().addInternal(Logging::ERROR, "CRI-Server: Download of %s stopped: read error", path);
        }
        if (!QueueDownloadMessage("CMD DownloadFileChunk " + std::to_string(index) + " " +
                                  Base64::Encode(bytes.data(), count))) {
            Log::addError("CRI-Server: Lost connection during file download");
            return;
        }
        ++index;
    }
    if (!QueueDownloadMessage("CMD DownloadFileFinished " + std::to_string(index))) {
        Log::addError("CRI-Server: Lost connection during file download");
        return;
    }
    Log::addInfo("Finished download of " + path + ".");
}

} // namespace Corvane
