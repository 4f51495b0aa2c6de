#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "cloud/TelemetrySample.h"

namespace Corvane::Camera {
class CameraManager;
}

namespace Corvane::Cloud {

// What the cloud client takes of the process. Empty members take the
// defaults named with them.
struct MqttClientServices {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The broker; empty: DEFAULT_SERVER_URI.
    std::string serverUri;
    // The per-device identifier; empty: DeviceIdentifier::Read().
    std::function<std::string()> deviceId;
    // The directory of the CA file (main hands in the process's base
    // directory); empty: the current directory.
    std::function<std::filesystem::path()> rootPath;
    // Retry delays and telemetry periods; empty: the steady clock.
    Clock now;
    // The updater's pause between two passes.
    std::chrono::milliseconds passPeriod{500};
    // Fills one telemetry sample, on the updater thread; empty: from the
    // robot master (nothing without one).
    std::function<void(TelemetrySample&)> sample;
    // "/Basics/Type" and "/Basics/ModuleCount"; empty: from the robot master.
    std::function<std::string()> robotType;
    std::function<std::string()> moduleCount;
    // The cameras of the picture topics; null: none (no pictures are sent).
    Camera::CameraManager* cameras = nullptr;

    static constexpr char const* DEFAULT_SERVER_URI = "ssl://mqtt.corvane.cloud:8883";
};

} // namespace Corvane::Cloud
