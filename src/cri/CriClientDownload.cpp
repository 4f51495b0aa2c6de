// File downloads of a CRI connection: the check on the reader thread, the
// transfers on the connection's download thread.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "cri/Base64Pieces.h"
#include "cri/CriClient.h"
#include "cri/Frame.h"
#include "cri/SendQueue.h"
#include "foundation/Base64.h"
#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "foundation/ResolveInside.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

constexpr int TEXT_MODE = 0;
constexpr int BASE64_MODE = 1;
// Longest wait for the writer before the connection is looked at again.
constexpr std::chrono::milliseconds ROOM_POLL{100};
constexpr std::size_t READ_BLOCK = 65'536;

// The descriptor of a file to send, closed with the last transfer that holds it.
struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(OpenFile const&) = delete;
    OpenFile& operator=(OpenFile const&) = delete;
    int fd;
};

// The path the descriptor stands for now (after every link).
std::filesystem::path OpenedPath(int fd)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::filesystem::path() : path;
}

// True when path lies strictly below directory, compared part by part.
bool Below(std::filesystem::path const& path, std::filesystem::path const& directory)
{
    auto p = path.begin();
    for (auto d = directory.begin(); d != directory.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == directory.end()) {
            break; // a trailing separator
        }
        if (p == path.end() || *p != *d) {
            return false;
        }
    }
    return p != path.end();
}

// Opens the checked file once, without following a link at its end, and
// checks what was opened: a regular file still below the data directory.
// Whatever is swapped in between the check and the open is not read. -1
// when that fails.
int OpenInside(std::filesystem::path const& path, std::filesystem::path const& data)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    std::error_code error;
    std::filesystem::path const base = std::filesystem::canonical(data, error);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || error || !Below(OpenedPath(fd), base)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to size bytes; 0 at the end, -1 on a failure.
long ReadSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        ssize_t const got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

// Fills the buffer as far as the file goes; the bytes read, -1 on a failure.
long ReadFull(int fd, char* buffer, std::size_t size)
{
    std::size_t have = 0;
    while (have < size) {
        long const got = ReadSome(fd, buffer + have, size - have);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    return static_cast<long>(have);
}

constexpr std::string_view CHUNK_HEAD = "CMD DownloadFileChunk ";
// A full chunk line (with an index of up to 20 digits) fits the backlog, so
// the next is queued while one is being sent; two never do, so just one
// waits behind it.
constexpr std::size_t SHORTEST_CHUNK_LINE = CHUNK_HEAD.size() + 2 + CriClient::DOWNLOAD_CHUNK_TEXT;
static_assert(SHORTEST_CHUNK_LINE + 19 <= CriClient::DOWNLOAD_BACKLOG);
static_assert(2 * SHORTEST_CHUNK_LINE > CriClient::DOWNLOAD_BACKLOG);

// "CMD DownloadFileChunk <index> <Base64 of the bytes>", encoded straight
// into `message`, a string an earlier chunk left: as long as it is no
// shorter than the new text it is overwritten in place (neither allocated
// nor cleared first) and cut to length at the end.
std::string ChunkMessage(std::string message, long long index, char const* bytes, std::size_t count)
{
    char head[CHUNK_HEAD.size() + 24];
    std::memcpy(head, CHUNK_HEAD.data(), CHUNK_HEAD.size());
    char* const digits = head + CHUNK_HEAD.size();
    char* const space = std::to_chars(digits, head + sizeof head - 1, index).ptr;
    *space = ' ';
    auto const headSize = static_cast<std::size_t>(space + 1 - head);
    std::size_t const size = headSize + (count + 2) / 3 * 4;
    if (message.size() < size) {
        message.resize(size);
    }
    std::memcpy(message.data(), head, headSize);
    Base64::base64_encoder_state state;
    Base64::base64_init_encodestate(&state);
    std::size_t written = Base64::base64_encode_block(bytes, count, message.data() + headSize, &state);
    written += Base64::base64_encode_blockend(message.data() + headSize + written, &state);
    message.resize(headSize + written);
    return message;
}

} // namespace

CommandResult CriClient::HandleDownload(int mode, std::string const& name, std::function<void()> const& accepted)
{
    std::filesystem::path const data = Robot().View()->dataDirectory;
    std::string const full = StringUtils::ForLog((data / name).string(), 1024);
    Foundation::ResolvedPath const resolved =
        Foundation::ResolveInside(data, name, Foundation::PathKind::RegularFile);
    switch (resolved.status) {
    case Foundation::Containment::Inside:
        break;
    case Foundation::Containment::Missing:
        Log::addWarn("Download failed: could not find " + full);
        return CommandResult::Refused("File \"" + name + "\" not found.");
    case Foundation::Containment::NotRegularFile:
        Log::addWarn("Download failed: no regular file " + full);
        return CommandResult::Refused("File \"" + name + "\" is no regular file.");
    case Foundation::Containment::Outside:
        Log::addWarn("Download failed: path outside the data directory " + full);
        return CommandResult::Refused("Invalid file name");
    }
    if (m_Downloads.Pending() >= MAX_QUEUED_DOWNLOADS) {
        Log::instance().addInternal(Logging::WARN, "Download refused: %d downloads of this client waiting",
                                    static_cast<int>(MAX_QUEUED_DOWNLOADS));
        return CommandResult::Refused("Too many downloads waiting, try again later.");
    }
    int const fd = OpenInside(resolved.path, data);
    if (fd < 0) {
        Log::addWarn("Download failed: could not open " + full + " inside the data directory");
        return CommandResult::Refused("File \"" + name + "\" could not be opened.");
    }
    auto const file = std::make_shared<OpenFile>(fd);
    accepted();
    std::string const path = resolved.path.string();
    if (mode == TEXT_MODE) {
        m_Downloads.Post([this, file, path] { DownloadText(file->fd, path); });
    } else if (mode == BASE64_MODE) {
        m_Downloads.Post([this, file, path] { DownloadBase64(file->fd, path); });
    }
    return CommandResult::Done();
}

