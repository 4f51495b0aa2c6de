#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "camera/CameraInterface.h"

namespace Corvane::Camera {

// The cameras of the process by name (compared in lower case).
class CameraManager {
public:
    // The process-wide manager, created on first use.
    static CameraManager& Instance();

    CameraManager() = default;
    CameraManager(CameraManager const&) = delete;
    CameraManager& operator=(CameraManager const&) = delete;

    // The camera of that name in any letter case; empty when there is none.
    std::shared_ptr<CameraInterface> Get(std::string const& name) const;
    // Adds the camera, replacing one of the same name.
    void Add(std::string const& name, std::shared_ptr<CameraInterface> camera);
    void Remove(std::string const& name);

private:
    mutable std::mutex m_Mutex;
    std::map<std::string, std::shared_ptr<CameraInterface>, std::less<>> m_Cameras;
};

} // namespace Corvane::Camera
