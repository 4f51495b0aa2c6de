#pragma once

#include <string>

#include "cloud/TelemetrySample.h"

namespace Corvane::Cloud {

// The twelve status and statistics texts of the cloud telemetry.
class TelemetryData {
public:
    // Formats a sample into the twelve texts.
    void CollectData(TelemetrySample const& sample);

    bool operator==(TelemetryData const& other) const;
    void swap(TelemetryData& other);

    std::string m_LastMessage;
    std::string m_ErrorString;
    std::string m_ErrorCodes;
    std::string m_TemperaturesPCB;
    std::string m_ProgramRunning;
    std::string m_SubPrograms;
    std::string m_CurrentCommand;
    std::string m_UpTimeComplete;
    std::string m_UpTimeLast;
    std::string m_UpTimeEnabled;
    std::string m_UpTimeMotion;
    std::string m_ProgramStarts;
};

} // namespace Corvane::Cloud
