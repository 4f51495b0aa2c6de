#pragma once

// A camera kind for the manager's tests: its result, status and image are
// set by the test, and it counts its starts and stops.

#include <tinyxml2.h>

#include <atomic>
#include <mutex>
#include <string>

#include "camera/CameraInterface.h"

namespace Corvane::Test {

class ScriptedCamera : public Camera::CameraInterface {
public:
    explicit ScriptedCamera(std::string name, std::string type = "Scripted")
        : CameraInterface(std::move(type), std::move(name))
    {
    }

    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override
    {
        std::lock_guard lock(m_ResultMutex);
        position = m_Position;
        orientation = m_Orientation;
        model = m_Model;
        return m_Model >= 0;
    }
    int Read(tinyxml2::XMLElement const&) override { return 0; }
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument& document) const override
    {
        tinyxml2::XMLElement* element = document.NewElement("HwCamera");
        element->SetAttribute("Type", m_Type.c_str());
        element->SetAttribute("Name", m_Name.c_str());
        return element;
    }
    int GetStatus() const override { return status.load(); }

    // Stores a result and flags it new, as a kind's thread does.
    void SetResult(DataTypes::Vector3 position, DataTypes::Vector3 orientation, int model)
    {
        {
            std::lock_guard lock(m_ResultMutex);
            m_Position = position;
            m_Orientation = orientation;
            m_Model = model;
        }
        m_NewResult.store(true);
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> status{STATUS_CONNECTED};

private:
    mutable std::mutex m_ResultMutex;
    DataTypes::Vector3 m_Position{0, 0, 0};
    DataTypes::Vector3 m_Orientation{0, 0, 0};
    int m_Model = -1;
};

} // namespace Corvane::Test
