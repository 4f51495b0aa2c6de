/*
 * Receives uploads into the data directory piece by piece and passes download requests on to the
 * connection. An upload spans several requests that share the connection's FileUpload: Init checks
 * the name and opens the target, Line or Chunk requests append to it, and Finish compares the
 * count before completing the file. Pieces and a Finish that arrive while no upload is open are
 * dropped without an answer. Malformed Init and download requests get an error reply, whereas
 * later upload failures go to the log and the operator.
 */
#include "cri/CmdFileTransfer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cri/ControllerShell.h"
#include "cri/FileUpload.h"
#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "foundation/Base64.h"
#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "foundation/ResolveInside.h"
#include "foundation/StringUtils.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

using Access = CmdGroup::Access;

// Words count from 0: in "CRISTART 7 CMD UploadFileInit prog.xml 12 1 CRIEND" word 4 is the name,
// 5 the count and 6 the mode. DownloadFile has its mode in word 4 and the name after it.
constexpr std::size_t NAME_WORD = 4;
constexpr std::size_t COUNT_WORD = 5;
constexpr std::size_t MODE_WORD = 6;
constexpr int TRANSFER_BASE64_MODE = 1;
// "CRISTART ", "CMD " and "UploadFileLine " before the line, besides the id
// and its blank.
constexpr std::size_t LINE_PREFIX = 29;
// " CRIEND" at the end of every message.
constexpr std::size_t END_TOKEN = 7;
constexpr std::string_view CHUNK_WORD = "UploadFileChunk";
// The chunk index starts this far behind the start of CHUNK_WORD.
constexpr std::size_t CHUNK_INDEX_OFFSET = 16;
// The number of blanks before the name in "CRISTART 7 CMD DownloadFile 0 name CRIEND".
constexpr std::size_t DOWNLOAD_NAME_BLANK = 5;

constexpr std::array<CmdGroup::SubCommand, 5> TABLE{{
    {"UploadFileInit", Access::Gated, &CmdFileTransfer::UploadFileInit},
    {"UploadFileLine", Access::Gated, &CmdFileTransfer::UploadFileLine},
    {"UploadFileChunk", Access::Gated, &CmdFileTransfer::UploadFileChunk},
    {"UploadFileFinish", Access::Gated, &CmdFileTransfer::UploadFileFinish},
    {"DownloadFile", Access::Open, &CmdFileTransfer::DownloadFile},
}};

std::filesystem::path DataDirectory(RobotOperations& robot) { return robot.View()->dataDirectory; }

// The text from start up to the closing token; the rest of the text when
// the token begins before start.
std::string_view Body(std::string_view text, std::size_t start)
{
    // substr throws for a start beyond the end, so this case is caught first.
    if (start >= text.size()) {
        return {};
    }
    // The test keeps the unsigned subtraction from wrapping for a text shorter than the token.
    std::size_t const end = text.size() >= END_TOKEN ? text.size() - END_TOKEN : 0;
    return end >= start ? text.substr(start, end - start) : text.substr(start);
}

