#include "camera/CameraManager.h"

#include <utility>

#include "foundation/StringUtils.h"

namespace Corvane::Camera {

CameraManager& CameraManager::Instance()
{
    static CameraManager manager;
    return manager;
}

std::shared_ptr<CameraInterface> CameraManager::Get(std::string const& name) const
{
    std::string const key = StringUtils::ToLower(name);
    std::lock_guard lock(m_Mutex);
    auto const found = m_Cameras.find(key);
    return found == m_Cameras.end() ? nullptr : found->second;
}

void CameraManager::Add(std::string const& name, std::shared_ptr<CameraInterface> camera)
{
    std::string key = StringUtils::ToLower(name);
    std::lock_guard lock(m_Mutex);
    m_Cameras[std::move(key)] = std::move(camera);
}

void CameraManager::Remove(std::string const& name)
{
    std::string const key = StringUtils::ToLower(name);
    std::lock_guard lock(m_Mutex);
    m_Cameras.erase(key);
}

} // namespace Corvane::Camera
