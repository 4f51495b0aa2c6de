#include "foundation/CSVLogger.h"

namespace Corvane::Logging {

CSVLogger::CSVLogger(std::initializer_list<std::string> const& formats, std::initializer_list<std::string> const& names,
                     char separator, bool decimalComma)
    : m_DecimalComma(decimalComma),
      m_Header(MakeFormatString(names, separator)),
      m_LineFormat(MakeFormatString(formats, separator))
{
}

CSVLogger::~CSVLogger()
{
    Close();
}

std::string CSVLogger::MakeFormatString(std::initializer_list<std::string> const& items, char separator)
{
    std::string result;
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
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_File.is_open()) {
        Close();
    }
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
    AddLine(m_Header);
}

void CSVLogger::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_File.is_open()) {
        return;
    }
    Log::addInfo("CSVLogger: Closing file");
    m_File.close();
}

void CSVLogger::AddLine(std::string const& line)
{
    m_File << line << '\n' << std::flush;
}

void CSVLogger::ReplaceDecimalSeparator(std::string& text, char separator)
{
    if (separator == '.' || text.size() < 3) {
        return;
    }
    auto const isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '.' && isDigit(text[i - 1]) && isDigit(text[i + 1])) {
            text[i] = separator;
        }
    }
}

} // namespace Corvane::Logging
