/*
 * Formats one telemetry sample into the twelve texts that are published, and compares and swaps
 * whole sets of them. CollectData overwrites every text, so nothing of an earlier sample remains.
 * A new text has to be added to CollectData, Fields and swap alike, or it would go stale, be
 * ignored by the comparison or stay behind in a swap.
 */
#include "cloud/TelemetryData.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "cloud/TranslateHwError.h"

namespace Corvane::Cloud {

namespace {

// As a stream writes it with precision 3 in the default float format.
void AppendTemperature(std::string& out, float value)
{
    // Three significant digits: 41.26 gives "41.3", 1234 gives "1.23e+03". A negative length
    // reports a failed conversion, and then nothing is appended.
    char text[32];
    int const length = std::snprintf(text, sizeof text, "%.3g", static_cast<double>(value));
    out.append(text, static_cast<std::size_t>(std::max(length, 0)));
}

// The file name without its folders; "none" for the texts of no program.
std::string_view LastPathElement(std::string_view name)
{
    // The result is a view of the argument or of a literal, so the argument must outlive it.
    // "Jobs/Sub\Pick.xml" gives "Pick.xml".
    if (name == "n/a" || name == "na") {
        return "none";
    }
    std::size_t const slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

void AppendNumber(std::string& out, int value)
{
    // The longest int, "-2147483648", takes 11 characters, so the conversion cannot run out of
    // room.
    char text[16];
    auto const result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void AssignNumber(std::string& out, int value)
{
    out.clear();
    AppendNumber(out, value);
}

auto Fields(TelemetryData const& d)
{
    // A tuple of references, not copies; it is valid only as long as d is.
    return std::tie(d.m_LastMessage, d.m_ErrorString, d.m_ErrorCodes, d.m_TemperaturesPCB, d.m_ProgramRunning,
                    d.m_SubPrograms, d.m_CurrentCommand, d.m_UpTimeComplete, d.m_UpTimeLast, d.m_UpTimeEnabled,
                    d.m_UpTimeMotion, d.m_ProgramStarts);
}

} // namespace

void TelemetryData::CollectData(TelemetrySample const& sample)
{
    m_LastMessage = TranslateHwError(sample.errorText);
    m_ErrorString = sample.shortCode;

    m_ErrorCodes.clear();
    // Every module keeps its place, even without an error: "ENC" followed by an empty text starts
    // the result as "ENC-n/a".
    for (std::size_t i = 0; i < sample.moduleErrors.size(); ++i) {
        if (i > 0) {
            m_ErrorCodes += '-';
        }
        std::string const& text = sample.moduleErrors[i];
        m_ErrorCodes += text.empty() || text == "na" ? std::string_view("n/a") : std::string_view(text);
    }

    m_TemperaturesPCB.clear();
    for (std::size_t i = 0; i < sample.boardTemperatures.size(); ++i) {
        if (i > 0) {
            m_TemperaturesPCB += ' ';
        }
        AppendTemperature(m_TemperaturesPCB, sample.boardTemperatures[i]);
    }

    m_ProgramRunning.assign(LastPathElement(sample.programFile));
    m_CurrentCommand.assign("Cmd ");
    // Commands count from 0 in the sample and from 1 in the text: 4 of 12 in program 0 reads "Cmd
    // 5 of 12 in Prog 0", and -1 (none) reads "Cmd 0".
    AppendNumber(m_CurrentCommand, std::max(sample.currentCommand + 1, 0));
    m_CurrentCommand.append(" of ");
    AppendNumber(m_CurrentCommand, sample.commandCount);
    m_CurrentCommand.append(" in Prog ");
    AppendNumber(m_CurrentCommand, sample.activeProgram);
    m_SubPrograms.clear();
    // Starts at 1 because entry 0 is the main program. Three programs give two names with one ';'
    // between them; one or no program gives an empty text.
    for (std::size_t i = 1; i < sample.programs.size(); ++i) {
        if (i > 1) {
            m_SubPrograms += ';';
        }
        m_SubPrograms += sample.programs[i];
    }
    // The indices follow the counter order set out in TelemetrySample.
    AssignNumber(m_UpTimeComplete, sample.counters[0]);
    AssignNumber(m_UpTimeLast, sample.counters[1]);
    AssignNumber(m_UpTimeEnabled, sample.counters[2]);
    AssignNumber(m_UpTimeMotion, sample.counters[3]);
    AssignNumber(m_ProgramStarts, sample.counters[4]);
}

// Compares the formatted texts, so a temperature moving from 41.26 to 41.31 is no difference: both
// read "41.3".
bool TelemetryData::operator==(TelemetryData const& other) const { return Fields(*this) == Fields(other); }

void TelemetryData::swap(TelemetryData& other)
{
    m_LastMessage.swap(other.m_LastMessage);
    m_ErrorString.swap(other.m_ErrorString);
    m_ErrorCodes.swap(other.m_ErrorCodes);
    m_TemperaturesPCB.swap(other.m_TemperaturesPCB);
    m_ProgramRunning.swap(other.m_ProgramRunning);
    m_SubPrograms.swap(other.m_SubPrograms);
    m_CurrentCommand.swap(other.m_CurrentCommand);
    m_UpTimeComplete.swap(other.m_UpTimeComplete);
    m_UpTimeLast.swap(other.m_UpTimeLast);
    m_UpTimeEnabled.swap(other.m_UpTimeEnabled);
    m_UpTimeMotion.swap(other.m_UpTimeMotion);
    m_ProgramStarts.swap(other.m_ProgramStarts);
}

} // namespace Corvane::Cloud
