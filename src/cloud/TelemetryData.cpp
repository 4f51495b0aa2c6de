#include "cloud/TelemetryData.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "cloud/TranslateHwError.h"

namespace Corvane::Cloud {

namespace {

// As a stream writes it with precision 3 in the default float format.
void AppendTemperature(std::string& out, float value)
{
    char text[32];
    int const length = std::snprintf(text, sizeof text, "%.3g", static_cast<double>(value));
    out.append(text, static_cast<std::size_t>(std::max(length, 0)));
}

std::string LastPathElement(std::string name)
{
    if (name == "n/a" || name == "na") {
        name = "none";
    }
    std::size_t const slash = name.rfind('/');
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    std::size_t const backslash = name.rfind('\\');
    if (backslash != std::string::npos) {
        name.erase(0, backslash + 1);
    }
    return name;
}

auto Fields(TelemetryData const& d)
{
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
    for (std::size_t i = 0; i < sample.moduleErrors.size(); ++i) {
        if (i > 0) {
            m_ErrorCodes += '-';
        }
        std::string const& text = sample.moduleErrors[i];
        m_ErrorCodes += text.empty() || text == "na" ? "n/a" : text;
    }

    m_TemperaturesPCB.clear();
    for (std::size_t i = 0; i < sample.boardTemperatures.size(); ++i) {
        if (i > 0) {
            m_TemperaturesPCB += ' ';
        }
        AppendTemperature(m_TemperaturesPCB, sample.boardTemperatures[i]);
    }

    m_ProgramRunning = LastPathElement(sample.programFile);
    m_CurrentCommand = "Cmd " + std::to_string(std::max(sample.currentCommand + 1, 0)) + " of " +
        std::to_string(sample.commandCount) + " in Prog " + std::to_string(sample.activeProgram);
    m_SubPrograms.clear();
    for (std::size_t i = 1; i < sample.programs.size(); ++i) {
        if (i > 1) {
            m_SubPrograms += ';';
        }
        m_SubPrograms += sample.programs[i];
    }
    m_UpTimeComplete = std::to_string(sample.counters[0]);
    m_UpTimeLast = std::to_string(sample.counters[1]);
    m_UpTimeEnabled = std::to_string(sample.counters[2]);
    m_UpTimeMotion = std::to_string(sample.counters[3]);
    m_ProgramStarts = std::to_string(sample.counters[4]);
}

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
