#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/ILogWriter.h"

namespace Corvane::Logging {

// Rotating log files "log01.txt" (newest) to "log05.txt" (oldest), 5000
// lines each after a six-line header, and at most BYTES_PER_FILE bytes each
// (plus the rest of the line that crosses the bound), so that long lines
// cannot fill the disk. The files are rotated when the writer is constructed
// and whenever the current file is full by either measure.
class FileLogWriter : public ILogWriter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // directory: where the files live; empty means the working directory.
    // clock: the time base of the retry after a failed open.
    explicit FileLogWriter(std::filesystem::path directory = {}, Clock clock = &std::chrono::steady_clock::now);
    virtual ~FileLogWriter();

    FileLogWriter(FileLogWriter const&) = delete;
    FileLogWriter& operator=(FileLogWriter const&) = delete;

    using ILogWriter::Write;
    void Write(std::string const& message, LogLevel level, std::chrono::steady_clock::time_point time) override;

    // The pattern formatted with index + 1: index 0 gives "log01.txt".
    std::string GetFileName(unsigned index) const;

    void RotateFiles();
    void WriteHeader();
    void MoveFile(std::string const& from, std::string const& to);
    void DeleteFile(std::string const& name);
    void CloseFile();

    std::uint32_t LinesInCurrentFile() const;
    // Bytes in the current file, its header included.
    std::uint64_t BytesInCurrentFile() const;

    static constexpr std::uint64_t BYTES_PER_FILE = 1024 * 1024;

    // After a failed open or a failed write, a later write tries to open the
    // file again, at most once per this interval.
    static constexpr std::chrono::milliseconds REOPEN_INTERVAL{1000};

private:
    void RotateFilesLocked();
    void OpenCurrentFileLocked();
    void ReopenCurrentFileLocked();
    void ReportError(std::string const& text);
    // Counts a line that could not be written; the first of a run of them
    // is reported on standard error.
    void LoseLine(char const* reason);

    std::string m_FilePattern = "log%02d.txt";
    std::uint32_t m_NumberOfFiles = 5;
    std::uint32_t m_LinesPerFile = 5000;
    std::uint32_t m_LinesWritten = 0;
    std::uint64_t m_BytesWritten = 0;
    // Lines lost since the last one written.
    std::uint64_t m_LinesLost = 0;
    std::ofstream m_File;
    mutable std::mutex m_Mutex;
    std::chrono::system_clock::time_point m_StartTime;
    std::filesystem::path m_Directory;
    Clock m_Clock;
    std::chrono::steady_clock::time_point m_LastOpenAttempt{};
};

} // namespace Corvane::Logging
