/*
 * Keeps a table file going across write errors, using two pieces of state: whether m_File is open
 * and whether m_Recording is set. Recording with a closed file means that a retry is due. Open,
 * Close and IsOpen lock the mutex themselves, while AddLine and ReopenAfterFailure rely on a
 * caller that holds it.
 */
#include "foundation/CSVLogger.h"

#include <utility>

namespace Corvane::Logging {

CSVLogger::CSVLogger(std::initializer_list<std::string> const& formats, std::initializer_list<std::string> const& names,
                     char separator, bool decimalComma, Clock clock)
    : m_DecimalComma(decimalComma),
      m_Header(MakeFormatString(names, separator)),
      m_LineFormat(MakeFormatString(formats, separator)),
      m_Clock(std::move(clock))
{
}

CSVLogger::~CSVLogger()
{
    Close();
}

std::string CSVLogger::MakeFormatString(std::initializer_list<std::string> const& items, char separator)
{
    std::string result;
    // A flag rather than a test for an empty result, so an empty first item keeps its separator:
    // "" and "a" give ";a".
    bool first = true;
    for (auto const& item : items) {
        if (!first) {
            result += separator;
        }
        result += item;
        first = false;
    }
    return result;
}

void CSVLogger::Open(std::string const& fileName)
{
    // The mutex must be recursive, since Close locks it again below.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_File.is_open()) {
        Close();
    }
    m_Recording = false;
    Log::instance().addInternal(INFO, "CSVLogger: Opening file '%s'", fileName);
    m_File.clear();
    m_File.open(fileName, std::ios::out | std::ios::trunc);
    if (!m_File.is_open() || !m_File.good()) {
        Log::instance().addInternal(ERROR, "CSVLogger: Could not open file '%s'", fileName);
        // Stay closed, so a caller that opens whenever the file is not open
        // tries again.
        if (m_File.is_open()) {
            m_File.close();
        }
        return;
    }
    m_FileName = fileName;
    // Set before the header is written, so that a failure there is retried like any other.
    m_Recording = true;
    AddLine(m_Header);
}

void CSVLogger::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Cleared before the early return, so closing also cancels a pending retry.
    m_Recording = false;
    if (!m_File.is_open()) {
        return;
    }
    Log::addInfo("CSVLogger: Closing file");
    m_File.close();
}

bool CSVLogger::IsOpen()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_File.is_open() && m_File.good();
}

void CSVLogger::AddLine(std::string const& line)
{
    // Flushing brings a write error to light at this line instead of a later one. A line that
    // fails is not kept for the retry.
    m_File << line << '\n' << std::flush;
    if (!m_File.good()) {
        Log::instance().addInternal(ERROR, "CSVLogger: Could not write file '%s', trying again later", m_FileName);
        m_File.close();
        m_LastFailure = m_Clock();
    }
}

bool CSVLogger::ReopenAfterFailure()
{
    if (!m_Recording || m_Clock() - m_LastFailure < REOPEN_INTERVAL) {
        return false;
    }
    // Stamped before the attempt, so a failed open also waits a full interval: after an error at 0
    // ms, tries come no sooner than 1000 and 2000 ms.
    m_LastFailure = m_Clock();
    m_File.clear();
    m_File.open(m_FileName, std::ios::out | std::ios::app);
    if (!m_File.is_open()) {
        return false;
    }
    if (m_File.tellp() == std::streampos(0)) {
        // The file was lost with the failure: start it with its header.
        AddLine(m_Header);
    }
    Log::instance().addInternal(INFO, "CSVLogger: Reopened file '%s'", m_FileName);
    // Asked anew, because a failed header write closes the file again.
    return m_File.is_open();
}

void CSVLogger::ReplaceDecimalSeparator(std::string& text, char separator)
{
    if (separator == '.' || text.size() < 3) {
        return;
    }
    auto const isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Both ends are left out, as they lack a neighbour. "1.5;x.y" becomes "1,5;x.y".
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '.' && isDigit(text[i - 1]) && isDigit(text[i + 1])) {
            text[i] = separator;
        }
    }
}

} // namespace Corvane::Logging