// Leading decimal digits; none read 0.
std::uint64_t LeadingNumber(std::string_view text)
{
    std::uint64_t value = 0;
    // from_chars leaves value untouched when there is no digit or the number does not fit, so both
    // read 0. "12a" reads 12.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void RefusePath(RequestContext& connection, std::string const& text, Logging::LogLevel level)
{
    Log::instance().addInternal(level, text);
    // A connection may have no shell; the message is then only in the log.
    if (std::shared_ptr<ControllerShell> const shell = connection.Shell()) {
        shell->PostOperatorMessage(text, false);
    }
}

// Creates the directories of the upload's path below the data directory.
// False (reported) when a part is a file or cannot be created.
bool CreateDirectories(RequestContext& connection, std::filesystem::path const& data, std::filesystem::path const& name)
{
    std::filesystem::path relative;
    std::filesystem::path const parent = name.parent_path();
    // Walks down one level at a time: "a/b/c.txt" checks data/a, then data/a/b. A name without a
    // directory has an empty parent, and the loop does not run.
    for (std::filesystem::path const& component : parent) {
        relative /= component;
        std::filesystem::path const part = data / relative;
        std::error_code error;
        // The error is not examined here. After a failed query neither is_directory nor exists
        // holds, so the creation below is tried and reports the reason.
        std::filesystem::file_status const status = std::filesystem::status(part, error);
        if (std::filesystem::is_directory(status)) {
            continue;
        }
        if (std::filesystem::exists(status)) {
            RefusePath(connection,
                       "CRI-Server: Could not create path '" +
                           StringUtils::ForLog(part.string(), 2 * CmdFileTransfer::MAX_NAME) +
                           "': exists but is no directory",
                       Logging::ERROR);
            return false;
        }
        // The return value is also false when the directory already exists, for instance because
        // it was created since the query, so only a set error counts as failure.
        if (!std::filesystem::create_directories(part, error) && error) {
            RefusePath(connection,
                       "CRI-Server: Could not create path '" +
                           StringUtils::ForLog(part.string(), 2 * CmdFileTransfer::MAX_NAME) + "': " + error.message(),
                       Logging::ERROR);
            return false;
        }
    }
    return true;
}

// The place of an upload below the data directory; empty (reported) when
// the name is refused.
std::filesystem::path UploadTarget(RequestContext& connection, std::string const& name)
{
    std::filesystem::path const data = DataDirectory(connection.Robot());
    std::string const full = StringUtils::ForLog((data / name).string(), 2 * CmdFileTransfer::MAX_NAME);
    // Looks for two dots anywhere in the name, so "a..b.txt" is refused as well as "../b.txt".
    if (name.find("..") != std::string::npos) {
        RefusePath(connection, "CRI-Server: Invalid path: " + full + ", must not be relative!", Logging::INFO);
        return {};
    }
    // Absolute names, empty path components and names that lead out of the
    // data directory (through a link) are refused alike.
    if (name.find("//") != std::string::npos) {
        RefusePath(connection, "CRI-Server: Invalid path: " + full, Logging::ERROR);
        return {};
    }
    // Has to come before CreateDirectories, so that a refused name leaves no directories behind.
    Foundation::ResolvedPath const resolved = Foundation::ResolveInside(data, name);
    if (!resolved) {
        RefusePath(connection, "CRI-Server: Invalid path: " + full, Logging::ERROR);
        return {};
    }
    if (!CreateDirectories(connection, data, name)) {
        return {};
    }
    return resolved.path;
}

// Ends the upload without touching its target and says why.
void RefuseUpload(RequestContext& connection, std::string const& reason)
{
    FileUpload& upload = connection.Upload();
    // The message below reads fileName after this call, so Abandon has to leave the name in place.
    upload.Abandon();
    std::string const text = "CRI-Server: Upload of " + StringUtils::ForLog(upload.fileName, CmdFileTransfer::MAX_NAME) +
        " refused: " + reason;
    Log::addError(text);
    connection.ShowErrorDialog(text, false);
}

// False (and the upload refused) when `bytes` more would pass the limit.
bool WithinLimit(RequestContext& connection, std::size_t bytes)
{
    FileUpload const& upload = connection.Upload();
    std::uint64_t const limit = connection.MaxUploadBytes();
    // Reaching the limit exactly is allowed: with a limit of 1000 and 990 bytes so far, 10 more
    // pass and 11 do not. Callers ask before they write, so the refused piece never reaches the
    // file.
    if (upload.byteCount + bytes <= limit) {
        return true;
    }
    RefuseUpload(connection, "larger than " + std::to_string(limit) + " bytes, the old file is kept");
    return false;
}

} // namespace

std::span<CmdGroup::SubCommand const> CmdFileTransfer::Table() { return TABLE; }

