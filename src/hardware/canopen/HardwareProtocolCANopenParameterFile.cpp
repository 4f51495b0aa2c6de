// The CANopen parameter file: download at connect, then the read-back of
// the axes' homing and limit values.
#include "hardware/canopen/HardwareProtocolCANopen.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <tinyxml2.h>

#include "foundation/Log.h"
#include "hardware/canopen/CanOpenParameterEntry.h"

namespace Corvane::Hardware {

namespace {

constexpr int FILE_MAX_NODE_ID = 127;
constexpr std::chrono::milliseconds PAUSE_AFTER_DOWNLOAD{3};
constexpr std::chrono::milliseconds PAUSE_AFTER_REQUEST{5};
// Firmware without the limit switch option and homing capture objects.
constexpr char const* FIRMWARE_WITHOUT_LIMIT_OBJECTS = "FIR-v1650";

// Keeps a downloaded value in the axis record when it is one the set-up
// writes back to the drive later.
void KeepInAxis(AxisModuleCanOpen& axis, CanOpenParameterEntry const& entry)
{
    switch (entry.index) {
    case 0x6098:
        axis.m_HomingMethod = static_cast<std::int8_t>(entry.value & 0xFF);
        break;
    case 0x607C:
        axis.m_HomeOffset = entry.value;
        break;
    case 0x3243:
        if (entry.subIndex == 1) {
            axis.m_HomingCapture = entry.value;
        }
        break;
    case 0x607D:
        if (entry.subIndex == 1) {
            axis.m_MinPositionLimit = entry.value;
        } else if (entry.subIndex == 2) {
            axis.m_MaxPositionLimit = entry.value;
        }
        break;
    case 0x3701:
        axis.m_LimitSwitchErrorOption = static_cast<std::int16_t>(entry.value & 0xFFFF);
        break;
    default:
        break;
    }
}

} // namespace

std::filesystem::path HardwareProtocolCANopen::ParameterFilePath(std::string const& robotType) const
{
    return m_RootPath / "Data/Robots" / robotType / PARAMETER_FILE_NAME;
}

void HardwareProtocolCANopen::InitCANopenParameterFile(std::string const& robotType)
{
    Log& log = Log::instance();
    if (robotType.empty()) {
        log.addInternal(Logging::ERROR, "CANopen ERROR: Trying to load parameter file but robot type is empty!");
        return;
    }
    std::lock_guard<std::recursive_mutex> const lock(m_BusMutex);

    std::string const path = ParameterFilePath(robotType).string();
    log.addInternal(Logging::INFO, "");
    log.addInternal(Logging::INFO, "CANopen parameter file: " + path);

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A robot without a parameter file is normal.
        log.addInternal(Logging::ERROR, "File " + path + " not available! Aborting read()");
        return;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string const text = content.str();
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
        log.addInternal(Logging::ERROR, "ProtocolCANopen: could not read parameter file correctly: " + path);
        m_Services.ReportSeriousFailure("80 Could not read CANopen parameters");
        return;
    }
    tinyxml2::XMLElement const* root = doc.FirstChildElement("CANopenParameter");
    if (root == nullptr) {
        log.addInternal(Logging::ERROR, "ProtocolCANopen: line CANopenParameter not found in parameter file!");
        return;
    }

    for (auto const* element = root->FirstChildElement("Parameter"); element != nullptr;
         element = element->NextSiblingElement("Parameter")) {
        CanOpenParameterEntry const entry = CanOpenParameterEntry::FromElement(*element);
        if (!entry.valid) {
            log.addInternal(Logging::INFO, "INVALID Parameter - ID: %d Adr: 0x%04X:0x%02X Size: %d Name: %s Value: %d",
                            entry.nodeId, entry.index, entry.subIndex, entry.size, entry.name,
                            static_cast<int>(entry.value));
            continue;
        }
        log.addInternal(Logging::INFO, "Parameter - ID: %d Adr: 0x%04X:0x%02X Size: %d Name: %s Value: %d",
                        entry.nodeId, entry.index, entry.subIndex, entry.size, entry.name,
                        static_cast<int>(entry.value));
        // Each entry for a node (1..127) confirmed before the next goes to
        // it; one the node refuses is an error and is not kept as the axis'
        // value. The identifiers past the node range answer on no SDO
        // channel of ours: sent unconfirmed.
        bool taken = false;
        if (entry.nodeId <= FILE_MAX_NODE_ID) {
            taken = WriteConfirmed(CanId(entry.nodeId), entry.index, entry.subIndex, static_cast<unsigned>(entry.value),
                                   "Parameter download", entry.size);
        } else {
            m_SDO.SendSDO(CanId(entry.nodeId), entry.index, entry.subIndex, entry.size,
                          static_cast<unsigned>(entry.value));
        }
        if (taken) {
            if (auto axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(GetModuleById(entry.nodeId))) {
                KeepInAxis(*axis, entry);
            }
        }
        m_Services.Sleep(PAUSE_AFTER_DOWNLOAD);
    }

    // Read back what the drives use now; the answers arrive on the reader
    // thread.
    auto request = [this](CanId node, int index, int subIndex) {
        m_SDO.RequestSDO(node, index, subIndex);
        m_Services.Sleep(PAUSE_AFTER_REQUEST);
    };
    std::vector<std::shared_ptr<AxisModuleCanOpen>> axes = m_RobotAxes;
    axes.insert(axes.end(), m_ExternalAxes.begin(), m_ExternalAxes.end());
    for (auto const& axis : axes) {
        std::string const firmware = axis->SoftwareVersion();
        request(axis->m_CanId, 0x6098, 0);
        request(axis->m_CanId, 0x607C, 0);
        request(axis->m_CanId, 0x607D, 1);
        request(axis->m_CanId, 0x607D, 2);
        if (firmware.find(FIRMWARE_WITHOUT_LIMIT_OBJECTS) == std::string::npos) {
            request(axis->m_CanId, 0x3701, 0);
            request(axis->m_CanId, 0x3243, 1);
        }
    }
    log.addInternal(Logging::INFO, "");
}

} // namespace Corvane::Hardware
