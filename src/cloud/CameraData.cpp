#include "cloud/CameraData.h"

#include <exception>

#include "camera/CameraManager.h"
#include "foundation/Log.h"
#include "imaging/Image.h"

namespace Corvane::Cloud {

CameraData::CameraData(Camera::CameraManager* cameras) : m_Cameras(cameras) {}

std::string CameraData::GetCameraName() const
{
    std::lock_guard<std::mutex> const lock(m_NameMutex);
    return m_CameraName;
}

void CameraData::SetCameraName(std::string const& name)
{
    std::lock_guard<std::mutex> const lock(m_NameMutex);
    if (name != m_CameraName) {
        m_CameraName = name;
        m_NameChanged = true;
    }
}

bool CameraData::CollectData()
{
    std::string name;
    bool result = false;
    {
        std::lock_guard<std::mutex> const lock(m_NameMutex);
        result = m_NameChanged;
        if (m_NameChanged) {
            m_NameChanged = false;
            m_HasPicture = false;
        }
        name = m_CameraName;
    }
    if (name.empty()) {
        return result;
    }
    bool const before = result;
    try {
        std::shared_ptr<Camera::CameraInterface> const camera = m_Cameras ? m_Cameras->Get(name) : nullptr;
        if (!camera) {
            return result;
        }
        std::shared_ptr<Imaging::Image const> const image = camera->GetImage();
        if (!image) {
            if (m_HasPicture) {
                m_HasPicture = false;
                result = true;
            }
            return result;
        }
        if (m_LastImageTime < image->GetTime()) {
            image->EncodeCloud(m_Picture);
            m_HasPicture = true;
            m_LastImageTime = image->GetTime();
            result = true;
        }
    } catch (std::exception const& error) {
        Log::instance().addInternal(Logging::ERROR, "Cloud: Exception while converting camera image: %s",
                                    std::string(error.what()));
        return before;
    }
    return result;
}

} // namespace Corvane::Cloud