// Refuses control characters only; an empty name passes, which is why DownloadFile tests for that
// separately. The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
// negative and count as below 0x20.
bool CmdFileTransfer::AcceptableFileName(std::string_view name)
{
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

void CmdFileTransfer::LogRefusedFileName(std::string_view request, std::string_view name)
{
    Log::instance().addInternal(Logging::ERROR, "CRI-Server: %s refused, control character in file name %s", request,
                                StringUtils::ForLog(name, MAX_NAME));
}

CmdReply CmdFileTransfer::UploadFileInit(RequestContext& connection, Request const& request)
{
    FileUpload& upload = connection.Upload();
    // Comes before the checks, so Begin has run even for an Init that is refused below.
    upload.Begin();
    std::optional<std::string_view> const name = request.Field(NAME_WORD);
    std::optional<int> const count = request.Decimal(COUNT_WORD);
    if (!name || !count) {
        Log::addError("CRI-Server: Received incomplete UploadFileInit message");
        return CmdReply::Error("incomplete message");
    }
    if (name->size() > MAX_NAME) {
        Log::addError("CRI-Server: Upload file name longer than 511 characters");
        return CmdReply::Error("file name too long");
    }
    if (!AcceptableFileName(*name)) {
        LogRefusedFileName("UploadFileInit", *name);
        return CmdReply::Error("Invalid file name");
    }
    upload.fileName = std::string(*name);
    // A missing mode is an empty optional and compares unequal to 1, so anything but 1 means text.
    upload.base64 = request.Decimal(MODE_WORD) == TRANSFER_BASE64_MODE;
    Log::addInfo("");
    Log::instance().addInternal(Logging::INFO, "CRI-Server: Starting file upload: %s, %d, %s",
                                StringUtils::ForLog(upload.fileName, MAX_NAME), *count, upload.base64 ? "base64" : "text");
    // A negative count is accepted here and treated as 0 in UploadFileFinish.
    upload.expectedCount = *count;

    // From here on the request itself is well formed. Failures are reported to the operator and
    // the reply stays silent; UploadTarget has already reported an empty result.
    std::filesystem::path const target = UploadTarget(connection, upload.fileName);
    if (target.empty()) {
        return CmdReply::Silent();
    }
    std::string const full =
        StringUtils::ForLog((DataDirectory(connection.Robot()) / upload.fileName).string(), 2 * MAX_NAME);
    std::error_code error;
    // The overload with an error code does not throw. A target that does not exist yet, the usual
    // case for a new file, simply gives false.
    if (std::filesystem::is_directory(target, error)) {
        std::string const text = "CRI-Server: Could not open upload file " + full + ": it is a directory";
        Log::addError(text);
        connection.ShowErrorDialog(text, false);
        return CmdReply::Silent();
    }
    if (!upload.Open(target)) {
        std::string const text = "CRI-Server: Could not open upload file " + full + ": " + upload.Status().error.message();
        Log::addError(text);
        connection.ShowErrorDialog(text, false);
        return CmdReply::Silent();
    }
    Log::instance().addInternal(Logging::INFO, "   Full path: %s", full);
    return CmdReply::Silent();
}

CmdReply CmdFileTransfer::UploadFileLine(RequestContext& connection, Request const& request)
{
    FileUpload& upload = connection.Upload();
    if (!upload.IsOpen()) {
        return CmdReply::Silent();
    }
    // The line is cut from the raw text so that its blanks survive. In "CRISTART 7 CMD
    // UploadFileLine abc CRIEND" it starts at 29 + 1 = 30; the text has 40 characters, so the line
    // ends at 40 - 7 = 33 and is "abc".
    std::string_view const line = Body(request.Text(), LINE_PREFIX + request.Word(1).size());
    // The extra byte is the '\n' written after the line.
    if (!WithinLimit(connection, line.size() + 1)) {
        return CmdReply::Silent();
    }
    Log::instance().addInternal(Logging::INFO, "   File upload line %llu: %s",
                                static_cast<unsigned long long>(upload.receivedCount), StringUtils::ForLog(line));
    upload.Write(line);
    upload.Write("\n");
    upload.byteCount += line.size() + 1;
    ++upload.receivedCount;
    return CmdReply::Silent();
}

CmdReply CmdFileTransfer::UploadFileChunk(RequestContext& connection, Request const& request)
{
    FileUpload& upload = connection.Upload();
    if (!upload.IsOpen()) {
        return CmdReply::Silent();
    }
    std::string_view const text = request.Text();
    // In "CRISTART 7 CMD UploadFileChunk 12 QUJD CRIEND" the word is found at 15, the index starts
    // at 15 + 16 = 31, the blank after it is at 33, and the data "QUJD" runs from 34 to 37.
    std::size_t const word = text.find(CHUNK_WORD);
    std::size_t const blank =
        word == std::string_view::npos ? std::string_view::npos : text.find(' ', word + CHUNK_INDEX_OFFSET);
    if (blank == std::string_view::npos) {
        Log::addError("File upload: could not parse message");
        return CmdReply::Silent();
    }
    std::uint64_t const index =
        LeadingNumber(text.substr(word + CHUNK_INDEX_OFFSET, blank - (word + CHUNK_INDEX_OFFSET)));
    std::string_view const data = Body(text, blank + 1);
    if (index != upload.receivedCount) {
        Log::addWarn("File upload: Incorrect chunk index, data may be corrupted!");
        // A wrong index does not stop the upload: the data is still written in order of arrival
        // and counted, and the flag only adds a warning to the final message.
        upload.corrupted = true;
    }
    // Decoded Base64 is three quarters of its text at most.
    if (!WithinLimit(connection, upload.base64 ? data.size() / 4 * 3 : data.size() + 1)) {
        return CmdReply::Silent();
    }
    if (upload.base64) {
        std::vector<unsigned char> const bytes = Base64::Decode(std::string(data));
        Log::instance().addInternal(Logging::INFO, "   File upload chunk %llu, %llu bytes",
                                    static_cast<unsigned long long>(upload.receivedCount),
                                    static_cast<unsigned long long>(bytes.size()));
        upload.Write(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
        // Counts what was really decoded, not the estimate used for the limit: "QQ==" is checked
        // as 3 bytes but adds 1.
        upload.byteCount += bytes.size();
    } else {
        Log::instance().addInternal(Logging::INFO, "   File upload line %llu: %s",
                                    static_cast<unsigned long long>(upload.receivedCount), StringUtils::ForLog(data));
        upload.Write(data);
        upload.Write("\n");
        upload.byteCount += data.size() + 1;
    }
    // Counts pieces received, not the index sent, and is both the next expected index and the
    // number UploadFileFinish compares.
    ++upload.receivedCount;
    return CmdReply::Silent();
}

CmdReply CmdFileTransfer::UploadFileFinish(RequestContext& connection, Request const&)
{
    FileUpload& upload = connection.Upload();
    if (!upload.IsOpen()) {
        return CmdReply::Silent();
    }
    // A short or long upload is no copy of the client's file: the old file
    // stays.
    if (upload.receivedCount != static_cast<std::uint64_t>(std::max(upload.expectedCount, 0))) {
        RefuseUpload(connection, std::to_string(upload.receivedCount) + " of " +
                                     std::to_string(upload.expectedCount) + (upload.base64 ? " chunks" : " lines") +
                                     " received, the old file is kept");
        return CmdReply::Silent();
    }
    // Reached only with the right number of pieces. It can still fail, so success is reported only
    // after its result has been checked.
    FileReplace::Result const result = upload.Finish();
    if (!result) {
        std::string const text =
            "CRI-Server: Upload of " + StringUtils::ForLog(upload.fileName, MAX_NAME) + " failed: " + result.error.message();
        Log::addError(text);
        connection.ShowErrorDialog(text, false);
        return CmdReply::Silent();
    }
    std::string text = StringUtils::ForLog(upload.fileName, MAX_NAME) + " uploaded, ";
    text += upload.base64 ? std::to_string(upload.byteCount) + " bytes" : std::to_string(upload.expectedCount) + " lines";
    if (upload.corrupted) {
        text += ", possibly corrupted!";
    }
    Log::addInfo(text);
    Log::addInfo("");
    if (std::shared_ptr<ControllerShell> const shell = connection.Shell()) {
        shell->PostOperatorMessage(text, true);
    }
    return CmdReply::Silent();
}

CmdReply CmdFileTransfer::DownloadFile(RequestContext& connection, Request const& request)
{
    std::optional<int> const mode = request.Int(NAME_WORD);
    if (!mode) {
        Log::addError("CRIServer: Download failed, could not parse request");
        return CmdReply::Error("Could not parse request");
    }
    std::string_view const text = request.Text();
    std::size_t blank = std::string_view::npos;
    // Finds the fifth blank, after which the rest is the name, so a name may contain blanks. In
    // "CRISTART 7 CMD DownloadFile 0 my file.txt CRIEND" the blanks lie at 8, 10, 14, 27 and 29,
    // and the name starts at 30. With fewer blanks the loop ends with npos.
    for (std::size_t n = 0, at = 0; n < DOWNLOAD_NAME_BLANK; ++n, at = blank + 1) {
        blank = text.find(' ', at);
        if (blank == std::string_view::npos) {
            break;
        }
    }
    // The name ends where the closing token begins; a request that ends
    // after the mode has none (the closing token is no name).
    std::size_t const end = text.size() >= END_TOKEN ? text.size() - END_TOKEN : 0;
    // Without the second test a request lacking a name would ask for a file called "CRIEND",
    // because Body returns the rest when start lies past the token. "CRISTART 7 CMD DownloadFile 0
    // CRIEND" has 36 characters, so end is 29 and blank + 1 is 30: the name is empty.
    std::string const name = blank == std::string_view::npos || blank + 1 > end
        ? std::string()
        : StringUtils::Trim(std::string(Body(text, blank + 1)), ' ');
    if (name.empty()) {
        Log::addError("CRIServer: Download failed, could not parse file name in request");
        return CmdReply::Error("Invalid file name");
    }
    if (!AcceptableFileName(name)) {
        LogRefusedFileName("DownloadFile", name);
        return CmdReply::Error("Invalid file name");
    }
    // Only the form of the name has been checked so far, not where it leads or whether the file
    // exists.
    return connection.HandleDownload(request.id, *mode, name);
}

} // namespace Corvane::Cri
