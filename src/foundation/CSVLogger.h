#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <type_traits>

#include "foundation/Log.h"

namespace Corvane::Logging {

// Writes one table to a text file: a header line of column names, then one
// line per record, the values printed with per-column printf conversions and
// joined by a separator, optionally with a decimal comma.
//
// A failed write (a full disk) closes the file and is logged once; a later
// record opens it again in append mode, at most once per REOPEN_INTERVAL, so
// recording goes on when the disk has room again.
class CSVLogger {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // clock: the time base of the retry after a failed write.
    CSVLogger(std::initializer_list<std::string> const& formats, std::initializer_list<std::string> const& names,
              char separator, bool decimalComma, Clock clock = &std::chrono::steady_clock::now);
    ~CSVLogger();

    CSVLogger(CSVLogger const&) = delete;
    CSVLogger& operator=(CSVLogger const&) = delete;

    // The items joined by the separator.
    static std::string MakeFormatString(std::initializer_list<std::string> const& items, char separator);

    // Starts a new file: closes an open one, truncates the named file and
    // writes the header.
    void Open(std::string const& fileName);
    void Close();
    // True while a file is open and its stream has no error.
    bool IsOpen();

    // Writes the line and a newline and flushes; the caller holds the mutex.
    // A failed write closes the file for a later reopen.
    void AddLine(std::string const& line);

    static constexpr std::chrono::milliseconds REOPEN_INTERVAL{1000};

    // Replaces every '.' that stands between two ASCII digits by separator.
    static void ReplaceDecimalSeparator(std::string& text, char separator);

    // Formats one record with the line format and appends it; nothing happens
    // while no file is open. The values must match the conversions given to
    // the constructor.
    template <typename... Values> void AddValues(Values const&... values)
    {
        static_assert((std::is_arithmetic_v<Values> && ...), "CSVLogger::AddValues takes numbers");
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (!m_File.is_open() && !ReopenAfterFailure()) {
            return;
        }
        char* text = nullptr;
        if (::asprintf(&text, m_LineFormat.c_str(), values...) == -1) {
            Log::addError("CSVLogger: Failed to write log entry");
            return;
        }
        std::string line(text);
        std::free(text);
        if (m_DecimalComma) {
            ReplaceDecimalSeparator(line, ',');
        }
        AddLine(line);
    }

private:
    // After a failed write of an open recording: tries to open the file again
    // (append) once the interval has passed; true when it is open.
    bool ReopenAfterFailure();

    bool m_DecimalComma;
    std::string m_Header;
    std::string m_LineFormat;
    std::ofstream m_File;
    std::recursive_mutex m_Mutex;
    Clock m_Clock;
    std::string m_FileName;
    // A recording is on (Open succeeded or failed writes wait for a reopen).
    bool m_Recording = false;
    std::chrono::steady_clock::time_point m_LastFailure{};
};

} // namespace Corvane::Logging