bool CriClient::QueueDownloadMessage(std::string text)
{
    Cri::SendQueue& queue = m_Connection.Queue();
    for (;;) {
        if (!m_Connection.IsRunning()) {
            return false;
        }
        std::size_t const backlog = queue.LowPrioBacklog();
        if (backlog <= DOWNLOAD_BACKLOG) {
            // This thread alone queues low-priority messages, and the queued
            // ones are part of the backlog: when the backlog leaves room for
            // the text, the queue takes it, and the text moves in uncopied.
            if (backlog + text.size() <= queue.LowPrioLimit()) {
                return SendToClientLowPrio(-1, std::move(text));
            }
            if (SendToClientLowPrio(-1, text)) {
                return true;
            }
        }
        queue.WaitForLowPrioRoom(DOWNLOAD_BACKLOG, ROOM_POLL);
    }
}

bool CriClient::WaitForDownloadsSent()
{
    while (m_Connection.Queue().LowPrioBacklog() > 0) {
        if (!m_Connection.IsRunning()) {
            return false;
        }
        m_Connection.Queue().WaitForLowPrioRoom(0, ROOM_POLL);
    }
    return true;
}

void CriClient::DownloadText(int fd, std::string const& path)
{
    if (!WaitForDownloadsSent()) {
        return;
    }
    SendToClient("CMD DownloadFileInit 0");
    long long index = 0;
    std::string line;
    bool failed = false;
    char block[READ_BLOCK];
    auto const sendLine = [&] {
        // A line goes up to a 0 byte in it (the frame's end for a text).
        if (!QueueDownloadMessage("CMD DownloadFileChunk " + std::to_string(index) + " " +
                                  std::string(Cri::Frame::Body(line)))) {
            return false;
        }
        ++index;
        line.clear();
        return true;
    };
    // A line that spells a frame token cannot be framed; going on without
    // it would hand the client a file with a line missing.
    auto const spellsToken = [&] {
        if (!Cri::Frame::HasReservedToken(line)) {
            return false;
        }
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Download of %s stopped: line %lld holds a frame token",
                                    path, index + 1);
        return true;
    };
    bool readError = false;
    bool more = true;
    while (more && !failed) {
        long const got = ReadSome(fd, block, sizeof block);
        readError = got < 0;
        more = got > 0;
        std::string_view rest(block, more ? static_cast<std::size_t>(got) : 0);
        while (!rest.empty()) {
            std::size_t const end = rest.find('\n');
            line.append(rest.substr(0, end));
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
            if (spellsToken()) {
                failed = true;
                break;
            }
            rest.remove_prefix(end + 1);
            if (!sendLine()) {
                Log::addError("CRI-Server: Lost connection during file download");
                return;
            }
        }
    }
    if (readError) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Download of %s stopped: read error", path);
    } else if (!failed && !line.empty() && !spellsToken() && !sendLine()) {
        Log::addError("CRI-Server: Lost connection during file download");
        return;
    }
    if (!QueueDownloadMessage("CMD DownloadFileFinished " + std::to_string(index))) {
        Log::addError("CRI-Server: Lost connection during file download");
    }
}

bool CriClient::QueueDownloadChunks(std::string message, long long& index)
{
    std::string_view const text = std::string_view(message).substr(message.find(' ', CHUNK_HEAD.size()) + 1);
    if (!Cri::Frame::HasReservedToken(text)) {
        ++index;
        return QueueDownloadMessage(std::move(message));
    }
    // Rare: the encoded bytes spell a frame token, and a message holding
    // one would not go out. The chunk goes as several, each cut inside it.
    std::size_t begin = 0;
    for (std::size_t const end : Cri::Base64Pieces::Ends(text)) {
        std::string piece = std::string(CHUNK_HEAD) + std::to_string(index) + " ";
        piece.append(text.substr(begin, end - begin));
        begin = end;
        ++index;
        if (!QueueDownloadMessage(std::move(piece))) {
            return false;
        }
    }
    return true;
}

void CriClient::DownloadBase64(int fd, std::string const& path)
{
    if (!WaitForDownloadsSent()) {
        return;
    }
    SendToClient("CMD DownloadFileInit 1");
    long long index = 0;
    std::string bytes(DOWNLOAD_CHUNK, '\0');
    // Ends at the end of the file, and at a read failure (a file that cannot
    // be opened sends one empty chunk).
    bool more = true;
    while (more) {
        long const got = ReadFull(fd, bytes.data(), bytes.size());
        auto const count = static_cast<unsigned>(got > 0 ? got : 0);
        more = count == bytes.size();
        if (got < 0) {
            Log::instance().addInternal(Logging::ERROR, "CRI-Server: Download of %s stopped: read error", path);
        }
        if (!QueueDownloadChunks(ChunkMessage(m_Connection.Queue().TakeLowPrioSpare(), index, bytes.data(), count),
                                 index)) {
            Log::addError("CRI-Server: Lost connection during file download");
            return;
        }
    }
    if (!QueueDownloadMessage("CMD DownloadFileFinished " + std::to_string(index))) {
        Log::addError("CRI-Server: Lost connection during file download");
        return;
    }
    // The buffers of the chunks are not kept beyond the download.
    m_Connection.Queue().DropLowPrioSpares();
    Log::addInfo("Finished download of " + path + ".");
}

} // namespace Corvane::Cri
