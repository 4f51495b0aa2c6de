#include "foundation/FileLogWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "foundation/Version.h"

namespace Corvane::Logging {

namespace {

std::string CTimeText(std::chrono::system_clock::time_point tp)
{
    std::time_t const t = std::chrono::system_clock::to_time_t(tp);
    char buffer[64];
    if (ctime_r(&t, buffer) == nullptr) {
        return "\n";
    }
    return buffer; // ends with a newline
}

} // namespace

FileLogWriter::FileLogWriter(std::filesystem::path directory, Clock clock)
    : m_StartTime(std::chrono::system_clock::now()), m_Directory(std::move(directory)), m_Clock(std::move(clock))
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    RotateFilesLocked();
}

FileLogWriter::~FileLogWriter()
{
    CloseFile();
}

std::string FileLogWriter::GetFileName(unsigned index) const
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, m_FilePattern.c_str(), index + 1);
    if (m_Directory.empty()) {
        return buffer;
    }
    return (m_Directory / buffer).string();
}

void FileLogWriter::RotateFiles()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    RotateFilesLocked();
}

void FileLogWriter::RotateFilesLocked()
{
    DeleteFile(GetFileName(m_NumberOfFiles - 1));
    for (unsigned n = m_NumberOfFiles - 2; n >= 1; --n) {
        MoveFile(GetFileName(n), GetFileName(n + 1));
    }
    if (m_File.is_open()) {
        m_File.flush();
        m_File.close();
    }
    MoveFile(GetFileName(0), GetFileName(1));
    OpenCurrentFileLocked();
}

void FileLogWriter::OpenCurrentFileLocked()
{
    m_LastOpenAttempt = m_Clock();
    m_File.clear();
    m_File.open(GetFileName(0), std::ios::out | std::ios::trunc);
    m_LinesWritten = 0;
    m_BytesWritten = 0;
    if (m_File.is_open()) {
        WriteHeader();
    } else {
        std::cerr << "Failed to open log file\n" << std::flush;
    }
}

void FileLogWriter::ReopenCurrentFileLocked()
{
    // Appends to what the file already holds, so no line written before the
    // failure is lost; a file that is still empty gets its header.
    m_LastOpenAttempt = m_Clock();
    m_File.clear();
    m_File.open(GetFileName(0), std::ios::out | std::ios::app);
    if (!m_File.is_open()) {
        return;
    }
    std::streampos const size = m_File.tellp();
    if (size == std::streampos(0)) {
        m_LinesWritten = 0;
        m_BytesWritten = 0;
        WriteHeader();
    } else if (size > std::streampos(0)) {
        m_BytesWritten = static_cast<std::uint64_t>(static_cast<std::streamoff>(size));
    }
}

void FileLogWriter::WriteHeader()
{
    if (!m_File.is_open()) {
        return;
    }
    std::string header = "Corvane log file\n";
    header += "Startup time: " + CTimeText(m_StartTime);
    header += "Current time: " + CTimeText(std::chrono::system_clock::now());
    header += "Software version: " + Version::GetSoftwareVersion() + '\n';
    header += std::string(79, '*') + '\n';
    header += '\n';
    m_File << header << std::flush;
    m_BytesWritten += header.size();
}

void FileLogWriter::LoseLine(char const* reason)
{
    // One line when writing stops working; the next line that is written
    // tells how many were lost meanwhile.
    if (m_LinesLost++ == 0) {
        std::cerr << "LOGGING ERROR: Failed to write to log file: " << reason
                  << "; lines are lost until it works again\n"
                  << std::flush;
    }
}

void FileLogWriter::ReportError(std::string const& text)
{
    if (m_File.is_open()) {
        m_File << text << '\n' << std::flush;
    }
    std::cerr << text << '\n' << std::flush;
}

void FileLogWriter::MoveFile(std::string const& from, std::string const& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        int const error = errno;
        if (error != ENOENT) {
            ReportError("LOGGING ERROR: Failed to move log file '" + from + "' to '" + to + "': " +
                        std::strerror(error));
        }
    }
}

void FileLogWriter::DeleteFile(std::string const& name)
{
    if (std::remove(name.c_str()) != 0) {
        int const error = errno;
        if (error != ENOENT) {
            ReportError("LOGGING ERROR: Failed to delete log file '" + name + "': " + std::strerror(error));
        }
    }
}

void FileLogWriter::CloseFile()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_File.is_open()) {
        m_File.flush();
        m_File.close();
    }
}

std::uint32_t FileLogWriter::LinesInCurrentFile() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LinesWritten;
}

std::uint64_t FileLogWriter::BytesInCurrentFile() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_BytesWritten;
}

void FileLogWriter::Write(std::string const& message, LogLevel level, std::chrono::steady_clock::time_point time)
{
    std::string line = BuildLine(message, level, time);
    line += '\n';
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_File.is_open() && m_Clock() - m_LastOpenAttempt >= REOPEN_INTERVAL) {
        // The last open or write failed (a full disk, a missing directory):
        // try again rather than losing every line until the next start.
        ReopenCurrentFileLocked();
    }
    if (!m_File.is_open()) {
        LoseLine("file is not open");
        return;
    }
    if (m_File.bad()) {
        // A bad stream never recovers by itself: close it so that a later
        // write opens the file again.
        m_File.close();
        m_LastOpenAttempt = m_Clock();
        LoseLine("stream is bad");
        return;
    }
    if (m_LinesLost > 0) {
        // The gap is told where it is, and once on standard error.
        std::string const note = "LOGGING: Writing to log file again; lines lost: " + std::to_string(m_LinesLost) + "\n";
        m_File << note;
        std::cerr << note << std::flush;
        m_LinesLost = 0;
        ++m_LinesWritten;
        m_BytesWritten += note.size();
    }
    m_File << line << std::flush;
    if (m_File.bad()) {
        // This line did not reach the disk either (a full disk).
        m_File.close();
        m_LastOpenAttempt = m_Clock();
        LoseLine("write failed");
        return;
    }
    ++m_LinesWritten;
    m_BytesWritten += line.size();
    if (m_LinesWritten >= m_LinesPerFile || m_BytesWritten >= BYTES_PER_FILE) {
        RotateFilesLocked();
    }
}

} // namespace Corvane::Logging
