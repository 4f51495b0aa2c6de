#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane::Camera {
class CameraManager;
}

namespace Corvane::Cloud {

// One picture topic: the camera it shows and the picture last encoded.
// SetCameraName may run on any thread; CollectData and the picture fields
// belong to the publishing thread.
class CameraData {
public:
    // cameras: null when the process has none (the topic stays empty).
    explicit CameraData(Camera::CameraManager* cameras);

    std::string GetCameraName() const;
    void SetCameraName(std::string const& name);

    // True when the topic is to be published: a newer frame was encoded into
    // m_Picture, or the picture is to be cleared (camera changed or its
    // image gone).
    bool CollectData();

    std::vector<unsigned char> m_Picture;
    // Last publication on the topic; the epoch lets the first check run.
    std::chrono::steady_clock::time_point m_LastPublication{};
    bool m_HasPicture = false;
    std::int32_t m_LastImageTime = 0;

private:
    Camera::CameraManager* m_Cameras;
    mutable std::mutex m_NameMutex;
    std::string m_CameraName;
    bool m_NameChanged = true;
};

} // namespace Corvane::Cloud
