#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <type_traits>

#include "foundation/Log.h"

namespace Corvane::Logging {

// Writes one table to a text file: a header line of column names, then one
// line per record, the values printed with per-column printf conversions and
// joined by a separator, optionally with a decimal comma.
class CSVLogger {
public:
    CSVLogger(std::initializer_list<std::string> const& formats, std::initializer_list<std::string> const& names,
              char separator, bool decimalComma);
    ~CSVLogger();

    CSVLogger(CSVLogger const&) = delete;
    CSVLogger& operator=(CSVLogger const&) = delete;

    // The items joined by the separator.
    static std::string MakeFormatString(std::initializer_list<std::string> const& items, char separator);

    // Starts a new file: closes an open one, truncates the named file and
    // writes the header.
    void Open(std::string const& fileName);
    void Close();

    // Writes the line and a newline and flushes; the caller holds the mutex.
    void AddLine(std::string const& line);

    // Replaces every '.' that stands between two ASCII digits by separator.
    static void ReplaceDecimalSeparator(std::string& text, char separator);

    // Formats one record with the line format and appends it; nothing happens
    // while no file is open. The values must match the conversions given to
    // the constructor.
    template <typename... Values> void AddValues(Values const&... values)
    {
        static_assert((std::is_arithmetic_v<Values> && ...), "CSVLogger::AddValues takes numbers");
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (!m_File.is_open() || !m_File.good()) {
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
    bool m_DecimalComma;
    std::string m_Header;
    std::string m_LineFormat;
    std::ofstream m_File;
    std::recursive_mutex m_Mutex;
};

} // namespace Corvane::Logging
