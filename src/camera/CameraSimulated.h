#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "camera/CameraInterface.h"

namespace Corvane::Camera {

// The camera kind "Sim": stands in for a vision system when the controller
// runs without one. Always connected; every result is the fixed target of
// its project entry (model 1); with "ImageEnabled" it publishes a blank
// 640 x 480 YUYV picture every IMAGE_PERIOD as its latest image (for the
// cloud pictures). It never encodes images for CRI clients.
class CameraSimulated : public CameraInterface {
public:
    static std::string const TYPE_ID;
    static constexpr unsigned IMAGE_WIDTH = 640;
    static constexpr unsigned IMAGE_HEIGHT = 480;
    static constexpr std::chrono::seconds IMAGE_PERIOD{1};

    explicit CameraSimulated(std::string const& name);
    ~CameraSimulated() override;

    void Start() override;
    void Stop() override;
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override;
    int Read(tinyxml2::XMLElement const& element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument& document) const override;
    int GetStatus() const override;

private:
    void Updater();

    DataTypes::Vector3 m_Position{0, 0, 0};
    DataTypes::Vector3 m_Orientation{0, 0, 0};
    int m_Model = 1;
    std::atomic<bool> m_SimRunning{false};
    bool m_SimImageEnabled = false;
    std::thread m_Thread;
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
};

} // namespace Corvane::Camera
